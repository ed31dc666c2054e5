// One analysis of this machine, as the window and the headless runs start
// it: the driver link is started and the engine runs its steps on the
// driver's replies and the Windows facts; a link that does not start hands
// the run to the analysis without driver, which says why (unless the driver
// is required). While a capture is taken, every question and reply goes
// through its recorder. The report's refreshes are held while the steps run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qorAnalysisEngine.h"
#include "qorCaptureRecorder.h"
#include "qorMemoryEvidence.h"
#include "qorDriverKernel.h"
#include "qorWindowsFacts.h"

// What the window shows of a run: the progress window with its messages,
// moved on between the steps and hidden at the end. Empty hooks show
// nothing (the headless runs).
struct TQorAnalysisHooks {
  std::function<void(const std::vector<std::wstring>& messages)> show;
  std::function<void()> proceed;
  std::function<void()> hide;
};

class TQorSystemAnalysis {
 public:
  // views: the window's table views (none: the engine's own).
  TQorSystemAnalysis(std::wstring widerNotReadReason, const TQorEngineViews& views = {});
  TQorSystemAnalysis(const TQorSystemAnalysis&) = delete;
  TQorSystemAnalysis& operator=(const TQorSystemAnalysis&) = delete;

  TQorWindowsFacts facts;
  TQorDriverKernel driver;
  TQorAnalysisEngine engine;

  // From now on every question, send and comparison goes through the
  // recorder (null: back to the system's own answers).
  void Record(TQorCaptureRecorder* recorder);

  // One complete analysis; returns the driver link's start result (0: the
  // steps ran). When the link does not start, the analysis without driver
  // runs instead and 0 is returned, unless requireDriver: then nothing is
  // examined, the report says why, and the start's result is returned.
  int Run(bool requireDriver, const TQorAnalysisHooks& hooks = {});
  // The analysis without the driver: the driver link is never touched.
  // failedLink: the start of the driver link that did not succeed, when the
  // analysis with the driver was asked for (null: it was chosen).
  void RunWithoutDriver(const TQorLinkStart* failedLink = nullptr, const TQorAnalysisHooks& hooks = {});

  // After an analysis: the memory evidence of the implants and changed
  // modules its memory scan found, read from the processes now and written
  // into folder (named folderName), with the system's SHA-256; kept with
  // the findings and the memory lists, which then name the files. Never
  // recorded in a capture: the processes are read directly.
  TQorMemoryEvidence TakeMemoryEvidence(IQorEvidenceFolder& folder, const std::wstring& folderName,
                                        const TQorMemoryEvidenceLimits& limits = {});

 private:
  // Runs the steps with the report's refreshes held: the page is shown
  // once per step, where proceed lets the progress window move on.
  void RunHeld(const TQorAnalysisHooks& hooks, const std::function<void(const std::function<void()>&)>& steps);
  TQorCaptureRecorder* recorder_ = nullptr;
};
