#include "qorAnalysisEngine.h"

#include <cwchar>
#include <stdexcept>
#include <utility>
#include <vector>

#include "qorCollectDPCs.h"
#include "qorCollectDevices.h"
#include "qorCollectDrivers.h"
#include "qorCollectFiles.h"
#include "qorCollectObjectTypes.h"
#include "qorCollectProcesses.h"
#include "qorCollectThreads.h"
#include "qorCollectUsermode.h"
#include "qorFindingsOutput.h"
#include "qorHtml.h"
#include "qorKelvaroReplies.h"
#include "qorRecheck.h"
#include "qorUsermodeFindings.h"
#include "qorVerdictBlock.h"
#include "qorWelcomePage.h"

namespace {

TQorDbView& ViewOr(TQorDbView* given, std::unique_ptr<TQorDbView>& owned) {
  if (given) return *given;
  owned = std::make_unique<TQorDbView>();
  return *owned;
}

}  // namespace

// One step of the list: which analyses run it, and whether the progress
// window moves on before it.
struct TQorAnalysisEngine::TStep {
  bool withDriver;
  bool withoutDriver;
  bool proceedBefore;
  void (TQorAnalysisEngine::*run)();
  // What the console's progress says while the step runs (neighbouring
  // steps of one title are one step there).
  const wchar_t* title;
};

// The one order of both analyses. The tables are collected before the
// steps that read them; the memory scan follows the processes; the second
// reading comes after the last list while the driver still runs; the
// findings and the conclusion come last. The progress window moves on once
// per message it shows ("Starting analysis...", one per list, the memory
// scan, "Finalizing...", "Generating report...").
const TQorAnalysisEngine::TStep TQorAnalysisEngine::kSteps[] = {
    {true, false, true, &TQorAnalysisEngine::CollectDrivers, L"Analyzing device drivers..."},
    {false, true, true, &TQorAnalysisEngine::CollectUsermodeDrivers, L"Analyzing loaded drivers..."},
    {true, false, true, &TQorAnalysisEngine::CollectDevices, L"Analyzing devices..."},
    {true, false, true, &TQorAnalysisEngine::CollectDPCs, L"Analyzing DPCs..."},
    {true, false, false, &TQorAnalysisEngine::CollectProcesses, L"Analyzing processes..."},
    {false, true, true, &TQorAnalysisEngine::CollectUsermodeProcesses, L"Analyzing processes..."},
    {true, true, true, &TQorAnalysisEngine::CollectMemory, L"Scanning the memory of processes..."},
    {true, false, true, &TQorAnalysisEngine::CollectThreads, L"Analyzing threads..."},
    // Runs only where the files list is collected.
    {true, false, true, &TQorAnalysisEngine::CollectFiles, L"Analyzing files..."},
    {true, false, true, &TQorAnalysisEngine::CollectObjectTypes, L"Analyzing kernel object types..."},
    {true, false, true, &TQorAnalysisEngine::CollectRoutines, L"Analyzing kernel routines..."},
    {true, false, false, &TQorAnalysisEngine::Recheck, L"Reading the kernel's lists a second time..."},
    {true, false, true, &TQorAnalysisEngine::StopDriver, L"Finalizing..."},
    {true, true, true, &TQorAnalysisEngine::WriteFindings, L"Generating report..."},
    {true, true, true, &TQorAnalysisEngine::WriteConclusion, L"Generating report..."},
};

TQorAnalysisEngine::TQorAnalysisEngine(IQorReportHost& host, const TQorEngineViews& views)
    : html(host),
      dbViewDrivers(ViewOr(views.drivers, owned_[0])),
      dbViewDevices(ViewOr(views.devices, owned_[1])),
      dbViewProcesses(ViewOr(views.processes, owned_[2])),
      dbViewThreads(ViewOr(views.threads, owned_[3])),
      dbViewFiles(ViewOr(views.files, owned_[4])),
      dbViewTypes(ViewOr(views.types, owned_[5])),
      dbViewRoutines(ViewOr(views.routines, owned_[6])),
      dbViewDPCs(ViewOr(views.dpcs, owned_[7])) {
  const std::pair<TQorDbView*, TQorDb*> bindings[] = {
      {&dbViewDrivers, &dataDrivers},   {&dbViewDevices, &dataDevices}, {&dbViewProcesses, &dataProcesses},
      {&dbViewThreads, &dataThreads},   {&dbViewFiles, &dataFiles},     {&dbViewTypes, &dataTypes},
      {&dbViewRoutines, &dataRoutines}, {&dbViewDPCs, &dataDPCs}};
  for (const auto& [view, data] : bindings) view->SetData(data);
}

void TQorAnalysisEngine::Begin(bool withDriver, const std::optional<TQorLinkStart>& failedLink) {
  withDriver_ = withDriver;
  // Nothing resolves against the module table until the driver collection
  // has rebuilt it.
  modules.SetResolutionSupported(false);
  modules.ClearCache();
  QorShowWelcomePage(html);
  findings = {};
  systemSummary = {};
  concluded = false;
  fullLists.clear();
  usermode = {};
  hidingView.Reset(withDriver);
  memoryRun = {};
  dataMemoryScan.Clear();
  dataMemoryFindings.Clear();
  if (withDriver) {
    html.AddHeading(L"Analysis");
    verdictAt_ = html.html().size();
    html.AddLog(L"Analyzing your system ...", true, true);
    return;
  }
  usermode.ran = true;
  usermode.driverLink = failedLink;
  // The lists of an earlier analysis with the driver would read as this
  // one's: every table starts empty.
  for (TQorDbView* view : {&dbViewDrivers, &dbViewDevices, &dbViewProcesses, &dbViewThreads, &dbViewFiles,
                           &dbViewTypes, &dbViewRoutines, &dbViewDPCs})
    view->Clear();
  processObjects.clear();
  html.AddHeading(L"Analysis without driver");
  verdictAt_ = html.html().size();
  if (failedLink) html.AddLog(QorHtmlEscape(QorDriverNotStartedLine(*failedLink)), true, true);
  html.AddLog(L"Analyzing your system without the driver ...", true, true);
}

void TQorAnalysisEngine::RunSteps(const std::function<void()>& proceed) {
  std::vector<const TStep*> steps;
  for (const TStep& step : kSteps) {
    if (!(withDriver_ ? step.withDriver : step.withoutDriver)) continue;
    if (step.run == &TQorAnalysisEngine::CollectFiles && !Kernel().CollectsFiles()) continue;
    steps.push_back(&step);
  }
  // The titles as the console counts them: a title once, however many
  // steps in a row share it.
  std::size_t count = 0;
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (i == 0 || std::wcscmp(steps[i]->title, steps[i - 1]->title) != 0) ++count;
  step_ = {};
  step_.steps = count;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const TStep& step = *steps[i];
    if (step.proceedBefore && proceed) proceed();
    if (i == 0 || std::wcscmp(step.title, steps[i - 1]->title) != 0) {
      ++step_.step;
      step_.title = step.title;
      if (progress) progress(step_);
    }
    (this->*step.run)();
  }
}

void TQorAnalysisEngine::Run(bool withDriver, const std::optional<TQorLinkStart>& failedLink,
                             const std::function<void()>& proceed) {
  Begin(withDriver, failedLink);
  RunSteps(proceed);
}

std::optional<std::wstring> TQorAnalysisEngine::DriverUsermodeFile(const std::wstring& driverFile) const {
  return QorDriverUsermodeFile(dataDrivers, driverFile);
}

int TQorAnalysisEngine::ExitCode() const { return QorVerdictExitCode(QorVerdictOf(findings.counts)); }

IQorKernelSide& TQorAnalysisEngine::Kernel() {
  if (!kernel) throw std::logic_error("the analysis with the driver has no kernel side");
  return *kernel;
}

IQorMachineSide& TQorAnalysisEngine::Machine() {
  if (!machine) throw std::logic_error("the analysis has no machine side");
  return *machine;
}

TQorTextCompare TQorAnalysisEngine::Compare() const {
  if (!answers.compare) throw std::logic_error("the analysis has no sort order");
  return answers.compare;
}

std::unique_ptr<IQorKernelReply> TQorAnalysisEngine::ListReply(std::uint32_t code) {
  std::unique_ptr<IQorKernelReply> reply = Kernel().Send(code);
  QorNoteFullList(fullLists, code, reply->data(), reply->size());
  return reply;
}

// --- the steps ---------------------------------------------------------------

void TQorAnalysisEngine::CollectDrivers() {
  const auto reply = ListReply(kQorReqDrivers);
  QorCollectDrivers(reply->data(), reply->size(), dbViewDrivers, modules, *answers.usermode, answers.hiding,
                    answers.knownDrivers, &knownDrivers, &hidingView, &marks);
}

void TQorAnalysisEngine::CollectUsermodeDrivers() {
  QorCollectUsermodeDrivers(*answers.hiding, *answers.usermode, answers.knownDrivers, dbViewDrivers, modules,
                            &knownDrivers, usermode, &marks);
}

void TQorAnalysisEngine::CollectDevices() {
  const auto reply = ListReply(kQorReqDevices);
  QorCollectDevices(reply->data(), reply->size(), dbViewDevices, modules, &hidingView, &marks);
}

void TQorAnalysisEngine::CollectDPCs() {
  const auto reply = ListReply(kQorReqDPCs);
  QorCollectDPCs(reply->data(), reply->size(), dbViewDPCs, &dataDevices, &modules, &hidingView, &marks);
}

void TQorAnalysisEngine::CollectProcesses() {
  // The snapshot comes first: a process started after it reads as hidden.
  const TQorStringList snapshot = Kernel().ProcessSnapshot();
  const auto reply = ListReply(kQorReqProcesses);
  const std::wstring windowsDir = Machine().WindowsDir();
  const std::wstring systemDir = Machine().SystemDir();
  QorCollectProcesses(snapshot, reply->data(), reply->size(), windowsDir, systemDir, dbViewProcesses,
                      *answers.usermode, &processObjects, &hidingView, &marks, answers.processDetails);
}

void TQorAnalysisEngine::CollectUsermodeProcesses() {
  const std::wstring windowsDir = Machine().WindowsDir();
  const std::wstring systemDir = Machine().SystemDir();
  QorCollectUsermodeProcesses(*answers.processSources, *answers.usermode, windowsDir, systemDir, dbViewProcesses,
                              usermode, &marks, answers.processDetails);
}

void TQorAnalysisEngine::CollectMemory() {
  // The console counts the processes as the scan reads them.
  struct TCounting {
    IQorMemoryScanFacts& scanner;
    ~TCounting() { scanner.SetProgress({}); }
  } counting{*answers.memoryScan};
  if (progress) {
    counting.scanner.SetProgress([this, now = step_](std::size_t done, std::size_t total) mutable {
      now.done = done;
      now.total = total;
      now.counted = true;
      progress(now);
    });
  }
  // The compatibility shims are told by the Windows folder.
  QorCollectMemory(*answers.memoryScan, *answers.usermode, Machine().WindowsDir(), memoryRun, dataMemoryScan,
                   dataMemoryFindings);
}

void TQorAnalysisEngine::CollectThreads() {
  const auto reply = ListReply(kQorReqThreads);
  QorCollectThreads(reply->data(), reply->size(), dbViewThreads, &dataProcesses, &processObjects, answers.hiding,
                    &hidingView, &marks);
}

void TQorAnalysisEngine::CollectFiles() {
  const auto reply = ListReply(kQorReqFiles);
  IQorKernelSide& side = Kernel();
  QorCollectFiles(reply->data(), reply->size(), dbViewFiles,
                  [&side](const std::wstring& name) { return side.FilePath(name); }, answers.hiding, &hidingView, &marks);
}

void TQorAnalysisEngine::CollectObjectTypes() {
  const auto reply = ListReply(kQorReqObjectTypes);
  QorCollectObjectTypes(reply->data(), reply->size(), dbViewTypes, modules, Compare(), &hidingView, &marks);
}

void TQorAnalysisEngine::CollectRoutines() {
  IQorKernelSide& side = Kernel();
  TQorRoutineNameLists lists = side.RoutineNames();
  const TQorOsVersion version = side.OsVersion();
  const std::vector<TQorRoutineRequestItem> names = QorRoutineRequestNames(std::move(lists), version);
  const auto buffer = side.RoutineBuffer();
  QorCollectRoutines(
      names, buffer->data(), buffer->size(), [&side](void* data, std::size_t size) { side.SendRoutines(data, size); },
      dbViewRoutines, modules, &marks);
}

void TQorAnalysisEngine::Recheck() {
  if (!Kernel().RereadsLists()) return;
  // The replies of the second reading are not lists of this analysis: none
  // is noted as full.
  IQorKernelSide& side = Kernel();
  QorRecheck(
      hidingView,
      [&side](std::uint32_t code) {
        const auto reply = side.Send(code);
        const auto* bytes = static_cast<const std::uint8_t*>(reply->data());
        return bytes ? std::vector<std::uint8_t>(bytes, bytes + reply->size()) : std::vector<std::uint8_t>();
      },
      *answers.hiding, &marks);
  // Only the marks change: the views are repainted when the letters are
  // written, with the findings.
}

void TQorAnalysisEngine::StopDriver() { Kernel().StopDriver(); }

void TQorAnalysisEngine::WriteFindings() {
  // The checks' letters go into the lists' "Notes" once, now that every
  // list and the second reading are done.
  WriteNotesFromMarks();
  for (TQorDbView* view : {&dbViewDrivers, &dbViewDevices, &dbViewProcesses, &dbViewThreads, &dbViewFiles,
                           &dbViewTypes, &dbViewRoutines, &dbViewDPCs})
    view->UpdateView(true, false, false);
  findings = QorCollectFindings(FindingTables(), Compare());
  QorWriteFindingSections(findings, html, true);
}

void TQorAnalysisEngine::WriteConclusion() {
  TQorSystemSummary summary = Machine().SystemSummary();
  html.AddMarkup(QorAnchorHtml(kQorAnchorConclusion));
  QorWriteConclusion(findings.counts, summary, html, &knownDrivers, &usermode, &findings.memoryScan);
  // The verdict first: the block right after the heading of the analysis,
  // written now that the counts are known.
  html.InsertEntry(verdictAt_, QorVerdictBlockHtml(findings, QorModuleCoverageOf(memoryRun.scan)));
  systemSummary = std::move(summary);
  concluded = true;
}
