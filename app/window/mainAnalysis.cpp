// One analysis from the window: the analysis of this machine
// (TQorSystemAnalysis) run with the progress window, the hourglass and the
// status bar; it starts the driver link, runs the engine's steps, stops the
// link, and hands a link that does not start to the analysis without
// driver, which says why. Everything runs on the user-interface thread; the
// progress window keeps the windows painted.
#include <windows.h>

#include <string>
#include <vector>

#include "main.h"
#include "qorProgressForm.h"
#include "qorSysUtils.h"
#include "qorVerdictBlock.h"

TQorAnalysisHooks TMainForm::RunHooks() {
  TQorAnalysisHooks hooks;
  StatusBar.SetSimpleText(L"Analyzing your system - please wait, this may take several minutes ...");
  BeginWaitCursor();
  hooks.show = [](const std::vector<std::wstring>& messages) {
    if (ProgressForm) ProgressForm->Reactivate(L"Analyzing your system ...", messages, false, true);
  };
  hooks.proceed = [] {
    if (ProgressForm) ProgressForm->Proceed(200);
  };
  hooks.hide = [] {
    if (ProgressForm) ProgressForm->Disappear();
  };
  return hooks;
}

void TMainForm::EndRun() {
  // Back to the arrow, also when an earlier run ended in an exception and
  // left its hourglass behind.
  ResetWaitCursor();
  SetStatusReady();
  // After a conclusion the box and the status bar name the verdict and the
  // counts, as the report's first block does.
  const TQorAnalysisEngine& engine = analysis.engine;
  if (engine.concluded) StatusBar.SetSimpleText(QorVerdictStatusText(engine.findings));
  if (!expertMode) {
    std::wstring text = L"Please scroll down the information window to read the report.";
    if (engine.concluded) text += L"\n\n" + QorVerdictBoxText(engine.findings);
    QorMessageBox(wnd_, text, kProductName, MB_OK | MB_ICONINFORMATION);
  }
}

int TMainForm::RunAnalysis(bool requireDriver) {
  const int started = analysis.Run(requireDriver, RunHooks());
  EndRun();
  return started;
}

void TMainForm::RunUsermodeAnalysis() {
  analysis.RunWithoutDriver(nullptr, RunHooks());
  EndRun();
}
