// The driver link against the simulated kernel: TQorMiniFilter's sequences
// and the query channel's start, requests and stop, including each failure
// path, what the start tells of it, and the wrong-version box.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "qorKelvaro.h"
#include "qorMiniFilter.h"
#include "qorSimFltLib.h"

namespace {

// Runs the driver link against a simulated kernel that answers from a JSON scenario and logs each
// call made to it. The fixture swaps in the simulated filter library and a message box hook that
// collects texts in this vector, and undoes the link, the loaded driver and the hook afterwards.
// The first tests build their own TQorMiniFilter and check its flags, handles and call log; the
// later ones go through the shared link with InitDriverLink, StartDriverLink, the Request
// functions and StopDriverLink. The simulated kernel and the shared link outlive a single test, so
// a test that tries several scenarios must stop the link and unload the driver between them.
std::vector<std::wstring> g_boxes;
void CaptureBox(const std::wstring& text) { g_boxes.push_back(text); }

// Cuts each wide character to one byte, which is enough for the ASCII parts of failure messages.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Each test gets a fresh simulated driver (nothing loaded, no handles) and a
// scenario of its own.
class DriverLinkSim : public ::testing::Test {
 protected:
  void SetUp() override {
    QorSetFltLib(&QorSimFltLibEntries());
    SetDriverLinkMessageBox(CaptureBox);
    g_boxes.clear();
    Use("{}");
  }
  // Runs after every test, also those that never called InitDriverLink, so StopDriverLink has to
  // cope with a link that was never made or started. The direct FilterUnload then removes a driver
  // that a test's own filter object left loaded; its result is ignored because often nothing is
  // loaded.
  void TearDown() override {
    StopDriverLink();  // leaves the shared link stopped for the next test
    Kernel().FilterUnload(L"qorKelvaro");
    SetDriverLinkMessageBox(nullptr);
  }
  static TQorSimKernel& Kernel() { return QorSimKernelInstance(); }
  // Replaces the whole scenario, so settings of an earlier one do not carry over. A text that does
  // not parse fails the test and returns before SetScenario, leaving the earlier scenario in
  // force. The log is cleared last, so it holds just the calls made under the new scenario.
  static void Use(const std::string& text) {
    TQorSimScenario s;
    std::wstring error;
    ASSERT_TRUE(QorParseScenario(text, "test.json", s, error)) << Narrow(error);
    Kernel().SetScenario(std::move(s));
    Kernel().ClearCallLog();
  }
  static TQorMiniFilterInfo Identity() {
    TQorMiniFilterInfo i = QorKelvaroIdentity(true);
    i.adminOnly = false;
    i.installFile32 = i.installFile64 = L"kelvaro-link-test-none.inf";  // no such file: the install does nothing
    return i;
  }
  static std::vector<std::wstring> Log() { return Kernel().CallLog(); }
};

TEST_F(DriverLinkSim, CreateWithoutStartTouchesNothing) {
  // The last argument decides whether the constructor starts the driver at once: false here leaves
  // the log empty, while true in the next test gives a connected object straight away.
  TQorMiniFilter f(Identity(), false, true, false);
  EXPECT_TRUE(Log().empty());
  EXPECT_FALSE(f.isStarted || f.isLoaded || f.isConnected || f.isInstalled || f.hasEverStarted);
  EXPECT_TRUE(f.runningWin64);  // the 64-bit build
  EXPECT_EQ(f.installFile, L"kelvaro-link-test-none.inf");
  EXPECT_EQ(f.driverFile, L"qorKelvaro64.sys");
  EXPECT_TRUE(f.regHandle);
}

TEST_F(DriverLinkSim, StartConnectsAndTheSequenceEndsStopped) {
  TQorMiniFilter f(Identity(), false, true, true);
  EXPECT_TRUE(f.isLoaded && f.isStarted && f.isInstalled && f.isConnected);
  EXPECT_TRUE(f.fltHandle && f.portHandle);
  // Only the first element is sent, as the request length passed below is 4 bytes.
  std::uint32_t request[2] = {kQorReqDriverVersion, 0}, version = 0, returned = 0;
  EXPECT_EQ(f.SendMessage(request, 4, &version, 4, returned), S_OK);
  EXPECT_EQ(version, 768u);
  EXPECT_EQ(returned, 4u);

  // The teardown has two levels: Stop drops the connection but keeps isStarted, and Unload clears
  // the remaining flags and closes both handles.
  EXPECT_EQ(f.Stop(), S_OK);
  EXPECT_TRUE(f.isStarted);  // Stop alone keeps it
  EXPECT_FALSE(f.isConnected);
  EXPECT_NE(f.Disconnect(), S_OK);  // nothing to disconnect: FilterClose(0) fails
  EXPECT_EQ(f.Unload(), S_OK);
  EXPECT_FALSE(f.isStarted || f.isLoaded || f.isConnected);
  EXPECT_FALSE(f.fltHandle || f.portHandle);
  EXPECT_EQ(Kernel().OpenHandleCount(), 0u);
  EXPECT_FALSE(Kernel().IsLoaded());
  const std::vector<std::wstring> expected{
      L"FilterLoad(qorKelvaro) = 0x00000000",
      L"FilterCreate(qorKelvaro) = 0x00000000",
      L"FilterConnectCommunicationPort(\\qorKelvaroPort) = 0x00000000",
      L"FilterSendMessage(1) = 0x00000000",
  };
  auto log = Log();
  // Guards the iterator arithmetic below: with fewer than four entries, begin() + 4 would run past
  // the end. Only the first four are compared, because the calls of Stop, Disconnect and Unload
  // follow them.
  ASSERT_GE(log.size(), expected.size());
  EXPECT_EQ(std::vector<std::wstring>(log.begin(), log.begin() + 4), expected);
  EXPECT_EQ(log.back(), L"FilterUnload(qorKelvaro) = 0x00000000");

  // A later start repeats the cycle without installing again.
  EXPECT_EQ(f.Start(false), S_OK);
  EXPECT_TRUE(f.isStarted && f.isConnected);
  EXPECT_EQ(f.Unload(), S_OK);
}

TEST_F(DriverLinkSim, SecondStartAndSecondConnect) {
  TQorMiniFilter f(Identity(), false, true, true);
  // Raw values kept for comparison only; f still owns and closes both handles.
  HANDLE port = f.portHandle.get();
  HANDLE first = f.fltHandle.get();
  EXPECT_EQ(f.Connect(), S_OK);  // connected: keeps the old port handle
  EXPECT_EQ(f.portHandle.get(), port);
  EXPECT_EQ(f.Start(false), S_OK);  // a second filter handle over the first
  EXPECT_NE(f.fltHandle.get(), first);
  EXPECT_EQ(f.portHandle.get(), port);
  // One filter handle plus one port handle. Had the second Start leaked the replaced filter
  // handle, the count would be 3.
  EXPECT_EQ(Kernel().OpenHandleCount(), 2u);  // the replaced one was closed, not lost
  EXPECT_EQ(f.Unload(), S_OK);
  EXPECT_EQ(Kernel().OpenHandleCount(), 0u);
}

TEST_F(DriverLinkSim, FailuresLeaveFlagsAndHandlesUnchanged) {
  struct Case {
    const char* scenario;
    bool started, connected;
  };
  // Flags follow the last step that succeeded: a failed load or create leaves everything false,
  // while a failed connect comes after the create and so leaves the driver started and loaded but
  // without a port.
  const Case cases[] = {
      {R"({"failures": {"load": "0x80070005"}})", false, false},    // then FilterCreate finds no driver
      {R"({"failures": {"create": "0x80070005"}})", false, false},
      {R"({"failures": {"connect": "0x80070005"}})", true, false},
  };
  for (const auto& c : cases) {
    Use(c.scenario);
    TQorMiniFilter f(Identity(), false, true, false);
    HRESULT hr = f.Start(false);
    EXPECT_TRUE(FAILED(hr)) << c.scenario;
    EXPECT_EQ(f.isStarted, c.started) << c.scenario;
    EXPECT_EQ(f.isLoaded, c.started) << c.scenario;
    EXPECT_EQ(f.isConnected, c.connected) << c.scenario;
    EXPECT_EQ(bool(f.portHandle), c.connected) << c.scenario;
    if (!c.started) {
      // Not installed yet: install, load and create once more.
      auto log = Log();
      int creates = 0;
      // rfind with position 0 matches only at the start of the entry, so this adds 1 for each
      // FilterCreate call and 0 for the others.
      for (const auto& l : log) creates += l.rfind(L"FilterCreate", 0) == 0;
      EXPECT_EQ(creates, 2) << c.scenario;
    }
    f.Unload();
    // Empties the simulated kernel whatever f's flags say: after a failed create isLoaded is false
    // although the load itself succeeded, and the next case must start unloaded.
    Kernel().FilterUnload(L"qorKelvaro");
  }
  Use(R"({"failures": {"send": "0x8007001F"}})");
  TQorMiniFilter f(Identity(), false, true, true);
  // returned starts at 9 so that the 0 expected below proves a failed send resets it.
  std::uint32_t request = 1, reply = 0, returned = 9;
  EXPECT_EQ(f.SendMessage(&request, 4, &reply, 4, returned), static_cast<HRESULT>(0x8007001F));
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(f.Unload(), S_OK);
}

TEST_F(DriverLinkSim, InstallPathFollowsTheProgramNotTheCurrentFolder) {
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring folder(exe);
  // Keeps the trailing backslash: C:\\dir\\tests.exe becomes C:\\dir\\, ready for the file name to
  // be appended.
  folder.resize(folder.find_last_of(L'\\') + 1);
  wchar_t old[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, old);
  // Moves the current folder away from the program, so a path built from it would come out as
  // C:\\qorKelvaro64.inf and fail the comparison. The current folder belongs to the whole process,
  // hence the restore at the end.
  SetCurrentDirectoryW(L"C:\\");
  TQorMiniFilter f(QorKelvaroIdentity(true), false, false, false);
  EXPECT_EQ(f.InstallPath(), folder + L"qorKelvaro64.inf");
  SetCurrentDirectoryW(old);
}

TEST_F(DriverLinkSim, InstallRunsTheInfBesideTheProgram) {
  // A harmless INF of our own that leaves a mark in the registry.
  TQorMiniFilterInfo info = Identity();
  info.installFile64 = L"kelvaro-link-test.inf";
  TQorMiniFilter f(info, false, false, false);
  {
    // The inner block closes the stream, so the INF is complete on disk before Install reads it.
    std::ofstream inf(std::filesystem::path(f.InstallPath()));
    inf << "[Version]\r\nSignature=\"$Windows NT$\"\r\n\r\n[DefaultInstall]\r\nAddReg=Mark\r\n\r\n"
           "[Mark]\r\nHKCU,\"Software\\Quorvane\\KelvaroLinkTest\",\"Installed\",0x00010001,1\r\n";
  }
  // Removes a mark left by an earlier run, which would otherwise let the check pass without the
  // INF having run. This test writes to the real registry of the current user, not to a simulated
  // one.
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Quorvane\\KelvaroLinkTest");
  EXPECT_TRUE(f.Install());
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Quorvane\\KelvaroLinkTest", L"Installed", RRF_RT_REG_DWORD,
                         nullptr, &value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Quorvane\\KelvaroLinkTest");
  std::filesystem::remove(std::filesystem::path(f.InstallPath()));
}

TEST_F(DriverLinkSim, QueryChannelStartRequestsAndStop) {
  Use(R"({"drivers": [{"imagePath": "\\SystemRoot\\system32\\ntoskrnl.exe", "imageBase": "0xFFFFF80000000000",
                       "imageSize": "0x800000", "objName": "ntoskrnl"}],
          "files": ["\\Device\\HarddiskVolume1\\pagefile.sys"]})");
  InitDriverLink();
  // Stops the test here on null, since DriverLink() is dereferenced further down.
  ASSERT_NE(DriverLink(), nullptr);
  EXPECT_EQ(StartDriverLink({{L"c:", 0}}), 0);
  EXPECT_TRUE(g_boxes.empty());
  // StartDriverLink also attaches the volumes it is given, once the version has been accepted.
  EXPECT_EQ(Kernel().AttachedVolumes(), std::vector<std::wstring>{L"c:"});

  std::vector<std::uint8_t> buf(kQorKernelListBufferSize);
  EXPECT_EQ(RequestKernelList(kQorReqDrivers | 0x80, buf.data(), static_cast<std::uint32_t>(buf.size())), S_OK);
  auto drivers = QorDecodeDrivers(buf.data(), buf.size());
  ASSERT_EQ(drivers.size(), 1u);
  EXPECT_EQ(drivers[0].objName, L"ntoskrnl");
  EXPECT_EQ(drivers[0].imageBase, 0xFFFFF80000000000ull);

  std::vector<std::uint8_t> files(kQorFileBufferSize);
  EXPECT_EQ(RequestFileList(files.data(), static_cast<std::uint32_t>(files.size())), S_OK);
  // at(0) throws on an empty list, which fails the test instead of reading past the end.
  EXPECT_EQ(QorDecodeFiles(files.data(), files.size()).at(0).name, L"\\Device\\HarddiskVolume1\\pagefile.sys");

  std::vector<std::uint8_t> routines(kQorRoutineBufferSize);
  // One buffer serves both ways: the request is written into it, and the reply is decoded from the
  // same bytes.
  QorWriteRoutineRequest(std::vector<TQorRoutineRequestItem>{{L"NtOpenProcess", 0x26}}, routines.data(), routines.size());
  EXPECT_EQ(RequestRoutineList(routines.data(), static_cast<std::uint32_t>(routines.size())), S_OK);
  EXPECT_EQ(QorDecodeRoutines(routines.data(), routines.size()).at(0).name, L"NtOpenProcess");

  // The process list mirrors the live snapshot, this test program included.
  std::vector<std::uint8_t> procs(kQorKernelListBufferSize);
  // Swaps the scenario under a connected link; the next request is answered from the new one
  // without a restart.
  Use(R"({"processes": {"mirrorLive": true}})");
  EXPECT_EQ(RequestKernelList(kQorReqProcesses, procs.data(), static_cast<std::uint32_t>(procs.size())), S_OK);
  // True once one record matches both the process id and the name, so renaming the test program
  // breaks this check.
  bool self = false;
  for (const auto& p : QorDecodeProcesses(procs.data(), procs.size()))
    self |= p.processId == GetCurrentProcessId() && p.recordedName == L"qor_win_tests.exe";
  EXPECT_TRUE(self);

  StopDriverLink();
  // Stopping clears the flags but keeps the link object, so it can still be read here and started
  // again below.
  EXPECT_FALSE(DriverLink()->isStarted || DriverLink()->isConnected || DriverLink()->isLoaded);
  EXPECT_FALSE(Kernel().IsLoaded());
  EXPECT_EQ(Kernel().OpenHandleCount(), 0u);

  // The next run starts it again.
  EXPECT_EQ(StartDriverLink({{L"c:", 0}}), 0);
  EXPECT_TRUE(DriverLink()->isConnected);
}

TEST_F(DriverLinkSim, EachFailureIsToldAndOnlyAnotherVersionShowsTheBox) {
  using S = TQorLinkStage;
  struct TCase {
    const char* scenario;
    S stage;
    std::uint32_t hresult;
    std::uint32_t answered;
    bool box;
  };
  const TCase cases[] = {
      {R"({"driverVersion": 258})", S::Version, 0, 258, true},
      {R"({"driverVersion": 0})", S::Version, 0, 0, true},
      {R"({"rawReplies": {}, "failures": {"attach": "0x801F0012"}, "driverVersion": 769})", S::Version, 0, 769, true},
      // The load's refusal is the reason when no filter handle opens after it.
      {R"({"failures": {"load": "0x80070241"}})", S::Load, 0x80070241u, 0, false},
      {R"({"failures": {"load": "0xC0000428"}})", S::Load, 0xC0000428u, 0, false},
      {R"({"failures": {"load": "0x80070005"}})", S::Load, 0x80070005u, 0, false},
      {R"({"failures": {"create": "0x80070002", "connect": "0x80070002"}})", S::Create, 0x80070002u, 0, false},
      {R"({"failures": {"connect": "0x80070005"}})", S::Connect, 0x80070005u, 0, false},
      {R"({"failures": {"send": "0x8007001F"}})", S::Version, 0x8007001Fu, 0, false},
      {R"({"failures": {"send": "0x8007001F", "sendCodes": [1]}})", S::Version, 0x8007001Fu, 0, false},
  };
  InitDriverLink();
  for (const TCase& c : cases) {
    StopDriverLink();
    Kernel().FilterUnload(L"qorKelvaro");
    Use(c.scenario);
    g_boxes.clear();
    EXPECT_EQ(StartDriverLink({{L"c:", 0}}), kQorDriverLinkNotStarted) << c.scenario;
    const TQorLinkStart& result = DriverLinkStartResult();
    EXPECT_EQ(result.stage, c.stage) << c.scenario;
    EXPECT_EQ(result.hresult, c.hresult) << c.scenario;
    EXPECT_EQ(result.answeredVersion, c.answered) << c.scenario;
    EXPECT_EQ(result.expectedVersion, c.stage == S::Version ? 768u : 0u) << c.scenario;
    ASSERT_EQ(g_boxes.size(), c.box ? 1u : 0u) << c.scenario;
    if (c.box) {
      EXPECT_EQ(g_boxes[0], L"Error: wrong version of qorKelvaro.sys is installed. Maybe the system needs a reboot.");
    }
    EXPECT_TRUE(Kernel().AttachedVolumes().empty()) << c.scenario;  // nothing attached
  }
  // The files the installation would use, named where missing (the test
  // program's folder holds no driver).
  EXPECT_EQ(DriverLinkStartResult().missingFiles,
            (std::vector<std::wstring>{L"qorKelvaro64.sys", L"qorKelvaro64.inf"}));
  // A failing FilterCreate alone does not stop the link: the port of the
  // loaded driver still connects and answers.
  StopDriverLink();
  Kernel().FilterUnload(L"qorKelvaro");
  Use(R"({"failures": {"create": "0x80070002"}})");
  g_boxes.clear();
  EXPECT_EQ(StartDriverLink({{L"c:", 0}}), 0);
  EXPECT_FALSE(DriverLink()->isStarted);
  EXPECT_TRUE(DriverLink()->isConnected);
  EXPECT_TRUE(g_boxes.empty());
  // A failing attach is no failure of the start.
  StopDriverLink();
  Kernel().FilterUnload(L"qorKelvaro");
  Use(R"({"failures": {"attach": "0x801F0012"}})");
  g_boxes.clear();
  EXPECT_EQ(StartDriverLink({{L"c:", 0}, {L"d:", 0}}), 0);
  EXPECT_TRUE(g_boxes.empty());
}

// A driver that completes its requests without setting the returned length:
// the version and the lists are read from the buffers all the same.
TEST_F(DriverLinkSim, RepliesAreReadWithoutTheReturnedLength) {
  Use(R"({"reportsLength": false,
          "drivers": [{"imagePath": "\\SystemRoot\\system32\\ntoskrnl.exe", "imageBase": "0xFFFFF80000000000",
                       "imageSize": "0x800000", "objName": "ntoskrnl"}]})");
  InitDriverLink();
  StopDriverLink();
  Kernel().FilterUnload(L"qorKelvaro");
  g_boxes.clear();
  // A start that took a zero returned length for a missing version would end in the wrong-version
  // box here.
  EXPECT_EQ(StartDriverLink({{L"c:", 0}}), 0);
  EXPECT_TRUE(g_boxes.empty());
  std::uint32_t version = 0;
  EXPECT_EQ(RequestDriverVersion(version), S_OK);
  EXPECT_EQ(version, 768u);
  std::vector<std::uint8_t> buf(kQorKernelListBufferSize);
  // The result is not checked; what counts is that the record can be decoded from the buffer.
  RequestKernelList(kQorReqDrivers, buf.data(), static_cast<std::uint32_t>(buf.size()));
  EXPECT_EQ(QorDecodeDrivers(buf.data(), buf.size()).size(), 1u);
  StopDriverLink();
}

TEST_F(DriverLinkSim, BrokenScenarioFailsEveryRunCleanly) {
  auto dir = std::filesystem::temp_directory_path() / "kelvaro-link-test";
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "broken.json") << "{\n  \"drivers\": [\n    {\"imageBase\": 5}\n  ]\n}\n"; }
  std::wstring error;
  EXPECT_FALSE(QorSimUseScenario((dir / "broken.json").wstring(), error));
  EXPECT_NE(error.find(L"broken.json: drivers[0].imageBase: expected a hexadecimal text"), std::wstring::npos)
      << Narrow(error);
  EXPECT_FALSE(Kernel().HasScenario());
  InitDriverLink();
  StopDriverLink();
  g_boxes.clear();
  EXPECT_EQ(StartDriverLink({{L"c:", 0}}), kQorDriverLinkNotStarted);
  EXPECT_TRUE(g_boxes.empty()) << "no driver answered: no wrong-version box";
  EXPECT_EQ(DriverLinkStartResult().stage, TQorLinkStage::Load);
  EXPECT_EQ(DriverLinkStartResult().hresult, 0x8007064Au);
  std::vector<std::uint8_t> buf(kQorKernelListBufferSize, 0);
  RequestKernelList(kQorReqDrivers, buf.data(), static_cast<std::uint32_t>(buf.size()));
  EXPECT_EQ(QorReplyRecordCount(buf.data(), buf.size(), kQorKernelListStride), 0u);  // no partial reply
  std::filesystem::remove_all(dir);
}

}  // namespace
