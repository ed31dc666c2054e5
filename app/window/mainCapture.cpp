#include "mainCapture.h"

#include <windows.h>

#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "main.h"
#include "mainHeadless.h"
#include "mainScan.h"
#include "qorCapture.h"
#include "qorCaptureRecorder.h"
#include "qorEvidenceFolderWin.h"
#include "qorGzip.h"
#include "qorFindingsOutput.h"
#include "qorKelvaro.h"
#include "qorScanArguments.h"
#include "qorStrings.h"
#include "qorSysUtils.h"
#include "qorUsermodeFindings.h"

namespace {

#ifdef KELVARO_SIM_KERNEL
constexpr const wchar_t* kUsage =
    L"Usage: KelvaroSim.exe /capture <capture file> [/usermode | /requiredriver] [/quiet] [scenario file]\n"
    L"Runs one analysis on the simulated kernel (default scenario: scenarios\\demo.json beside the program)\n";
constexpr bool kWithScenario = true;
#else
constexpr const wchar_t* kUsage =
    L"Usage: Kelvaro.exe /capture <capture file> [/usermode | /requiredriver] [/quiet]\nRuns one analysis\n";
constexpr bool kWithScenario = false;
#endif
constexpr const wchar_t* kUsageMore =
    L"without showing a window and writes everything it received to <capture file> (JSON text compressed\n"
    L"with gzip: name it .json.gz), to be analysed elsewhere with kelvaro-replay. No report is written.\n"
    L"/usermode: the analysis without the driver; it also runs, and is captured, when the driver cannot be\n"
    L"started, unless /requiredriver is given.\n"
    L"/quiet: no progress on standard error (each step's title and the count of processes scanned go\n"
    L"there while the analysis runs, when it is a console or a file).\n"
    L"/dump <folder> writes a copy of each implant and each module whose code differs from its file into\n"
    L"<folder>, beside the capture and never into it (the copies may hold secrets of the programs).\n"
    L"Exit codes: 0 no irregularities, 1 irregularities, 2 irregularities typical of malware,\n"
    L"3 the driver could not be started (only with /requiredriver), 64 usage, 70 internal error,\n"
    L"74 the capture file cannot be written.\n";

int Usage(const std::wstring& reason) {
  QorWriteStdErr(L"Kelvaro: " + reason + L"\n" + kUsage + kUsageMore);
  return kQorScanUsage;
}

// The capture file is made before the analysis, written while it runs
// (each reply as it comes back, to a temporary file beside it) and only put
// in place when the analysis ran to its end and the capture was written
// whole.
class TCaptureOutput {
 public:
  explicit TCaptureOutput(std::wstring path) : file_{L"capture file", std::move(path), {}} {}
  ~TCaptureOutput() {
    // A file the run made goes; one that was there keeps its content (the
    // capture went to a temporary file beside it, which goes too).
    if (!placed_) {
      file_.handle.reset();
      file_.whole.Discard();
      if (file_.made) DeleteFileW(file_.path.c_str());
    }
  }
  TCaptureOutput(const TCaptureOutput&) = delete;
  TCaptureOutput& operator=(const TCaptureOutput&) = delete;

  DWORD Create() { return QorCreateOutput(file_); }
  // The writer's sink: the text is compressed (gzip) and goes to the file
  // a megabyte at a time.
  TQorCaptureSink Sink() {
    return [this](std::string_view piece) { return gzip_.Write(piece); };
  }
  // After the writer has ended: the rest compressed and written, the file
  // flushed and closed; removed with 74 when any write failed (the writer
  // fails only through the sink, so its failure is the file's).
  int Close() {
    const bool finished = gzip_.Finish();
    if (finished) Flush();
    if (const int failed = QorCloseOutput(file_, !finished && written_ == ERROR_SUCCESS ? ERROR_WRITE_FAULT : written_))
      return failed;
    // Complete: the temporary file replaces the capture file.
    if (const int failed = QorPlaceOutputs({&file_})) return failed;
    placed_ = true;
    return 0;
  }

 private:
  bool Flush() {
    if (written_ == ERROR_SUCCESS) written_ = QorWriteOutput(file_, pending_);
    pending_.clear();
    return written_ == ERROR_SUCCESS;
  }
  TQorOutputFile file_;
  std::string pending_;
  TQorGzipWriter gzip_{[this](std::string_view packed) {
    pending_ += packed;
    return pending_.size() < (1u << 20) || Flush();
  }};
  DWORD written_ = ERROR_SUCCESS;
  bool placed_ = false;
};

}  // namespace

int QorRunCapture(const std::vector<std::wstring>& params) {
  QorOpenStdErr();
  QorOpenStdOut();
  TQorCaptureArguments args;
  std::wstring reason;
  if (!QorParseCaptureArguments(params, kWithScenario, args, reason)) return Usage(reason);

  TCaptureOutput output(args.capture);
  if (const DWORD made = output.Create(); made != ERROR_SUCCESS)
    return QorCannotWrite(L"capture file", args.capture, made);
  // The memory evidence goes beside the capture, into its own folder, never
  // into the capture: the dumps may hold the programs' secrets.
  TQorEvidenceFolderWin dumpFolder;
  struct TFolderScope {
    TQorEvidenceFolderWin& folder;
    ~TFolderScope() { folder.Close(true); }
  } folderScope{dumpFolder};
  if (!args.dump.empty()) {
    if (const int failed = QorOpenDumpFolder(dumpFolder, args.dump)) return failed;
  }

  TQorCapture capture;
  capture.program = TMainForm::kProductName;
  capture.version = kQorProgramVersion;
  capture.takenAt = QorNowIso8601();
  capture.machine = GetLocalComputerName();
  TQorCaptureWriter writer(output.Sink());
  writer.Begin(capture);

  // The recorder outlives the analysis that holds a pointer to it.
  std::unique_ptr<TQorCaptureRecorder> recorder;
  std::unique_ptr<TQorSystemAnalysis> analysis;
  int started = kQorDriverLinkNotStarted;
  try {
    analysis = QorStartHeadless();
    // Everything the analysis asks and receives goes through the recorder:
    // the collectors, the findings' sort order and the report's questions.
    TQorWindowsFacts& facts = analysis->facts;
    recorder = std::make_unique<TQorCaptureRecorder>(facts, facts, facts, QorCompareUserText, capture, &facts);
    recorder->StreamSendsTo(writer);
    analysis->Record(recorder.get());
    const TQorStdErrProgress progress(analysis->engine, args.quiet);
    if (args.usermode) {
      analysis->RunWithoutDriver();
      started = 0;
    } else {
      // A link that does not start: the analysis without driver is captured
      // in its place, unless /requiredriver asks for none.
      started = analysis->Run(args.requireDriver);
    }
    const TQorAnalysisEngine& engine = analysis->engine;
    if (started == 0 && engine.concluded) {
      // A capture of the analysis without driver replays as that one, and
      // says why the driver was not used.
      if (engine.usermode.ran) {
        capture.withoutDriver = true;
        capture.driverLink = engine.usermode.driverLink;
      }
      // The findings asked the report's host (the recorder) everything the
      // report and the machine output show of their modules and files.
      recorder->FinishSortOrder();
    }
    analysis->Record(nullptr);
  } catch (const std::exception& e) {
    QorWriteStdErr(L"Kelvaro: the analysis failed: " + std::wstring(e.what(), e.what() + std::strlen(e.what())) +
                   L"\n");
    return kQorScanSoftware;
  }
  RemoveDirectoryW(analysis->facts.RunFolder().c_str());
  const TQorAnalysisEngine& engine = analysis->engine;
  // A capture of a link that did not start would hold nothing to analyse.
  if (started != 0 || !engine.concluded) {
    if (started != 0)
      QorWriteStdErr(L"Kelvaro: nothing was captured. " + QorDriverNotStartedLine(DriverLinkStartResult()) + L"\n");
    return kQorScanNoDriverLink;
  }

  // The dumps are read from the processes now, after the analysis and
  // outside the recorder.
  std::optional<TQorMemoryEvidence> evidence;
  if (!args.dump.empty()) {
    try {
      evidence = analysis->TakeMemoryEvidence(dumpFolder, args.dump);
    } catch (const std::exception& e) {
      QorWriteStdErr(L"Kelvaro: the memory evidence failed: " +
                     std::wstring(e.what(), e.what() + std::strlen(e.what())) + L"\n");
      return kQorScanSoftware;
    }
    dumpFolder.Close(false);
    if (evidence->index.empty())
      return QorCannotWriteText(L"memory evidence index", args.dump + L"\\evidence.csv", evidence->indexNotWritten);
  }

  capture.driverVersion = capture.withoutDriver ? 0 : DriverLinkVersion();
  capture.vistaOrGreater = analysis->driver.vistaOrGreater;
  capture.summary = engine.systemSummary;
  writer.End(capture);
  if (const int failed = output.Close()) return failed;
  const TQorVerdict verdict = QorVerdictOf(engine.findings.counts);
  const std::optional<TQorLinkStart>& link = engine.findings.usermode.driverLink;
  const std::wstring without =
      link ? L"Without driver: " + QorDriverNotStartedLine(*link) + L"\n" : std::wstring();
  QorWriteStdOut(L"Verdict: " + QorVerdictSentence(verdict, engine.findings.usermode, engine.findings.memoryScan) + L"\n" + without +
                 L"Capture: " + QorFullPath(args.capture) + L"\n" +
                 (evidence ? L"Memory evidence: " + QorEvidenceSummary(*evidence, QorFullPath(args.dump)) + L"\n"
                           : std::wstring()));
  return QorVerdictExitCode(verdict);
}
