#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "qorHandle.h"

// A menu of pop-up menus. Items send WM_COMMAND with their id to the window
// that tracks them.
class TQorMenu {
 public:
  bool Create();
  HMENU AddPopup(const std::wstring& caption);
  static void AddItem(HMENU popup, UINT id, const std::wstring& caption);
  static void AddSeparator(HMENU popup);
  void SetChecked(UINT id, bool checked);
  // Greys an item out (false) or makes it usable again.
  void SetEnabled(UINT id, bool enabled);
  bool IsEnabled(UINT id) const;
  bool IsChecked(UINT id) const;
  int popupCount() const;
  HMENU popup(int index) const { return GetSubMenu(menu_.get(), index); }
  std::wstring popupCaption(int index) const;
  HMENU handle() const { return menu_.get(); }

 private:
  TQorMenuHandle menu_;
};
