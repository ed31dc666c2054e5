// The headless runs' progress on standard error: each step's title with
// its number, and the memory scan's count of processes, for example
// "[5/11] Scanning the memory of processes... 120 of 300". On a console one
// line is rewritten in place (with a carriage return); into a file or a pipe
// whole lines go, so a log reads in order. Counts are written at most every
// kQorProgressInterval milliseconds, the last one of a step always.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "qorStepProgress.h"

inline constexpr std::uint64_t kQorProgressInterval = 250;

// The line of a progress report, without its end.
std::wstring QorProgressLine(const TQorStepProgress& progress);

class TQorConsoleProgress {
 public:
  // console: standard error is a console (lines are rewritten); write puts
  // text on it; now gives milliseconds from any fixed start.
  TQorConsoleProgress(bool console, std::function<void(const std::wstring&)> write,
                      std::function<std::uint64_t()> now);
  void Report(const TQorStepProgress& progress);
  // Ends the console's open line, before anything else is written.
  void Finish();

 private:
  void Show(const std::wstring& line, bool newStep);

  bool console_;
  std::function<void(const std::wstring&)> write_;
  std::function<std::uint64_t()> now_;
  std::size_t shownLength_ = 0;  // the console's open line; 0: none
  std::size_t shownStep_ = 0;  // the step of the last title written
  bool countShown_ = false;
  std::uint64_t lastCount_ = 0;
  std::wstring pending_;  // a count held back by the interval
};
