// The step that scans the running processes' memory, in the analysis with
// the driver and in the analysis without it, over interfaces only, so that
// the window and the replay of a capture run the same code: the scan (or its
// recorded result), the signatures of the modules its findings lead into,
// and the two lists of the machine output (one row per process scanned, one
// per finding).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "qorDB.h"
#include "qorFindings.h"
#include "qorMemoryScan.h"
#include "qorUsermodeFacts.h"

// Who scans: the program reads the processes through the system
// (TQorMemoryScanner over its IQorProcessMemorySource), a capture records
// what that gave, and its replay gives the recorded scan back. The scan's
// result is all that travels: never the memory, which may hold other
// programs' secrets.
class IQorMemoryScanFacts {
 public:
  virtual ~IQorMemoryScanFacts() = default;
  virtual TQorMemoryScan ScanProcessMemory() = 0;
  // Told the processes done of all while the next scans run (empty: not
  // told). Who has no count to give (a replay) ignores it.
  virtual void SetProgress(std::function<void(std::size_t done, std::size_t total)> progress) {}
};

// The scan of a source within limits (QorScanProcessMemory), with the
// program's reason why the wider processes were not read (may be empty).
class TQorMemoryScanner : public IQorMemoryScanFacts {
 public:
  explicit TQorMemoryScanner(IQorProcessMemorySource& source, TQorMemoryScanLimits limits = {},
                             std::wstring widerNotReadReason = {})
      : source_(source), limits_(limits), widerNotReadReason_(std::move(widerNotReadReason)) {}
  TQorMemoryScan ScanProcessMemory() override {
    TQorMemoryScan scan = QorScanProcessMemory(source_, limits_, progress_);
    scan.widerNotReadReason = widerNotReadReason_;
    return scan;
  }
  void SetProgress(std::function<void(std::size_t done, std::size_t total)> progress) override {
    progress_ = std::move(progress);
  }

 private:
  IQorProcessMemorySource& source_;
  TQorMemoryScanLimits limits_;
  std::wstring widerNotReadReason_;
  std::function<void(std::size_t, std::size_t)> progress_;
};

// Scans (scanner.ScanProcessMemory), asks facts.SignatureText for each
// module file a finding leads into (QorMemorySignatureQuestions), keeps all
// in run with windowsDir, and fills the lists anew: processes one row per
// process of the scan, in its order; findings one row per item of
// QorMemoryFindingItems, in the report's order. A scan that did not run
// leaves both lists without fields (empty files).
void QorCollectMemory(IQorMemoryScanFacts& scanner, IQorUsermodeFacts& facts, const std::wstring& windowsDir,
                      TQorMemoryRun& run, TQorDb& processes, TQorDb& findings);

// The memory evidence taken after the analysis (qorMemoryEvidence): kept in
// run, named in the items of the findings (their dumps) and in the lists,
// which are filled anew.
void QorKeepMemoryEvidence(TQorMemoryEvidence evidence, TQorMemoryRun& run, std::vector<TQorFinding>& items,
                           TQorDb& processes, TQorDb& findings);

// The lists of a run already kept (the same rows QorCollectMemory writes).
void QorFillMemoryLists(const TQorMemoryRun& run, TQorDb& processes, TQorDb& findings);
