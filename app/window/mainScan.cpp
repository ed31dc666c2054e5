// The headless scan: the analysis of the "&Analyze" button run once without
// any window, with every box turned into a line on standard error, and the
// final report page written to the caller's file.
#include "mainScan.h"

#include <windows.h>

#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "main.h"
#include "mainHeadless.h"
#include "qorCodePage.h"
#include "qorEvidenceFolderWin.h"
#include "qorFindings.h"
#include "qorFindingsOutput.h"
#include "qorKelvaro.h"
#include "qorScanArguments.h"
#include "qorStrings.h"
#include "qorSysUtils.h"
#include "qorUsermodeFindings.h"

namespace {

#ifdef KELVARO_SIM_KERNEL
constexpr const wchar_t* kUsage =
    L"Usage: KelvaroSim.exe /scan <report file> [/json <findings file>] [/csv <folder>] [/usermode | /requiredriver]\n"
    L"                        [/quiet] [scenario file]\n"
    L"Runs one analysis on the simulated kernel (default scenario: scenarios\\demo.json beside the program; a\n"
    L"scenario file comes last)\n";
constexpr bool kWithScenario = true;
#else
constexpr const wchar_t* kUsage = L"Usage: Kelvaro.exe /scan <report file> [/json <findings file>] [/csv <folder>]\n"
                                  L"                  [/usermode | /requiredriver] [/quiet]\n"
                                  L"Runs one analysis\n";
constexpr bool kWithScenario = false;
#endif
constexpr const wchar_t* kUsageMore =
    L"without showing a window and writes the report (HTML) to <report file>; with /json also the findings\n"
    L"as JSON (UTF-8) to <findings file>, with /csv every list as a CSV file (UTF-8) into <folder>, which is\n"
    L"made when missing (drivers, devices, processes, threads, files, objecttypes, routines, dpcs,\n"
    L"memoryscan, memoryfindings and signatures.csv).\n"
    L"/usermode analyses without the driver: only what programs can see (loaded drivers by the system's module\n"
    L"list, running processes and their memory); the report and the JSON say that the kernel's lists were not read.\n"
    L"When the driver cannot be started, the analysis without the driver runs in its place and says why;\n"
    L"/requiredriver ends such a run with exit code 3 instead, with nothing examined.\n"
    L"/quiet: no progress on standard error (each step's title and the count of processes scanned go\n"
    L"there while the analysis runs, when it is a console or a file).\n"
    L"/dump <folder> (anywhere among the switches) writes a copy of each implant and each module whose code differs from its file, as the memory\n"
    L"scan found them, into <folder> (made when missing; never a link), with their SHA-256 in evidence.csv\n"
    L"there and in the JSON. The copies may hold secrets of the programs: keep them safe.\n"
    L"Exit codes: 0 no irregularities, 1 irregularities, 2 irregularities typical of malware,\n"
    L"3 the driver could not be started (only with /requiredriver), 64 usage, 70 internal error,\n"
    L"74 an output file cannot be written.\n";

int Usage(const std::wstring& reason) {
  QorWriteStdErr(L"Kelvaro: " + reason + L"\n" + kUsage + kUsageMore);
  return kQorScanUsage;
}

// Runs its action when the scope ends, however it ends.
class TScopeExit {
 public:
  explicit TScopeExit(std::function<void()> action) : action_(std::move(action)) {}
  ~TScopeExit() {
    if (action_) action_();
  }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  std::function<void()> action_;
};

}  // namespace

int QorRunScan(const std::vector<std::wstring>& params) {
  QorOpenStdErr();
  QorOpenStdOut();
  TQorScanArguments args;
  std::wstring reason;
  if (!QorParseScanArguments(params, kWithScenario, args, reason)) return Usage(reason);

  // The output files are made before the analysis, so that a path that
  // cannot be written fails at once rather than after the whole run. Each
  // is written to a temporary file beside it, and only when every one is
  // complete are they renamed into place. Until then a failure leaves
  // nothing the run made: the temporary files and the files it created are
  // deleted (a file that was there keeps its content), and so is the CSV
  // folder when the run created it.
  std::vector<TQorOutputFile> outputs;
  bool csvFolderMade = false;
  bool done = false;
  // The memory evidence's folder, checked before the analysis as well: it
  // must be a real folder (no link), held open until the dumps are written.
  TQorEvidenceFolderWin dumpFolder;
  const TScopeExit discard([&] {
    if (done) return;
    QorDiscardOutputs(outputs);
    if (csvFolderMade) RemoveDirectoryW(args.csv.c_str());
    dumpFolder.Close(true);
  });
  outputs.push_back({L"report file", args.report, {}});
  if (!args.json.empty()) outputs.push_back({L"JSON file", args.json, {}});
  if (!args.csv.empty()) {
    // The same names, in the same order, as QorCsvFiles gives the texts.
    for (const wchar_t* name : QorCsvFileNames()) outputs.push_back({L"CSV file", args.csv + L"\\" + name, {}});
  }
  // Two outputs on one file would overwrite each other.
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      if (QorSameText(QorFullPath(outputs[i].path), QorFullPath(outputs[k].path)))
        return Usage(L"the " + std::wstring(outputs[i].what) + L" \"" + outputs[i].path + L"\" is the " +
                     outputs[k].what + L" \"" + outputs[k].path + L"\"");
    }
  }
  if (!args.csv.empty()) {
    if (CreateDirectoryW(args.csv.c_str(), nullptr))
      csvFolderMade = true;
    else if (GetLastError() != ERROR_ALREADY_EXISTS)
      return QorCannotWrite(L"CSV folder", args.csv, GetLastError());
  }
  if (!args.csv.empty()) {
    const DWORD attributes = GetFileAttributesW(args.csv.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return QorCannotWrite(L"CSV folder", args.csv, attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY);
  }
  if (!args.dump.empty()) {
    if (const int failed = QorOpenDumpFolder(dumpFolder, args.dump)) return failed;
  }
  for (TQorOutputFile& output : outputs) {
    const DWORD made = QorCreateOutput(output);
    if (made != ERROR_SUCCESS) return QorCannotWrite(output.what, output.path, made);
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      if (QorSameFile(outputs[i].handle.get(), outputs[k].handle.get()))
        return Usage(L"the " + std::wstring(outputs[i].what) + L" \"" + outputs[i].path + L"\" is the same file as the " +
                     outputs[k].what + L" \"" + outputs[k].path + L"\"");
    }
  }

  const std::wstring scanTime = QorNowIso8601();
  std::unique_ptr<TQorSystemAnalysis> analysis;
  int started = kQorDriverLinkNotStarted;
  try {
    analysis = QorStartHeadless();
    const TQorStdErrProgress progress(analysis->engine, args.quiet);
    if (args.usermode) {
      analysis->RunWithoutDriver();
      started = 0;
    } else {
      // A driver link that does not start hands the run to the analysis
      // without driver, unless /requiredriver asks for nothing then.
      started = analysis->Run(args.requireDriver);
    }
  } catch (const std::exception& e) {
    QorWriteStdErr(L"Kelvaro: the analysis failed: " + std::wstring(e.what(), e.what() + std::strlen(e.what())) +
                L"\n");
    return kQorScanSoftware;
  }

  // One verdict for the report, the JSON and the exit code: the findings'
  // counts, as the conclusion used them.
  const TQorAnalysisEngine& engine = analysis->engine;
  const bool analysed = started == 0 && engine.concluded;
  const int exitCode = analysed ? QorVerdictExitCode(QorVerdictOf(engine.findings.counts)) : kQorScanNoDriverLink;

  // The memory evidence, before the JSON and the lists, which name its
  // files.
  std::optional<TQorMemoryEvidence> evidence;
  if (!args.dump.empty() && analysed) {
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

  std::string page;
  if (!QorToAnsi(engine.html.Page(), page)) return QorCannotWrite(L"report file", args.report, GetLastError());
  std::size_t next = 0;
  if (const int failed = QorFillOutput(outputs[next++], page)) return failed;

  if (!args.json.empty()) {
    TQorScanRecord record;
    record.program = TMainForm::kProductName;
    record.version = kQorProgramVersion;
    record.scanTime = scanTime;
    record.exitCode = exitCode;
    record.analysed = analysed;
    record.listRows = QorCsvRowCounts(engine.CsvTables(engine.findings, analysis->facts));
    record.memoryEvidence = evidence;
    if (!analysed && started != 0) record.driverLink = DriverLinkStartResult();
    if (analysed) {
      record.findings = engine.findings;
      record.summary = engine.systemSummary;
    }
    const std::string json = QorFindingsJson(record, &engine.dataDrivers, analysis->facts);
    if (const int failed = QorFillOutput(outputs[next++], json)) return failed;
  }
  if (!args.csv.empty()) {
    for (const TQorCsvFile& csv : QorCsvFiles(engine.CsvTables(engine.findings, analysis->facts))) {
      if (const int failed = QorFillOutput(outputs[next++], csv.text)) return failed;
    }
  }
  // Every output is complete in its temporary file: only now are they put
  // in place, one rename each.
  std::vector<TQorOutputFile*> placed;
  for (TQorOutputFile& output : outputs) placed.push_back(&output);
  if (const int failed = QorPlaceOutputs(placed)) return failed;
  done = true;
  // No evidence taken (the analysis did not run): a folder made for it
  // and left empty goes.
  if (!evidence) dumpFolder.Close(true);
  // The run folder held only the verifier's copies; leave no empty folder.
  RemoveDirectoryW(analysis->facts.RunFolder().c_str());
  // For a console (the launcher Kelvaro.com, a redirection): the verdict and
  // where everything went.
  std::wstring summary;
  if (analysed)
    summary += L"Verdict: " + QorVerdictSentence(QorVerdictOf(engine.findings.counts), engine.findings.usermode,
                                                 engine.findings.memoryScan) + L"\n";
  // The 32-bit program ran in place of the 64-bit one: the 64-bit processes
  // were not read, and why.
  if (analysed && engine.findings.memoryScan.wider && !engine.findings.memoryScan.widerNotReadReason.empty())
    summary += L"Not read: " + std::to_wstring(engine.findings.memoryScan.wider) +
               (engine.findings.memoryScan.wider == 1 ? L" 64-bit process. " : L" 64-bit processes. ") +
               engine.findings.memoryScan.widerNotReadReason + L"\n";
  // Why the kernel's lists were not read, when the driver did not start.
  if (analysed && engine.findings.usermode.driverLink)
    summary += L"Without driver: " + QorDriverNotStartedLine(*engine.findings.usermode.driverLink) + L"\n";
  else if (!analysed && started != 0)
    summary += L"Not analyzed: " + QorDriverNotStartedLine(DriverLinkStartResult()) + L"\n";
  summary += L"Report: " + QorFullPath(args.report) + L"\n";
  if (!args.json.empty()) summary += L"Findings (JSON): " + QorFullPath(args.json) + L"\n";
  if (!args.csv.empty()) summary += L"Lists (CSV): " + QorFullPath(args.csv) + L"\n";
  if (evidence) summary += L"Memory evidence: " + QorEvidenceSummary(*evidence, QorFullPath(args.dump)) + L"\n";
  QorWriteStdOut(summary);
  return exitCode;
}
