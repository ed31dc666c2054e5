// The bytes a piece of code allocates and holds at once at its most,
// counted with the sanitizer's allocation hooks (the sizes asked for, the
// same at every run). Only in the sanitized native build: elsewhere
// KELVARO_COUNT_ALLOCATIONS is not defined and the tests that count skip.
#pragma once

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVARO_COUNT_ALLOCATIONS 1
#endif
#endif

#ifdef KELVARO_COUNT_ALLOCATIONS
#include <sanitizer/allocator_interface.h>

#include <gtest/gtest.h>

namespace qor_counted {

struct TCount {
  std::size_t now = 0, peak = 0;
  bool on = false;
};

inline TCount& Count() {
  static TCount count;
  return count;
}

inline void OnMalloc(const volatile void*, std::size_t size) {
  TCount& c = Count();
  if (!c.on) return;
  c.now += size;
  if (c.now > c.peak) c.peak = c.now;
}

inline void OnFree(const volatile void* p) {
  TCount& c = Count();
  if (!c.on || !p) return;
  const std::size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(p));
  c.now = size > c.now ? 0 : c.now - size;
}

// The hooks, installed once for the whole test program (every install adds
// a pair: twice would count each allocation twice).
inline bool Installed() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  return installed;
}

}  // namespace qor_counted

// The most bytes held at once while body ran (what it freed of what was
// allocated before counts as nothing).
template <class Body>
std::size_t QorPeakBytesOf(Body body) {
  EXPECT_TRUE(qor_counted::Installed());
  qor_counted::TCount& c = qor_counted::Count();
  c = qor_counted::TCount{0, 0, true};
  body();
  c.on = false;
  return c.peak;
}
#endif
