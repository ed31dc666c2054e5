#include "qorWinVer.h"

bool IsWinXPOrLaterVersion(const TQorOSVersion& v) {
  return v.platformId == kQorPlatformNT && v.majorVersion >= 5 && v.buildNumber >= 2600;
}

bool IsVistaOrLaterVersion(const TQorOSVersion& v, bool orLater) {
  if (v.platformId != kQorPlatformNT) return false;
  return orLater ? v.majorVersion >= 6 : (v.majorVersion == 6 && v.minorVersion == 0);
}

namespace {

bool Begins(const std::wstring& s, const wchar_t* prefix) { return s.rfind(prefix, 0) == 0; }

const wchar_t* Pick(bool workstation, const wchar_t* client, const wchar_t* server) {
  return workstation ? client : server;
}

// The registry's major version: CurrentMajorVersionNumber, else the digits
// before the first point of CurrentVersion (or of "major.minor").
std::uint32_t RegistryMajor(const TQorWindowsNameFacts& f) {
  if (f.currentMajorVersionNumber != 0) return f.currentMajorVersionNumber;
  std::wstring v = f.currentVersion;
  if (v.empty()) v = std::to_wstring(f.version.majorVersion) + L"." + std::to_wstring(f.version.minorVersion);
  const std::wstring digits = v.substr(0, v.find(L'.'));
  if (digits.empty() || digits.size() > 9) return 2;
  std::uint32_t n = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9') return 2;
    n = n * 10 + static_cast<std::uint32_t>(c - L'0');
  }
  return n;
}

}  // namespace

std::wstring QorWindowsName(const TQorWindowsNameFacts& f) {
  const auto& v = f.version;
  const std::uint32_t M = v.majorVersion;
  const std::uint32_t m = v.minorVersion;
  const bool workstation = f.extendedRecord && v.productType == 1;
  const std::wstring version10 = Pick(workstation, L"Windows 10", L"Windows Server 2016");

  if (v.platformId == 1) {
    if (m < 10) return (v.csdVersion == L"B" || v.csdVersion == L"C") ? L"Windows 95 OSR2" : L"Windows 95";
    if (m < 90) return (v.csdVersion == L"A" || v.csdVersion == L"B") ? L"Windows 98 SE" : L"Windows 98";
    if (m == 90) return L"Windows ME";
    return std::wstring();
  }
  if (v.platformId != kQorPlatformNT) return std::wstring();

  if (M == 3 && (m == 1 || m == 5 || m == 51)) return L"Windows NT 3." + std::to_wstring(m);
  if (M == 4) return L"Windows NT 4." + std::to_wstring(m);
  if (M == 5 && m == 0) return L"Windows 2000";
  if (M == 5 && m == 1) return L"Windows XP";
  if (M == 5 && m == 2) {
    if (f.serverR2) return L"Windows Server 2003 R2";
    if (f.nativeArchitecture != 0 && workstation) return L"Windows XP x64";
    return L"Windows Server 2003";
  }
  if (M == 6) {
    std::uint32_t index = m;
    if (m == 2) {
      if (Begins(f.productName, L"Windows 8.1") || Begins(f.productName, L"Windows Server 2012 R2")) {
        index = 3;
      } else if (Begins(f.productName, L"Windows 8") || Begins(f.productName, L"Windows Server 2012")) {
        index = 2;
      } else {
        const std::uint32_t r = RegistryMajor(f);
        if (r == 6) index = 4;
        else if (r == 10) return f.currentMinorVersionNumber == 0 ? version10 : std::wstring();
      }
    }
    switch (index) {
      case 0: return Pick(workstation, L"Windows Vista", L"Windows Server 2008");
      case 1: return Pick(workstation, L"Windows 7", L"Windows Server 2008 R2");
      case 2: return Pick(workstation, L"Windows 8", L"Windows Server 2012");
      case 3: return Pick(workstation, L"Windows 8.1", L"Windows Server 2012 R2");
      case 4: return version10;
      default: return std::wstring();
    }
  }
  if (M == 10 && m == 0) return version10;
  return std::wstring();
}

std::wstring QorWindowsNameFallback(std::uint32_t major, std::uint32_t minor) {
  if (major == 6 && minor == 2) return L"Windows 8";
  if (major == 6 && minor == 3) return L"Windows 8.1";
  if (major == 10 && minor == 0) return L"Windows 10";
  return std::wstring();
}
