/*
 * Checks how drivers and processes are told apart as standard, deceptive or imitating. A driver
 * name is first looked up in the built-in names; only if that fails does the probe look for the
 * file in the drivers folder and read its company. The process checks work on names and paths,
 * with file existence passed in as a function, so no test touches the real system.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "qorStandard.h"

TEST(Standard, DriverTable) {
  const auto& t = StandardDriverNames();
  std::set<std::wstring> distinct(t.begin(), t.end());
  EXPECT_EQ(distinct.size(), 437u);
  int doubled = 0;
  // Counts entries equal to the one before, hence the start at 1. The conversion to wstring makes
  // this compare the text and not the pointers.
  for (size_t i = 1; i < t.size(); ++i) doubled += std::wstring(t[i]) == t[i - 1];
  EXPECT_EQ(doubled, 22);
  EXPECT_STREQ(t.front(), L"1394bus.sys");
  EXPECT_STREQ(t.back(), L"xinputhid.sys");
}

// Names match as a whole and without regard to case, so a prefix or a suffix such as ".bak" is
// enough to miss. The kernel test and the FltMgr test exclude each other here, yet both kinds are
// standard.
TEST(Standard, NameTests) {
  struct Case { const wchar_t* name; bool kernel, fltmgr, standardByName; };
  const Case cases[] = {
      {L"NTOSKRNL.EXE", true, false, true},  {L"Hal.dll", true, false, true},
      {L"FltMgr.sys", false, true, true},    {L"ntoskrnl.exe.bak", false, false, false},
      {L"xntoskrnl.exe", false, false, false}, {L"pcw.sys", true, false, true},
      {L"tm.sys", true, false, true},        {L"dxgkrnl.sys", true, false, true},
      {L"ndis.sys", false, false, true},     {L"win32k.sys", false, false, true},
      {L"qorKelvaro64.sys", false, false, true}, {L"QORKELVARO32.SYS", false, false, true},
      {L"qorKelvaro32XP.sys", false, false, false}, {L"Memory Compression", false, false, true},
      {L"dt", false, false, true},           {L"oxalune.sys", false, false, false},
  };
  const TQorStandardProbe none;  // no file in the drivers folder
  for (const auto& c : cases) {
    EXPECT_EQ(IsDefaultKernelModule(c.name), c.kernel) << c.name;
    EXPECT_EQ(IsFltMgr(c.name), c.fltmgr) << c.name;
    EXPECT_EQ(isStandardMSorVmWareModule(c.name, L"C:\\Windows\\system32", none), c.standardByName) << c.name;
  }
}

// A name outside the table is standard if its file's company contains Microsoft or VMware in any
// case. That is why qorKelvaro32XP.sys, refused by name alone in the test above, passes here.
TEST(Standard, DriversFolderCompany) {
  std::map<std::wstring, std::wstring> files = {
      {L"C:\\Windows\\system32\\drivers\\vendor.sys", L"Contoso for MICROSOFT Windows"},
      {L"C:\\Windows\\system32\\drivers\\vm.sys", L"VMware, Inc."},
      {L"C:\\Windows\\system32\\drivers\\other.sys", L"Oxalune Labs"},
      {L"C:\\Windows\\system32\\drivers\\qorkelvaro32xp.sys", L"Microsoft Corporation"},
  };
  std::vector<std::wstring> asked;
  TQorStandardProbe probe;
  // Captures by reference, so the later erase and clear take effect in the probe.
  probe.fileExists = [&](const std::wstring& p) {
    asked.push_back(p);
    return files.count(p) != 0;
  };
  // at() throws for an unknown path, so the company may be read only after fileExists has said
  // yes.
  probe.companyName = [&](const std::wstring& p) { return files.at(p); };
  const std::wstring sys = L"C:\\Windows\\system32";
  EXPECT_TRUE(isStandardMSorVmWareModule(L"Vendor.SYS", sys, probe));
  EXPECT_EQ(asked.back(), L"C:\\Windows\\system32\\drivers\\vendor.sys");  // lower-cased name
  EXPECT_TRUE(isStandardMSorVmWareModule(L"vm.sys", sys, probe));
  EXPECT_FALSE(isStandardMSorVmWareModule(L"other.sys", sys, probe));
  EXPECT_TRUE(isStandardMSorVmWareModule(L"qorKelvaro32XP.sys", sys, probe));
  files.erase(L"C:\\Windows\\system32\\drivers\\vendor.sys");
  EXPECT_FALSE(isStandardMSorVmWareModule(L"vendor.sys", sys, probe));
  asked.clear();
  EXPECT_TRUE(isStandardMSorVmWareModule(L"dxgkrnl.sys", sys, probe));
  EXPECT_TRUE(asked.empty());  // decided by the table, no file probe
}

TEST(Standard, Processes) {
  EXPECT_TRUE(ProcessIsStandard(L"MemCompression"));
  EXPECT_TRUE(ProcessIsStandard(L"Memory Compression"));
  // Only the part after the last backslash counts, and it must match without an extension.
  EXPECT_TRUE(ProcessIsStandard(L"C:\\x\\memcompression"));
  EXPECT_FALSE(ProcessIsStandard(L"memcompression.exe"));

  // A deceptive name hides its real extension behind blanks. It needs two dots, a run of at least
  // five blanks and enough length: "a.b", five blanks and ".exe1234" make 3 + 5 + 8 = 16
  // characters, which is enough, while 14 are not.
  EXPECT_TRUE(IsDeceptiveFileName(L"invoice.pdf      .exe"));
  EXPECT_FALSE(IsDeceptiveFileName(L"invoice pdf      .exe"));  // one dot
  EXPECT_FALSE(IsDeceptiveFileName(L"a.b     .exe12"));         // 14 characters
  EXPECT_FALSE(IsDeceptiveFileName(L"a.pdf    .exe1234"));      // four blanks only
  EXPECT_TRUE(IsDeceptiveFileName(L"a.b     .exe1234"));        // exactly 16

  const std::wstring win = L"C:\\Windows", sys = L"C:\\Windows\\system32";
  // Only svchost.exe exists in the system folder, so a program elsewhere can imitate that name but
  // not mytool.exe.
  auto exists = [](const std::wstring& p) { return p == L"C:\\Windows\\system32\\svchost.exe"; };
  EXPECT_FALSE(ImitatesStandardProcess(L"System", L"", win, sys, exists));
  EXPECT_FALSE(ImitatesStandardProcess(L"svchost.exe", L"c:\\windows\\SYSTEM32\\svchost.exe", win, sys, exists));
  EXPECT_FALSE(ImitatesStandardProcess(L"svchost.exe", L"C:\\Windows\\SysWOW64\\svchost.exe", win, sys, exists));
  EXPECT_TRUE(ImitatesStandardProcess(L"svchost.exe", L"C:\\Users\\u\\svchost.exe", win, sys, exists));
  EXPECT_FALSE(ImitatesStandardProcess(L"mytool.exe", L"C:\\Users\\u\\mytool.exe", win, sys, exists));
}
