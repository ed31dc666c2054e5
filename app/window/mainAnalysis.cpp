// One analysis: the report restarts, the driver link starts, every collector
// runs once in its order, the link stops, the findings and the conclusion
// are written, and the window returns to its idle state. A link that does
// not start hands the run to the analysis without driver (mainUsermode.cpp),
// which says why. Everything runs on
// the user-interface thread; the progress window keeps the windows painted.
#include <windows.h>

#include <string>
#include <vector>

#include "main.h"
#include "qorAnalysisSteps.h"
#include "qorHtml.h"
#include "qorKelvaro.h"
#include "qorProgressForm.h"
#include "qorSysUtils.h"
#include "qorUsermodeFindings.h"

int TMainForm::StartDriver() {
  const TQorStringList volumes = {{L"c:", 0}};
  return StartDriverLink(volumes);
}

void TMainForm::StopDriver() { StopDriverLink(); }

int TMainForm::RunAnalysis(bool requireDriver) {
  std::vector<std::wstring> messages;

  // Nothing resolves against the module table until the driver collection
  // has rebuilt it.
  modules.SetResolutionSupported(false);
  modules.ClearCache();
  // A verifier made while no run folder could be created checks nothing;
  // give it one now if the folder can be made.
  if ((!verifier || verifier->runFolder().empty()) && OpenRunFolder()) CreateVerifier();

  ShowWelcomePage();
  findings = {};
  fullLists.clear();
  usermode = {};
  hidingView.Reset(true);
  ClearMemoryScan();
  concluded = false;
  // The system's module list gives its bases only to callers that have
  // enabled the debug right on newer systems (zero bases otherwise).
  EnablePrivilege(L"SeDebugPrivilege");
  StatusBar.SetSimpleText(L"Analyzing your system - please wait, this may take several minutes ...");
  AddHeading(L"Analysis");
  BeginWaitCursor();

  messages.push_back(L"Starting analysis...");
  messages.push_back(L"Analyzing device drivers...");
  messages.push_back(L"Analyzing devices...");
  messages.push_back(L"Analyzing processes...");
  messages.push_back(L"Scanning the memory of processes...");
  messages.push_back(L"Analyzing threads...");
  if (vistaOrGreater) messages.push_back(L"Analyzing files...");
  messages.push_back(L"Analyzing kernel object types...");
  messages.push_back(L"Analyzing kernel routines...");
  messages.push_back(L"Finalizing...");
  messages.push_back(L"Generating report...");

  // The headless scan shows no progress and does not pause.
  TProgressForm* progress = headless ? nullptr : ProgressForm;
  if (progress) progress->Reactivate(L"Analyzing your system ...", messages, false, true);
  AddLog(L"Analyzing your system ...", true, true);

  InitDriverLink();
  // A link that cannot be started has told why (the error box only for a
  // driver of another version); no collector runs and the link is left as
  // the start left it. The analysis without driver then runs in its place,
  // unless the caller requires the driver.
  int started = -1;
  TQorLinkStart failed;
  RunHeld(progress, [this, &started, &failed, requireDriver](const std::function<void()>& proceed) {
    started = StartDriver();
    if (started == 0) {
      QorRunAnalysisSteps(*this, proceed);
      return;
    }
    failed = DriverLinkStartResult();
    if (!requireDriver) return;
    AddLog(QorHtmlEscape(QorDriverNotStartedLine(failed)), true, true);
    AddLog(L"The kernel's lists have not been read because Kelvaro's driver could not be started. The analysis "
           L"without driver (\"Analyze without driver\" in the Tools menu, or /scan with /usermode) examines what "
           L"programs can see of your system without it.",
           true, true);
  });

  if (progress) progress->Disappear();
  if (started != 0 && !requireDriver) {
    RunUsermodeAnalysis(&failed);
    return 0;
  }
  // Back to the arrow, also when an earlier run ended in an exception and
  // left its hourglass behind.
  ResetWaitCursor();
  SetStatusReady();
  if (!expertMode && !headless) {
    QorMessageBox(wnd_, L"Please scroll down the information window to read the report.", kProductName,
                  MB_OK | MB_ICONINFORMATION);
  }
  return started;
}

void TMainForm::RunHeld(TProgressForm* progress, const std::function<void(const std::function<void()>&)>& steps) {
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
  } held(html);
  steps([this, progress] {
    html.ShowChangedPage();
    if (progress) progress->Proceed(200);
  });
  html.ReleaseRefreshes();
}
