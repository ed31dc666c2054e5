#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>

// List view in report style; virtual (owner data) when asked for. Hooks
// answer its notifications; the form passes WM_NOTIFY on to HandleNotify.
class TQorListView {
 public:
  std::function<void(NMLVDISPINFOW&)> onGetDispInfo;
  std::function<void(NMLVCACHEHINT&)> onCacheHint;
  std::function<void(NMLISTVIEW&)> onColumnClick;
  std::function<LRESULT(NMLVCUSTOMDRAW&)> onCustomDraw;  // answers every custom-draw stage
  std::function<void()> onDblClick;
  std::function<void()> onRightClick;  // NM_RCLICK: a click of the right button on the list
  std::function<int(const NMLVFINDITEMW&)> onFindItem;  // typed text in a virtual list: the row, -1 for none

  bool Create(HWND parent, UINT id, bool ownerData, DWORD extraStyle = 0);
  void SetExtendedStyle(DWORD exStyle);
  void SetSmallImages(HIMAGELIST list);
  void SetNormalImages(HIMAGELIST list);
  int AddColumn(const std::wstring& caption, int width);
  int columnCount() const;
  void SetItemCount(int count);  // virtual lists
  int itemCount() const;
  int AddItem(const std::wstring& caption, int image);
  bool SetItemImage(int item, int image);
  int ItemImage(int item) const;
  std::wstring ItemText(int item, int column = 0) const;
  bool SetItemText(int item, int column, const std::wstring& text);
  // The first selected row, -1 for none.
  int SelectedItem() const;
  void SetColumnWidth(int column, int width);  // LVSCW_AUTOSIZE and the like too
  void DeleteAllItems();
  void RedrawItems(int first, int last);
  bool HandleNotify(NMHDR* hdr, LRESULT& result);
  HWND handle() const { return wnd_; }

 private:
  HWND wnd_ = nullptr;
};
