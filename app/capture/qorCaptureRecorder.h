// Taking a capture: stands between the collectors, the findings and the
// report on one side and the system's answers on the other, and writes down
// every answer, every send to the driver and every text the user's sort
// order was asked about. Portable: the program's Windows side hands it its
// kernel side, its machine side and its own answers, and the analysis is
// bound to the recorder in their place (app/system/qorSystemAnalysis.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "qorAnalysisEngine.h"
#include "qorCapture.h"
#include "qorSortedNames.h"

class TQorCaptureRecorder : public IQorUsermodeFacts,
                            public IQorHidingFacts,
                            public IQorKnownDriverFacts,
                            public IQorProcessSourceFacts,
                            public IQorMemoryScanFacts,
                            public IQorProcessDetailFacts,
                            public IQorReportHost,
                            public IQorKernelSide,
                            public IQorMachineSide {
 public:
  // facts, hiding, host and known answer (without known, no file has hashes
  // and there is no list file), compare is the user's sort order;
  // everything goes into capture.
  TQorCaptureRecorder(IQorUsermodeFacts& facts, IQorHidingFacts& hiding, IQorReportHost& host, TQorTextCompare compare,
                      TQorCapture& capture, IQorKnownDriverFacts* known = nullptr)
      : facts_(facts), hiding_(hiding), host_(host), compare_(std::move(compare)), capture_(capture), known_(known) {}

  TQorCapture& capture() { return capture_; }
  // Who answers the user-mode process sources (the analysis without the
  // driver); without it they are never asked.
  void RecordProcessSources(IQorProcessSourceFacts& sources) { sources_ = &sources; }
  // Who scans the processes' memory; without it the scan is never asked.
  void RecordMemoryScan(IQorMemoryScanFacts& scanner) { scanner_ = &scanner; }
  // Who tells what each process is; without it the details are empty and
  // none is recorded.
  void RecordProcessDetails(IQorProcessDetailFacts& details) { details_ = &details; }
  // Who sends the requests to the driver (without it none is sent) and
  // who tells the machine's folders and summary.
  void RecordKernel(IQorKernelSide& kernel) { kernel_ = &kernel; }
  void RecordMachine(IQorMachineSide& machine) { machine_ = &machine; }

  // From now on each send goes to writer as it comes back, and the
  // user-mode answers kept by question (all but the file hashes and the
  // listings, which the recorder answers again from what it kept) go to
  // writer as they are taken; neither is kept in the capture (the writer
  // has begun; the run ends it).
  void StreamSendsTo(TQorCaptureWriter& writer) { writer_ = &writer; }

  // A request sent and its reply buffer as it came back: the used part is
  // kept (a missing buffer, size 0, is kept as an empty reply).
  void RecordSend(std::uint32_t code, const void* reply, std::size_t size);
  // The routine request: the buffer's used part before the send (request)
  // and after it (reply).
  std::vector<std::uint8_t> RoutineRequestBytes(const void* buffer, std::size_t size) const;
  void RecordRoutineSend(std::vector<std::uint8_t> request, const void* reply, std::size_t size);
  // The path the files list shows for a file object's name.
  void RecordFilePath(const std::wstring& objectName, const std::wstring& path);

  // The user's sort order, remembering the texts compared.
  int Compare(const std::wstring& a, const std::wstring& b);
  TQorTextCompare CompareFunction() {
    return [this](const std::wstring& a, const std::wstring& b) { return Compare(a, b); };
  }
  // Writes the order of every text compared into the capture (sortOrder);
  // call once the analysis is over.
  void FinishSortOrder();

  // IQorUsermodeFacts: forwarded, the first answer to each question kept.
  std::wstring UsermodeFileName(const std::wstring& kernelPath) override;
  TQorFileVersionTexts FileInfo(const std::wstring& userPath) override;
  std::wstring SignatureText(const std::wstring& userPath) override;
  TQorServiceTexts ServiceInfo(const std::wstring& serviceName) override;
  bool IsStandardModule(const std::wstring& fileName) override;
  bool FileExists(const std::wstring& path) override;
  // IQorHidingFacts: forwarded, the first answer to each question kept.
  TQorLoadedModuleList LoadedModules() override;
  bool ServiceKeyExists(const std::wstring& serviceName) override;
  std::vector<std::uint32_t> ProcessIdsNow() override;
  std::optional<std::vector<std::wstring>> ListedNames(const std::wstring& folder,
                                                       const std::vector<std::wstring>& names) override;
  TQorPathKind PathKind(const std::wstring& path) override;
  // IQorKnownDriverFacts: forwarded, the first answer to each question kept.
  TQorFileHashTexts FileHashes(const std::wstring& userPath) override;
  TQorListFileAnswer KnownDriverListFile() override;
  // IQorProcessSourceFacts: forwarded; every reading kept in its order, the
  // first answer to each other question kept.
  TQorProcessSources ReadProcessSources() override;
  std::wstring ProcessImagePath(std::uint32_t processId) override;
  bool IsSystemBuiltin(const std::wstring& path) override;
  // IQorMemoryScanFacts: forwarded, the scan's result kept (the reports of
  // the processes, not their memory).
  TQorMemoryScan ScanProcessMemory() override;
  void SetProgress(std::function<void(std::size_t done, std::size_t total)> progress) override {
    if (scanner_) scanner_->SetProgress(std::move(progress));
  }
  TQorProcessDetails ProcessDetails(std::uint32_t processId, const std::wstring& imagePath) override;
  // IQorReportHost: the driver rows and the pages are the program's own
  // (the replay has its own driver table), the file facts are recorded.
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring& driverFile) override {
    return host_.DriverUsermodeFile(driverFile);
  }
  TQorFileVersionTexts FileVersionTexts(const std::wstring& path) override;
  std::wstring SignatureSource(const std::wstring& path) override;
  void ShowPage(const std::wstring& page) override { host_.ShowPage(page); }
  bool ShowsPages() const override { return host_.ShowsPages(); }
  // IQorKernelSide: forwarded; every send kept as it came back, the routine
  // request as it was written, and the names, the version, the snapshot
  // and the file paths the analysis used.
  std::unique_ptr<IQorKernelReply> Send(std::uint32_t code) override;
  std::unique_ptr<IQorKernelReply> RoutineBuffer() override;
  void SendRoutines(void* buffer, std::size_t size) override;
  TQorRoutineNameLists RoutineNames() override;
  TQorOsVersion OsVersion() override;
  TQorStringList ProcessSnapshot() override;
  std::wstring FilePath(const std::wstring& objectName) override;
  bool CollectsFiles() override;
  bool RereadsLists() override;
  void StopDriver() override;
  // IQorMachineSide: forwarded, the folders kept (the summary is the
  // capture's own, set when the run ends).
  std::wstring WindowsDir() override;
  std::wstring SystemDir() override;
  TQorSystemSummary SystemSummary() override;

 private:
  IQorUsermodeFacts& facts_;
  IQorHidingFacts& hiding_;
  IQorReportHost& host_;
  TQorTextCompare compare_;
  TQorCapture& capture_;
  IQorKnownDriverFacts* known_;
  TQorCaptureWriter* writer_ = nullptr;
  IQorProcessSourceFacts* sources_ = nullptr;
  IQorMemoryScanFacts* scanner_ = nullptr;
  IQorProcessDetailFacts* details_ = nullptr;
  IQorKernelSide* kernel_ = nullptr;
  IQorMachineSide* machine_ = nullptr;
  IQorKernelSide& Kernel();
  IQorMachineSide& Machine();
  void Store(TQorCaptureSend send);
  template <class T>
  T Kept(std::map<std::wstring, T>& answers, TQorAnswerGroup group, const std::wstring& question, T answer);
  std::set<std::wstring> compared_;
};
