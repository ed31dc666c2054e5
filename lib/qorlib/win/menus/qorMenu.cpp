#include "qorMenu.h"

bool TQorMenu::Create() {
  menu_.reset(CreateMenu());
  return static_cast<bool>(menu_);
}

HMENU TQorMenu::AddPopup(const std::wstring& caption) {
  HMENU popup = CreatePopupMenu();
  if (popup && !AppendMenuW(menu_.get(), MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popup), caption.c_str())) {
    DestroyMenu(popup);
    return nullptr;
  }
  return popup;
}

void TQorMenu::AddItem(HMENU popup, UINT id, const std::wstring& caption) {
  AppendMenuW(popup, MF_STRING, id, caption.c_str());
}

void TQorMenu::AddSeparator(HMENU popup) { AppendMenuW(popup, MF_SEPARATOR, 0, nullptr); }

void TQorMenu::SetEnabled(UINT id, bool enabled) {
  EnableMenuItem(menu_.get(), id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

bool TQorMenu::IsEnabled(UINT id) const {
  const UINT state = GetMenuState(menu_.get(), id, MF_BYCOMMAND);
  return state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED)) == 0;
}

void TQorMenu::SetChecked(UINT id, bool checked) {
  CheckMenuItem(menu_.get(), id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

bool TQorMenu::IsChecked(UINT id) const {
  const UINT state = GetMenuState(menu_.get(), id, MF_BYCOMMAND);
  return state != static_cast<UINT>(-1) && (state & MF_CHECKED) != 0;
}

int TQorMenu::popupCount() const { return menu_ ? GetMenuItemCount(menu_.get()) : 0; }

std::wstring TQorMenu::popupCaption(int index) const {
  wchar_t buffer[256] = {};
  GetMenuStringW(menu_.get(), static_cast<UINT>(index), buffer, 256, MF_BYPOSITION);
  return buffer;
}
