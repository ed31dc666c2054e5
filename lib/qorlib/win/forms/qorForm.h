#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "qorWinUtils.h"

// Base of the program's forms: registers a window class, keeps `this` in the
// window from WM_NCCREATE on and forwards every message to HandleMessage.
class TQorForm {
 public:
  TQorForm() = default;
  TQorForm(const TQorForm&) = delete;
  TQorForm& operator=(const TQorForm&) = delete;
  virtual ~TQorForm() = default;

  HWND handle() const { return wnd_; }
  bool visible() const { return wnd_ && IsWindowVisible(wnd_); }
  void SetCaption(const std::wstring& text) { SetWindowTextW(wnd_, text.c_str()); }
  std::wstring caption() const { return QorGetWindowText(wnd_); }

 protected:
  // Creates the window of class className (registered on first use).
  bool CreateForm(const wchar_t* className, DWORD style, DWORD exStyle, const std::wstring& caption, int x, int y,
                  int width, int height, HWND owner, HICON icon = nullptr);
  virtual LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT DefaultHandler(UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(wnd_, msg, wp, lp); }

  HWND wnd_ = nullptr;

 private:
  static LRESULT CALLBACK FormProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
};
