#pragma once

#include <windows.h>

#include <functional>
#include <string>

// A combo box with an edit field and a drop-down list of earlier texts.
// Hooks: leaving the box, Enter in its edit field, a double click in it.
// The parent passes its WM_COMMAND on to HandleCommand.
class TQorComboBox {
 public:
  std::function<void()> onExit;
  std::function<void()> onEnter;
  std::function<void()> onDblClick;

  TQorComboBox() = default;
  TQorComboBox(const TQorComboBox&) = delete;
  TQorComboBox& operator=(const TQorComboBox&) = delete;
  ~TQorComboBox();

  bool Create(HWND parent, UINT id);
  std::wstring text() const;
  void SetText(const std::wstring& text);
  int itemCount() const;
  std::wstring item(int index) const;
  void InsertItem(int index, const std::wstring& text);
  // CBN_KILLFOCUS of this box: onExit. True when the command was this box's.
  bool HandleCommand(WPARAM wp, LPARAM lp);
  // The height the box takes on its parent (edit field, list closed).
  int height() const;
  HWND handle() const { return wnd_; }
  HWND edit() const { return edit_; }

 private:
  static LRESULT CALLBACK EditProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);

  HWND wnd_ = nullptr;
  HWND edit_ = nullptr;
  WNDPROC editProc_ = nullptr;
};
