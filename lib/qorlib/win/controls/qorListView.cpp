/*
 * Wraps a report-style list view: the methods turn into window messages, and the control itself
 * holds the rows, columns and selection. In a virtual list it holds only the row count and asks
 * for the contents through onGetDispInfo. Notifications travel from the parent window into
 * HandleNotify, which checks the sender and calls the matching hook.
 */
#include "qorListView.h"

#include <cwchar>

#include "qorControlChild.h"

bool TQorListView::Create(HWND parent, UINT id, bool ownerData, DWORD extraStyle) {
  // Whether the list is virtual has to be settled here, as LVS_OWNERDATA cannot be switched on an
  // existing list.
  wnd_ = QorCreateChildWindow(WC_LISTVIEWW,
                     WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | (ownerData ? LVS_OWNERDATA : 0) |
                         extraStyle,
                     0, parent, id);
  return wnd_ != nullptr;
}

void TQorListView::SetExtendedStyle(DWORD exStyle) {
  // Mask and value are the same, so the call only switches styles on; a style already set is never
  // cleared.
  SendMessageW(wnd_, LVM_SETEXTENDEDLISTVIEWSTYLE, exStyle, exStyle);
}

void TQorListView::SetSmallImages(HIMAGELIST list) {
  SendMessageW(wnd_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(list));
}

void TQorListView::SetNormalImages(HIMAGELIST list) {
  SendMessageW(wnd_, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(list));
}

int TQorListView::AddColumn(const std::wstring& caption, int width) {
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  // The structure wants a non-const pointer, but the control only reads the text when inserting.
  column.pszText = const_cast<wchar_t*>(caption.c_str());
  column.cx = width;
  return static_cast<int>(
      SendMessageW(wnd_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(columnCount()), reinterpret_cast<LPARAM>(&column)));
}

int TQorListView::columnCount() const {
  HWND header = reinterpret_cast<HWND>(SendMessageW(wnd_, LVM_GETHEADER, 0, 0));
  // A list without a header control counts as having no columns.
  return header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

void TQorListView::SetItemCount(int count) {
  // The flags keep the scroll position and hold back the automatic repaint. The whole list is then
  // invalidated, since rows can have new contents although the count is the same; FALSE spares
  // erasing the background and so reduces flicker.
  SendMessageW(wnd_, LVM_SETITEMCOUNT, static_cast<WPARAM>(count), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
  InvalidateRect(wnd_, nullptr, FALSE);
}

int TQorListView::itemCount() const { return static_cast<int>(SendMessageW(wnd_, LVM_GETITEMCOUNT, 0, 0)); }

int TQorListView::AddItem(const std::wstring& caption, int image) {
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE;
  // The row count serves as the index, so the row is added at the end.
  item.iItem = itemCount();
  item.iImage = image;
  item.pszText = const_cast<wchar_t*>(caption.c_str());
  return static_cast<int>(SendMessageW(wnd_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

bool TQorListView::SetItemImage(int item, int image) {
  LVITEMW lvi{};
  lvi.mask = LVIF_IMAGE;
  lvi.iItem = item;
  lvi.iImage = image;
  return SendMessageW(wnd_, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&lvi)) != 0;
}

int TQorListView::ItemImage(int item) const {
  LVITEMW lvi{};
  lvi.mask = LVIF_IMAGE;
  lvi.iItem = item;
  // -2 tells that the row could not be read.
  if (!SendMessageW(wnd_, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&lvi))) return -2;
  return lvi.iImage;
}

std::wstring TQorListView::ItemText(int item, int column) const {
  // The list answers with as much as the buffer holds: a text that fills it
  // may go on, so it is asked again with twice the room.
  std::wstring buffer(1024, L'\0');
  for (;;) {
    LVITEMW lvi{};
    // LVM_GETITEMTEXTW takes the row from wParam and needs only the column and the buffer here.
    lvi.iSubItem = column;
    lvi.pszText = buffer.data();
    lvi.cchTextMax = static_cast<int>(buffer.size());
    const LRESULT copied =
        SendMessageW(wnd_, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lvi));
    const std::size_t length = std::wcslen(buffer.c_str());
    // Both the returned count and the actual length must leave room beyond the terminator. With
    // 1024 places a text of 1022 characters is accepted, while one of 1023 fills the buffer and is
    // asked for again with 2048. A negative count is ignored and the length alone decides.
    if ((copied < 0 || static_cast<std::size_t>(copied) + 1 < buffer.size()) && length + 1 < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    // The doubling ends here, so a list that always fills the buffer cannot keep the loop going;
    // the text is returned as far as it was read.
    if (buffer.size() >= (1u << 24)) {  // 16 million characters: no list holds more
      buffer.resize(length);
      return buffer;
    }
    // Filled with zeros again, so that wcslen finds an end even when the list writes nothing.
    buffer.assign(buffer.size() * 2, L'\0');
  }
}

bool TQorListView::SetItemText(int item, int column, const std::wstring& text) {
  LVITEMW lvi{};
  lvi.iSubItem = column;
  lvi.pszText = const_cast<wchar_t*>(text.c_str());
  return SendMessageW(wnd_, LVM_SETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lvi)) != 0;
}

int TQorListView::SelectedItem() const {
  // Starting from -1 includes row 0 in the search.
  return static_cast<int>(SendMessageW(wnd_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void TQorListView::SetColumnWidth(int column, int width) {
  SendMessageW(wnd_, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), width);
}

void TQorListView::DeleteAllItems() { SendMessageW(wnd_, LVM_DELETEALLITEMS, 0, 0); }

void TQorListView::RedrawItems(int first, int last) {
  // Both ends are included. The rows are only marked and get painted with the next WM_PAINT.
  SendMessageW(wnd_, LVM_REDRAWITEMS, static_cast<WPARAM>(first), static_cast<LPARAM>(last));
}

bool TQorListView::HandleNotify(NMHDR* hdr, LRESULT& result) {
  // Header controls and other lists send through the same parent, so the sender is checked before
  // the code.
  if (hdr->hwndFrom != wnd_) return false;
  result = 0;
  // The code decides which structure hdr really points to, so each cast holds only under its own
  // case. A known code returns true even when its hook is empty.
  switch (hdr->code) {
    case LVN_GETDISPINFOW:
      if (onGetDispInfo) onGetDispInfo(*reinterpret_cast<NMLVDISPINFOW*>(hdr));
      return true;
    case LVN_ODCACHEHINT:
      if (onCacheHint) onCacheHint(*reinterpret_cast<NMLVCACHEHINT*>(hdr));
      return true;
    case LVN_COLUMNCLICK:
      if (onColumnClick) onColumnClick(*reinterpret_cast<NMLISTVIEW*>(hdr));
      return true;
    case NM_CUSTOMDRAW:
      // The hook's answer also tells the list which further drawing stages to report; without a
      // hook it draws everything itself.
      result = onCustomDraw ? onCustomDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(hdr)) : CDRF_DODEFAULT;
      return true;
    case NM_DBLCLK:
      if (onDblClick) onDblClick();
      return true;
    case LVN_ODFINDITEMW:
      // -1 tells the list that no row matches; the default 0 would mean the first row.
      result = onFindItem ? onFindItem(*reinterpret_cast<NMLVFINDITEMW*>(hdr)) : -1;
      return true;
    case NM_RCLICK:
      if (onRightClick) onRightClick();
      return true;
    default:
      return false;
  }
}
