// The system's answers about what a process is, under Wine: a process this
// test starts with a known command line gives that command line, this
// program as its parent, a start time between the moments around its start
// and the user this program runs as; an id no process holds gives nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "qorHandle.h"
#include "qorProcessDetailsWin.h"
#include "qorProcessTimes.h"

namespace {

std::wstring OwnPath() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::uint64_t Now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

TEST(ProcessDetailsWin, StartedProcessGivesItsCommandLineParentUserAndStart) {
  std::wstring plant = OwnPath();
  plant = plant.substr(0, plant.rfind(L'\\')) + L"\\kelvaro-plant.exe";
  // Quotes, commas, formula and markup characters, and a tab stay as they are.
  std::wstring cmd = L"\"" + plant + L"\" wait 60000 \"x, y\" =1+2 <a>&\t" + std::wstring(3000, L'z');
  const std::wstring expected = cmd;
  const std::uint64_t before = Now();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  TQorHandle process(pi.hProcess), thread(pi.hThread);
  Sleep(200);
  const std::uint64_t after = Now();

  TQorProcessDetails d;
  QorReadProcessDetails(pi.dwProcessId, d);
  TerminateProcess(process.get(), 0);
  EXPECT_EQ(d.commandLine, expected);
  EXPECT_FALSE(d.commandLineCut);
  ASSERT_TRUE(d.parentId.has_value());
  EXPECT_EQ(*d.parentId, GetCurrentProcessId());
  // Texts of the same form compare as the times they name.
  EXPECT_GE(d.startTime, QorFileTimeUtcText(before - 20000000ull)) << "two seconds of leeway";
  EXPECT_LE(d.startTime, QorFileTimeUtcText(after));
  wchar_t user[257] = {};
  DWORD size = 257;
  ASSERT_TRUE(GetUserNameW(user, &size));
  const std::size_t slash = d.user.find(L'\\');
  ASSERT_NE(slash, std::wstring::npos) << "DOMAIN\\user";
  EXPECT_EQ(d.user.substr(slash + 1), user);
  EXPECT_TRUE(d.sha256.empty() && d.signature.empty()) << "the file's facts are the caller's";

  // This program itself: its own command line.
  TQorProcessDetails self;
  QorReadProcessDetails(GetCurrentProcessId(), self);
  EXPECT_EQ(self.commandLine, GetCommandLineW());
}

TEST(ProcessDetailsWin, NoSuchProcessGivesNothing) {
  TQorProcessDetails d;
  QorReadProcessDetails(0xFFFFFFF0u, d);
  EXPECT_EQ(d, TQorProcessDetails());
  QorReadProcessDetails(0, d);
  EXPECT_EQ(d, TQorProcessDetails());
}

}  // namespace
