#include <gtest/gtest.h>

#include "qorFSredir.h"

namespace {

// Counting stand-ins for the two kernel32 entries.
struct TFakeEntries {
  int disableCalls = 0;
  int revertCalls = 0;
  BOOL disableResult = TRUE;
  BOOL revertResult = TRUE;
  PVOID reverted = nullptr;
};
TFakeEntries g_fake;

BOOL WINAPI FakeDisable(PVOID* oldValue) {
  ++g_fake.disableCalls;
  *oldValue = reinterpret_cast<PVOID>(static_cast<INT_PTR>(0x1000 + g_fake.disableCalls));
  return g_fake.disableResult;
}

BOOL WINAPI FakeRevert(PVOID oldValue) {
  ++g_fake.revertCalls;
  g_fake.reverted = oldValue;
  return g_fake.revertResult;
}

class FSRedir : public testing::Test {
 protected:
  void SetUp() override { g_fake = TFakeEntries{}; }
};

}  // namespace

TEST_F(FSRedir, MissingEntriesMakeNoCall) {
  const std::pair<TDisableFSProc, TRevertFSProc> cases[] = {
      {nullptr, nullptr}, {FakeDisable, nullptr}, {nullptr, FakeRevert}};
  for (const auto& [disable, revert] : cases) {
    TFSRedir redir(disable, revert);
    EXPECT_FALSE(redir.Supported());
    redir.DisableRedir();
    EXPECT_FALSE(redir.Disabled());
    redir.RevertRedir();
  }
  EXPECT_EQ(g_fake.disableCalls, 0);
  EXPECT_EQ(g_fake.revertCalls, 0);
}

TEST_F(FSRedir, CallsAreNotCounted) {
  TFSRedir redir(FakeDisable, FakeRevert);
  EXPECT_TRUE(redir.Supported());
  EXPECT_FALSE(redir.Disabled());
  redir.RevertRedir();  // nothing switched off yet
  EXPECT_EQ(g_fake.revertCalls, 0);

  redir.DisableRedir();
  redir.DisableRedir();
  EXPECT_EQ(g_fake.disableCalls, 1);
  EXPECT_TRUE(redir.Disabled());
  redir.RevertRedir();
  EXPECT_EQ(g_fake.revertCalls, 1);
  EXPECT_EQ(g_fake.reverted, reinterpret_cast<PVOID>(0x1001));  // the value the disable call stored
  EXPECT_FALSE(redir.Disabled());
  redir.RevertRedir();
  EXPECT_EQ(g_fake.revertCalls, 1);
}

TEST_F(FSRedir, FailedCalls) {
  TFSRedir redir(FakeDisable, FakeRevert);
  g_fake.disableResult = FALSE;  // as on 32-bit Windows: nothing to redirect
  redir.DisableRedir();
  EXPECT_FALSE(redir.Disabled());
  redir.RevertRedir();
  EXPECT_EQ(g_fake.revertCalls, 0);

  g_fake.disableResult = TRUE;
  g_fake.revertResult = FALSE;
  redir.DisableRedir();
  redir.RevertRedir();
  EXPECT_TRUE(redir.Disabled());  // still off: a later revert tries again
  g_fake.revertResult = TRUE;
  redir.RevertRedir();
  EXPECT_EQ(g_fake.revertCalls, 2);
  EXPECT_EQ(g_fake.reverted, reinterpret_cast<PVOID>(0x1002));
  EXPECT_FALSE(redir.Disabled());
}

TEST_F(FSRedir, DestroyingDoesNotRevertAndInstancesKeepTheirOwnValue) {
  {
    TFSRedir first(FakeDisable, FakeRevert);
    TFSRedir second(FakeDisable, FakeRevert);
    first.DisableRedir();
    second.DisableRedir();
    first.RevertRedir();
    EXPECT_EQ(g_fake.reverted, reinterpret_cast<PVOID>(0x1001));
    EXPECT_TRUE(second.Disabled());
  }
  EXPECT_EQ(g_fake.revertCalls, 1);  // second was destroyed switched off: no revert
}

TEST_F(FSRedir, SystemEntries) {
  // The 64-bit process has both entries; whether the system lets a native
  // process switch off redirection, a revert always follows a successful
  // switch-off and leaves the instance back in the normal state.
  TFSRedir redir;
  EXPECT_TRUE(redir.Supported());
  redir.DisableRedir();
  const bool off = redir.Disabled();
  redir.RevertRedir();
  EXPECT_FALSE(redir.Disabled()) << "was off: " << off;
}
