// Windows XP support of the 32-bit program. The static thread runtime of the
// toolchain imports GetTickCount64, which XP's kernel32 does not export, and
// the loader refuses a program with a missing import before it runs. This
// unit supplies the import slot itself: the call goes to kernel32's own
// GetTickCount64 where the system has one, and on XP to the 32-bit tick
// count carried on into 64 bits.
#if defined(__i386__)

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace {

using TGetTickCount64 = ULONGLONG(WINAPI*)();

// The last tick count seen (low half) and the wraps counted (high half).
std::atomic<std::uint64_t> g_ticks{0};

ULONGLONG WINAPI TickCountSince32Bits() {
  std::uint64_t seen = g_ticks.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint32_t now = GetTickCount();
    std::uint64_t high = seen >> 32;
    if (now < static_cast<std::uint32_t>(seen)) ++high;  // wrapped since the last call
    const std::uint64_t next = high << 32 | now;
    if (g_ticks.compare_exchange_weak(seen, next, std::memory_order_relaxed)) return next;
  }
}

ULONGLONG WINAPI QorGetTickCount64() {
  static const TGetTickCount64 system = reinterpret_cast<TGetTickCount64>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount64")));
  return system ? system() : TickCountSince32Bits();
}

}  // namespace

// The import slot the runtime calls through, named as the import library
// names it; defined here, the linker takes no GetTickCount64 from kernel32.
extern "C" {
TGetTickCount64 qorImportGetTickCount64 __asm__("__imp__GetTickCount64@0") = QorGetTickCount64;
}

#endif
