// The headless runs' progress: what the engine tells while it runs, and
// what goes on standard error, rewritten on a console, whole lines in a
// file, counts no more often than the interval allows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorAnalysisEngine.h"
#include "qorConsoleProgress.h"

namespace {

TQorStepProgress Step(std::size_t step, const wchar_t* title) {
  TQorStepProgress p;
  p.step = step;
  p.steps = 11;
  p.title = title;
  return p;
}

TQorStepProgress Count(std::size_t done, std::size_t total) {
  TQorStepProgress p = Step(5, L"Scanning the memory of processes...");
  p.counted = true;
  p.done = done;
  p.total = total;
  return p;
}

struct TOutput {
  std::wstring text;
  std::uint64_t now = 1000;
  TQorConsoleProgress Progress(bool console) {
    return TQorConsoleProgress(
        console, [this](const std::wstring& t) { text += t; }, [this] { return now; });
  }
};

}  // namespace

TEST(ConsoleProgress, Lines) {
  EXPECT_EQ(QorProgressLine(Step(4, L"Analyzing processes...")), L"[4/11] Analyzing processes...");
  EXPECT_EQ(QorProgressLine(Count(120, 300)), L"[5/11] Scanning the memory of processes... 120 of 300");
}

// The same reports, 100 ms apart: a file gets whole lines, the counts at
// most one per interval and the last one of the step; a console gets one
// line per step, rewritten for the counts.
TEST(ConsoleProgress, FileAndConsole) {
  const std::vector<TQorStepProgress> reports = {Step(4, L"Analyzing processes..."),
                                                 Step(5, L"Scanning the memory of processes..."),
                                                 Count(0, 3),
                                                 Count(1, 3),
                                                 Count(2, 3),
                                                 Count(3, 3),
                                                 Step(6, L"Analyzing threads...")};
  TOutput file;
  TQorConsoleProgress toFile = file.Progress(false);
  TOutput console;
  TQorConsoleProgress toConsole = console.Progress(true);
  for (const TQorStepProgress& r : reports) {
    toFile.Report(r);
    toConsole.Report(r);
    file.now += 100;
    console.now += 100;
  }
  toFile.Finish();
  toConsole.Finish();
  EXPECT_EQ(file.text,
            L"[4/11] Analyzing processes...\n"
            L"[5/11] Scanning the memory of processes...\n"
            L"[5/11] Scanning the memory of processes... 0 of 3\n"
            L"[5/11] Scanning the memory of processes... 3 of 3\n"
            L"[6/11] Analyzing threads...\n");
  EXPECT_EQ(console.text,
            L"[4/11] Analyzing processes...\n"
            L"[5/11] Scanning the memory of processes..."
            L"\r[5/11] Scanning the memory of processes... 0 of 3"
            L"\r[5/11] Scanning the memory of processes... 3 of 3\n"
            L"[6/11] Analyzing threads...\n");
}

// A count held back by the interval is written before the next step, so
// the log shows where the scan ended; a shorter line blanks the rest of the
// longer one it rewrites.
TEST(ConsoleProgress, HeldCountAndShorterLine) {
  TOutput file;
  TQorConsoleProgress toFile = file.Progress(false);
  toFile.Report(Count(0, 300));
  file.now += 10;
  toFile.Report(Count(299, 300));  // the scan stopped here
  toFile.Report(Step(6, L"Analyzing threads..."));
  EXPECT_EQ(file.text,
            L"[5/11] Scanning the memory of processes... 0 of 300\n"
            L"[5/11] Scanning the memory of processes... 299 of 300\n"
            L"[6/11] Analyzing threads...\n");

  TOutput console;
  TQorConsoleProgress toConsole = console.Progress(true);
  toConsole.Report(Count(10, 12));
  console.now += 1000;
  TQorStepProgress shorter = Count(1, 2);
  toConsole.Report(shorter);
  toConsole.Finish();
  EXPECT_EQ(console.text,
            L"[5/11] Scanning the memory of processes... 10 of 12"
            L"\r[5/11] Scanning the memory of processes... 1 of 2  \n");
}
