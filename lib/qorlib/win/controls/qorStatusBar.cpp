#include "qorStatusBar.h"

#include "qorControlChild.h"

bool TQorStatusBar::Create(HWND parent, UINT id, DWORD style) {
  wnd_ = QorCreateChildWindow(STATUSCLASSNAMEW, WS_VISIBLE | WS_CLIPSIBLINGS | style, 0, parent, id);
  if (!wnd_) return false;
  SendMessageW(wnd_, SB_SIMPLE, TRUE, 0);
  return true;
}

void TQorStatusBar::SetSimpleText(const std::wstring& text) {
  text_ = text;
  SendMessageW(wnd_, SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(text_.c_str()));
  // The window text mirrors the panel so that other programs can read it.
  SetWindowTextW(wnd_, text_.c_str());
  SendMessageW(wnd_, SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(text_.c_str()));
}

int TQorStatusBar::height() const {
  RECT rc{};
  GetWindowRect(wnd_, &rc);
  return rc.bottom - rc.top;
}

void TQorStatusBar::Resize() { SendMessageW(wnd_, WM_SIZE, 0, 0); }
