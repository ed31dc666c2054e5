// One analysis, from its reset to its conclusion, whoever drives it: the
// window, the headless scan, the capture and the replay of a capture. The
// engine owns what the analysis fills (the tables, their views, the
// findings, the system summary and the report's lines) and runs the one
// ordered list of steps of both analyses. What the kernel replies and what
// the machine says about itself come through IQorKernelSide; the questions
// of user mode through the facts interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorAnalysisData.h"
#include "qorCollectMemory.h"
#include "qorCollectRoutines.h"
#include "qorDBView.h"
#include "qorDriverLinkStart.h"
#include "qorFindings.h"
#include "qorHidingFacts.h"
#include "qorKnownDriverFacts.h"
#include "qorProcessDetailFacts.h"
#include "qorProcessSourceFacts.h"
#include "qorReport.h"
#include "qorStepProgress.h"
#include "qorStringList.h"
#include "qorUsermodeFacts.h"

// A reply buffer of the driver: QorReplyBufferSize(code) bytes, zero-filled
// before the request; size() 0 where no buffer could be had.
class IQorKernelReply {
 public:
  virtual ~IQorKernelReply() = default;
  virtual void* data() = 0;
  virtual std::size_t size() const = 0;
};

// The vector a reply is held in where no page buffer is needed (the replay,
// the tests).
class TQorKernelReplyBytes : public IQorKernelReply {
 public:
  explicit TQorKernelReplyBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void* data() override { return bytes_.empty() ? nullptr : bytes_.data(); }
  std::size_t size() const override { return bytes_.size(); }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The kernel's side of an analysis with the driver, and what the machine
// says about itself around it: the window sends each request to the
// driver, the replay answers from the capture, the recorder writes both
// down. The questions come in the order of the steps.
class IQorKernelSide {
 public:
  virtual ~IQorKernelSide() = default;
  // The reply to a list request (drivers, devices, DPCs, processes, threads,
  // files, object types).
  virtual std::unique_ptr<IQorKernelReply> Send(std::uint32_t code) = 0;
  // The buffer of the routine request, zero-filled and not sent; the
  // collector writes the request into it and sends it with SendRoutines.
  virtual std::unique_ptr<IQorKernelReply> RoutineBuffer() = 0;
  virtual void SendRoutines(void* buffer, std::size_t size) = 0;
  // The names of the kernel's, the services' and the HAL's routines that
  // are asked for, and the system's version that selects them.
  virtual TQorRoutineNameLists RoutineNames() = 0;
  virtual TQorOsVersion OsVersion() = 0;
  // The process snapshot taken just before the kernel's process list.
  virtual TQorStringList ProcessSnapshot() = 0;
  // The path the files list shows for a file object's name.
  virtual std::wstring FilePath(const std::wstring& objectName) = 0;
  // Whether the files list is collected (Vista and later).
  virtual bool CollectsFiles() = 0;
  // Whether the lists can be read a second time (a capture taken before the
  // second reading holds no replies for it).
  virtual bool RereadsLists() { return true; }
  virtual void StopDriver() = 0;
};

// What the machine says about itself in both analyses.
class IQorMachineSide {
 public:
  virtual ~IQorMachineSide() = default;
  // The Windows folder and the system folder.
  virtual std::wstring WindowsDir() = 0;
  virtual std::wstring SystemDir() = 0;
  // The system summary of the conclusion, with the date and time it was
  // written.
  virtual TQorSystemSummary SystemSummary() = 0;
};

// Who answers the questions of user mode. knownDrivers null: drivers are
// not compared with the list of known drivers.
struct TQorEngineFacts {
  IQorUsermodeFacts* usermode = nullptr;
  IQorHidingFacts* hiding = nullptr;
  IQorKnownDriverFacts* knownDrivers = nullptr;
  IQorProcessSourceFacts* processSources = nullptr;
  IQorMemoryScanFacts* memoryScan = nullptr;
  // The user's sort order of texts.
  TQorTextCompare compare;
  // What each process is (the process list's last columns); null: those
  // columns stay empty.
  IQorProcessDetailFacts* processDetails = nullptr;
};

// The table views the collectors write through, one per kernel table. A
// view left null is one the engine owns (no list shows it).
struct TQorEngineViews {
  TQorDbView* drivers = nullptr;
  TQorDbView* devices = nullptr;
  TQorDbView* processes = nullptr;
  TQorDbView* threads = nullptr;
  TQorDbView* files = nullptr;
  TQorDbView* types = nullptr;
  TQorDbView* routines = nullptr;
  TQorDbView* dpcs = nullptr;
};

class TQorAnalysisEngine : public TQorAnalysisData {
  // The views no list shows, made before the references below are bound.
  std::unique_ptr<TQorDbView> owned_[8];

 public:
  // host answers the report writer; the views are bound to the engine's
  // tables here.
  explicit TQorAnalysisEngine(IQorReportHost& host, const TQorEngineViews& views = {});
  TQorAnalysisEngine(const TQorAnalysisEngine&) = delete;
  TQorAnalysisEngine& operator=(const TQorAnalysisEngine&) = delete;
  virtual ~TQorAnalysisEngine() = default;

  // Who answers during the next run. The kernel side is needed only for the
  // analysis with the driver.
  IQorKernelSide* kernel = nullptr;
  IQorMachineSide* machine = nullptr;
  TQorEngineFacts answers;

  // The one reset before an analysis: the tables, the findings, the
  // summary and the report start afresh with the welcome page, then the
  // report's heading of the analysis and its first lines. withDriver false:
  // the analysis without driver, failedLink the start of the driver link
  // that did not succeed when that one was asked for (none: it was chosen).
  void Begin(bool withDriver, const std::optional<TQorLinkStart>& failedLink = std::nullopt);
  // The steps of the analysis Begin started, in their one order; proceed
  // (may be empty) is called where the progress window moves on to its next
  // message.
  void RunSteps(const std::function<void()>& proceed = {});
  // Begin and RunSteps.
  void Run(bool withDriver, const std::optional<TQorLinkStart>& failedLink = std::nullopt,
           const std::function<void()>& proceed = {});
  // Told when a step of a new title begins, and as the memory scan reads
  // the processes (may be empty). The headless runs print it on standard
  // error; nothing of the analysis depends on it.
  std::function<void(const TQorStepProgress&)> progress;
  // The analysis Begin started last: with the driver or without it.
  bool WithDriver() const { return withDriver_; }

  // "Usermode file" of the first driver row of that file name (the report's
  // block on a responsible module).
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring& driverFile) const;
  // The verdict's exit code as the scan's (0, 1, 2).
  int ExitCode() const;

  TQorReportWriter html;
  TQorDbView& dbViewDrivers;
  TQorDbView& dbViewDevices;
  TQorDbView& dbViewProcesses;
  TQorDbView& dbViewThreads;
  TQorDbView& dbViewFiles;
  TQorDbView& dbViewTypes;
  TQorDbView& dbViewRoutines;
  TQorDbView& dbViewDPCs;
  // The items of the last findings step and the system its conclusion
  // described (concluded: the conclusion was written).
  TQorFindingList findings;
  TQorSystemSummary systemSummary;
  bool concluded = false;

 private:
  struct TStep;
  static const TStep kSteps[];
  void CollectDrivers();
  void CollectUsermodeDrivers();
  void CollectDevices();
  void CollectDPCs();
  void CollectProcesses();
  void CollectUsermodeProcesses();
  void CollectMemory();
  void CollectThreads();
  void CollectFiles();
  void CollectObjectTypes();
  void CollectRoutines();
  void Recheck();
  void StopDriver();
  void WriteFindings();
  void WriteConclusion();
  IQorKernelSide& Kernel();
  IQorMachineSide& Machine();
  TQorTextCompare Compare() const;
  // The reply to a list of this analysis, noted when it filled its buffer.
  std::unique_ptr<IQorKernelReply> ListReply(std::uint32_t code);

  bool withDriver_ = true;
  TQorStepProgress step_;
  // Where the verdict's block goes: the entry after the analysis' heading.
  std::size_t verdictAt_ = 0;
};
