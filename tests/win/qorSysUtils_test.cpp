/*
 * Checks the system helpers against the live system: version, folders, error texts, page buffers,
 * the wait cursor, privileges, library loading and text comparison. Page buffers and the wait
 * cursor keep counts for the whole process, so the buffer test measures differences from a
 * starting count and the cursor test resets its counter before and after. The other tests only
 * read answers, apart from the one that enables a privilege.
 */
#include <gtest/gtest.h>

#include "qorErrors.h"
#include "qorHandle.h"
#include "qorSysUtils.h"

TEST(SysUtils, VersionAndWow64UnderThisSystem) {
  TQorOSVersion v;
  ASSERT_TRUE(GetOSVersionInfo(v));
  EXPECT_EQ(v.platformId, 2u);
  EXPECT_TRUE(IsWinXPOrLater());
  EXPECT_EQ(IsVistaOrLater(true), v.majorVersion >= 6);
  // This test program is itself 64-bit: not under WOW64, yet on 64-bit Windows.
  EXPECT_FALSE(IsWow64());
  EXPECT_TRUE(IsWindows64());
}

TEST(SysUtils, FoldersHaveNoTrailingBackslash) {
  for (const std::wstring& dir : {GetWindowsDir(), GetSystemDir(), GetTempDir()}) {
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), L'\\') << dir.c_str();
  }
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(GetSystemDir().rfind(GetWindowsDir(), 0), 0u);
  EXPECT_FALSE(GetLocalComputerName().empty());
  EXPECT_FALSE(GetLocalUserName().empty());
}

TEST(SysUtils, ErrorTextWithoutFullStopOrLineBreak) {
  const std::wstring text = GetSystemErrorText(2);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), L'.');
  EXPECT_NE(text.back(), L'\n');
  EXPECT_NE(text.back(), L'\r');
  // A code without a system message gives an empty text, not a placeholder.
  EXPECT_EQ(GetSystemErrorText(0x2FFFFFFF), L"");
}

TEST(SysUtils, PageBuffersAreZeroedAndReleasedOnce) {
  const std::size_t before = PageBufferCount();
  // A request for zero bytes must still return memory whose first byte can be read.
  auto* p = static_cast<unsigned char*>(AllocPageBuffer(0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0);
  auto* q = static_cast<unsigned char*>(AllocPageBuffer(100000));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[99999], 0);
  EXPECT_EQ(PageBufferCount(), before + 2);
  FreePageBuffer(p);
  FreePageBuffer(p);  // second release is ignored
  int local = 0;
  FreePageBuffer(&local);  // not ours: ignored
  FreePageBuffer(nullptr);
  EXPECT_EQ(PageBufferCount(), before + 1);
  MEMORY_BASIC_INFORMATION mbi{};
  // The ignored releases above must not have touched q, so its pages are still committed.
  ASSERT_NE(VirtualQuery(q, &mbi, sizeof(mbi)), 0u);
  EXPECT_EQ(mbi.State, static_cast<DWORD>(MEM_COMMIT));
  FreePageBuffer(q);
  EXPECT_EQ(PageBufferCount(), before);
}

TEST(SysUtils, WaitCursorCounter) {
  ResetWaitCursor();
  EXPECT_EQ(BeginWaitCursor(), 1);
  EXPECT_EQ(BeginWaitCursor(), 2);
  EndWaitCursor();
  EXPECT_TRUE(IsWaitCursorShown());
  EndWaitCursor();
  EXPECT_FALSE(IsWaitCursorShown());
  EndWaitCursor();  // unbalanced: the counter goes negative, the cursor stays default
  EXPECT_FALSE(IsWaitCursorShown());
  // The counter stood at -1, so this call returns 0 and yet shows the cursor: visibility does not
  // simply follow a positive count.
  EXPECT_EQ(BeginWaitCursor(), 0);
  EXPECT_TRUE(IsWaitCursorShown());
  EndWaitCursor();
  EXPECT_FALSE(IsWaitCursorShown());
  // The last EndWaitCursor left the counter at -1 again.
  ResetWaitCursor();
}

TEST(SysUtils, PrivilegesAndAdministrator) {
  EXPECT_EQ(EnablePrivilege(L"SeLoadDriverPrivilege"), 0u);  // Wine's user holds it
  EXPECT_NO_THROW(IsAdministrator());
  EXPECT_TRUE(IsAdministrator());
}

TEST(SysUtils, SystemLibrariesComeFromTheSystemFolder) {
  TQorModule psapi(LoadSystemLibrary(L"psapi.dll"));
  ASSERT_TRUE(psapi);
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(psapi.get(), path, MAX_PATH);
  EXPECT_EQ(std::wstring(path).rfind(GetSystemDir(), 0), 0u);
  EXPECT_EQ(LoadSystemLibrary(L"no-such-library-here.dll"), nullptr);
}

TEST(SysUtils, CompareUserTextIgnoresCase) {
  EXPECT_EQ(QorCompareUserText(L"Oxalune.SYS", L"oxalune.sys"), 0);
  // By plain character codes "B" sorts before "a", so these signs come out right only if case is
  // ignored in ordering too.
  EXPECT_LT(QorCompareUserText(L"alpha.sys", L"Beta.sys"), 0);
  EXPECT_GT(QorCompareUserText(L"Beta.sys", L"alpha.sys"), 0);
  EXPECT_LT(QorCompareUserText(L"", L"a"), 0);
}
