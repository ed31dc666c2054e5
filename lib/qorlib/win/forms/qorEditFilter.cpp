#include "qorEditFilter.h"

#include "qorControlChild.h"
#include "qorStrings.h"
#include "qorWinUtils.h"

namespace {

constexpr int kClientWidth = 454;
constexpr int kClientHeight = 512;
constexpr int kFooterHeight = 44;
constexpr int kMemoTop = 48;
constexpr int kMemoWidth = 200;
constexpr int kMemoHeight = 391;
constexpr int kIncludeLeft = 8;
constexpr int kExcludeLeft = 236;
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

HWND CreateMemo(HWND parent, int left) {
  HWND memo = QorCreateChildWindow(L"EDIT",
                                   WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_WANTRETURN |
                                       ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                                   WS_EX_CLIENTEDGE, parent, 0);
  MoveWindow(memo, left, kMemoTop, kMemoWidth, kMemoHeight, FALSE);
  return memo;
}

std::vector<std::wstring> MemoLines(HWND memo) {
  std::vector<std::wstring> lines;
  SplitText(QorGetWindowText(memo), L"\r\n", lines);
  return lines;
}

void SetFont(HWND wnd, HGDIOBJ font) { SendMessageW(wnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE); }

}  // namespace

TeditFilterForm::~TeditFilterForm() {
  if (wnd_ && IsWindow(wnd_)) DestroyWindow(wnd_);
}

bool TeditFilterForm::Create(HWND owner) {
  RECT r{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&r, kStyle, FALSE, kExStyle);
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  if (!CreateForm(L"TeditFilterForm", kStyle, kExStyle, L"", x, y, width, height, owner)) return false;
  owner_ = owner;
  font_ = QorCreateFont(L"MS Sans Serif", 11);
  HGDIOBJ font = font_ ? font_.get() : GetStockObject(DEFAULT_GUI_FONT);

  struct TLabelAt {
    TQorLabel* label;
    const wchar_t* text;
    int left;
    int top;
  };
  const TLabelAt labels[] = {
      {&labelInclude, L"Inclusion Filter:", kIncludeLeft, 8},
      {&labelIncludeHint, L"(only display items containing ...)", kIncludeLeft, 26},
      {&labelExclude, L"Exclusion Filter:", kExcludeLeft, 8},
      {&labelExcludeHint, L"(do not display items containing ...)", kExcludeLeft, 26},
  };
  for (const TLabelAt& l : labels) {
    if (!l.label->Create(wnd_, 0, l.text)) return false;
    SetFont(l.label->handle(), font);
    MoveWindow(l.label->handle(), l.left, l.top, kMemoWidth, 16, FALSE);
    ShowWindow(l.label->handle(), SW_SHOWNA);
  }
  memoInclude = CreateMemo(wnd_, kIncludeLeft);
  memoExclude = CreateMemo(wnd_, kExcludeLeft);
  const int buttonTop = kClientHeight - kFooterHeight + (kFooterHeight - 25) / 2;
  buttonOk = QorCreateChildWindow(L"BUTTON", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, wnd_, IDOK, L"OK");
  buttonCancel = QorCreateChildWindow(L"BUTTON", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, wnd_, IDCANCEL, L"Cancel");
  if (!memoInclude || !memoExclude || !buttonOk || !buttonCancel) return false;
  MoveWindow(buttonOk, kClientWidth / 2 - 85, buttonTop, 75, 25, FALSE);
  MoveWindow(buttonCancel, kClientWidth / 2 + 10, buttonTop, 75, 25, FALSE);
  for (HWND control : {memoInclude, memoExclude, buttonOk, buttonCancel}) SetFont(control, font);
  return true;
}

void TeditFilterForm::Prepare(const std::wstring& caption, const std::vector<std::wstring>& includeTerms,
                              const std::vector<std::wstring>& excludeTerms, bool showExclusion) {
  SetCaption(caption);
  for (HWND control : {labelExclude.handle(), labelExcludeHint.handle(), memoExclude}) {
    ShowWindow(control, showExclusion ? SW_SHOWNA : SW_HIDE);
  }
  RECT r{};
  GetWindowRect(wnd_, &r);
  const int width = (showExclusion ? kExcludeLeft : kIncludeLeft) + kMemoWidth + 16;
  SetWindowPos(wnd_, nullptr, 0, 0, width, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowTextW(memoInclude, JoinText(includeTerms, L"\r\n").c_str());
  SetWindowTextW(memoExclude, JoinText(excludeTerms, L"\r\n").c_str());
}

std::vector<std::wstring> TeditFilterForm::includeLines() const { return MemoLines(memoInclude); }

std::vector<std::wstring> TeditFilterForm::excludeLines() const { return MemoLines(memoExclude); }

void TeditFilterForm::Close(int result) {
  modalResult_ = result;
  ShowWindow(wnd_, SW_HIDE);
}

int TeditFilterForm::ShowModal() {
  modalResult_ = 0;
  const bool ownerWasEnabled = owner_ && IsWindowEnabled(owner_);
  if (ownerWasEnabled) EnableWindow(owner_, FALSE);
  ShowWindow(wnd_, SW_SHOW);
  SetFocus(memoInclude);
  MSG msg;
  while (modalResult_ == 0 && IsWindow(wnd_)) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));  // for the outer loop
      modalResult_ = kResultCancel;
      break;
    }
    if (IsDialogMessageW(wnd_, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The owner comes back before the dialog hides, so that it gets the focus.
  if (ownerWasEnabled) EnableWindow(owner_, TRUE);
  if (IsWindow(wnd_)) ShowWindow(wnd_, SW_HIDE);
  return modalResult_;
}

LRESULT TeditFilterForm::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) {
        Close(kResultOk);
        return 0;
      }
      if (LOWORD(wp) == IDCANCEL) {
        Close(kResultCancel);
        return 0;
      }
      break;
    case WM_CLOSE:
      Close(kResultCancel);
      return 0;
    default:
      break;
  }
  return DefaultHandler(msg, wp, lp);
}
