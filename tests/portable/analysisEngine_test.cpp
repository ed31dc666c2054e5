// The analysis engine: both analyses in their one order (each table is
// collected before the steps that read it, the memory scan after the
// processes, the driver stopped after the last list, the progress window
// moved on once per message it shows), the one reset before each run, and
// a run recorded through the capture's recorder that replays to the same
// report.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qorAnalysisEngine.h"
#include "qorCaptureRecorder.h"
#include "qorCaptureReplay.h"
#include "qorKelvaroReplies.h"
#include "qorReplyBytes.h"
#include "qorSimEncode.h"

namespace {

// A machine whose every answer is empty, and which writes down what the
// engine asks of the kernel, the machine, the process sources and the
// memory scan, and where the progress window moves on ("+").
class TLoggingMachine : public IQorKernelSide,
                        public IQorMachineSide,
                        public IQorUsermodeFacts,
                        public IQorHidingFacts,
                        public IQorProcessSourceFacts,
                        public IQorMemoryScanFacts,
                        public IQorReportHost {
 public:
  explicit TLoggingMachine(bool files) : files_(files) {}
  std::vector<std::string> log;
  // The drivers list's reply (empty: no driver).
  std::vector<std::uint8_t> drivers;

  std::unique_ptr<IQorKernelReply> Send(std::uint32_t code) override {
    log.push_back("send " + std::to_string(code));
    std::vector<std::uint8_t> reply(4096, 0);
    if (code == 4 && !drivers.empty()) reply = drivers;
    return std::make_unique<TQorKernelReplyBytes>(std::move(reply));
  }
  std::unique_ptr<IQorKernelReply> RoutineBuffer() override {
    return std::make_unique<TQorKernelReplyBytes>(std::vector<std::uint8_t>(4096, 0));
  }
  void SendRoutines(void*, std::size_t) override { log.push_back("send 9"); }
  TQorRoutineNameLists RoutineNames() override {
    log.push_back("routine names");
    TQorRoutineNameLists lists;
    lists.kernel = {{L"NtOpenProcess", 0}};
    return lists;
  }
  TQorOsVersion OsVersion() override { return {6, 1, 1}; }
  TQorStringList ProcessSnapshot() override {
    log.push_back("snapshot");
    return {};
  }
  std::wstring FilePath(const std::wstring& objectName) override { return objectName; }
  bool CollectsFiles() override { return files_; }
  void StopDriver() override { log.push_back("stop"); }

  std::wstring WindowsDir() override { return L"c:\\windows"; }
  std::wstring SystemDir() override { return L"c:\\windows\\system32"; }
  TQorSystemSummary SystemSummary() override {
    log.push_back("summary");
    TQorSystemSummary summary;
    summary.windowsVersionStr = summaryName;
    return summary;
  }
  std::wstring summaryName = L"Windows 7";

  std::wstring UsermodeFileName(const std::wstring& kernelPath) override { return kernelPath; }
  TQorFileVersionTexts FileInfo(const std::wstring&) override { return {}; }
  std::wstring SignatureText(const std::wstring&) override { return L"Signed"; }
  TQorServiceTexts ServiceInfo(const std::wstring&) override { return {}; }
  bool IsStandardModule(const std::wstring&) override { return true; }
  bool FileExists(const std::wstring&) override { return true; }

  TQorLoadedModuleList LoadedModules() override { return {}; }
  bool ServiceKeyExists(const std::wstring&) override { return true; }
  std::vector<std::uint32_t> ProcessIdsNow() override { return {}; }
  std::optional<std::vector<std::wstring>> ListedNames(const std::wstring&,
                                                       const std::vector<std::wstring>& names) override {
    return names;
  }
  TQorPathKind PathKind(const std::wstring&) override { return {}; }

  TQorProcessSources ReadProcessSources() override {
    log.push_back("process sources");
    return {};
  }
  std::wstring ProcessImagePath(std::uint32_t) override { return {}; }
  bool IsSystemBuiltin(const std::wstring&) override { return false; }

  TQorMemoryScan ScanProcessMemory() override {
    log.push_back("memory");
    return {};
  }

  std::optional<std::wstring> DriverUsermodeFile(const std::wstring&) override { return std::nullopt; }
  TQorFileVersionTexts FileVersionTexts(const std::wstring&) override { return {}; }
  void ShowPage(const std::wstring&) override {}

 private:
  bool files_;
};

// One driver, as the drivers list's reply.
std::vector<std::uint8_t> OneDriverReply() {
  TQorDriverRecord driver;
  driver.objName = L"Null";
  driver.imagePath = L"\\SystemRoot\\system32\\drivers\\null.sys";
  driver.imageBase = 0xFFFFF80001000000ull;
  driver.imageSize = 0x1000;
  std::vector<std::uint8_t> reply(4096, 0);
  QorEncodeDrivers({driver}, reply.data(), reply.size());
  return reply;
}

struct TEngineRun {
  TLoggingMachine machine;
  TQorAnalysisEngine engine{machine};
  explicit TEngineRun(bool files) : machine(files) {
    engine.kernel = &machine;
    engine.machine = &machine;
    engine.answers = {&machine, &machine, nullptr, &machine, &machine,
                      [](const std::wstring& a, const std::wstring& b) { return a.compare(b); }};
  }
  void Run(bool withDriver) {
    engine.Run(withDriver, std::nullopt, [this] { machine.log.push_back("+"); });
  }
};

TEST(AnalysisEngine, OrderAndProgress) {
  for (const bool files : {true, false}) {
    SCOPED_TRACE(files ? "with files" : "without files");
    TEngineRun run(files);
    run.Run(true);
    // The requests by their codes: drivers 4, devices 5, DPCs 8, processes
    // 6, threads 7, files 11, object types 3, routines 9.
    std::vector<std::string> expected = {"+",      "send 4", "+", "send 5", "+",      "send 8", "snapshot",
                                         "send 6", "+",      "memory", "+",     "send 7", "+"};
    if (files) expected.insert(expected.end(), {"send 11", "+"});
    expected.insert(expected.end(), {"send 3", "+", "routine names", "send 9", "+", "stop", "+", "+", "summary"});
    EXPECT_EQ(run.machine.log, expected);
    // Once per progress message: "Starting analysis...", one per list, the
    // memory scan, "Finalizing...", "Generating report...".
    EXPECT_EQ(std::count(run.machine.log.begin(), run.machine.log.end(), "+"), files ? 11 : 10);
    EXPECT_TRUE(run.engine.concluded);
    EXPECT_FALSE(run.engine.usermode.ran);
  }
  // Without a progress window the same steps run.
  TEngineRun quiet(false);
  quiet.engine.Run(true);
  EXPECT_EQ(quiet.machine.log.size(), 12u);
}

// The console's progress: each title once, numbered, in the order of the
// steps, whoever runs them (the memory scan's own count comes from its
// scanner, which tells none here).
TEST(AnalysisEngine, ProgressTitles) {
  const auto titles = [](bool withDriver, bool files) {
    TEngineRun run(files);
    std::vector<std::wstring> told;
    run.engine.progress = [&told](const TQorStepProgress& p) {
      told.push_back(std::to_wstring(p.step) + L"/" + std::to_wstring(p.steps) + L" " + p.title +
                     (p.counted ? L" counted" : L""));
    };
    run.Run(withDriver);
    return told;
  };
  EXPECT_EQ(titles(true, true),
            (std::vector<std::wstring>{L"1/12 Analyzing device drivers...", L"2/12 Analyzing devices...",
                                       L"3/12 Analyzing DPCs...", L"4/12 Analyzing processes...",
                                       L"5/12 Scanning the memory of processes...", L"6/12 Analyzing threads...",
                                       L"7/12 Analyzing files...", L"8/12 Analyzing kernel object types...",
                                       L"9/12 Analyzing kernel routines...",
                                       L"10/12 Reading the kernel's lists a second time...", L"11/12 Finalizing...",
                                       L"12/12 Generating report..."}));
  EXPECT_EQ(titles(true, false).size(), 11u);  // no files list, one step fewer
  EXPECT_EQ(titles(true, false)[6], L"7/11 Analyzing kernel object types...");
  EXPECT_EQ(titles(false, true),
            (std::vector<std::wstring>{L"1/4 Analyzing loaded drivers...", L"2/4 Analyzing processes...",
                                       L"3/4 Scanning the memory of processes...", L"4/4 Generating report..."}));
}

// The analysis without the driver sends nothing and never stops the driver;
// it reads the process sources twice and scans the memory after them.
TEST(AnalysisEngine, WithoutDriverOrderAndProgress) {
  TEngineRun run(true);
  run.Run(false);
  EXPECT_EQ(run.machine.log, (std::vector<std::string>{"+", "+", "process sources", "process sources", "+", "memory",
                                                       "+", "+", "summary"}));
  EXPECT_TRUE(run.engine.usermode.ran);
  EXPECT_TRUE(run.engine.concluded);
}

// One reset for both: an analysis without the driver after one with it
// keeps no row, finding or summary of the first, and says why the driver
// was not used; the page starts afresh.
TEST(AnalysisEngine, ResetBeforeEveryRun) {
  TEngineRun run(false);
  run.machine.drivers = OneDriverReply();
  run.Run(true);
  ASSERT_EQ(run.engine.dataDrivers.Count(), 1);
  EXPECT_EQ(run.engine.systemSummary.windowsVersionStr, L"Windows 7");
  const std::wstring first = run.engine.html.Page();
  EXPECT_NE(first.find(L"Analysis"), std::wstring::npos);

  TQorLinkStart failed;
  failed.stage = TQorLinkStage::Load;
  run.machine.summaryName = L"Windows 10";
  run.engine.Run(false, failed);
  EXPECT_EQ(run.engine.dataDrivers.Count(), 0);
  EXPECT_EQ(run.engine.dataProcesses.Count(), 0);
  EXPECT_TRUE(run.engine.processObjects.empty());
  EXPECT_TRUE(run.engine.usermode.ran);
  ASSERT_TRUE(run.engine.usermode.driverLink.has_value());
  EXPECT_EQ(run.engine.usermode.driverLink->stage, TQorLinkStage::Load);
  EXPECT_EQ(run.engine.systemSummary.windowsVersionStr, L"Windows 10");
  const std::wstring second = run.engine.html.Page();
  EXPECT_NE(second.find(L"Analysis without driver"), std::wstring::npos);
  EXPECT_EQ(second.find(L"Windows 7"), std::wstring::npos);

  // And back: the analysis with the driver again, without the first's reason.
  run.Run(true);
  EXPECT_FALSE(run.engine.usermode.ran);
  EXPECT_FALSE(run.engine.usermode.driverLink.has_value());
  EXPECT_EQ(run.engine.dataDrivers.Count(), 1);
  EXPECT_EQ(run.engine.html.Page().find(L"Analysis without driver"), std::wstring::npos);
}

// The recorder stands in for the kernel, the machine and user mode: what it
// writes down replays to the report of the run itself, and the same report
// as a run without it.
TEST(AnalysisEngine, RecordedRunReplaysToTheSameReport) {
  for (const bool withDriver : {true, false}) {
    SCOPED_TRACE(withDriver ? "with the driver" : "without the driver");
    TEngineRun direct(true);
    direct.machine.drivers = OneDriverReply();
    direct.Run(withDriver);

    TLoggingMachine machine(true);
    machine.drivers = OneDriverReply();
    TQorCapture capture;
    TQorCaptureRecorder recorder(machine, machine, machine,
                                 [](const std::wstring& a, const std::wstring& b) { return a.compare(b); }, capture);
    recorder.RecordKernel(machine);
    recorder.RecordMachine(machine);
    recorder.RecordProcessSources(machine);
    recorder.RecordMemoryScan(machine);
    TQorAnalysisEngine engine(recorder);
    engine.kernel = &recorder;
    engine.machine = &recorder;
    engine.answers = {&recorder, &recorder, nullptr, &recorder, &recorder, recorder.CompareFunction()};
    engine.Run(withDriver);
    recorder.FinishSortOrder();
    EXPECT_EQ(engine.html.Page(), direct.engine.html.Page());

    // The sends in their order, and what the machine said beside them.
    std::vector<std::uint32_t> codes;
    for (const TQorCaptureSend& send : capture.sends) codes.push_back(send.code);
    EXPECT_EQ(codes, withDriver ? (std::vector<std::uint32_t>{4, 5, 8, 6, 7, 11, 3, 9}) : std::vector<std::uint32_t>{});
    EXPECT_EQ(capture.windowsDir, L"c:\\windows");
    EXPECT_EQ(capture.systemDir, L"c:\\windows\\system32");
    if (withDriver) {
      ASSERT_EQ(capture.routineNames.kernel.size(), 1u);
      EXPECT_EQ(capture.routineNames.kernel[0].text, L"NtOpenProcess");
      EXPECT_EQ(capture.osVersion.major, 6u);
    } else {
      EXPECT_EQ(capture.processSources.size(), 2u);
    }

    capture.withoutDriver = !withDriver;
    capture.knownDrivers = false;  // no run compared the drivers with the list
    capture.vistaOrGreater = true;
    capture.summary = engine.systemSummary;
    TQorReplay replay(capture);
    replay.Run();
    EXPECT_EQ(replay.html.Page(), direct.engine.html.Page());
    EXPECT_EQ(replay.dataDrivers.Count(), withDriver ? 1 : 0);
  }
}

}  // namespace
