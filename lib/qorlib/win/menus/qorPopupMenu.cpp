/*
 * Builds a menu of text items and runs it modally, handing the chosen id back to the caller;
 * Create must succeed before Popup shows anything.
 */
#include "qorPopupMenu.h"

bool TQorPopupMenu::Create() {
  TQorMenuHandle menu(CreatePopupMenu());
  if (!menu) return false;
  menu_ = std::move(menu);
  return true;
}

void TQorPopupMenu::AddItem(UINT id, const std::wstring& caption) {
  AppendMenuW(menu_.get(), MF_STRING, id, caption.c_str());
}

void TQorPopupMenu::SetChecked(UINT id, bool checked) {
  CheckMenuItem(menu_.get(), id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

bool TQorPopupMenu::IsChecked(UINT id) const {
  const UINT state = GetMenuState(menu_.get(), id, MF_BYCOMMAND);
  // GetMenuState gives -1 for an unknown id, a value with the MF_CHECKED bit set, so it is ruled
  // out before the bit is tested.
  return state != static_cast<UINT>(-1) && (state & MF_CHECKED) != 0;
}

UINT TQorPopupMenu::Popup(HWND owner, int x, int y) {
  if (!menu_) return 0;
  if (onPopup) onPopup();
  // The owner must be the foreground window for the menu to close when the
  // user clicks elsewhere.
  if (owner) SetForegroundWindow(owner);
  const BOOL id = TrackPopupMenu(menu_.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTALIGN | TPM_RIGHTBUTTON, x, y, 0,
                                 owner, nullptr);
  return static_cast<UINT>(id);
}
