#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

// Page control: a tab control drawn as flat buttons above a set of sheets.
// A sheet's tab can be hidden on its own; with no tab visible, the tab row
// disappears and the active sheet fills the whole area.
class TQorPageControl {
 public:
  struct TSheet {
    HWND wnd = nullptr;  // the sheet: a plain panel that passes its children's
                         // WM_COMMAND and WM_NOTIFY on to the form; children
                         // with an alignment (qorAlign.h) are laid out by it,
                         // else its only child, when it has one, fills it
    std::wstring name;
    std::wstring caption;
    bool tabVisible = true;
  };

  bool Create(HWND parent, UINT id, HFONT font);
  int AddSheet(const std::wstring& name, const std::wstring& caption);  // returns the sheet index
  void SetTabVisible(int sheet, bool visible);
  bool tabVisible(int sheet) const { return sheets_.at(static_cast<size_t>(sheet)).tabVisible; }
  void SetActivePage(int sheet);
  int activePage() const { return active_; }
  int sheetCount() const { return static_cast<int>(sheets_.size()); }
  const TSheet& sheet(int index) const { return sheets_.at(static_cast<size_t>(index)); }
  int FindSheet(const std::wstring& name) const;
  // Captions of the tabs in the tab row, in order.
  std::vector<std::wstring> VisibleTabs() const;
  void SetBounds(const RECT& area);
  // TCN_SELCHANGE from the tab row: shows the chosen sheet.
  bool HandleNotify(NMHDR* hdr);
  HWND handle() const { return tabs_; }

 private:
  void RebuildTabs();
  void Layout();

  HWND tabs_ = nullptr;
  HWND parent_ = nullptr;
  std::vector<TSheet> sheets_;
  std::vector<int> tabToSheet_;
  int active_ = -1;
  RECT area_{};
};
