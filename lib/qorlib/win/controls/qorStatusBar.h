// The status bar: one simple panel of text.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

class TQorStatusBar {
 public:
  // style adds to WS_CHILD | WS_VISIBLE (e.g. SBARS_SIZEGRIP, CCS_NOPARENTALIGN).
  bool Create(HWND parent, UINT id, DWORD style = SBARS_SIZEGRIP);
  void SetSimpleText(const std::wstring& text);  // one simple panel
  std::wstring simpleText() const { return text_; }
  int height() const;
  void Resize();  // after the parent changed its size
  HWND handle() const { return wnd_; }

 private:
  HWND wnd_ = nullptr;
  std::wstring text_;
};
