// A progress bar control.
#pragma once

#include <windows.h>
#include <commctrl.h>

class TQorProgressBar {
 public:
  bool Create(HWND parent, UINT id, int min, int max, bool smooth);
  void SetPosition(int position);
  int position() const;
  HWND handle() const { return wnd_; }

 private:
  HWND wnd_ = nullptr;
};
