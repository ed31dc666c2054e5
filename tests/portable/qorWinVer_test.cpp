/*
 * Checks the Windows version predicates and the naming of Windows releases against facts written
 * out by hand. Each table row is copied into a version or facts record, passed to the function as
 * an argument, and the result compared with the row's expected columns. The naming works from the
 * version numbers first and takes the registry values into account for 6.2. The later tests change
 * one record step by step, and try the short lookup that knows nothing but major and minor.
 */
#include <gtest/gtest.h>

#include "qorWinVer.h"

TEST(WinVer, VersionTests) {
  struct Case { std::uint32_t platform, major, minor, build; bool xp, vistaOrLater, vistaOnly; };
  // The rows sit on both sides of each limit: 5.0 and 5.1 for XP, 5.2 and 6.0 for Vista. 10.0 must
  // count as later than 5.1 although its minor number is smaller, so the minor numbers may matter
  // only when the majors are equal. With false as second argument, IsVistaOrLaterVersion accepts
  // 6.0 alone.
  const Case cases[] = {
      {2, 5, 0, 2195, false, false, false},  // Windows 2000
      {2, 5, 1, 2600, true, false, false},   // XP
      {2, 5, 2, 3790, true, false, false},   // Server 2003
      {2, 6, 0, 6000, true, true, true},     // Vista
      {2, 6, 1, 7601, true, true, false},    // 7
      {2, 10, 0, 19045, true, true, false},  // 10
      {1, 10, 0, 19045, false, false, false},  // not the NT family
  };
  for (const auto& c : cases) {
    TQorOSVersion v;
    v.platformId = c.platform;
    v.majorVersion = c.major;
    v.minorVersion = c.minor;
    v.buildNumber = c.build;
    EXPECT_EQ(IsWinXPOrLaterVersion(v), c.xp) << c.major << "." << c.minor;
    EXPECT_EQ(IsVistaOrLaterVersion(v, true), c.vistaOrLater) << c.major << "." << c.minor;
    EXPECT_EQ(IsVistaOrLaterVersion(v, false), c.vistaOnly) << c.major << "." << c.minor;
  }
}

TEST(WinVer, WindowsNames) {
  struct Case {
    std::uint32_t platform, major, minor, build;
    const wchar_t* csd;
    std::uint32_t productType;  // 1 workstation, 3 server
    const wchar_t* productName;
    std::uint32_t regMajor, regMinor;
    const wchar_t* regCurrentVersion;
    const wchar_t* want;
  };
  // Windows reports 6.2 to a program whose manifest names no later release, so the 6.2 rows also
  // carry registry values to tell the releases apart. An unknown version gives an empty name, not
  // the nearest one: 10.1 yields L"".
  const Case cases[] = {
      {1, 4, 0, 950, L"B", 1, L"", 0, 0, L"", L"Windows 95 OSR2"},
      {1, 4, 0, 950, L"", 1, L"", 0, 0, L"", L"Windows 95"},
      {1, 4, 10, 2222, L"A", 1, L"", 0, 0, L"", L"Windows 98 SE"},
      {1, 4, 10, 1998, L"", 1, L"", 0, 0, L"", L"Windows 98"},
      {1, 4, 90, 3000, L"", 1, L"", 0, 0, L"", L"Windows ME"},
      {2, 3, 51, 1057, L"", 1, L"", 0, 0, L"", L"Windows NT 3.51"},
      {2, 4, 0, 1381, L"", 1, L"", 0, 0, L"", L"Windows NT 4.0"},
      {2, 5, 0, 2195, L"", 1, L"", 0, 0, L"", L"Windows 2000"},
      {2, 5, 1, 2600, L"Service Pack 3", 1, L"", 0, 0, L"", L"Windows XP"},
      {2, 5, 2, 3790, L"", 3, L"", 0, 0, L"", L"Windows Server 2003"},
      {2, 6, 0, 6002, L"", 1, L"", 0, 0, L"", L"Windows Vista"},
      {2, 6, 0, 6002, L"", 3, L"", 0, 0, L"", L"Windows Server 2008"},
      {2, 6, 1, 7601, L"", 1, L"", 0, 0, L"", L"Windows 7"},
      {2, 6, 1, 7601, L"", 3, L"", 0, 0, L"", L"Windows Server 2008 R2"},
      {2, 6, 2, 9200, L"", 1, L"Windows 8.1 Pro", 0, 0, L"6.3", L"Windows 8.1"},
      {2, 6, 2, 9200, L"", 3, L"Windows Server 2012 R2 Standard", 0, 0, L"6.3", L"Windows Server 2012 R2"},
      {2, 6, 2, 9200, L"", 1, L"Windows 8 Enterprise", 0, 0, L"6.2", L"Windows 8"},
      {2, 6, 2, 9200, L"", 1, L"windows 8.1 pro", 0, 0, L"6.2", L"Windows 10"},  // case-sensitive prefix, then CurrentVersion 6
      {2, 6, 2, 9200, L"", 1, L"Windows 10 Pro", 10, 0, L"6.3", L"Windows 10"},
      {2, 6, 2, 9200, L"", 3, L"Windows Server 2019", 10, 0, L"6.3", L"Windows Server 2016"},
      {2, 6, 2, 9200, L"", 1, L"Other", 10, 1, L"6.3", L""},
      {2, 6, 2, 9200, L"", 1, L"Other", 0, 0, L"6.3", L"Windows 10"},  // index 4 from CurrentVersion 6
      {2, 6, 2, 9200, L"", 1, L"Other", 0, 0, L"x.y", L"Windows 8"},   // unreadable digits count as 2
      {2, 6, 3, 9600, L"", 1, L"", 0, 0, L"", L"Windows 8.1"},
      {2, 10, 0, 22000, L"", 1, L"Windows 10 Pro", 10, 0, L"6.3", L"Windows 10"},  // Windows 11
      {2, 10, 0, 20348, L"", 3, L"Windows Server 2022", 10, 0, L"6.3", L"Windows Server 2016"},
      {2, 10, 1, 30000, L"", 1, L"", 0, 0, L"", L""},
  };
  for (const auto& c : cases) {
    TQorWindowsNameFacts f;
    f.version.platformId = c.platform;
    f.version.majorVersion = c.major;
    f.version.minorVersion = c.minor;
    f.version.buildNumber = c.build;
    f.version.csdVersion = c.csd;
    f.version.productType = c.productType;
    // The product type counts only together with the extended record; without it, the workstation
    // rows would not be taken for workstations.
    f.extendedRecord = true;
    f.productName = c.productName;
    f.currentMajorVersionNumber = c.regMajor;
    f.currentMinorVersionNumber = c.regMinor;
    f.currentVersion = c.regCurrentVersion;
    EXPECT_EQ(QorWindowsName(f), c.want) << c.major << "." << c.minor << " " << c.productName;
  }
}

TEST(WinVer, XP64AndServerR2) {
  TQorWindowsNameFacts f;
  // The values go by position, with major, minor and build ahead of the platform, unlike the
  // tables above. Reordering the members of the struct changes what this record says.
  f.version = {5, 2, 3790, 2, L"", 0, 0, 0, 1};
  f.extendedRecord = true;
  f.nativeArchitecture = 9;
  EXPECT_EQ(QorWindowsName(f), L"Windows XP x64");
  // The workstation type and the architecture stay set, so this shows that the R2 flag is decided
  // before them.
  f.serverR2 = true;
  EXPECT_EQ(QorWindowsName(f), L"Windows Server 2003 R2");
  // Cleared again so that the next result depends on the missing extended record alone.
  f.serverR2 = false;
  f.extendedRecord = false;  // without the extended record it is not a workstation
  EXPECT_EQ(QorWindowsName(f), L"Windows Server 2003");
}

// The fallback gets no product type and so cannot tell a server from a workstation.
TEST(WinVer, Fallback) {
  EXPECT_EQ(QorWindowsNameFallback(6, 2), L"Windows 8");
  EXPECT_EQ(QorWindowsNameFallback(6, 3), L"Windows 8.1");
  EXPECT_EQ(QorWindowsNameFallback(10, 0), L"Windows 10");
  EXPECT_EQ(QorWindowsNameFallback(10, 1), L"");
}
