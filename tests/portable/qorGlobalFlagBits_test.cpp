/*
 * Checks how the 0x4000 bit of a 32-bit value is tested, set and cleared, how an uninstall request
 * is recognised and how the startup question is settled. The functions receive plain values and
 * the tests look only at what they return.
 */
#include <gtest/gtest.h>

#include "qorGlobalFlagBits.h"

TEST(GlobalFlagBits, SetAndClearKeepOtherBits) {
  // Both results start from stored, not from each other: 0x0000C000 stays the same with the bit
  // set and becomes 0x00008000 with it cleared.
  struct Case { std::uint32_t stored; bool isSet; std::uint32_t afterSet, afterReset; };
  const Case cases[] = {
      {0x00000002, false, 0x00004002, 0x00000002},
      {0x00004000, true, 0x00004000, 0x00000000},  // already set: written back unchanged
      {0x00008000, false, 0x0000C000, 0x00008000},
      {0x0000C000, true, 0x0000C000, 0x00008000},
      {0x00000000, false, 0x00004000, 0x00000000},  // missing value counts as 0
      {0xFFFFFFFF, true, 0xFFFFFFFF, 0xFFFFBFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QorGlobalFlagBitSet(c.stored), c.isSet) << std::hex << c.stored;
    EXPECT_EQ(QorGlobalFlagWithBit(c.stored), c.afterSet) << std::hex << c.stored;
    EXPECT_EQ(QorGlobalFlagWithoutBit(c.stored), c.afterReset) << std::hex << c.stored;
  }
}

TEST(GlobalFlagBits, UninstallParameter) {
  // The whole parameter must match apart from letter case, so a trailing blank or a lacking slash
  // rejects it.
  struct Case { std::vector<std::wstring> params; bool uninstall; };
  const Case cases[] = {
      {{L"/uninstall"}, true},
      {{L"/UNINSTALL"}, true},
      {{L"/UnInstall", L"more"}, true},
      {{}, false},
      {{L"uninstall"}, false},
      {{L"/uninstall "}, false},
      {{L"/scan", L"/uninstall"}, false},  // only the first parameter counts
  };
  for (const auto& c : cases) EXPECT_EQ(QorIsUninstallRequest(c.params), c.uninstall);
}

TEST(GlobalFlagBits, StartupQuestion) {
  EXPECT_TRUE(QorShouldOfferGlobalFlag(false));
  EXPECT_FALSE(QorShouldOfferGlobalFlag(true));
  EXPECT_TRUE(QorAnswerSetsGlobalFlag(TQorAnswer::Yes));
  EXPECT_FALSE(QorAnswerSetsGlobalFlag(TQorAnswer::No));
  EXPECT_TRUE(QorAnswerSetsGlobalFlag(TQorAnswer::Cancel));  // only No declines
}
