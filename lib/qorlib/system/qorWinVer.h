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

// The facts that decide the Windows name: the version record with whether the
// extended query succeeded, and the few further queries some versions need.
struct TQorWindowsNameFacts {
  TQorOSVersion version;
  bool extendedRecord = false;         // the extended version query succeeded
  bool serverR2 = false;               // GetSystemMetrics(SM_SERVERR2) != 0
  std::uint32_t nativeArchitecture = 0;  // 0 = x86
  // From HKLM\Software\Microsoft\Windows NT\CurrentVersion:
  std::wstring productName;
  std::uint32_t currentMajorVersionNumber = 0;  // 0 when missing
  std::uint32_t currentMinorVersionNumber = 0;  // 0 when missing
  std::wstring currentVersion;
};

// The Windows name for the summary ("Windows 7", "Windows Server 2016", ...),
// empty when the version is not one the program knows.
std::wstring QorWindowsName(const TQorWindowsNameFacts& facts);

// The name for a version that QorWindowsName left empty: 6.2, 6.3 and 10.0.
std::wstring QorWindowsNameFallback(std::uint32_t major, std::uint32_t minor);
