/*
 * Checks what QorKelvaroIdentity returns for each value of its flag, with one table row per value
 * and one loop that compares the whole result.
 */
#include <gtest/gtest.h>

#include "qorKelvaroIdentity.h"

TEST(DriverLinkIdentity, DriverSetsBySystem) {
  struct Case {
    bool vista;
    const wchar_t *sys32, *sys64, *inf32, *inf64;
    std::uint32_t version;
  };
  const Case cases[] = {
      {true, L"qorKelvaro32.sys", L"qorKelvaro64.sys", L"qorKelvaro32.inf", L"qorKelvaro64.inf", 768},
      {false, L"qorKelvaro32XP.sys", L"qorKelvaro64XP.sys", L"qorKelvaro32XP.inf", L"qorKelvaro64XP.inf", 258},
  };
  for (const auto& c : cases) {
    TQorMiniFilterInfo i = QorKelvaroIdentity(c.vista);
    // The filter name, port and admin flag must not depend on the system, so both rows share these
    // literals.
    EXPECT_EQ(i.filterName, L"qorKelvaro");
    EXPECT_EQ(i.portName, L"\\qorKelvaroPort");
    EXPECT_TRUE(i.adminOnly);
    EXPECT_EQ(i.driverFile32, c.sys32);
    EXPECT_EQ(i.driverFile64, c.sys64);
    EXPECT_EQ(i.installFile32, c.inf32);
    EXPECT_EQ(i.installFile64, c.inf64);
    EXPECT_EQ(i.version, c.version);
  }
}
