#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "qorHandle.h"

// A context menu of plain items. Popup returns the chosen item's id instead
// of sending it, so the menu needs no window of its own to answer.
class TQorPopupMenu {
 public:
  // Runs just before the menu opens (to refresh checks and the like).
  std::function<void()> onPopup;

  bool Create();
  void AddItem(UINT id, const std::wstring& caption);
  void SetChecked(UINT id, bool checked);
  bool IsChecked(UINT id) const;
  // Opens the menu at the screen position; the chosen id, 0 for none.
  UINT Popup(HWND owner, int x, int y);
  HMENU handle() const { return menu_.get(); }

 private:
  TQorMenuHandle menu_;
};
