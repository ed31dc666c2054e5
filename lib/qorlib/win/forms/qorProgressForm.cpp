#include "qorProgressForm.h"

#include <algorithm>

#include "qorSysUtils.h"

TProgressForm* ProgressForm = nullptr;

namespace {

constexpr COLORREF kKeyColour = RGB(255, 0, 255);

// Draws the two step markers (16 x 16): a green triangle pointing right and
// a check mark.
void DrawMarkers(TQorImageList& list) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  for (int image = 0; image < 2; ++image) {
    TQorGdiObject bitmap(CreateCompatibleBitmap(screen, 16, 16));
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap.get());
    TQorGdiObject key(CreateSolidBrush(kKeyColour));
    RECT all{0, 0, 16, 16};
    FillRect(dc, &all, static_cast<HBRUSH>(key.get()));
    if (image == 0) {
      TQorGdiObject fill(CreateSolidBrush(RGB(40, 170, 40)));
      TQorGdiObject edge(CreatePen(PS_SOLID, 1, RGB(20, 110, 20)));
      HGDIOBJ oldBrush = SelectObject(dc, fill.get());
      HGDIOBJ oldPen = SelectObject(dc, edge.get());
      const POINT triangle[] = {{4, 2}, {13, 8}, {4, 14}};
      Polygon(dc, triangle, 3);
      SelectObject(dc, oldBrush);
      SelectObject(dc, oldPen);
    } else {
      TQorGdiObject pen(CreatePen(PS_SOLID, 3, RGB(30, 120, 30)));
      HGDIOBJ oldPen = SelectObject(dc, pen.get());
      const POINT tick[] = {{2, 8}, {6, 12}, {14, 3}};
      Polyline(dc, tick, 3);
      SelectObject(dc, oldPen);
    }
    SelectObject(dc, oldBitmap);
    ImageList_AddMasked(list.handle(), static_cast<HBITMAP>(bitmap.get()), kKeyColour);
  }
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

SIZE TextSize(HWND wnd, HFONT font, const std::wstring& text) {
  SIZE size{};
  HDC dc = GetDC(wnd);
  HGDIOBJ old = SelectObject(dc, font);
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(wnd, dc);
  return size;
}

}  // namespace

bool TProgressForm::Create(HWND owner) {
  RECT rc{0, 0, 458, 137};
  const DWORD style = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_TOOLWINDOW;
  AdjustWindowRectEx(&rc, style, FALSE, exStyle);
  // Centred on the screen from the start.
  const int width = rc.right - rc.left, height = rc.bottom - rc.top;
  if (!CreateForm(L"ProgressForm", style, exStyle, L"", (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                  (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, owner)) {
    return false;
  }
  formFont_ = QorCreateFont(L"MS Sans Serif", 11);
  listFont_ = QorCreateFont(QorFirstAvailableFace({L"Arial", L"Tahoma"}).c_str(), 13);
  statusFont_ = QorCreateFont(L"Arial", 10);
  SendMessageW(wnd_, WM_SETFONT, reinterpret_cast<WPARAM>(formFont_.get()), FALSE);

  listviewMessage.Create(wnd_, 1, false, LVS_NOCOLUMNHEADER | LVS_SINGLESEL);
  SetWindowLongPtrW(listviewMessage.handle(), GWL_STYLE,
                    GetWindowLongPtrW(listviewMessage.handle(), GWL_STYLE) & ~static_cast<LONG_PTR>(WS_TABSTOP));
  SendMessageW(listviewMessage.handle(), WM_SETFONT, reinterpret_cast<WPARAM>(listFont_.get()), FALSE);
  SendMessageW(listviewMessage.handle(), LVM_SETBKCOLOR, 0, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
  SendMessageW(listviewMessage.handle(), LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
  listviewMessage.SetExtendedStyle(LVS_EX_FLATSB | LVS_EX_DOUBLEBUFFER);
  listviewMessage.AddColumn(L"", 100);

  ProgressBarProgress.Create(wnd_, 2, 0, kQorBarMax, true);
  statusBarMessage.Create(wnd_, 3, CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER);
  SendMessageW(statusBarMessage.handle(), WM_SETFONT, reinterpret_cast<WPARAM>(statusFont_.get()), FALSE);
  ShowWindow(statusBarMessage.handle(), SW_HIDE);
  statusVisible_ = false;

  imgList.Create(16, 16, 2);
  DrawMarkers(imgList);
  Layout();
  return true;
}

LRESULT TProgressForm::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      FormResize();
      return 0;
    case WM_SETCURSOR:
      if (IsWaitCursorShown()) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_CLOSE:  // no border icons: the window is only hidden by its user
      return 0;
    default:
      break;
  }
  return DefaultHandler(msg, wp, lp);
}

void TProgressForm::FormResize() { Layout(); }

void TProgressForm::Layout() {
  RECT rc{};
  GetClientRect(wnd_, &rc);
  InflateRect(&rc, -kBorderWidth, -kBorderWidth);
  int bottom = rc.bottom;
  if (statusVisible_) {
    bottom -= kStatusHeight;
    MoveWindow(statusBarMessage.handle(), rc.left, bottom, rc.right - rc.left, kStatusHeight, TRUE);
  }
  if (barVisible_) {
    bottom -= kBarHeight;
    MoveWindow(ProgressBarProgress.handle(), rc.left, bottom, rc.right - rc.left, kBarHeight, TRUE);
  }
  MoveWindow(listviewMessage.handle(), rc.left, rc.top, rc.right - rc.left, std::max<LONG>(bottom - rc.top, 0), TRUE);
  SendMessageW(listviewMessage.handle(), LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE_USEHEADER);
}

void TProgressForm::ApplyMarkers() {
  const std::vector<int>& images = steps_.images();
  for (size_t i = 0; i < images.size(); ++i) {
    if (i < shownImages_.size() && shownImages_[i] == images[i]) continue;
    listviewMessage.SetItemImage(static_cast<int>(i), images[i]);
    listviewMessage.RedrawItems(static_cast<int>(i), static_cast<int>(i));
  }
  shownImages_ = images;
}

void TProgressForm::Reactivate(const std::wstring& title, const std::vector<std::wstring>& messages,
                               bool hideProgressBar, bool showImages) {
  steps_.Reset(static_cast<int>(messages.size()), showImages);
  BeginWaitCursor();

  HFONT font = listFont_.get() ? static_cast<HFONT>(listFont_.get()) : nullptr;
  const int lineHeight = TextSize(wnd_, font, L"!@#$%^XZGIJK").cy + 4;
  int textWidth = TextSize(wnd_, font, title).cx;
  for (const std::wstring& message : messages) textWidth = std::max<int>(textWidth, TextSize(wnd_, font, message).cx);

  listviewMessage.SetSmallImages(imgList.handle());
  listviewMessage.SetNormalImages(imgList.handle());
  barVisible_ = !hideProgressBar;
  ShowWindow(ProgressBarProgress.handle(), barVisible_ ? SW_SHOWNA : SW_HIDE);
  SetCaption(title);

  const int height = static_cast<int>(messages.size()) * lineHeight + kBarHeight + kStatusHeight + 2 * kBorderWidth + 40;
  const int width = textWidth + 60;
  const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  SetWindowPos(wnd_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

  listviewMessage.DeleteAllItems();
  for (const std::wstring& message : messages) listviewMessage.AddItem(L" " + message, kQorNoMarker);
  shownImages_ = steps_.images();
  Layout();

  ProgressBarProgress.SetPosition(0);
  ShowWindow(wnd_, SW_SHOWNA);
  RedrawWindow(wnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  SetWindowPos(wnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);

  SetProgress(0, 0, static_cast<std::int32_t>(messages.size()) - 1, 1);
}

void TProgressForm::Reactivate(const std::wstring& title, const std::wstring& str, bool hideProgressBar,
                               bool showImages) {
  Reactivate(title, std::vector<std::wstring>{str}, hideProgressBar, showImages);
}

void TProgressForm::Reactivate(const std::wstring& title, bool hideProgressBar, bool showImages) {
  Reactivate(title, std::wstring(L"Please wait .."), hideProgressBar, showImages);
}

void TProgressForm::Proceed(std::uint32_t delay, bool internally) {
  steps_.Advance();
  ApplyMarkers();
  const TQorProceedPlan plan = steps_.PlanProceed(delay, internally, processMsg, progressFinalDelay);
  pause(plan.pause);
  if (!plan.setProgress) return;
  SetProgress(plan.current, plan.min, plan.max, plan.delay);
  if (plan.processMessages) QorProcessMessages();
  if (plan.finalPause) pause(plan.finalPause);
}

void TProgressForm::SetProgress(std::int32_t current, std::int32_t min, std::int32_t max, std::uint32_t delay) {
  const std::int32_t perMille = steps_.ProgressForRange(current, min, max);
  ApplyMarkers();
  SetProgress(perMille, delay);
}

void TProgressForm::SetProgress(std::int32_t perMille, std::uint32_t delay) {
  const DWORD start = GetTickCount();
  ProgressBarProgress.SetPosition(perMille);
  UpdateWindow(ProgressBarProgress.handle());
  RedrawWindow(wnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  while (GetTickCount() - start < delay) {
    if (processMsg) {
      RedrawWindow(wnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
      QorProcessMessages();
    }
    Sleep(0);
  }
  if (perMille == kQorBarMax) pause(kQorFullBarPause);
}

void TProgressForm::Finish() {
  SetProgress(kQorBarMax, 500);
  EndWaitCursor();
}

void TProgressForm::Disappear() {
  SetProgress(0, 1);
  ShowWindow(wnd_, SW_HIDE);
  EndWaitCursor();
}

void TProgressForm::SetMessage(const std::wstring& str) {
  statusBarMessage.SetSimpleText(str);
  if (!statusVisible_) {
    statusVisible_ = true;
    ShowWindow(statusBarMessage.handle(), SW_SHOWNA);
    Layout();
  }
}

void TProgressForm::HideStatusBar() {
  statusVisible_ = false;
  ShowWindow(statusBarMessage.handle(), SW_HIDE);
  Layout();
}
