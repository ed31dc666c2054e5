#include "qorCaptureReplay.h"

#include <algorithm>

#include "qorCollectDPCs.h"
#include "qorCollectDevices.h"
#include "qorCollectDrivers.h"
#include "qorCollectFiles.h"
#include "qorCollectMemory.h"
#include "qorCollectObjectTypes.h"
#include "qorCollectProcesses.h"
#include "qorCollectRoutines.h"
#include "qorCollectThreads.h"
#include "qorCollectUsermode.h"
#include "qorRecheck.h"
#include "qorFindings.h"
#include "qorFindingsOutput.h"
#include "qorHtml.h"
#include "qorKelvaroReplies.h"
#include "qorUsermodeFindings.h"
#include "qorUtf8Text.h"
#include "qorWelcomePage.h"

TQorReplay::TQorReplay(TQorCapture&& c)
    : owned_(std::make_unique<TQorCapture>(std::move(c))), capture(*owned_), facts(*owned_) {
  Bind();
}

TQorReplay::TQorReplay(const TQorCapture& c) : capture(c), facts(c) { Bind(); }

void TQorReplay::Bind() {
  const std::pair<TQorDbView*, TQorDb*> bindings[] = {
      {&dbViewDrivers, &dataDrivers}, {&dbViewDevices, &dataDevices}, {&dbViewProcesses, &dataProcesses},
      {&dbViewThreads, &dataThreads}, {&dbViewFiles, &dataFiles},     {&dbViewTypes, &dataTypes},
      {&dbViewRoutines, &dataRoutines}, {&dbViewDPCs, &dataDPCs}};
  for (const auto& [view, data] : bindings) view->SetData(data);
  facts.findDriverUsermodeFile = [this](const std::wstring& driverFile) {
    return QorDriverUsermodeFile(dataDrivers, driverFile);
  };
}

const TQorCaptureSend& TQorReplay::Next(std::uint32_t code) {
  if (next_ >= capture.sends.size())
    throw TQorCaptureMissing("the capture holds no reply to request " + std::to_string(code) + " (send " +
                             std::to_string(next_) + ")");
  const TQorCaptureSend& send = capture.sends[next_];
  if (send.code != code)
    throw TQorCaptureMissing("sends[" + std::to_string(next_) + "] is request " + std::to_string(send.code) +
                             ", the analysis sends request " + std::to_string(code));
  ++next_;
  return send;
}

std::vector<std::uint8_t> TQorReplay::Reply(std::uint32_t code, bool noteFull) {
  const TQorCaptureSend& send = Next(code);
  std::vector<std::uint8_t> buffer;
  if (owned_) {
    // The capture's own bytes become the buffer: a full list's reply is
    // never held twice.
    buffer = std::move(owned_->sends[next_ - 1].reply);
    buffer.resize(QorReplyBufferSize(code), 0);
  } else {
    buffer.assign(QorReplyBufferSize(code), 0);
    std::copy_n(send.reply.begin(), std::min(send.reply.size(), buffer.size()), buffer.begin());
  }
  if (noteFull) QorNoteFullList(fullLists, code, buffer.data(), buffer.size());
  Release();
  return buffer;
}

void TQorReplay::Release() {
  if (owned_ && next_ > 0) std::vector<std::uint8_t>().swap(owned_->sends[next_ - 1].reply);
}

void TQorReplay::Run() {
  modules.SetResolutionSupported(false);
  modules.ClearCache();
  QorShowWelcomePage(html);
  findings = {};
  fullLists.clear();
  usermode = {};
  hidingView.Reset(!capture.withoutDriver);
  memoryRun = {};
  if (capture.withoutDriver) {
    // The analysis without the driver, as the program ran it.
    usermode.ran = true;
    usermode.driverLink = capture.driverLink;
    html.AddHeading(L"Analysis without driver");
    if (capture.driverLink) html.AddLog(QorHtmlEscape(QorDriverNotStartedLine(*capture.driverLink)), true, true);
    html.AddLog(L"Analyzing your system without the driver ...", true, true);
    QorRunUsermodeSteps(*this, {});
  } else {
    html.AddHeading(L"Analysis");
    html.AddLog(L"Analyzing your system ...", true, true);
    QorRunAnalysisSteps(*this, {});
  }
  if (next_ != capture.sends.size())
    throw TQorCaptureMissing("the capture holds " + std::to_string(capture.sends.size() - next_) +
                             " sends the analysis did not make");
}

void TQorReplay::CollectDrivers() {
  auto reply = Reply(kQorReqDrivers);
  // A capture of format version 2 holds no hashes: its replay does not check
  // known drivers, as the program that took it did not.
  QorCollectDrivers(reply.data(), reply.size(), dbViewDrivers, modules, facts, &facts,
                    capture.knownDrivers ? &facts : nullptr, &knownDrivers, &hidingView, &marks);
}

void TQorReplay::CollectUsermodeDrivers() {
  QorCollectUsermodeDrivers(facts, facts, capture.knownDrivers ? &facts : nullptr, dbViewDrivers, modules,
                            &knownDrivers, usermode, &marks);
}

void TQorReplay::CollectUsermodeProcesses() {
  QorCollectUsermodeProcesses(facts, facts, capture.windowsDir, capture.systemDir, dbViewProcesses, usermode, &marks);
}

void TQorReplay::CollectDevices() {
  auto reply = Reply(kQorReqDevices);
  QorCollectDevices(reply.data(), reply.size(), dbViewDevices, modules, &hidingView, &marks);
}

void TQorReplay::CollectDPCs() {
  auto reply = Reply(kQorReqDPCs);
  QorCollectDPCs(reply.data(), reply.size(), dbViewDPCs, &dataDevices, &modules, &hidingView, &marks);
}

void TQorReplay::CollectProcesses() {
  auto reply = Reply(kQorReqProcesses);
  QorCollectProcesses(capture.processSnapshot, reply.data(), reply.size(), capture.windowsDir, capture.systemDir,
                      dbViewProcesses, facts, &processObjects, &hidingView, &marks);
}

void TQorReplay::CollectMemory() {
  // A capture taken before the memory scan holds none: the scan did not run.
  QorCollectMemory(facts, facts, capture.windowsDir, memoryRun, dataMemoryScan, dataMemoryFindings);
}

void TQorReplay::CollectThreads() {
  auto reply = Reply(kQorReqThreads);
  QorCollectThreads(reply.data(), reply.size(), dbViewThreads, &dataProcesses, &processObjects, &facts,
                    &hidingView, &marks);
}

void TQorReplay::CollectFiles() {
  auto reply = Reply(kQorReqFiles);
  QorCollectFiles(reply.data(), reply.size(), dbViewFiles,
                  [this](const std::wstring& name) { return facts.FilePath(name); }, &facts, &hidingView, &marks);
}

void TQorReplay::CollectObjectTypes() {
  auto reply = Reply(kQorReqObjectTypes);
  QorCollectObjectTypes(reply.data(), reply.size(), dbViewTypes, modules,
                        [this](const std::wstring& a, const std::wstring& b) { return Compare(a, b); },
                        &hidingView, &marks);
}

void TQorReplay::CollectRoutines() {
  const std::vector<TQorRoutineRequestItem> names = QorRoutineRequestNames(capture.routineNames, capture.osVersion);
  std::vector<std::uint8_t> buffer(QorReplyBufferSize(kQorReqRoutines), 0);
  QorCollectRoutines(
      names, buffer.data(), buffer.size(),
      [this](void* data, std::size_t size) {
        const TQorCaptureSend& send = Next(kQorReqRoutines);
        auto* bytes = static_cast<std::uint8_t*>(data);
        // The request must be the one captured: the same names and selectors.
        if (send.request.size() > size || !std::equal(send.request.begin(), send.request.end(), bytes))
          throw TQorCaptureMissing("the routine request differs from the one captured");
        std::copy_n(send.reply.begin(), std::min(send.reply.size(), size), bytes);
        Release();
      },
      dbViewRoutines, modules, &marks);
}

void TQorReplay::Recheck() {
  // A capture taken before the second reading holds no sends after the
  // routine request: its items stay as that program reported them.
  if (next_ >= capture.sends.size()) return;
  QorRecheck(
      hidingView, [this](std::uint32_t code) { return Reply(code, false); }, facts,
      &marks);
}

void TQorReplay::WriteFindings() {
  WriteNotesFromMarks();
  findings = QorCollectFindings(FindingTables(), [this](const std::wstring& a, const std::wstring& b) { return Compare(a, b); });
  QorWriteFindingSections(findings, html);
}

void TQorReplay::WriteConclusion() {
  systemSummary = capture.summary;
  QorWriteConclusion(findings.counts, systemSummary, html, &knownDrivers, &usermode, &findings.memoryScan);
}

int TQorReplay::ExitCode() const { return QorVerdictExitCode(QorVerdictOf(findings.counts)); }

std::vector<TQorCsvFile> TQorReplay::CsvFiles() { return QorCsvFiles(CsvTables(findings, facts)); }

std::string TQorReplay::FindingsJson() {
  TQorScanRecord record;
  record.program = capture.program;
  record.version = capture.version;
  record.scanTime = capture.takenAt;
  record.exitCode = ExitCode();
  record.analysed = true;
  record.findings = findings;
  record.summary = systemSummary;
  record.listRows = QorCsvRowCounts(CsvTables(findings, facts));
  return QorFindingsJson(record, &dataDrivers, facts);
}
