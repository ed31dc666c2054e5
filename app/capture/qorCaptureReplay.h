// The analysis run again from a capture: the same collectors, findings,
// conclusion and report writer as on the examined machine, fed with the
// captured replies and answers. Portable: the native replay tool and the
// tests run it.
#pragma once

#include <memory>

#include <string>
#include <vector>

#include "qorAnalysisData.h"
#include "qorAnalysisSteps.h"
#include "qorCapture.h"
#include "qorDB.h"
#include "qorDBView.h"
#include "qorFindingsOutput.h"
#include "qorHiding.h"
#include "qorModules.h"

struct TQorReplay : IQorAnalysisSteps, IQorUsermodeSteps, TQorAnalysisData {
 private:
  std::unique_ptr<TQorCapture> owned_;  // before capture, which may refer to it

 public:
  explicit TQorReplay(const TQorCapture& capture);
  // Takes the capture over: each reply is let go as soon as its collector
  // has it, so that a large capture is not held beside the tables.
  explicit TQorReplay(TQorCapture&& capture);
  TQorReplay(const TQorReplay&) = delete;
  TQorReplay& operator=(const TQorReplay&) = delete;

  // Runs the analysis. Throws TQorCaptureMissing when the analysis asks
  // something the capture holds no answer for, or sends a request other
  // than the next one captured (or a routine request written differently).
  void Run();

  // After Run: the verdict's exit code as the scan's (0, 1, 2), and the
  // findings as the scan's JSON, the capture's time as the scan time.
  int ExitCode() const;
  std::string FindingsJson();
  // After Run: the lists as the scan's CSV files.
  std::vector<TQorCsvFile> CsvFiles();

  const TQorCapture& capture;
  TQorReplayFacts facts;
  TQorReportWriter html{facts};
  TQorDbView dbViewDrivers, dbViewDevices, dbViewProcesses, dbViewThreads, dbViewFiles, dbViewTypes, dbViewRoutines,
      dbViewDPCs;
  TQorFindingList findings;
  TQorSystemSummary systemSummary;

 private:
  // The steps of the analysis on the captured replies.
  void CollectDrivers() override;
  void CollectDevices() override;
  void CollectDPCs() override;
  void CollectProcesses() override;
  // The recorded scan of the processes' memory (both kinds of analysis).
  void CollectMemory() override;
  void CollectThreads() override;
  void CollectFiles() override;
  bool CollectsFiles() const override { return capture.vistaOrGreater; }
  void CollectObjectTypes() override;
  void CollectRoutines() override;
  void Recheck() override;
  void StopDriver() override {}
  // The steps of the analysis without the driver (a capture withoutDriver).
  void CollectUsermodeDrivers() override;
  void CollectUsermodeProcesses() override;
  void WriteFindings() override;
  void WriteConclusion() override;

  // The examined machine's sort order, as captured.
  int Compare(const std::wstring& a, const std::wstring& b) const { return facts.CompareText(a, b); }
  // The next captured send, which must have this code.
  const TQorCaptureSend& Next(std::uint32_t code);
  // A zero-filled buffer of the code's size with the captured reply in front.
  // noteFull: a list of this analysis, noted when it filled its buffer (not
  // the second reading's).
  std::vector<std::uint8_t> Reply(std::uint32_t code, bool noteFull = true);
  // The reply of the send just taken is not needed again (a capture taken over).
  void Release();
  // The views on their tables, the driver look-up of the answers.
  void Bind();
  std::size_t next_ = 0;
};
