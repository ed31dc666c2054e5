#include <gtest/gtest.h>

#include "qorWinVer.h"

TEST(WinVer, VersionTests) {
  struct Case { std::uint32_t platform, major, minor, build; bool xp, vistaOrLater, vistaOnly; };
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
