/*
 * Holds one process-wide handler in an atomic pointer, loaded once per report so that test and
 * call see the same value.
 */
#include "qorOutOfMemory.h"

#include <atomic>

namespace {
std::atomic<TQorOutOfMemoryHandler> g_handler{nullptr};
}

void QorSetOutOfMemoryHandler(TQorOutOfMemoryHandler handler) { g_handler = handler; }

void QorReportOutOfMemory(const std::wstring& caller) {
  if (TQorOutOfMemoryHandler h = g_handler.load()) h(caller);
}
