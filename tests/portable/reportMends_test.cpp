// What the report shows of names: a process is never "without a name"
// while its image path is known, and a name keeps its blanks in the page
// and in the window's view of it.
#include <gtest/gtest.h>

#include <string>

#include "qorFindings.h"
#include "qorHtml.h"
#include "qorReport.h"
#include "qorRichReport.h"
#include "qorUsermodeFindings.h"

namespace {

class TNoHost : public IQorReportHost {
 public:
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring&) override { return std::nullopt; }
  TQorFileVersionTexts FileVersionTexts(const std::wstring&) override { return {}; }
  bool FileExists(const std::wstring&) override { return true; }
  void ShowPage(const std::wstring&) override {}
};

const std::wstring kRed = L"<font face=\"Segoe UI,  Arial\" size=\"2\" color=\"FF0000\"><b>";

}  // namespace

TEST(ReportMends, KeepBlanks) {
  const struct {
    const wchar_t* escaped;
    const wchar_t* kept;
  } cases[] = {
      {L"invoice.pdf     .exe", L"invoice.pdf&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;.exe"},
      {L"Program Files", L"Program Files"},  // one blank between two characters wraps as before
      {L" x ", L"&nbsp;x&nbsp;"},
      {L"a  b", L"a&nbsp;&nbsp;b"},
      {L"", L""},
      {L"&lt;b&gt; &amp;", L"&lt;b&gt; &amp;"},
  };
  for (const auto& c : cases) EXPECT_EQ(QorHtmlKeepBlanks(c.escaped), c.kept) << c.escaped;
}

// The red name, the information block and its search link keep the five
// blanks, and so does the window's view of the page.
TEST(ReportMends, NamesKeepTheirBlanks) {
  TNoHost host;
  TQorReportWriter report(host);
  const std::wstring name = L"invoice.pdf     .exe";
  EXPECT_EQ(report.GetModuleNameHtml(name), kRed + L"invoice.pdf&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;.exe </b></font>");
  report.AddLog(L"<li>The process " + report.GetModuleNameHtml(name) + L"is disguised.", true, false);
  report.AddProcessInfo(name, L"C:\\Users\\x\\invoice.pdf     .exe", {}, true);
  const std::wstring text = QorRichReportText(QorRichReportRuns(report.Page()));
  const std::wstring kept = L"invoice.pdf\u00A0\u00A0\u00A0\u00A0\u00A0.exe";
  EXPECT_NE(text.find(L"The process " + kept + L" is disguised."), std::wstring::npos) << text;
  EXPECT_NE(text.find(L"file path: C:\\Users\\x\\" + kept), std::wstring::npos) << text;
  EXPECT_NE(text.find(L"Click here to do a Google search on " + kept), std::wstring::npos) << text;
}

// An H item names the process by its image file where the process has no
// name; only without either does it say "without a name".
TEST(ReportMends, HiddenProcessWithoutNameIsNamedByItsFile) {
  const struct {
    const wchar_t* name;
    const wchar_t* path;
    std::wstring says;
  } cases[] = {
      {L"", L"C:\\Users\\x\\invoice.pdf     .exe",
       L"<li>The process " + kRed + L"invoice.pdf&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;.exe </b></font> (process id 1100)"},
      {L"", L"C:/tools/p8.exe", L"<li>The process " + kRed + L"p8.exe </b></font> (process id 1100)"},
      {L"svc.exe", L"C:\\x\\other.exe", L"<li>The process " + kRed + L"svc.exe </b></font> (process id 1100)"},
      {L"", L"", L"<li>The process without a name (process id 1100)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TQorFinding item;
    item.kind = TQorFindingKind::HiddenFromView;
    item.letter = L'H';
    item.severe = item.counted = true;
    TQorHiddenFromViewItem& payload = item.payload.emplace<TQorHiddenFromViewItem>();
    payload.process.processId = L"1100";
    payload.process.snapshotName = c.name;
    payload.process.usermodeFile = c.path;
    payload.shownBy = {TQorProcessSource::SystemList};
    payload.missedBy = {TQorProcessSource::Snapshot};
    TNoHost host;
    TQorReportWriter report(host);
    TQorSectionState state;
    QorWriteUsermodeFinding(item, report, state);
    EXPECT_NE(report.Page().find(c.says), std::wstring::npos) << report.Page();
  }
}
