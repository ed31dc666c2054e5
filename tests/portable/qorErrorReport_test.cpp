/*
 * Exercises the decision about what an error message should lead to: showing a report, ignoring it
 * or treating it as a repeat. DecideErrorReport takes the remembered text of the previous report
 * as an argument and returns the text to remember in lastReport, so a repeat is recognised only if
 * the caller carries that value from one call to the next. The tests compare whole strings, which
 * makes wording, blanks and line breaks part of what is fixed here.
 */
#include <gtest/gtest.h>

#include "qorErrorReport.h"

namespace {

// Opens plain and out-of-memory reports; warnings begin with WARNING instead.
const std::wstring kSorry = L"An error has occurred, we are sorry for the inconvenience.\r\n\r\n";
// The trailing blank separates this sentence from kLimit32 and stays in the memo even when nothing
// follows.
const std::wstring kOom = L"This program has run out of memory. ";
const std::wstring kWarn = L"Available memory for this program is running out. ";
const std::wstring kLimit32 =
    L"Your system may have more memory available, but the application is hitting the limits for a 32 bit process.";

// The parameter order differs from DecideErrorReport, which takes last and wow64 at the end. The
// texts are all wide strings, so a mix-up would still compile.
TQorErrorReport Decide(const std::wstring& message, const std::wstring& last = L"", bool wow64 = false,
                       const std::wstring& detail = L"", const std::wstring& caller = L"",
                       const std::wstring& extra = L"") {
  return DecideErrorReport(message, detail, caller, extra, last, wow64);
}

}  // namespace

// Phrases match inside a longer message and in either letter case. The row with both phrases shows
// that the warning wins over out of memory. The limit sentence needs wow64 and a memory kind: the
// access violation row passes true and gains nothing.
TEST(ErrorReport, KindsAndWording) {
  struct {
    const wchar_t* message;
    bool wow64;
    TQorErrorReportKind kind;
    std::wstring memo;
  } cases[] = {
      {L"OUT OF MEMORY", true, TQorErrorReportKind::OutOfMemory, kSorry + kOom + kLimit32},
      {L"out of memory", false, TQorErrorReportKind::OutOfMemory, kSorry + kOom},
      {L"Not enough storage is available to process this command", false, TQorErrorReportKind::OutOfMemory,
       kSorry + kOom},
      {L"xx MemoryWarning xx", true, TQorErrorReportKind::Warning, L"WARNING\r\n\r\n" + kWarn + kLimit32},
      {L"MEMORYWARNING: out of memory", false, TQorErrorReportKind::Warning, L"WARNING\r\n\r\n" + kWarn},
      {L"Access violation at Address 0", true, TQorErrorReportKind::Plain, kSorry + L"Access violation at Address 0"},
      {L"memory warning", false, TQorErrorReportKind::Plain, kSorry + L"memory warning"},
  };
  for (const auto& c : cases) {
    const TQorErrorReport r = Decide(c.message, L"", c.wow64);
    EXPECT_EQ(r.action, TQorErrorReportAction::Show) << c.message;
    EXPECT_EQ(r.kind, c.kind) << c.message;
    EXPECT_EQ(r.memoText, c.memo) << c.message;
  }
}

// Detail follows a blank line, caller and extra a single line break each, in this fixed order
// whichever of them are missing.
TEST(ErrorReport, DetailCallerAndExtraEachOnlyWhenGiven) {
  struct {
    const wchar_t* detail;
    const wchar_t* caller;
    const wchar_t* extra;
    std::wstring tail;
  } cases[] = {
      {L"", L"", L"", L""},
      {L"d", L"", L"", L"\r\n\r\nd"},
      {L"", L"TQorFastStrings.Add", L"", L"\r\nCaller: TQorFastStrings.Add"},
      {L"", L"", L"x", L"\r\nx"},
      {L"d", L"c", L"x", L"\r\n\r\nd\r\nCaller: c\r\nx"},
  };
  for (const auto& c : cases) {
    const TQorErrorReport r = Decide(L"Boom", L"", false, c.detail, c.caller, c.extra);
    EXPECT_EQ(r.memoText, kSorry + L"Boom" + c.tail);
  }
  const TQorErrorReport withCaller = Decide(L"Boom", L"", false, L"", L"Caller1");
  const std::wstring ending = L"\r\nCaller: Caller1";
  EXPECT_TRUE(withCaller.memoText.ends_with(ending));
}

TEST(ErrorReport, NeverReportedMessages) {
  for (const wchar_t* m : {L"Cannot drag a form", L"CANNOT FOCUS A DISABLED OR INVISIBLE WINDOW",
                           L"cannot focus a disabled or invisible window"}) {
    // Detail and caller are given to show that they do not make an ignored message visible.
    const TQorErrorReport r = Decide(m, L"", false, L"detail", L"caller");
    EXPECT_EQ(r.action, TQorErrorReportAction::Ignore) << m;
    EXPECT_TRUE(r.memoText.empty());
    // The previous text passed in was empty, so this shows only that the ignored message itself is
    // not remembered.
    EXPECT_TRUE(r.lastReport.empty());
  }
  // Only the exact messages are ignored.
  EXPECT_EQ(Decide(L"Cannot drag a form.").action, TQorErrorReportAction::Show);
}

TEST(ErrorReport, SameTextIsNotShownTwiceInARow) {
  const TQorErrorReport first = Decide(L"Out of memory", L"", true, L"", L"TQorFastStrings.Add");
  ASSERT_EQ(first.action, TQorErrorReportAction::Show);
  // The remembered text is the lower-cased body without the apology and the caller, which lets
  // another caller's report count as the same.
  EXPECT_EQ(first.lastReport, L"this program has run out of memory. your system may have more memory available, "
                              L"but the application is hitting the limits for a 32 bit process.");

  // The same condition in other words and from another caller is still the same report.
  const TQorErrorReport again = Decide(L"Not enough storage", first.lastReport, true, L"", L"Other.Caller");
  EXPECT_EQ(again.action, TQorErrorReportAction::Repeat);
  EXPECT_TRUE(again.memoText.empty());
  // A repeat hands the old text back, so a third report in a row is recognised too.
  EXPECT_EQ(again.lastReport, first.lastReport);

  // A plain report compares its message without regard to case; detail does not count.
  const TQorErrorReport plain = Decide(L"Disk Full", first.lastReport);
  ASSERT_EQ(plain.action, TQorErrorReportAction::Show);
  EXPECT_EQ(plain.lastReport, L"disk full");
  EXPECT_EQ(Decide(L"DISK FULL", plain.lastReport, false, L"other detail").action, TQorErrorReportAction::Repeat);

  // A different report after a repeat is shown; then the first one may come back.
  EXPECT_EQ(Decide(L"out of memory", plain.lastReport, true).action, TQorErrorReportAction::Show);
}

// An empty message equals the empty text that stands for no earlier report, so equality alone must
// not make it a Repeat.
TEST(ErrorReport, EmptyFirstMessageIsShown) {
  const TQorErrorReport r = Decide(L"", L"", false, L"detail");
  EXPECT_EQ(r.action, TQorErrorReportAction::Show);
  EXPECT_EQ(r.memoText, kSorry + L"\r\n\r\ndetail");
  EXPECT_EQ(r.lastReport, L"");
}
