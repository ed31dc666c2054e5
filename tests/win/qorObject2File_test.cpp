#include <gtest/gtest.h>

#include <algorithm>

#include "qorObject2FileWin.h"
#include "qorSupport.h"
#include "qorSysUtils.h"

TEST(Object2FileWin, WineDriveC) {
  // Wine puts its drive C: on \Device\HarddiskVolume1.
  const auto target = QueryDosDriveTarget(L'C');
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(*target, L"\\Device\\HarddiskVolume1");
  EXPECT_FALSE(QueryDosDriveTarget(L'Q').has_value());

  TQorObject2FilePath t = CreateObject2FilePath(true);
  ASSERT_TRUE(t.Initialized());
  const auto& drives = t.VolDrives();
  const auto c = std::find(drives.begin(), drives.end(), L"C:");
  ASSERT_NE(c, drives.end());
  EXPECT_EQ(t.VolPaths()[c - drives.begin()], L"\\device\\harddiskvolume1");
  EXPECT_EQ(drives.back(), L"\\");

  bool isFile = false;
  EXPECT_EQ(t.ObjectPath2FilePath(L"\\Device\\HarddiskVolume1\\windows\\System32\\Drivers\\Beep.SYS", isFile),
            L"C:\\windows\\System32\\Drivers\\Beep.SYS");
  EXPECT_TRUE(isFile);
  EXPECT_EQ(t.ObjectPath2FilePath(L"\\SystemRoot\\system32\\ntoskrnl.exe", isFile),
            GetWindowsDir() + L"\\system32\\ntoskrnl.exe");
  EXPECT_TRUE(isFile);
}

// The user-mode file names of kernel paths, as the driver and process lists
// show them: lower case from the path, the folder in front as the system
// reports it. Under Wine C: is \Device\HarddiskVolume1.
TEST(Object2FileWin, UsermodeFileNames) {
  const std::wstring win = GetWindowsDir();
  const struct {
    const wchar_t* kernel;
    std::wstring user;
  } cases[] = {
      {L"\\SystemRoot\\System32\\Drivers\\TCPIP.SYS", win + L"\\system32\\drivers\\tcpip.sys"},
      {L"\\??\\C:\\Windows\\X.sys", L"c:\\windows\\x.sys"},
      {L"system32\\DRIVERS\\Beep.sys", win + L"\\system32\\drivers\\beep.sys"},
      {L"\\Device\\HarddiskVolume1\\Temp\\A.EXE", L"C:\\temp\\a.exe"},
      {L"\\\\Server\\Share\\X.SYS", L"\\\\server\\share\\x.sys"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(QorUsermodeFileName(c.kernel), c.user) << c.kernel;
}
