// The description of the examined machine that ends every report: Windows
// name, service pack, version and build, Windows folder, processor, memory.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

struct TQorCpuInfo {
  std::wstring identifier;
  std::wstring vendorId;
  std::wstring manufacturer;  // no source fills it
  std::wstring cpuName;
  std::uint32_t advertisedClockSpeedInMhz = 0;
};

class TQorSysInfo {
 public:
  // getNow: gather at once. getInternet asks for network details that the
  // summary does not use; nothing is gathered for it.
  explicit TQorSysInfo(bool getNow = true, bool getInternet = false);

  void GetInfo(bool getInternet = false);
  void Clear();

  std::wstring windowsVersionStr;
  std::wstring ServicePacktitleStr;
  std::uint32_t WindowsVersionMajor = 0;
  std::uint32_t WindowsVersionMinor = 0;
  std::uint32_t WindowsBuild = 0;
  std::wstring windowsDir;
  std::wstring cpuVendor;
  std::wstring cpuName;
  std::wstring cpuManufacturer;
  std::uint32_t processorType = 0;
  std::uint32_t processorLevel = 0;
  std::uint32_t numberOfProcessors = 0;
  std::uint64_t activeProcessorMask = 0;
  MEMORYSTATUSEX memoryStatus{};
};

// Reads what the Windows name depends on from the running system.
struct TQorWindowsNameFacts;
TQorWindowsNameFacts QorReadWindowsNameFacts();
TQorCpuInfo QorReadCpuInfo();
