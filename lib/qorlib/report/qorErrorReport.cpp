#include "qorErrorReport.h"

#include "qorStrings.h"

namespace {

constexpr wchar_t kLimit32[] =
    L"Your system may have more memory available, but the application is hitting the limits for a 32 bit process.";

TQorErrorReportKind Classify(const std::wstring& lowered) {
  if (lowered.find(L"memorywarning") != std::wstring::npos) return TQorErrorReportKind::Warning;
  if (lowered.find(L"out of memory") != std::wstring::npos || lowered.find(L"not enough storage") != std::wstring::npos)
    return TQorErrorReportKind::OutOfMemory;
  return TQorErrorReportKind::Plain;
}

}  // namespace

TQorErrorReport DecideErrorReport(const std::wstring& message, const std::wstring& detail, const std::wstring& caller,
                                  const std::wstring& extra, const std::wstring& lastReport, bool wow64) {
  TQorErrorReport r;
  const std::wstring m = QorLowerCase(message);
  // Harmless messages of the window manager; never worth a report.
  if (m == L"cannot drag a form" || m == L"cannot focus a disabled or invisible window") return r;

  r.kind = Classify(m);
  std::wstring text;
  switch (r.kind) {
    case TQorErrorReportKind::OutOfMemory:
      text = L"This program has run out of memory. ";
      if (wow64) text += kLimit32;
      break;
    case TQorErrorReportKind::Warning:
      text = L"Available memory for this program is running out. ";
      if (wow64) text += kLimit32;
      break;
    case TQorErrorReportKind::Plain:
      text = message;
      break;
  }

  r.lastReport = QorLowerCase(text);
  // An empty last report means nothing has been shown yet, so a first report
  // with an empty message still comes up.
  if (!lastReport.empty() && r.lastReport == lastReport) {
    r.action = TQorErrorReportAction::Repeat;
    return r;
  }
  r.action = TQorErrorReportAction::Show;
  r.memoText = r.kind == TQorErrorReportKind::Warning
                   ? L"WARNING\r\n\r\n" + text
                   : L"An error has occurred, we are sorry for the inconvenience.\r\n\r\n" + text;
  if (!detail.empty()) r.memoText += L"\r\n\r\n" + detail;
  if (!caller.empty()) r.memoText += L"\r\nCaller: " + caller;
  if (!extra.empty()) r.memoText += L"\r\n" + extra;
  return r;
}
