#include <gtest/gtest.h>

#include "qorProcNames.h"

TEST(ExplorerCommandLine, FolderIsOneQuotedArgument) {
  struct Case { const wchar_t* folder; const wchar_t* windowsDir; const wchar_t* want; };
  const Case cases[] = {
      {L"C:\\Program Files\\Kelvaro", L"", L"explorer \"C:\\Program Files\\Kelvaro\""},
      {L"C:\\Program Files\\Kelvaro\\", L"", L"explorer \"C:\\Program Files\\Kelvaro\""},
      {L"C:\\Windows\\\\", L"", L"explorer \"C:\\Windows\""},
      {L"C:\\", L"", L"explorer \"C:\\\""},
      {L"C:", L"", L"explorer \"C:\\\""},
      {L"\\\\server\\share\\", L"", L"explorer \"\\\\server\\share\""},
      {L"C:\\a\" /select,\"x", L"", L"explorer \"C:\\a /select,x\""},
      {L"", L"", L"explorer \"\""},
      {L"D:\\d", L"C:\\WINDOWS", L"\"C:\\WINDOWS\\explorer.exe\" \"D:\\d\""},
      {L"D:\\d", L"C:\\", L"\"C:\\explorer.exe\" \"D:\\d\""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExplorerCommandLine(c.folder, c.windowsDir), c.want) << c.folder;
}

TEST(ProcessListName, NamingRule) {
  struct Case {
    std::uint32_t pid;
    const wchar_t* fileName;
    const wchar_t* exeName;
    bool lowerCase;
    const wchar_t* want;
    int asked;
  };
  const Case cases[] = {
      {0, L"C:\\never.exe", L"[System Process]", false, L"System Idle Process", 0},
      {0, L"C:\\never.exe", L"[System Process]", true, L"system idle process", 0},
      {4, L"C:\\Windows\\System32\\Foo.EXE", L"Foo.EXE", false, L"C:\\Windows\\System32\\Foo.EXE", 1},
      {4, L"C:\\Windows\\System32\\Foo.EXE", L"Foo.EXE", true, L"c:\\windows\\system32\\foo.exe", 1},
      // A process whose image name cannot be read keeps the snapshot's name.
      {8, L"", L"Guarded.exe", false, L"Guarded.exe", 1},
      {8, L"", L"Guarded.exe", true, L"guarded.exe", 1},
      {8, L"", L"", false, L"", 1},
  };
  for (const Case& c : cases) {
    int asked = 0;
    const std::wstring name = ProcessListName(
        c.pid, [&] { ++asked; return std::wstring(c.fileName); }, c.exeName, c.lowerCase);
    EXPECT_EQ(name, c.want) << c.pid << " " << c.exeName;
    EXPECT_EQ(asked, c.asked) << c.pid;
  }
}
