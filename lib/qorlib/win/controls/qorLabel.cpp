/*
 * Wraps a static control and measures its text, so that the label can be fitted to it on request.
 * Changing the text does not resize the label; AutoSize has to be called afterwards.
 */
#include "qorLabel.h"

#include "qorControlChild.h"
#include "qorWinUtils.h"

bool TQorLabel::Create(HWND parent, UINT id, const std::wstring& text) {
  // SS_NOPREFIX shows an ampersand as itself. WS_VISIBLE is not among the styles, so the label
  // starts hidden.
  HWND wnd = QorCreateChildWindow(L"STATIC", SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE, 0, parent, id, text.c_str());
  if (!wnd) return false;
  wnd_ = wnd;
  return true;
}

void TQorLabel::SetText(const std::wstring& text) { SetWindowTextW(wnd_, text.c_str()); }

std::wstring TQorLabel::text() const { return QorGetWindowText(wnd_); }

SIZE TQorLabel::TextSize() const {
  SIZE size{};
  HDC dc = GetDC(wnd_);
  if (!dc) return size;
  // Null means the system font, which a fresh device context already has selected.
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(wnd_, WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  const std::wstring t = text();
  GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &size);
  // The earlier font goes back in before the context is released.
  if (old) SelectObject(dc, old);
  ReleaseDC(wnd_, dc);
  return size;
}

void TQorLabel::AutoSize() {
  const SIZE size = TextSize();
  SetWindowPos(wnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TQorLabel::SetWidth(int width) {
  RECT r{};
  GetWindowRect(wnd_, &r);
  SetWindowPos(wnd_, nullptr, 0, 0, width, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int TQorLabel::width() const {
  RECT r{};
  GetWindowRect(wnd_, &r);
  return r.right - r.left;
}
