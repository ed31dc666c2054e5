#include "qorSystemAnalysis.h"

#include "qorCryptHash.h"
#include "qorHtml.h"
#include "qorKelvaro.h"
#include "qorSysUtils.h"
#include "qorUsermodeFindings.h"

TQorSystemAnalysis::TQorSystemAnalysis(std::wstring widerNotReadReason, const TQorEngineViews& views)
    : facts(std::move(widerNotReadReason)), driver(facts.redir), engine(facts, views) {
  // The report's information block on a responsible module reads the first
  // driver row of that file name.
  facts.findDriverUsermodeFile = [this](const std::wstring& driverFile) {
    return engine.DriverUsermodeFile(driverFile);
  };
  Record(nullptr);
}

void TQorSystemAnalysis::Record(TQorCaptureRecorder* recorder) {
  recorder_ = recorder;
  if (recorder) {
    recorder->RecordProcessSources(facts.ProcessSources());
    recorder->RecordMemoryScan(facts.MemoryScan());
    recorder->RecordProcessDetails(facts);
    recorder->RecordKernel(driver);
    recorder->RecordMachine(driver);
    engine.kernel = recorder;
    engine.machine = recorder;
    engine.answers = {recorder, recorder, recorder, recorder, recorder, recorder->CompareFunction(), recorder};
    engine.html.SetHost(*recorder);
    return;
  }
  engine.kernel = &driver;
  engine.machine = &driver;
  engine.answers = {&facts, &facts, &facts, &facts.ProcessSources(), &facts.MemoryScan(), QorCompareUserText, &facts};
  engine.html.SetHost(facts);
}

int TQorSystemAnalysis::Run(bool requireDriver, const TQorAnalysisHooks& hooks) {
  facts.RenewVerifier();
  facts.ForgetImageFacts();
  engine.Begin(true);
  // The system's module list gives its bases only to callers that have
  // enabled the debug right on newer systems (zero bases otherwise);
  // services' and other users' processes open for reading only with it.
  EnablePrivilege(L"SeDebugPrivilege");

  std::vector<std::wstring> messages;
  messages.push_back(L"Starting analysis...");
  messages.push_back(L"Analyzing device drivers...");
  messages.push_back(L"Analyzing devices...");
  messages.push_back(L"Analyzing processes...");
  messages.push_back(L"Scanning the memory of processes...");
  messages.push_back(L"Analyzing threads...");
  if (driver.vistaOrGreater) messages.push_back(L"Analyzing files...");
  messages.push_back(L"Analyzing kernel object types...");
  messages.push_back(L"Analyzing kernel routines...");
  messages.push_back(L"Finalizing...");
  messages.push_back(L"Generating report...");
  if (hooks.show) hooks.show(messages);

  InitDriverLink();
  // A link that cannot be started has told why (the error box only for a
  // driver of another version); no step runs and the link is left as the
  // start left it. The analysis without driver then runs in its place,
  // unless the caller requires the driver.
  int started = -1;
  TQorLinkStart failed;
  RunHeld(hooks, [this, &started, &failed, requireDriver](const std::function<void()>& proceed) {
    started = driver.StartDriver();
    if (started == 0) {
      engine.RunSteps(proceed);
      return;
    }
    failed = DriverLinkStartResult();
    if (!requireDriver) return;
    engine.html.AddLog(QorHtmlEscape(QorDriverNotStartedLine(failed)), true, true);
    engine.html.AddLog(
        L"The kernel's lists have not been read because Kelvaro's driver could not be started. The analysis "
        L"without driver (\"Analyze without driver\" in the Tools menu, or /scan with /usermode) examines what "
        L"programs can see of your system without it.",
        true, true);
  });

  if (hooks.hide) hooks.hide();
  if (started != 0 && !requireDriver) {
    RunWithoutDriver(&failed, hooks);
    return 0;
  }
  return started;
}

void TQorSystemAnalysis::RunWithoutDriver(const TQorLinkStart* failedLink, const TQorAnalysisHooks& hooks) {
  facts.RenewVerifier();
  facts.ForgetImageFacts();
  engine.Begin(false, failedLink ? std::optional<TQorLinkStart>(*failedLink) : std::nullopt);
  // Other processes' image paths and the system's module list with its bases
  // need the debug right where the system asks for it; without it the
  // analysis still runs and says what it could not read.
  EnablePrivilege(L"SeDebugPrivilege");
  if (hooks.show)
    hooks.show({L"Starting analysis...", L"Analyzing loaded drivers...", L"Analyzing processes...",
                L"Scanning the memory of processes...", L"Finalizing...", L"Generating report..."});
  RunHeld(hooks, [this](const std::function<void()>& proceed) { engine.RunSteps(proceed); });
  if (hooks.hide) hooks.hide();
}

void TQorSystemAnalysis::RunHeld(const TQorAnalysisHooks& hooks,
                                 const std::function<void(const std::function<void()>&)>& steps) {
  // From here on the window is painted only where the progress window lets
  // messages through, between the steps: the page is shown there, once,
  // rather than at every paragraph (a report of thousands of items would
  // otherwise be joined and shown thousands of times).
  struct THeldReport {
    TQorReportWriter& writer;
    explicit THeldReport(TQorReportWriter& w) : writer(w) { writer.HoldRefreshes(); }
    ~THeldReport() {
      try {
        writer.ReleaseRefreshes();
      } catch (...) {
        // the run is failing already; its handler shows the page again
      }
    }
  } held(engine.html);
  steps([this, &hooks] {
    engine.html.ShowChangedPage();
    if (hooks.proceed) hooks.proceed();
  });
  engine.html.ReleaseRefreshes();
}

TQorMemoryEvidence TQorSystemAnalysis::TakeMemoryEvidence(IQorEvidenceFolder& folder, const std::wstring& folderName,
                                                          const TQorMemoryEvidenceLimits& limits) {
  TQorMemoryEvidence evidence =
      QorWriteMemoryEvidence(engine.memoryRun.scan, facts.ProcessMemory(), folder, limits, QorCryptSha256());
  evidence.folder = folderName;
  QorKeepMemoryEvidence(evidence, engine.memoryRun, engine.findings.items, engine.dataMemoryScan,
                        engine.dataMemoryFindings);
  return evidence;
}
