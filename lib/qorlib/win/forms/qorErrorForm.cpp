#include "qorErrorForm.h"

#include <commctrl.h>

#include <utility>

#include "qorCodePage.h"
#include "qorErrorReport.h"
#include "qorOutOfMemory.h"
#include "qorSysUtils.h"

namespace {

constexpr wchar_t kClassName[] = L"TqorErrorForm";
constexpr UINT kMemoErrorId = 100;
constexpr UINT kButtonCloseId = 101;

// The form is laid out at 120 pixels per inch and scaled to the screen.
constexpr int kDesignDpi = 120;
constexpr int kClientWidth = 788;
constexpr int kClientHeight = 588;
constexpr int kMargin = 8;
constexpr int kButtonWidth = 94;
constexpr int kButtonHeight = 31;
constexpr int kFontHeight = 13;

constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_TOOLWINDOW;

HWND g_mainWindow = nullptr;

int ScreenDpi() {
  int dpi = kDesignDpi;
  if (HDC screen = GetDC(nullptr)) {
    dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
  return dpi > 0 ? dpi : kDesignDpi;
}

int Scale(int value) { return MulDiv(value, ScreenDpi(), kDesignDpi); }

bool RegisterFormClass(HINSTANCE instance, WNDPROC proc) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (GetClassInfoExW(instance, kClassName, &existing)) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  return RegisterClassExW(&wc) != 0;
}

// Whether this is a 32-bit process on 64-bit Windows; a failed query must not
// stop a report from coming up.
bool RunsUnderWow64() noexcept {
  try {
    return IsWow64();
  } catch (...) {
    return false;
  }
}

}  // namespace

TqorErrorForm::TqorErrorForm() : closeAction_([] { ExitProcess(1); }) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  if (!RegisterFormClass(instance, &TqorErrorForm::WindowProc)) return;

  RECT frame{0, 0, Scale(kClientWidth), Scale(kClientHeight)};
  AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  wnd_.reset(CreateWindowExW(kFormExStyle, kClassName, kQorErrorFormCaption, kFormStyle, x, y, width, height, nullptr,
                             nullptr, instance, this));
}

LRESULT CALLBACK TqorErrorForm::WindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<TqorErrorForm*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(wnd, msg, wp, lp);
  if (msg == WM_NCDESTROY) SetWindowLongPtrW(wnd, GWLP_USERDATA, 0);
  return self->HandleMessage(wnd, msg, wp, lp);
}

LRESULT TqorErrorForm::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
      return FormCreate(wnd) ? 0 : -1;
    case WM_SIZE:
      FormResize(LOWORD(lp), HIWORD(lp));
      return 0;
    case WM_COMMAND:
      if (LOWORD(wp) == kButtonCloseId && HIWORD(wp) == BN_CLICKED) {
        buttonCloseClick();
        return 0;
      }
      break;
    case WM_CLOSE:  // the close box does what "&Close" does
      buttonCloseClick();
      return 0;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lp) == memoError_) return reinterpret_cast<LRESULT>(MemoErrorColor(reinterpret_cast<HDC>(wp)));
      break;
    default:
      break;
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

bool TqorErrorForm::FormCreate(HWND wnd) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  font_.reset(CreateFontW(Scale(kFontHeight), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN,
                          L"Courier New"));
  memoError_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY |
                                   ES_AUTOVSCROLL,
                               0, 0, 0, 0, wnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kMemoErrorId)), instance,
                               nullptr);
  buttonClose_ = CreateWindowExW(0, L"BUTTON", L"&Close", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0,
                                 0, 0, wnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kButtonCloseId)), instance,
                                 nullptr);
  if (!memoError_ || !buttonClose_) return false;
  if (font_) SendMessageW(memoError_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
  SendMessageW(buttonClose_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  RECT client{};
  GetClientRect(wnd, &client);
  FormResize(client.right, client.bottom);
  return true;
}

// The memo follows all four sides of the form; the button keeps its place
// at the bottom left.
void TqorErrorForm::FormResize(int clientWidth, int clientHeight) {
  if (!memoError_ || !buttonClose_) return;
  const int margin = Scale(kMargin);
  const int buttonHeight = Scale(kButtonHeight);
  const int buttonTop = clientHeight - margin - buttonHeight;
  MoveWindow(buttonClose_, margin, buttonTop, Scale(kButtonWidth), buttonHeight, TRUE);
  const int memoWidth = clientWidth - 2 * margin;
  const int memoHeight = buttonTop - 2 * margin;
  MoveWindow(memoError_, margin, margin, memoWidth > 0 ? memoWidth : 0, memoHeight > 0 ? memoHeight : 0, TRUE);
}

void TqorErrorForm::buttonCloseClick() {
  if (resume_) {
    resume_ = false;
    ShowWindow(wnd_.get(), SW_HIDE);
    if (g_mainWindow && g_mainWindow != wnd_.get()) {
      ShowWindow(g_mainWindow, SW_SHOW);
      SetForegroundWindow(g_mainWindow);
    }
    return;
  }
  if (closeAction_) closeAction_();
}

// A read-only edit is drawn like a static control; the report keeps the
// white page of an ordinary text box so that it reads as a document.
HBRUSH TqorErrorForm::MemoErrorColor(HDC dc) {
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  return GetSysColorBrush(COLOR_WINDOW);
}

void TqorErrorForm::SetCloseAction(TCloseAction action) { closeAction_ = std::move(action); }

void TqorErrorForm::SetApplicationTitle(const std::wstring& title) { applicationTitle_ = title; }

void TqorErrorForm::ShowErrorReport(const std::wstring& message, const std::wstring& detail,
                                    const std::wstring& caller, const std::wstring& extra) noexcept {
  Report(message, detail, caller, extra, false);
}

void TqorErrorForm::ShowResumableReport(const std::wstring& message, const std::wstring& detail,
                                        const std::wstring& caller) noexcept {
  Report(message, detail, caller, std::wstring(), true);
}

void TqorErrorForm::Report(const std::wstring& message, const std::wstring& detail, const std::wstring& caller,
                           const std::wstring& extra, bool resumable) noexcept {
  if (busy_ || !wnd_) return;
  struct TBusy {
    bool& flag;
    explicit TBusy(bool& f) : flag(f) { flag = true; }
    ~TBusy() { flag = false; }
  };
  try {
    TQorErrorReport report = DecideErrorReport(message, detail, caller, extra, lastReport_, RunsUnderWow64());
    if (report.action == TQorErrorReportAction::Ignore) return;
    TBusy busy(busy_);
    ResetWaitCursor();
    SetWindowTextW(wnd_.get(), applicationTitle_.c_str());
    if (report.action == TQorErrorReportAction::Repeat) return;
    lastReport_ = std::move(report.lastReport);
    PutUp(report.memoText, resumable);
  } catch (...) {
    // Reporting must not raise a second error (it may run short of memory itself).
  }
}

void TqorErrorForm::PutUp(const std::wstring& memoText, bool resumable) {
  // Once a fatal report is up, closing ends the program, whatever came before.
  resume_ = resumable && (resume_ || !IsWindowVisible(wnd_.get()));
  SetWindowTextW(memoError_, memoText.c_str());
  ShowWindow(wnd_.get(), SW_SHOW);
  // Failures from here on are ignored: the report stays as far as it got.
  if (g_mainWindow && g_mainWindow != wnd_.get()) ShowWindow(g_mainWindow, SW_HIDE);
  SetWindowPos(wnd_.get(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
  ShowWindow(wnd_.get(), SW_SHOW);
  SetForegroundWindow(wnd_.get());
}

void TqorErrorForm::ReportOutOfMemory(const std::wstring& caller) noexcept {
  try {
    ShowErrorReport(kQorOutOfMemoryMessage, std::wstring(), caller, std::wstring());
  } catch (...) {
  }
}

namespace {
TQorErrorReportLine& ErrorReportLine() {
  static TQorErrorReportLine line;
  return line;
}
}  // namespace

void QorSetErrorReportLine(TQorErrorReportLine line) { ErrorReportLine() = std::move(line); }

void QorReportHandlerException(const std::wstring& caller) noexcept {
  try {
    std::wstring message = L"unknown error";
    try {
      throw;
    } catch (const std::exception& e) {
      std::wstring text;
      if (QorFromAnsi(e.what(), text) && !text.empty()) message = text;
    } catch (...) {
    }
    if (const TQorErrorReportLine& line = ErrorReportLine()) {
      line(caller + L": " + message);
      return;
    }
    QorErrorForm().ShowResumableReport(message, std::wstring(), caller);
  } catch (...) {
    // Nothing more can be shown.
  }
}

void QorSetMainWindow(HWND mainWindow) { g_mainWindow = mainWindow; }

HWND QorGetMainWindow() { return g_mainWindow; }

TqorErrorForm& QorErrorForm() {
  // Left to the process exit: the window must outlive every late report.
  static auto* form = new TqorErrorForm;
  return *form;
}

namespace {
void ReportOutOfMemoryHandler(const std::wstring& caller) {
  try {
    QorErrorForm().ReportOutOfMemory(caller);
  } catch (...) {
    // The form itself could not be made: nothing more can be shown.
  }
}
}  // namespace

void QorInstallErrorReportHandlers() {
  QorErrorForm();
  QorSetOutOfMemoryHandler(&ReportOutOfMemoryHandler);
}
