/*
 * Turns step reports into progress text. Report decides when a line goes out: a title at once, a
 * count only when due, otherwise kept in pending_, where a newer count replaces it. Show decides
 * how it goes out, from the length of the console line still open, and Finish closes that line.
 */
#include "qorConsoleProgress.h"

#include <utility>

std::wstring QorProgressLine(const TQorStepProgress& p) {
  std::wstring line = L"[" + std::to_wstring(p.step) + L"/" + std::to_wstring(p.steps) + L"] " + p.title;
  if (p.counted) line += L" " + std::to_wstring(p.done) + L" of " + std::to_wstring(p.total);
  return line;
}

TQorConsoleProgress::TQorConsoleProgress(bool console, std::function<void(const std::wstring&)> write,
                                         std::function<std::uint64_t()> now)
    : console_(console), write_(std::move(write)), now_(std::move(now)) {}

void TQorConsoleProgress::Report(const TQorStepProgress& progress) {
  const std::wstring line = QorProgressLine(progress);
  if (!progress.counted) {
    // A new step: the count held back of the one before first.
    if (!pending_.empty()) Show(pending_, false);
    pending_.clear();
    countShown_ = false;
    Show(line, true);
    shownStep_ = progress.step;
    return;
  }
  const std::uint64_t now = now_();
  const bool last = progress.done >= progress.total;
  // The first count of a step is written at once. After a count at 1000 ms, one at 1100 is held
  // and one at 1250 is written.
  if (last || !countShown_ || now - lastCount_ >= kQorProgressInterval) {
    pending_.clear();
    countShown_ = true;
    lastCount_ = now;
    Show(line, progress.step != shownStep_);
    shownStep_ = progress.step;
  } else {
    pending_ = line;
  }
}

void TQorConsoleProgress::Show(const std::wstring& line, bool newStep) {
  if (!console_) {
    write_(line + L"\n");
    return;
  }
  if (newStep || shownLength_ == 0) {
    write_((shownLength_ != 0 ? L"\n" : L"") + line);
  } else {
    // The same line again, the rest of a longer one blanked.
    const std::size_t pad = shownLength_ > line.size() ? shownLength_ - line.size() : 0;
    // A line of 40 characters over one of 46 gets 6 blanks, or the old tail would stay visible.
    write_(L"\r" + line + std::wstring(pad, L' '));
  }
  shownLength_ = line.size();
}

void TQorConsoleProgress::Finish() {
  if (!pending_.empty()) Show(pending_, false);
  pending_.clear();
  if (console_ && shownLength_ != 0) write_(L"\n");
  shownLength_ = 0;
}
