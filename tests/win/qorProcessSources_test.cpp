// The system's own answers to the user-mode process sources, under Wine:
// every source sees this test program and a process it starts, the sweeps
// answer for the ids they cover, the image path is the file the process runs
// from, and the mark of a builtin module is read from the file.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>

#include "qorHandle.h"
#include "qorProcessSourcesWin.h"
#include "qorStrings.h"
#include "qorSysUtils.h"

namespace {

std::wstring OwnPath() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

TEST(ProcessSources, EverySourceSeesTheRunningProcessesAndTheirFiles) {
  // A second process of ours, alive during the reading.
  std::wstring plant = OwnPath();
  plant = plant.substr(0, plant.rfind(L'\\')) + L"\\kelvaro-plant.exe";
  std::wstring cmd = L"\"" + plant + L"\" wait 60000";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  TQorHandle process(pi.hProcess), thread(pi.hThread);

  TQorSystemProcessSources sources;
  const TQorProcessSources r = sources.ReadProcessSources();
  TerminateProcess(process.get(), 0);
  ASSERT_TRUE(r.snapshotRead && r.systemListRead && r.idsSwept && r.threadsSwept);
  EXPECT_GE(r.sweptUpTo, 65536u);
  for (const DWORD id : {GetCurrentProcessId(), pi.dwProcessId}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(std::any_of(r.snapshot.begin(), r.snapshot.end(), [id](const auto& p) { return p.processId == id; }));
    const auto listed = std::find_if(r.systemList.begin(), r.systemList.end(), [id](const auto& p) { return p.processId == id; });
    ASSERT_NE(listed, r.systemList.end());
    EXPECT_FALSE(listed->threadIds.empty());
    EXPECT_TRUE(std::any_of(r.opened.begin(), r.opened.end(), [id](const TQorOpenedProcess& p) {
      return p.processId == id && p.answer == TQorOpenAnswer::Running;
    }));
    EXPECT_TRUE(std::find(r.threadOwners.begin(), r.threadOwners.end(), id) != r.threadOwners.end());
  }
  // The started thread's id belongs to the started process, never to the
  // processes swept: ids are either.
  for (const TQorOpenedProcess& p : r.opened) EXPECT_NE(p.processId, pi.dwThreadId);
  EXPECT_EQ(sources.ProcessImagePath(GetCurrentProcessId()), QorLowerCase(OwnPath()));
  EXPECT_EQ(sources.ProcessImagePath(0), L"");
}

TEST(ProcessSources, BuiltinMarkOfTheSystemsOwnModules) {
  TQorSystemProcessSources sources;
  // Wine's service manager is a builtin module without version texts.
  EXPECT_TRUE(sources.IsSystemBuiltin(GetSystemDir() + L"\\services.exe"));
  EXPECT_FALSE(sources.IsSystemBuiltin(OwnPath()));
  EXPECT_FALSE(sources.IsSystemBuiltin(GetSystemDir() + L"\\no-such-file.exe"));
  // The mark: "MZ", then the text at 0x40.
  char head[0x60] = {'M', 'Z'};
  std::copy_n("Wine builtin DLL", 16, head + 0x40);
  EXPECT_TRUE(QorHasBuiltinMark(head, sizeof head));
  EXPECT_FALSE(QorHasBuiltinMark(head, 0x4F));
  head[0] = 'X';
  EXPECT_FALSE(QorHasBuiltinMark(head, sizeof head));
}

}  // namespace
