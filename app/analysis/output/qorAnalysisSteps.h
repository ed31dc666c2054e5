// The steps of one analysis once the driver link has started, in their
// order: the window's analysis and the replay of a capture both run them
// from here, so that a capture is replayed in the order it was taken.
#pragma once

#include <functional>

class IQorAnalysisSteps {
 public:
  virtual ~IQorAnalysisSteps() = default;
  virtual void CollectDrivers() = 0;
  virtual void CollectDevices() = 0;
  virtual void CollectDPCs() = 0;
  virtual void CollectProcesses() = 0;
  // The scan of the running processes' memory, right after the processes.
  virtual void CollectMemory() = 0;
  virtual void CollectThreads() = 0;
  // Only where the files list is collected (Vista and later).
  virtual void CollectFiles() = 0;
  virtual bool CollectsFiles() const = 0;
  virtual void CollectObjectTypes() = 0;
  virtual void CollectRoutines() = 0;
  // Reads the lists again that severe items of the checks for hidden
  // things rest on (drivers with the system's module list, processes,
  // threads, a process snapshot) and keeps the items that hold in both
  // readings; nothing is read when there is no such item.
  virtual void Recheck() = 0;
  virtual void StopDriver() = 0;
  virtual void WriteFindings() = 0;
  virtual void WriteConclusion() = 0;
};

// Runs every step; proceed (may be empty) is called where the progress
// window moves on to its next message.
void QorRunAnalysisSteps(IQorAnalysisSteps& steps, const std::function<void()>& proceed);

// The steps of the scan without the driver, in their order: no driver link
// is started or stopped.
class IQorUsermodeSteps {
 public:
  virtual ~IQorUsermodeSteps() = default;
  virtual void CollectUsermodeDrivers() = 0;
  virtual void CollectUsermodeProcesses() = 0;
  // The scan of the running processes' memory (a class that takes both
  // kinds of steps runs the same one for both).
  virtual void CollectMemory() = 0;
  virtual void WriteFindings() = 0;
  virtual void WriteConclusion() = 0;
};

void QorRunUsermodeSteps(IQorUsermodeSteps& steps, const std::function<void()>& proceed);
