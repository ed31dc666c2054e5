#include "qorToolBar.h"

#include "qorControlChild.h"

bool TQorToolBar::Create(HWND parent, UINT id, DWORD style) {
  wnd_ = QorCreateChildWindow(TOOLBARCLASSNAMEW,
                     WS_VISIBLE | WS_CLIPSIBLINGS | CCS_NORESIZE | CCS_NODIVIDER | CCS_NOPARENTALIGN | TBSTYLE_FLAT |
                         TBSTYLE_TOOLTIPS | style,
                     0, parent, id);
  if (!wnd_) return false;
  SendMessageW(wnd_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  SendMessageW(wnd_, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DOUBLEBUFFER | TBSTYLE_EX_MIXEDBUTTONS);
  captions_.reserve(16);
  return true;
}

void TQorToolBar::SetImageLists(HIMAGELIST normal, HIMAGELIST hot, HIMAGELIST disabled) {
  SendMessageW(wnd_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(normal));
  SendMessageW(wnd_, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(hot));
  SendMessageW(wnd_, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(disabled));
}

void TQorToolBar::SetButtonSize(int width, int height) {
  SendMessageW(wnd_, TB_SETBUTTONSIZE, 0, MAKELPARAM(width, height));
  SendMessageW(wnd_, TB_SETBUTTONWIDTH, 0, MAKELPARAM(width, width));
}

void TQorToolBar::AddButton(UINT id, int image, const std::wstring& caption, const std::wstring& hint, BYTE style) {
  captions_.push_back(caption);
  TBBUTTON button{};
  button.iBitmap = image < 0 ? I_IMAGENONE : image;
  button.idCommand = static_cast<int>(id);
  button.fsState = TBSTATE_ENABLED;
  button.fsStyle = static_cast<BYTE>(style | BTNS_SHOWTEXT);
  button.iString = reinterpret_cast<INT_PTR>(captions_.back().c_str());
  SendMessageW(wnd_, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button));
  hints_.emplace_back(id, hint);
}

void TQorToolBar::AddSeparator() {
  TBBUTTON button{};
  button.iBitmap = 8;
  button.fsStyle = BTNS_SEP;
  SendMessageW(wnd_, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button));
}

bool TQorToolBar::IsChecked(UINT id) const { return SendMessageW(wnd_, TB_ISBUTTONCHECKED, id, 0) != 0; }

void TQorToolBar::SetChecked(UINT id, bool checked) { SendMessageW(wnd_, TB_CHECKBUTTON, id, MAKELPARAM(checked, 0)); }

RECT TQorToolBar::ButtonRect(UINT id) const {
  RECT rc{};
  SendMessageW(wnd_, TB_GETRECT, id, reinterpret_cast<LPARAM>(&rc));
  return rc;
}

SIZE TQorToolBar::IdealSize() const {
  SIZE size{};
  SendMessageW(wnd_, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&size));
  return size;
}

int TQorToolBar::buttonCount() const { return static_cast<int>(SendMessageW(wnd_, TB_BUTTONCOUNT, 0, 0)); }

bool TQorToolBar::HandleNotify(NMHDR* hdr) {
  if (hdr->code != TTN_GETDISPINFOW) return false;
  auto* info = reinterpret_cast<NMTTDISPINFOW*>(hdr);
  for (const auto& [id, hint] : hints_) {
    if (id == hdr->idFrom) {
      info->lpszText = const_cast<wchar_t*>(hint.c_str());
      return true;
    }
  }
  return false;
}
