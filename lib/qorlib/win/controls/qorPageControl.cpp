/*
 * Shows one of several sheet windows below a row of tabs. The sheets are siblings of the tab
 * control, not its children, and a sheet may exist without a tab. Changes to sheets or tabs go
 * through RebuildTabs, which refills the control, renews tabToSheet_ and settles active_, then
 * ends in Layout. A click on a tab or a new area needs only Layout. Sheet indexes and tab indexes
 * differ as soon as a tab is hidden, so tabToSheet_ has to translate.
 */
#include "qorPageControl.h"

#include <algorithm>

#include "qorAlign.h"
#include "qorControlChild.h"

namespace {

// Tab sheets pass their children's notifications on to the form, which
// hands them to the control objects.
LRESULT CALLBACK SheetProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE: {
      // Children with an alignment (a list and its filter panels) are laid
      // out by it; otherwise a sheet with one child (a list) is filled by
      // it, as the sheet follows the page control's size.
      if (!QorAlignChildren(wnd)) {
        HWND child = GetWindow(wnd, GW_CHILD);
        // No next sibling means this is the only child; with several unaligned children nothing is
        // moved.
        if (child && !GetWindow(child, GW_HWNDNEXT))
          SetWindowPos(child, nullptr, 0, 0, LOWORD(lp), HIWORD(lp), SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return DefWindowProcW(wnd, msg, wp, lp);
    }
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CONTEXTMENU:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
      // The parent here is the window given to Create. Its answer is returned, as custom drawing
      // and similar notifications depend on it.
      return SendMessageW(GetParent(wnd), msg, wp, lp);
    default:
      return DefWindowProcW(wnd, msg, wp, lp);
  }
}

const wchar_t kSheetClass[] = L"TQorTabSheet";

bool RegisterSheetClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  // A second page control finds the class already registered, and registering it again would fail.
  if (GetClassInfoExW(QorThisModule(), kSheetClass, &wc)) return true;
  wc.lpfnWndProc = SheetProc;
  wc.hInstance = QorThisModule();
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A system colour used as a class brush has to be passed as its number plus one.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kSheetClass;
  return RegisterClassExW(&wc) != 0;
}

}  // namespace

bool TQorPageControl::Create(HWND parent, UINT id, HFONT font) {
  // The class must exist before AddSheet creates windows of it.
  if (!RegisterSheetClass()) return false;
  parent_ = parent;
  tabs_ = QorCreateChildWindow(WC_TABCONTROLW, WS_VISIBLE | WS_CLIPSIBLINGS | TCS_BUTTONS | TCS_FLATBUTTONS | TCS_FOCUSNEVER,
                      0, parent, id);
  if (!tabs_) return false;
  if (font) SendMessageW(tabs_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return true;
}

int TQorPageControl::AddSheet(const std::wstring& name, const std::wstring& caption) {
  TSheet sheet;
  sheet.name = name;
  sheet.caption = caption;
  // Created hidden, as WS_VISIBLE is not given; Layout shows the active one. WS_EX_CONTROLPARENT
  // lets the Tab key reach the controls inside the sheet.
  sheet.wnd = QorCreateChildWindow(kSheetClass, WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, parent_, 0,
                          caption.c_str());
  sheets_.push_back(std::move(sheet));
  const int index = static_cast<int>(sheets_.size()) - 1;
  // The first sheet added becomes the active one.
  if (active_ < 0) active_ = index;
  RebuildTabs();
  return index;
}

void TQorPageControl::SetTabVisible(int sheet, bool visible) {
  // An index out of range throws std::out_of_range here, whereas SetActivePage ignores it.
  sheets_.at(static_cast<size_t>(sheet)).tabVisible = visible;
  RebuildTabs();
}

void TQorPageControl::SetActivePage(int sheet) {
  if (sheet < 0 || sheet >= sheetCount()) return;
  // Holds only if the sheet has a tab or no sheet has one; otherwise RebuildTabs moves on to the
  // first sheet with a tab.
  active_ = sheet;
  RebuildTabs();
}

int TQorPageControl::FindSheet(const std::wstring& name) const {
  for (size_t i = 0; i < sheets_.size(); ++i) {
    if (sheets_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::wstring> TQorPageControl::VisibleTabs() const {
  std::vector<std::wstring> captions;
  for (int sheet : tabToSheet_) captions.push_back(sheets_[static_cast<size_t>(sheet)].caption);
  return captions;
}

void TQorPageControl::SetBounds(const RECT& area) {
  area_ = area;
  Layout();
}

bool TQorPageControl::HandleNotify(NMHDR* hdr) {
  if (hdr->hwndFrom != tabs_ || hdr->code != TCN_SELCHANGE) return false;
  const int tab = static_cast<int>(SendMessageW(tabs_, TCM_GETCURSEL, 0, 0));
  // TCM_GETCURSEL gives -1 when nothing is selected, and the active sheet then stays.
  if (tab >= 0 && tab < static_cast<int>(tabToSheet_.size())) {
    active_ = tabToSheet_[static_cast<size_t>(tab)];
    Layout();
  }
  return true;
}

// With three sheets and the second one's tab hidden, tabToSheet_ becomes {0, 2}: a click on tab 1
// then activates sheet 2.
void TQorPageControl::RebuildTabs() {
  SendMessageW(tabs_, TCM_DELETEALLITEMS, 0, 0);
  tabToSheet_.clear();
  int selected = -1;
  for (size_t i = 0; i < sheets_.size(); ++i) {
    if (!sheets_[i].tabVisible) continue;
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(sheets_[i].caption.c_str());
    // Taken before the push below, so tab positions and entries of tabToSheet_ stay in step.
    const int at = static_cast<int>(tabToSheet_.size());
    SendMessageW(tabs_, TCM_INSERTITEMW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&item));
    if (static_cast<int>(i) == active_) selected = at;
    tabToSheet_.push_back(static_cast<int>(i));
  }
  // The active sheet lost its tab: the first sheet with a tab takes over.
  if (selected < 0 && !tabToSheet_.empty()) {
    selected = 0;
    active_ = tabToSheet_.front();
  }
  // Selecting by message sends no TCN_SELCHANGE, so HandleNotify is not entered from here.
  if (selected >= 0) SendMessageW(tabs_, TCM_SETCURSEL, static_cast<WPARAM>(selected), 0);
  Layout();
}

void TQorPageControl::Layout() {
  RECT page = area_;
  // Without any tab the row disappears and the active sheet gets the whole area.
  if (tabToSheet_.empty()) {
    ShowWindow(tabs_, SW_HIDE);
  } else {
    RECT display = area_;
    // Turns the full rectangle into the part left for a page; the shift of its top is the height
    // of the tab row. An area starting at 10 with a display top of 34 gives a row of 24.
    SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
    const int rowHeight = std::max<LONG>(display.top - area_.top, 0);
    // The control is made only as high as its tabs, so it does not lie over the sheets.
    MoveWindow(tabs_, area_.left, area_.top, area_.right - area_.left, rowHeight, TRUE);
    ShowWindow(tabs_, SW_SHOWNA);
    page.top += rowHeight;
  }
  for (size_t i = 0; i < sheets_.size(); ++i) {
    HWND wnd = sheets_[i].wnd;
    if (static_cast<int>(i) == active_) {
      // A new size sends WM_SIZE to the sheet, where SheetProc arranges its children. The height
      // is held at 0 or more for areas smaller than the tab row.
      SetWindowPos(wnd, HWND_TOP, page.left, page.top, page.right - page.left, std::max<LONG>(page.bottom - page.top, 0),
                   SWP_SHOWWINDOW);
    } else {
      ShowWindow(wnd, SW_HIDE);
    }
  }
}
