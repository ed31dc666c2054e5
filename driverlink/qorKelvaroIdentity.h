// Who the program's driver is: its filter and port names, its files beside
// the program and the version the program expects of it. Portable.
#pragma once

#include <cstdint>
#include <string>

// The identity of a minifilter driver as TQorMiniFilter manages it.
struct TQorMiniFilterInfo {
  std::wstring filterName;
  std::wstring portName;
  std::wstring driverFile32;
  std::wstring installFile32;
  std::wstring driverFile64;
  std::wstring installFile64;
  std::uint32_t version = 0;  // expected by the caller; TQorMiniFilter does not read it
  bool adminOnly = false;
};

constexpr std::uint32_t kQorKelvaroVersion = 768;    // 0x300, Vista and later
constexpr std::uint32_t kQorKelvaroVersionXP = 258;  // 0x102, before Vista

// The driver set for the running system (orLater: Vista or later).
TQorMiniFilterInfo QorKelvaroIdentity(bool vistaOrLater);
