#include "qorSysinfo.h"

#include "qorRegFunc.h"
#include "qorSysUtils.h"
#include "qorWinVer.h"

namespace {

const wchar_t kCurrentVersionKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion";

std::wstring MachineString(const wchar_t* key, const wchar_t* value) {
  std::wstring text;
  ReadRegString(L"", HKEY_LOCAL_MACHINE, key, value, text);  // empty when missing
  return text;
}

std::uint32_t MachineDword(const wchar_t* key, const wchar_t* value) {
  std::uint32_t v = 0;
  ReadRegDword(L"", HKEY_LOCAL_MACHINE, key, value, v);  // stays 0 unless REG_DWORD
  return v;
}

}  // namespace

TQorWindowsNameFacts QorReadWindowsNameFacts() {
  TQorWindowsNameFacts f;
  f.extendedRecord = GetOSVersionInfo(f.version);
  f.serverR2 = GetSystemMetrics(SM_SERVERR2) != 0;
  f.nativeArchitecture = GetNativeSystemValues().processorArchitecture;
  // Only version 6.2 consults the registry.
  if (f.version.majorVersion == 6 && f.version.minorVersion == 2) {
    f.productName = MachineString(kCurrentVersionKey, L"ProductName");
    f.currentMajorVersionNumber = MachineDword(kCurrentVersionKey, L"CurrentMajorVersionNumber");
    f.currentMinorVersionNumber = MachineDword(kCurrentVersionKey, L"CurrentMinorVersionNumber");
    f.currentVersion = MachineString(kCurrentVersionKey, L"CurrentVersion");
  }
  return f;
}

TQorCpuInfo QorReadCpuInfo() {
  const wchar_t key[] = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
  TQorCpuInfo cpu;
  cpu.cpuName = MachineString(key, L"ProcessorNameString");
  cpu.vendorId = MachineString(key, L"VendorIdentifier");
  return cpu;
}

TQorSysInfo::TQorSysInfo(bool getNow, bool getInternet) {
  if (getNow) GetInfo(getInternet);
}

void TQorSysInfo::Clear() {
  *this = TQorSysInfo(false, false);
}

void TQorSysInfo::GetInfo(bool) {
  Clear();
  windowsDir = GetWindowsDir();
  windowsVersionStr = QorWindowsName(QorReadWindowsNameFacts());
  TQorOSVersion v;
  if (GetOSVersionInfo(v)) {
    WindowsVersionMajor = v.majorVersion;
    WindowsVersionMinor = v.minorVersion;
    WindowsBuild = v.buildNumber;
    ServicePacktitleStr = v.csdVersion;
  }
  if (windowsVersionStr.empty()) windowsVersionStr = QorWindowsNameFallback(WindowsVersionMajor, WindowsVersionMinor);
  const TQorNativeSystemValues n = GetNativeSystemValues();
  processorType = n.processorType;
  processorLevel = n.processorLevel;
  numberOfProcessors = n.numberOfProcessors;
  activeProcessorMask = n.activeProcessorMask;
  memoryStatus.dwLength = sizeof(memoryStatus);
  if (!GlobalMemoryStatusEx(&memoryStatus)) {
    memoryStatus = MEMORYSTATUSEX{};
    memoryStatus.dwLength = sizeof(memoryStatus);
  }
  const TQorCpuInfo cpu = QorReadCpuInfo();
  cpuName = cpu.cpuName;
  cpuVendor = cpu.vendorId;
  cpuManufacturer = cpu.manufacturer;
}
