#pragma once

#include <windows.h>

#include <functional>

// A plain container window without caption or bevel. It hands its
// children's WM_COMMAND, its context-menu request and its size changes to
// hooks, so that the object that owns the children answers them.
class TQorPanel {
 public:
  // WM_COMMAND from a child; true when handled.
  std::function<bool(WPARAM, LPARAM)> onCommand;
  // Right click (screen position; -1, -1 from the keyboard).
  std::function<void(int x, int y)> onContextMenu;
  std::function<void(int width, int height)> onResize;

  TQorPanel() = default;
  TQorPanel(const TQorPanel&) = delete;
  TQorPanel& operator=(const TQorPanel&) = delete;
  ~TQorPanel();

  // A hidden panel on parent; the parent destroys it.
  bool Create(HWND parent, UINT id);
  // Moves the panel (and its children) to another parent.
  void SetParent(HWND parent);
  HWND handle() const { return wnd_; }

 private:
  static LRESULT CALLBACK PanelProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);

  HWND wnd_ = nullptr;
};
