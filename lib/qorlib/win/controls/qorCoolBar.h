#pragma once

#include <windows.h>
#include <commctrl.h>

// Cool bar: a rebar control whose bands hold other controls.
class TQorCoolBar {
 public:
  bool Create(HWND parent, UINT id);
  void AddBand(HWND child, int minWidth, int minHeight, bool newLine);
  int height() const;
  HWND handle() const { return wnd_; }

 private:
  HWND wnd_ = nullptr;
};
