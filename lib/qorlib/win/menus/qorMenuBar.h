#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "qorMenu.h"
#include "qorToolBar.h"

// A tool bar that shows the pop-ups of a menu as its buttons, with the
// keyboard use of a standard menu bar: Alt+mnemonic drops that pop-up; F10
// or a lone Alt press enters keyboard mode (first button hot, Left/Right
// move, Down/Up/Enter/Space drop the pop-up, Esc/Alt/F10 or a click leave).
// While a pop-up is open, Left/Right (and the mouse over another button)
// move on to the neighbouring pop-up. The message loop passes every message
// to PreTranslate first.
class TQorMenuBar {
 public:
  static constexpr UINT kFirstButtonId = 0xE000;

  bool Create(HWND parent, UINT id, const TQorMenu& menu);
  // A click on a button (WM_COMMAND with its id) opens the pop-up below it;
  // the chosen item's WM_COMMAND goes to owner. False for other ids.
  bool HandleCommand(UINT id, HWND owner);
  // Keyboard access for the window owner (the top-level window holding the
  // bar). True when msg was used up and must not be dispatched. Messages for
  // other windows are left alone.
  bool PreTranslate(const MSG& msg, HWND owner);
  // Drops pop-up index as from the keyboard (its first item selected) and
  // returns once it closed; false for a wrong index.
  bool DropMenu(int index, HWND owner);
  bool keyboardMode() const { return keyboardMode_; }
  // The hot button's index, or -1.
  int hotIndex() const;
  SIZE IdealSize() const { return bar_.IdealSize(); }
  HWND handle() const { return bar_.handle(); }

 private:
  static LRESULT CALLBACK MenuFilterProc(int code, WPARAM wp, LPARAM lp);
  bool FilterMenuMessage(const MSG& msg);
  void TrackPopups(int index, HWND owner, bool fromKeyboard);
  void EnterKeyboardMode(int index, HWND owner);
  void LeaveKeyboardMode();
  void SetHot(int index);
  int count() const;

  TQorToolBar bar_;
  const TQorMenu* menu_ = nullptr;
  std::vector<std::wstring> captions_;
  bool keyboardMode_ = false;
  bool altPending_ = false;  // Alt went down with no other key since
  // State of the pop-up being tracked (read by the message filter hook).
  int tracked_ = -1;
  int next_ = -1;
  bool nextFromKeyboard_ = false;
  bool escaped_ = false;
};
