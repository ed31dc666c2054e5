// Where portable units report a failed allocation. The program installs a
// handler that shows the error report window; without one nothing is shown.
#pragma once

#include <string>

using TQorOutOfMemoryHandler = void (*)(const std::wstring& caller);

void QorSetOutOfMemoryHandler(TQorOutOfMemoryHandler handler);
void QorReportOutOfMemory(const std::wstring& caller);
