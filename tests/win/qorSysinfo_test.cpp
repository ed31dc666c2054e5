/*
 * Checks that default construction fills the record from the running system, that Clear empties
 * it, and that construction with false leaves the version at zero. The version checks hold only on
 * a system reporting those exact numbers.
 */
#include <gtest/gtest.h>

#include "qorSysUtils.h"
#include "qorSysinfo.h"

// Wine reports Windows 7 SP1 (6.1 build 7601) on a workstation.
TEST(SysInfo, DescribesThisMachine) {
  TQorSysInfo info;
  EXPECT_EQ(info.WindowsVersionMajor, 6u);
  EXPECT_EQ(info.WindowsVersionMinor, 1u);
  EXPECT_EQ(info.WindowsBuild, 7601u);
  EXPECT_EQ(info.windowsVersionStr, L"Windows 7");
  EXPECT_EQ(info.windowsDir, GetWindowsDir());
  EXPECT_GT(info.numberOfProcessors, 0u);
  EXPECT_NE(info.activeProcessorMask, 0u);
  EXPECT_GT(info.memoryStatus.ullTotalPhys, 0u);
  EXPECT_EQ(info.cpuManufacturer, L"");
  EXPECT_FALSE(info.cpuVendor.empty());

  info.Clear();
  EXPECT_EQ(info.windowsVersionStr, L"");
  EXPECT_EQ(info.WindowsBuild, 0u);
  TQorSysInfo later(false);
  EXPECT_EQ(later.WindowsVersionMajor, 0u);
}
