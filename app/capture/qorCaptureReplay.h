// The analysis run again from a capture: the same engine, collectors,
// findings, conclusion and report writer as on the examined machine, fed
// with the captured replies and answers. Portable: the native replay tool
// and the tests run it.
#pragma once

#include <memory>

#include <string>
#include <vector>

#include "qorAnalysisEngine.h"
#include "qorCapture.h"
#include "qorFindingsOutput.h"

class TQorReplayKernel;

struct TQorReplay : TQorAnalysisEngine {
 private:
  std::unique_ptr<TQorCapture> owned_;  // before capture, which may refer to it

 public:
  explicit TQorReplay(const TQorCapture& capture);
  // Takes the capture over: each reply is let go as soon as its collector
  // has it, so that a large capture is not held beside the tables.
  explicit TQorReplay(TQorCapture&& capture);
  ~TQorReplay() override;
  TQorReplay(const TQorReplay&) = delete;
  TQorReplay& operator=(const TQorReplay&) = delete;

  // Runs the analysis. Throws TQorCaptureMissing when the analysis asks
  // something the capture holds no answer for, or sends a request other
  // than the next one captured (or a routine request written differently).
  void Run();

  // After Run: the findings as the scan's JSON, the capture's time as the
  // scan time.
  std::string FindingsJson();
  // After Run: the lists as the scan's CSV files.
  std::vector<TQorCsvFile> CsvFiles();

  const TQorCapture& capture;
  TQorReplayFacts facts;

 private:
  // The captured replies and the machine's captured answers.
  std::unique_ptr<TQorReplayKernel> kernel_;
  void Bind();
};
