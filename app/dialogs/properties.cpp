#include "properties.h"

#include <algorithm>
#include <utility>

#include "qorClipboard.h"
#include "resource.h"

TPropertiesForm* PropertiesForm = nullptr;

namespace {
constexpr int kPanelHeight = 41;  // the button row at the bottom
constexpr int kButtonHeight = 25;
constexpr int kCloseWidth = 75;
constexpr int kCopyWidth = 140;
constexpr int kNameColumnWidth = 200;
}  // namespace

bool TPropertiesForm::Create(HWND owner, TQorAddr2File addr2File) {
  addr2File_ = std::move(addr2File);
  RECT rc{0, 0, kClientWidth, kClientHeight};
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_CONTROLPARENT;
  AdjustWindowRectEx(&rc, style, FALSE, exStyle);
  if (!CreateForm(L"TPropertiesForm", style, exStyle, L"Details", CW_USEDEFAULT, CW_USEDEFAULT, rc.right - rc.left,
                  rc.bottom - rc.top, owner)) {
    return false;
  }
  FormCreate();
  return true;
}

void TPropertiesForm::FormCreate() {
  font_ = QorCreateFont(QorFirstAvailableFace({L"Tahoma"}).c_str(), 11);
  const auto font = reinterpret_cast<WPARAM>(font_.get());
  SendMessageW(wnd_, WM_SETFONT, font, FALSE);
  pageControl.Create(wnd_, IDC_DETAILS_PAGES, static_cast<HFONT>(font_.get()));
  TabSheet1 = pageControl.AddSheet(L"TabSheet1", L"&Action");
  pageControl.SetActivePage(TabSheet1);
  ListViewProperties.Create(pageControl.sheet(TabSheet1).wnd, IDC_DETAILS_LIST, false,
                            LVS_NOCOLUMNHEADER | LVS_SINGLESEL);
  HWND list = ListViewProperties.handle();
  SetWindowLongPtrW(list, GWL_EXSTYLE, GetWindowLongPtrW(list, GWL_EXSTYLE) & ~WS_EX_CLIENTEDGE);
  SetWindowLongPtrW(list, GWL_STYLE, GetWindowLongPtrW(list, GWL_STYLE) & ~WS_BORDER);
  SendMessageW(list, WM_SETFONT, font, FALSE);
  SendMessageW(list, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
  SendMessageW(list, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
  ListViewProperties.SetExtendedStyle(LVS_EX_FULLROWSELECT);
  ListViewProperties.AddColumn(L"", kNameColumnWidth);
  ListViewProperties.AddColumn(L"", 200);

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const auto button = [&](const wchar_t* text, UINT id, DWORD style) {
    HWND wnd = CreateWindowExW(0, L"BUTTON", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 0, 0, 0, 0, wnd_,
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), instance, nullptr);
    SendMessageW(wnd, WM_SETFONT, font, FALSE);
    return wnd;
  };
  Button2 = button(L"&Copy to clipboard", IDC_DETAILS_COPY, BS_PUSHBUTTON);
  ButtonClose = button(L"Close", IDCANCEL, BS_DEFPUSHBUTTON);
  FormResize();
}

void TPropertiesForm::FormResize() {
  RECT client{};
  GetClientRect(wnd_, &client);
  const int panelTop = std::max<int>(client.bottom - kPanelHeight, 0);
  pageControl.SetBounds(RECT{0, 0, client.right, panelTop});
  const int buttonTop = panelTop + (kPanelHeight - kButtonHeight) / 2;
  MoveWindow(Button2, 8, buttonTop, kCopyWidth, kButtonHeight, TRUE);
  MoveWindow(ButtonClose, std::max<int>(client.right - kCloseWidth - 8, 8 + kCopyWidth + 8), buttonTop, kCloseWidth,
             kButtonHeight, TRUE);
}

void TPropertiesForm::Reactivate(const TQorDbView& view, int index) {
  auto lines = QorDetailsLines(view, index, addr2File_);  // raises for an index outside the table
  ListViewProperties.DeleteAllItems();
  lines_ = std::move(lines);
  for (const auto& [name, value] : lines_) {
    const int item = ListViewProperties.AddItem(name, -1);
    ListViewProperties.SetItemText(item, 1, value);
  }
  ListViewProperties.SetColumnWidth(1, LVSCW_AUTOSIZE);
  if (!placed_) {
    // The first time over the middle of the window it was opened from.
    placed_ = true;
    RECT owner{}, self{};
    if (GetWindowRect(GetWindow(wnd_, GW_OWNER), &owner) && GetWindowRect(wnd_, &self)) {
      const int x = std::max<int>((owner.left + owner.right - (self.right - self.left)) / 2, 0);
      const int y = std::max<int>((owner.top + owner.bottom - (self.bottom - self.top)) / 2, 0);
      SetWindowPos(wnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  ShowWindow(wnd_, SW_SHOW);
  SetForegroundWindow(wnd_);
}

void TPropertiesForm::Button2Click() {
  // The texts as the list shows them, in list order.
  std::vector<std::pair<std::wstring, std::wstring>> shown;
  const int count = ListViewProperties.itemCount();
  for (int i = 0; i < count; ++i) shown.emplace_back(ListViewProperties.ItemText(i, 0), ListViewProperties.ItemText(i, 1));
  QorSetClipboardText(wnd_, QorDetailsCopyText(shown));
}

void TPropertiesForm::ButtonCloseClick() { ShowWindow(wnd_, SW_HIDE); }

LRESULT TPropertiesForm::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wp) == IDC_DETAILS_COPY) Button2Click();
      if (LOWORD(wp) == IDCANCEL || LOWORD(wp) == IDOK) ButtonCloseClick();
      return 0;
    case WM_NOTIFY:
      pageControl.HandleNotify(reinterpret_cast<NMHDR*>(lp));
      return 0;
    case WM_SIZE:
      FormResize();
      return 0;
    case WM_CLOSE:  // closing only hides the window; it lives as long as the program
      ButtonCloseClick();
      return 0;
    default:
      return DefaultHandler(msg, wp, lp);
  }
}
