// Needs a display (under Wine: an X server such as Xvfb); skipped without one.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "qorErrorForm.h"
#include "qorErrorReport.h"
#include "qorOutOfMemory.h"

namespace {

// The opening of the memo text in every report these tests compare in full.
const std::wstring kSorry = L"An error has occurred, we are sorry for the inconvenience.\r\n\r\n";

// Reads a window's text. The buffer has one character more for the terminator GetWindowTextW
// writes; its return value leaves that out, so the resize cuts it off. "&Close" needs 7 characters
// and ends as 6; an empty text ends as 0.
std::wstring TextOf(HWND wnd) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(wnd)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(wnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

bool IsTopmost(HWND wnd) { return (GetWindowLongW(wnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

// The child's rectangle in the parent's client coordinates, so it can be compared before and after
// a resize wherever the form stands on the screen. The RECT is mapped as two points, top left and
// bottom right.
RECT ChildRect(HWND parent, HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The form that MainProc reports to when the main window is hidden; null switches this off, as in
// the tests that do not set it.
TqorErrorForm* g_nestedTarget = nullptr;
int g_nestedCalls = 0;

// A stand-in for the program's main window. When a report hides it, it tries
// to put up a report of its own, as a window's handler might.
LRESULT CALLBACK MainProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  // A zero wParam means the window is being hidden, not shown.
  if (msg == WM_SHOWWINDOW && !wp && g_nestedTarget) {
    ++g_nestedCalls;
    g_nestedTarget->ShowErrorReport(L"nested report");
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

// Gives each test a fresh form, so no earlier report is remembered, and a visible main window for
// the reports to hide. Closing is counted in closed_ instead of carried out.
class ErrorForm : public testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = MainProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KelvaroTestMain";
    RegisterClassW(&wc);  // already registered by an earlier test: fine
    main_.reset(CreateWindowExW(0, L"KelvaroTestMain", L"Main", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                                wc.hInstance, nullptr));
    // form_ is constructed before SetUp runs, so its window can be checked here together with the
    // main one.
    if (!main_ || !form_.handle()) GTEST_SKIP() << "no display for windows";
    ShowWindow(main_.get(), SW_SHOW);
    QorSetMainWindow(main_.get());
    form_.SetCloseAction([this] { ++closed_; });
  }
  void TearDown() override {
    // Must happen before main_ is destroyed with the fixture: a window going away may be hidden
    // first, which would start another nested report.
    g_nestedTarget = nullptr;
    QorSetMainWindow(nullptr);
  }

  TqorErrorForm form_;
  TQorWindowHandle main_;
  int closed_ = 0;
};

}  // namespace

TEST_F(ErrorForm, LayoutBeforeTheFirstReport) {
  HWND wnd = form_.handle();
  EXPECT_EQ(TextOf(wnd), L"An error occurred");
  EXPECT_FALSE(IsWindowVisible(wnd));
  EXPECT_TRUE(GetWindowLongW(wnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(GetWindowLongW(wnd, GWL_STYLE) & WS_THICKFRAME);

  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  RECT client{};
  GetClientRect(wnd, &client);
  // The layout is given for 120 dpi and scaled to the screen's. At 96 dpi, 788 becomes 630 and 588
  // becomes 470.
  EXPECT_EQ(client.right, MulDiv(788, dpi, 120));
  EXPECT_EQ(client.bottom, MulDiv(588, dpi, 120));

  const LONG memoStyle = GetWindowLongW(form_.MemoError(), GWL_STYLE);
  EXPECT_TRUE(memoStyle & ES_MULTILINE);
  EXPECT_TRUE(memoStyle & ES_READONLY);
  EXPECT_TRUE(memoStyle & WS_VSCROLL);
  LOGFONTW font{};
  ASSERT_NE(GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form_.MemoError(), WM_GETFONT, 0, 0)), sizeof(font), &font),
            0);
  EXPECT_STREQ(font.lfFaceName, L"Courier New");
  EXPECT_EQ(font.lfWeight, FW_BOLD);
  // A positive height asks for the cell height of the font; at 96 dpi, 13 becomes 10.
  EXPECT_EQ(font.lfHeight, MulDiv(13, dpi, 120));
  EXPECT_EQ(TextOf(form_.buttonClose()), L"&Close");

  // Growing the form: the memo grows with it, the button keeps to the bottom left.
  const RECT memoBefore = ChildRect(wnd, form_.MemoError());
  const RECT buttonBefore = ChildRect(wnd, form_.buttonClose());
  RECT frame{};
  GetWindowRect(wnd, &frame);
  // Makes the form 100 wider and 50 higher. SWP_NOMOVE lets the two zeros for the position be
  // ignored.
  SetWindowPos(wnd, nullptr, 0, 0, frame.right - frame.left + 100, frame.bottom - frame.top + 50,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const RECT memoAfter = ChildRect(wnd, form_.MemoError());
  const RECT buttonAfter = ChildRect(wnd, form_.buttonClose());
  EXPECT_EQ(memoAfter.left, memoBefore.left);
  EXPECT_EQ(memoAfter.top, memoBefore.top);
  EXPECT_EQ(memoAfter.right - memoBefore.right, 100);
  EXPECT_EQ(memoAfter.bottom - memoBefore.bottom, 50);
  EXPECT_EQ(buttonAfter.left, buttonBefore.left);
  // The button moves down by the full 50 but keeps its left edge and width, while the memo's left
  // and top stay and its right and bottom follow the frame.
  EXPECT_EQ(buttonAfter.bottom - buttonBefore.bottom, 50);
  EXPECT_EQ(buttonAfter.right - buttonAfter.left, buttonBefore.right - buttonBefore.left);
}

TEST_F(ErrorForm, ReportComesToTheFrontAndHidesTheMainWindow) {
  g_nestedTarget = &form_;  // a report started while this one is put up is dropped
  g_nestedCalls = 0;
  form_.ReportOutOfMemory(L"TQorFastStrings.Add");
  // Proves that the main window's handler did run and try its report; the memo text below then
  // shows that the outer report won.
  EXPECT_EQ(g_nestedCalls, 1);
  HWND wnd = form_.handle();
  // This 64-bit test program does not run under WOW64: no 32-bit sentence.
  EXPECT_EQ(TextOf(form_.MemoError()),
            kSorry + L"This program has run out of memory. \r\nCaller: TQorFastStrings.Add");
  EXPECT_EQ(TextOf(wnd), L"Kelvaro");
  EXPECT_TRUE(IsWindowVisible(wnd));
  EXPECT_TRUE(IsTopmost(wnd));
  EXPECT_FALSE(IsWindowVisible(main_.get()));
  // Putting up a report does not run the close action.
  EXPECT_EQ(closed_, 0);
}

TEST_F(ErrorForm, SameReportIsShownOnceInARow) {
  HWND wnd = form_.handle();
  form_.ShowErrorReport(L"OUT OF MEMORY", L"", L"First");
  const std::wstring firstMemo = TextOf(form_.MemoError());
  ASSERT_TRUE(IsWindowVisible(wnd));

  // The user's view returns to where it was; the same condition is reported again.
  ShowWindow(wnd, SW_HIDE);
  ShowWindow(main_.get(), SW_SHOW);
  // Worded differently from the first, but both mean lack of memory and count as the same report.
  // It is dropped whole: nothing is shown or hidden, and the memo keeps the first text.
  form_.ShowErrorReport(L"Not enough storage is available", L"detail", L"Second");
  EXPECT_FALSE(IsWindowVisible(wnd));
  EXPECT_TRUE(IsWindowVisible(main_.get()));
  EXPECT_EQ(TextOf(form_.MemoError()), firstMemo);

  // Another condition, so it is shown. The empty caller adds no "Caller:" line, and the extra text
  // follows the detail directly.
  form_.ShowErrorReport(L"Invalid pointer operation", L"At address 0", L"", L"extra line");
  EXPECT_TRUE(IsWindowVisible(wnd));
  EXPECT_FALSE(IsWindowVisible(main_.get()));
  EXPECT_EQ(TextOf(form_.MemoError()), kSorry + L"Invalid pointer operation\r\n\r\nAt address 0\r\nextra line");
  // The last report is kept in lower case.
  EXPECT_EQ(form_.lastReport(), L"invalid pointer operation");
}

TEST_F(ErrorForm, IgnoredMessagesTouchNothing) {
  // The second message is all capitals to show that letter case does not matter. Both go to the
  // same form, so the checks also prove that the first left nothing behind.
  for (const wchar_t* message : {L"Cannot drag a form", L"CANNOT FOCUS A DISABLED OR INVISIBLE WINDOW"}) {
    form_.ShowErrorReport(message, L"detail", L"caller", L"extra");
    EXPECT_FALSE(IsWindowVisible(form_.handle())) << message;
    EXPECT_TRUE(IsWindowVisible(main_.get())) << message;
    EXPECT_EQ(TextOf(form_.handle()), L"An error occurred");
    EXPECT_EQ(TextOf(form_.MemoError()), L"");
    EXPECT_EQ(form_.lastReport(), L"");
  }
}

TEST_F(ErrorForm, CloseButtonAndCloseBoxRunTheCloseAction) {
  form_.ShowErrorReport(L"Fatal");
  // BM_CLICK presses the button as a user would, and SendMessageW returns after the action ran, so
  // the count can be read at once.
  SendMessageW(form_.buttonClose(), BM_CLICK, 0, 0);
  EXPECT_EQ(closed_, 1);
  SendMessageW(form_.handle(), WM_CLOSE, 0, 0);
  // The close box takes the same way as the button, and the action runs again on each close, not
  // just the first.
  EXPECT_EQ(closed_, 2);
  EXPECT_TRUE(IsWindow(form_.handle()));  // the action decides; the form is not destroyed by itself
}

TEST_F(ErrorForm, ResumableReportReturnsToTheMainWindowUntilAFatalOneComes) {
  form_.ShowResumableReport(L"Step failed");
  EXPECT_FALSE(IsWindowVisible(main_.get()));
  SendMessageW(form_.buttonClose(), BM_CLICK, 0, 0);
  // Closing a resumable report skips the close action: the form hides and the main window comes
  // back.
  EXPECT_EQ(closed_, 0);
  EXPECT_FALSE(IsWindowVisible(form_.handle()));
  EXPECT_TRUE(IsWindowVisible(main_.get()));

  // A fatal report while a resumable one is up: closing ends as usual.
  form_.ShowResumableReport(L"Step failed again");
  form_.ShowErrorReport(L"Fatal");
  SendMessageW(form_.buttonClose(), BM_CLICK, 0, 0);
  EXPECT_EQ(closed_, 1);
  // And a resumable report cannot soften a fatal one that is still up.
  form_.ShowResumableReport(L"Later step failed");
  // The counting action left the form up after the click above, so the fatal report still stands
  // and this close must run the action again.
  SendMessageW(form_.handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(closed_, 2);
}

TEST_F(ErrorForm, SharedFormTakesTheOutOfMemoryReports) {
  QorInstallErrorReportHandlers();
  TqorErrorForm& shared = QorErrorForm();
  // Each call must return the same form, as the handler installed above and this test have to meet
  // on one window.
  ASSERT_EQ(&shared, &QorErrorForm());
  ASSERT_NE(shared.handle(), nullptr);
  // Captures nothing, because the shared form outlives this fixture and would otherwise keep a
  // dangling `this`.
  shared.SetCloseAction([] {});
  QorReportOutOfMemory(L"TQorFastStrings.Add");
  EXPECT_TRUE(IsWindowVisible(shared.handle()));
  EXPECT_FALSE(IsWindowVisible(main_.get()));
  EXPECT_EQ(TextOf(shared.MemoError()), kSorry + L"This program has run out of memory. \r\nCaller: TQorFastStrings.Add");
  // Handler and form are shared by the whole program; taking the one out and hiding the other
  // keeps them from reaching into later tests.
  QorSetOutOfMemoryHandler(nullptr);
  ShowWindow(shared.handle(), SW_HIDE);
}

// A run without a window hands a caught error to its line writer: the
// shared report window is not shown and the main window stays as it was.
TEST_F(ErrorForm, HandlerExceptionGoesToTheLineWriterWhenOneIsSet) {
  std::vector<std::wstring> lines;
  QorSetErrorReportLine([&lines](const std::wstring& line) { lines.push_back(line); });
  try {
    throw std::runtime_error("the step failed");
  } catch (...) {
    QorReportHandlerException(L"TMainForm");
  }
  QorSetErrorReportLine(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], L"TMainForm: the step failed");
  EXPECT_FALSE(IsWindowVisible(QorErrorForm().handle()));
  EXPECT_TRUE(IsWindowVisible(main_.get()));
}
