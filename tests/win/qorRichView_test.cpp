// The rich text view of the report: the writer's page shown as text with its
// look, hostile names kept as text, links opened only through the opener and
// only for web addresses, the control filling its panel, and the check for
// the browser control's HTML engine.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <richedit.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorFindings.h"
#include "qorHtml.h"
#include "qorReport.h"
#include "qorRichView.h"
#include "qorWebBrowser.h"

namespace {

constexpr int kViewId = 1006;

void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// A top-level window with one child panel, as the report page is.
struct TTestWindow {
  HWND top = nullptr;
  HWND panel = nullptr;
  TTestWindow() {
    top = CreateWindowExW(0, L"STATIC", L"rich view host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0,
                          800, 600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    panel = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 760, 540, top, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  }
  ~TTestWindow() {
    if (top) DestroyWindow(top);
  }
};

// The report host of a run with one flagged module whose name and file come
// from the examined system.
struct THost : IQorReportHost {
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring&) override {
    return std::wstring(L"C:\\windows\\system32\\drivers\\oxalune.sys");
  }
  TQorFileVersionTexts FileVersionTexts(const std::wstring&) override { return {L"Oxalune", L"{\\rtf1 Co}", L""}; }
  bool FileExists(const std::wstring&) override { return true; }
  void ShowPage(const std::wstring&) override {}
};

// A name from the examined system with RTF and HTML in it.
const std::wstring kHostileName = L"{\\rtf1\\par}<b>ox\u00E9.sys";

// The demo-like page: the analysis heading, a flagged module with its
// information block and search link, and the conclusion with the verdict.
std::wstring DemoPage() {
  THost host;
  TQorReportWriter writer(host);
  writer.AddHeading(L"Analysis");
  writer.AddLog(L"<b>System routines are being intercepted</b>", true, false);
  writer.AddLog(L"<li>The module " + writer.GetModuleNameHtml(kHostileName) + L"is hooking the kernel.", true, false);
  writer.AddModuleInfo(kHostileName);
  TQorFindingCounts counts;
  counts.irregularities = 1;
  counts.severeIrregularities = 1;
  QorWriteConclusion(counts, TQorSystemSummary{}, writer);
  return writer.Page();
}

std::wstring ControlText(HWND control) {
  GETTEXTLENGTHEX length{GTL_NUMCHARS | GTL_PRECISE, 1200};
  const LRESULT n = SendMessageW(control, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0);
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  TEXTRANGEW range{{0, static_cast<LONG>(n)}, text.data()};
  text.resize(static_cast<std::size_t>(SendMessageW(control, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range))));
  return text;
}

// The look of the characters [first, first + count).
CHARFORMAT2W FormatAt(HWND control, LONG first, LONG count) {
  CHARRANGE range{first, first + count};
  SendMessageW(control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
  CHARFORMAT2W cf{};
  cf.cbSize = sizeof(cf);
  SendMessageW(control, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
  return cf;
}

struct TOpened {
  std::vector<std::wstring> urls;
};

}  // namespace

TEST(RichView, ShowsTheWriterPageWithItsLook) {
  TTestWindow window;
  ASSERT_NE(window.panel, nullptr);
  TQorRichView view;
  EXPECT_FALSE(view.Created());
  ASSERT_EQ(view.Create(window.panel, kViewId), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_TRUE(view.Created());
  EXPECT_EQ(GetDlgCtrlID(view.wnd()), kViewId);
  EXPECT_EQ(GetParent(view.wnd()), window.panel);
  // A second control in the same object is refused; the first stays.
  const HWND first = view.wnd();
  EXPECT_EQ(view.Create(window.panel, kViewId), static_cast<DWORD>(ERROR_ALREADY_INITIALIZED));
  EXPECT_EQ(view.wnd(), first);
  EXPECT_NE(GetWindowLongW(view.wnd(), GWL_STYLE) & ES_READONLY, 0);

  ASSERT_TRUE(view.Show(DemoPage()));
  PumpMessages();
  const std::wstring text = ControlText(view.wnd());
  // The verdict and the other texts of the page, with the hostile name as
  // written (its braces and backslashes are characters, not RTF).
  const struct {
    std::wstring part;
    bool bold;
    COLORREF color;
    bool link;
  } cases[] = {
      {L"Analysis", true, RGB(0, 0, 0), false},
      {L"System routines are being intercepted", true, RGB(0, 0, 0), false},
      {L"The module ", false, RGB(0, 0, 0), false},
      {kHostileName, true, RGB(0xFF, 0, 0), false},
      {L"file path: C:\\windows\\system32\\drivers\\oxalune.sys", false, RGB(0, 0, 0xFF), false},
      {L"company: {\\rtf1 Co}", false, RGB(0, 0, 0xFF), false},
      {L"Click here to do a Google search on " + kHostileName, false, RGB(0, 0, 0xEE), true},
      {L"Conclusion", true, RGB(0, 0, 0), false},
      {L"Irregularites have been detected which are typically the work of malware.", false, RGB(0, 0, 0), false},
  };
  for (const auto& c : cases) {
    const std::size_t at = text.find(c.part);
    ASSERT_NE(at, std::wstring::npos) << testing::PrintToString(c.part);
    const CHARFORMAT2W cf = FormatAt(view.wnd(), static_cast<LONG>(at), static_cast<LONG>(c.part.size()));
    EXPECT_EQ((cf.dwMask & CFM_BOLD) && (cf.dwEffects & CFE_BOLD), c.bold) << testing::PrintToString(c.part);
    EXPECT_EQ(cf.crTextColor, c.color) << testing::PrintToString(c.part);
    EXPECT_EQ((cf.dwEffects & CFE_LINK) != 0, c.link) << testing::PrintToString(c.part);
  }
  EXPECT_NE(text.find(L"\u2022 The module " + kHostileName + L" is hooking the kernel."), std::wstring::npos);
  // The page's one link, over its text.
  ASSERT_EQ(view.links().size(), 1u);
  EXPECT_EQ(view.links()[0].url, kQorSearchAddress + QorUrlEncode(kHostileName));
  EXPECT_EQ(text.substr(static_cast<std::size_t>(view.links()[0].first),
                        static_cast<std::size_t>(view.links()[0].end - view.links()[0].first)),
            L"Click here to do a Google search on " + kHostileName);

  // The report grows: what is shown stays, the rest is added, and the
  // control ends up as one that showed the grown page at once.
  const std::wstring grownPage = DemoPage() + L"\r\n<font color=\"FF0000\">grown <a href=\"http://example.org/\">more</a></font>";
  ASSERT_TRUE(view.Show(grownPage));
  const std::wstring grown = ControlText(view.wnd());
  EXPECT_EQ(grown.substr(0, text.size()), text);
  TQorRichView fresh;
  ASSERT_EQ(fresh.Create(window.panel, kViewId + 1), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_TRUE(fresh.Show(grownPage));
  EXPECT_EQ(ControlText(fresh.wnd()), grown);
  ASSERT_EQ(view.links().size(), 2u);
  ASSERT_EQ(fresh.links().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(view.links()[i].first, fresh.links()[i].first);
    EXPECT_EQ(view.links()[i].end, fresh.links()[i].end);
    EXPECT_EQ(view.links()[i].url, fresh.links()[i].url);
  }
  const std::size_t added = grown.find(L"grown");
  ASSERT_NE(added, std::wstring::npos);
  EXPECT_EQ(FormatAt(view.wnd(), static_cast<LONG>(added), 5).crTextColor, RGB(0xFF, 0, 0));

  // A new page replaces the old one.
  ASSERT_TRUE(view.Show(L"<b>second</b> page"));
  EXPECT_EQ(ControlText(view.wnd()), L"second page");
  EXPECT_TRUE(view.links().empty());
}

// A page that changes near its top after a long report (the verdict is
// written there last) or that loses its long tail: the text after the
// change goes in pieces, and the control ends up as one that showed the new
// page at once (past a few pages in a fresh control of the same id, the
// old one gone).
TEST(RichView, ChangedLongPageEndsAsShownAtOnce) {
  TTestWindow window;
  ASSERT_NE(window.panel, nullptr);
  THost host;
  TQorReportWriter writer(host);
  writer.AddHeading(L"Analysis");
  // Some 100,000 characters in 700 paragraphs, a link in each fourth.
  for (int i = 0; i < 700; ++i) {
    writer.AddLog(L"<li>The process <b>hidden" + std::to_wstring(i) + L".exe</b> is hidden from the system's list of "
                  L"processes, which is a long sentence to fill the page.", true, false);
    if (i % 4 == 0) writer.AddMarkup(writer.GetSearchLinkHtml(L"hidden" + std::to_wstring(i) + L".exe"));
  }
  const std::wstring longPage = writer.Page();
  writer.InsertEntry(1, L"<font color=\"FF0000\"><b>Verdict: irregularities</b></font><br>");
  writer.AddLog(L"Conclusion", true, false);
  const std::wstring verdictPage = writer.Page();
  const struct {
    const wchar_t* what;
    std::wstring page;
  } cases[] = {
      {L"the verdict at the top", verdictPage},
      {L"the tail gone", L"<font face=\"Segoe UI, Arial\" size=\"4\"><b><hr>Analysis</b><hr></b></font><br>"},
  };
  for (const auto& c : cases) {
    TQorRichView view;
    ASSERT_EQ(view.Create(window.panel, kViewId), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(view.Show(longPage));
    ASSERT_GT(ControlText(view.wnd()).size(), 90000u);
    ASSERT_TRUE(view.Show(c.page)) << testing::PrintToString(c.what);
    EXPECT_EQ(GetDlgCtrlID(view.wnd()), kViewId);
    EXPECT_EQ(FindWindowExW(window.panel, nullptr, nullptr, nullptr), view.wnd());
    EXPECT_EQ(FindWindowExW(window.panel, view.wnd(), nullptr, nullptr), nullptr);
    TQorRichView fresh;
    ASSERT_EQ(fresh.Create(window.panel, kViewId + 1), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(fresh.Show(c.page));
    EXPECT_EQ(ControlText(view.wnd()), ControlText(fresh.wnd())) << testing::PrintToString(c.what);
    ASSERT_EQ(view.links().size(), fresh.links().size()) << testing::PrintToString(c.what);
    for (std::size_t i = 0; i < view.links().size(); ++i) {
      EXPECT_EQ(view.links()[i].first, fresh.links()[i].first);
      EXPECT_EQ(view.links()[i].end, fresh.links()[i].end);
    }
  }
}

TEST(RichView, LinksOpenThroughTheOpenerOnlyForWebAddresses) {
  TTestWindow window;
  TQorRichView view;
  ASSERT_EQ(view.Create(window.panel, kViewId), static_cast<DWORD>(ERROR_SUCCESS));
  std::vector<std::wstring> opened;
  view.openLink = [&opened](const std::wstring& url) {
    opened.push_back(url);
    return true;
  };
  ASSERT_TRUE(view.Show(L"<font size=4>"
                        L"<a href=\"https://example.org/q?a=1&amp;b=2\">WebLink</a> plain "
                        L"<a href=\"file:///C:/windows/system32/calc.exe\">FileLink</a> "
                        L"<a href=\"javascript:alert(1)\">ScriptLink</a> http://example.org/written</font>"));
  PumpMessages();
  const std::wstring text = ControlText(view.wnd());
  ASSERT_EQ(view.links().size(), 1u);

  // A click on each piece of text, as the user makes it: only the web link
  // reaches the opener, with its target.
  for (const wchar_t* part : {L"WebLink", L"plain", L"FileLink", L"ScriptLink", L"example.org/written"}) {
    const std::size_t at = text.find(part);
    ASSERT_NE(at, std::wstring::npos) << testing::PrintToString(std::wstring(part));
    POINTL pt{};
    SendMessageW(view.wnd(), EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&pt), static_cast<LPARAM>(at + 2));
    const LPARAM xy = MAKELPARAM(pt.x + 2, pt.y + 4);
    SendMessageW(view.wnd(), WM_LBUTTONDOWN, MK_LBUTTON, xy);
    SendMessageW(view.wnd(), WM_LBUTTONUP, 0, xy);
    PumpMessages();
  }
  const std::vector<std::wstring> web = {L"https://example.org/q?a=1&b=2"};
  EXPECT_EQ(opened, web);

  // The link notification the control sends, for every character range: the
  // opener sees only the remembered web link, and only on the button's
  // release.
  opened.clear();
  const struct {
    LONG position;
    UINT msg;
    bool opens;
  } notes[] = {
      {view.links()[0].first, WM_LBUTTONUP, true},
      {view.links()[0].end - 1, WM_LBUTTONUP, true},
      {view.links()[0].first, WM_MOUSEMOVE, false},
      {view.links()[0].first, WM_LBUTTONDOWN, false},
      {view.links()[0].end, WM_LBUTTONUP, false},
      {static_cast<LONG>(text.find(L"FileLink")), WM_LBUTTONUP, false},
      {static_cast<LONG>(text.find(L"ScriptLink")), WM_LBUTTONUP, false},
  };
  std::size_t expected = 0;
  for (const auto& n : notes) {
    ENLINK link{};
    link.nmhdr.hwndFrom = view.wnd();
    link.nmhdr.idFrom = kViewId;
    link.nmhdr.code = EN_LINK;
    link.msg = n.msg;
    link.chrg = {n.position, n.position + 1};
    SendMessageW(window.panel, WM_NOTIFY, kViewId, reinterpret_cast<LPARAM>(&link));
    if (n.opens) ++expected;
    EXPECT_EQ(opened.size(), expected) << n.position << " " << n.msg;
  }
  for (const std::wstring& url : opened) EXPECT_EQ(url, web[0]);
  EXPECT_FALSE(view.ActivateLink(static_cast<LONG>(text.find(L"plain"))));
}

TEST(RichView, FillsItsPanelAndGoesWithIt) {
  auto window = std::make_unique<TTestWindow>();
  TQorRichView view;
  // No parent, no control; nothing held.
  EXPECT_NE(view.Create(nullptr, kViewId), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(view.Created());
  EXPECT_FALSE(view.Show(L"text"));

  ASSERT_EQ(view.Create(window->panel, kViewId), static_cast<DWORD>(ERROR_SUCCESS));
  const auto fills = [&] {
    RECT panel{}, shown{};
    GetClientRect(window->panel, &panel);
    GetWindowRect(view.wnd(), &shown);
    MapWindowPoints(nullptr, window->panel, reinterpret_cast<POINT*>(&shown), 2);
    return EqualRect(&panel, &shown) != 0;
  };
  EXPECT_TRUE(fills());
  MoveWindow(window->panel, 0, 0, 420, 300, TRUE);
  EXPECT_TRUE(fills());
  MoveWindow(window->panel, 0, 0, 700, 500, TRUE);
  EXPECT_TRUE(fills());

  // The control dies with its panel; the view lets go of it.
  const HWND control = view.wnd();
  window.reset();
  EXPECT_FALSE(IsWindow(control));
  EXPECT_FALSE(view.Created());
  view.Destroy();
}

// Wine here has no HTML engine: the browser control would come up but show
// nothing, and the check says so.
TEST(HtmlEngine, AbsentUnderWine) {
  if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) GTEST_SKIP() << "not under Wine";
  const HRESULT ole = OleInitialize(nullptr);
  EXPECT_TRUE(FAILED(QorHtmlEngineStatus()));
  if (SUCCEEDED(ole)) OleUninitialize();
}
