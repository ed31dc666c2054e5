// What the error report window shows for a report, and whether it shows it
// at all. The window (win/forms/qorErrorForm.h) only carries out the decision.
#pragma once

#include <string>

inline constexpr wchar_t kQorErrorFormCaption[] = L"An error occurred";  // until the first report
inline constexpr wchar_t kQorOutOfMemoryMessage[] = L"out of memory";

enum class TQorErrorReportKind { Plain, OutOfMemory, Warning };

enum class TQorErrorReportAction {
  Ignore,  // a message that is never reported: nothing at all happens
  Repeat,  // the same text as the report shown last: not shown again
  Show,    // put up the memo text and remember lastReport
};

struct TQorErrorReport {
  TQorErrorReportAction action = TQorErrorReportAction::Ignore;
  TQorErrorReportKind kind = TQorErrorReportKind::Plain;
  std::wstring memoText;    // set for Show
  std::wstring lastReport;  // the lower-cased report text to remember (Repeat and Show)
};

// Decides one report. lastReport is the lower-cased text of the report shown
// last (empty at first: an empty text never counts as a repeat); wow64 tells whether this process is a 32-bit process
// on 64-bit Windows, which adds a sentence to the memory reports.
TQorErrorReport DecideErrorReport(const std::wstring& message, const std::wstring& detail, const std::wstring& caller,
                                  const std::wstring& extra, const std::wstring& lastReport, bool wow64);
