// The operating system version record and the version tests made on it.
#pragma once

#include <cstdint>
#include <string>

struct TQorOSVersion {
  std::uint32_t majorVersion = 0;
  std::uint32_t minorVersion = 0;
  std::uint32_t buildNumber = 0;
  std::uint32_t platformId = 0;
  std::wstring csdVersion;  // service pack text, at most 128 characters
  std::uint32_t servicePackMajor = 0;
  std::uint32_t servicePackMinor = 0;
  std::uint32_t suiteMask = 0;
  std::uint32_t productType = 0;
};

inline constexpr std::uint32_t kQorPlatformNT = 2;

// NT family, major version at least 5 and build at least 2600.
bool IsWinXPOrLaterVersion(const TQorOSVersion& v);
// NT family and major >= 6 (orLater) or exactly 6.0 (not orLater).
bool IsVistaOrLaterVersion(const TQorOSVersion& v, bool orLater);
