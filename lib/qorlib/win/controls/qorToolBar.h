// A flat tool bar with buttons of text and images.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

class TQorToolBar {
 public:
  // style adds to WS_CHILD | WS_VISIBLE | CCS_NORESIZE | CCS_NODIVIDER | CCS_NOPARENTALIGN | TBSTYLE_FLAT.
  bool Create(HWND parent, UINT id, DWORD style);
  void SetImageLists(HIMAGELIST normal, HIMAGELIST hot, HIMAGELIST disabled);
  void SetButtonSize(int width, int height);
  void AddButton(UINT id, int image, const std::wstring& caption, const std::wstring& hint, BYTE style = BTNS_BUTTON);
  void AddSeparator();
  bool IsChecked(UINT id) const;
  void SetChecked(UINT id, bool checked);
  RECT ButtonRect(UINT id) const;
  SIZE IdealSize() const;
  int buttonCount() const;
  // Answers a tool tip request (TTN_GETDISPINFOW) for one of its buttons.
  bool HandleNotify(NMHDR* hdr);
  HWND handle() const { return wnd_; }

 private:
  HWND wnd_ = nullptr;
  std::vector<std::pair<UINT, std::wstring>> hints_;
  std::vector<std::wstring> captions_;  // the tool bar keeps pointers to these
};
