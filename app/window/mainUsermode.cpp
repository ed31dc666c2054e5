// The analysis without the driver: what programs can see of the system, with
// the driver link never touched. The drivers list comes from the system's
// module list (hashed and compared with the list of known drivers), the
// processes list from two readings of the user-mode process sources, then
// the scan of the processes' memory (mainMemory.cpp); the
// findings and the conclusion are those of the analysis, with the
// conclusion saying that the kernel's lists were not read.
#include <windows.h>

#include <string>
#include <vector>

#include "main.h"
#include "qorAnalysisSteps.h"
#include "qorCollectUsermode.h"
#include "qorHtml.h"
#include "qorProgressForm.h"
#include "qorSysUtils.h"
#include "qorUsermodeFindings.h"

IQorProcessSourceFacts& TMainForm::ProcessSourceFacts() {
  if (recorder) return *recorder;
  return systemProcessSources_;
}

void TMainForm::CollectUsermodeDrivers() {
  QorCollectUsermodeDrivers(HidingFacts(), Facts(), &KnownDriverFacts(), dbViewDrivers, modules, &knownDrivers,
                            usermode, &marks);
}

void TMainForm::CollectUsermodeProcesses() {
  redir.DisableRedir();
  const std::wstring windowsDir = GetWindowsDir();
  const std::wstring systemDir = GetSystemDir();
  redir.RevertRedir();
  if (recorder) {
    recorder->capture().windowsDir = windowsDir;
    recorder->capture().systemDir = systemDir;
  }
  QorCollectUsermodeProcesses(ProcessSourceFacts(), Facts(), windowsDir, systemDir, dbViewProcesses, usermode, &marks);
}

void TMainForm::RunUsermodeAnalysis(const TQorLinkStart* failedLink) {
  modules.SetResolutionSupported(false);
  modules.ClearCache();
  if ((!verifier || verifier->runFolder().empty()) && OpenRunFolder()) CreateVerifier();

  ShowWelcomePage();
  findings = {};
  fullLists.clear();
  concluded = false;
  usermode = {};
  usermode.ran = true;
  if (failedLink) usermode.driverLink = *failedLink;
  // A capture of this run replays as the analysis without driver, and says
  // why the driver was not used.
  if (recorder) {
    recorder->capture().withoutDriver = true;
    recorder->capture().driverLink = usermode.driverLink;
  }
  ClearMemoryScan();
  // The lists of an earlier analysis with the driver would read as this
  // one's: every table starts empty.
  for (TQorDbViewWin* view : {&dbViewDrivers, &dbViewDevices, &dbViewProcesses, &dbViewThreads, &dbViewFiles,
                              &dbViewTypes, &dbViewRoutines, &dbViewDPCs})
    view->Clear();
  processObjects.clear();
  hidingView.Reset(false);
  // Other processes' image paths and the system's module list with its bases
  // need the debug right where the system asks for it; without it the
  // analysis still runs and says what it could not read.
  EnablePrivilege(L"SeDebugPrivilege");
  StatusBar.SetSimpleText(L"Analyzing your system - please wait, this may take several minutes ...");
  AddHeading(L"Analysis without driver");
  BeginWaitCursor();

  const std::vector<std::wstring> messages = {L"Starting analysis...", L"Analyzing loaded drivers...",
                                              L"Analyzing processes...", L"Scanning the memory of processes...",
                                              L"Finalizing...", L"Generating report..."};
  TProgressForm* progress = headless ? nullptr : ProgressForm;
  if (progress) progress->Reactivate(L"Analyzing your system ...", messages, false, true);
  if (failedLink) AddLog(QorHtmlEscape(QorDriverNotStartedLine(*failedLink)), true, true);
  AddLog(L"Analyzing your system without the driver ...", true, true);

  RunHeld(progress, [this](const std::function<void()>& proceed) { QorRunUsermodeSteps(*this, proceed); });

  if (progress) progress->Disappear();
  ResetWaitCursor();
  SetStatusReady();
  if (!expertMode && !headless) {
    QorMessageBox(wnd_, L"Please scroll down the information window to read the report.", kProductName,
                  MB_OK | MB_ICONINFORMATION);
  }
}
