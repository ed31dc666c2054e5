#include <gtest/gtest.h>

#include <string>

#include "qorWinControls.h"

namespace {

// A plain form that passes notifications to the page control and one list.
class TTestForm : public TQorForm {
 public:
  TQorPageControl pages;
  TQorListView list;

  bool Create() {
    QorInitCommonControls();
    return CreateForm(L"TQorControlsTestForm", WS_OVERLAPPEDWINDOW, 0, L"test", 0, 0, 640, 480, nullptr);
  }

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_NOTIFY) {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      if (pages.HandleNotify(hdr)) return 0;
      LRESULT result = 0;
      if (list.HandleNotify(hdr, result)) return result;
    }
    return DefaultHandler(msg, wp, lp);
  }
};

}  // namespace

TEST(WinControls, MessageBoxHookAnswersInsteadOfTheBox) {
  std::wstring seen;
  QorSetMessageBoxHook([&](const std::wstring& text, const std::wstring&, UINT flags) {
    seen = text;
    return (flags & MB_YESNO) ? IDNO : IDOK;
  });
  EXPECT_EQ(QorMessageBox(nullptr, L"Question?", L"t", MB_YESNO), IDNO);
  EXPECT_EQ(seen, L"Question?");
  EXPECT_EQ(QorMessageBox(nullptr, L"Note", L"t", MB_OK), IDOK);
  QorSetMessageBoxHook(nullptr);
}

TEST(WinControls, PageControlTabsFollowTheirVisibility) {
  TTestForm form;
  ASSERT_TRUE(form.Create());
  TQorPageControl& pages = form.pages;
  ASSERT_TRUE(pages.Create(form.handle(), 1, nullptr));
  const int report = pages.AddSheet(L"report", L"&Report");
  const int a = pages.AddSheet(L"a", L"A");
  const int b = pages.AddSheet(L"b", L"B");
  pages.SetBounds(RECT{0, 0, 600, 400});
  ShowWindow(form.handle(), SW_SHOW);

  EXPECT_EQ(pages.VisibleTabs(), (std::vector<std::wstring>{L"&Report", L"A", L"B"}));
  EXPECT_EQ(SendMessageW(pages.handle(), TCM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(pages.FindSheet(L"b"), b);
  EXPECT_EQ(pages.FindSheet(L"none"), -1);

  // Choosing a tab shows its sheet and hides the others.
  SendMessageW(pages.handle(), TCM_SETCURSEL, 2, 0);
  NMHDR hdr{pages.handle(), 1, static_cast<UINT>(TCN_SELCHANGE)};
  SendMessageW(form.handle(), WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&hdr));
  EXPECT_EQ(pages.activePage(), b);
  EXPECT_TRUE(IsWindowVisible(pages.sheet(b).wnd));
  EXPECT_FALSE(IsWindowVisible(pages.sheet(report).wnd));

  // A hidden tab: its sheet leaves the row; the active sheet moves to the first tab.
  pages.SetTabVisible(b, false);
  EXPECT_EQ(pages.VisibleTabs(), (std::vector<std::wstring>{L"&Report", L"A"}));
  EXPECT_EQ(pages.activePage(), report);

  // No tab at all: no tab row, the active sheet fills the whole area.
  for (int sheet : {report, a, b}) pages.SetTabVisible(sheet, false);
  pages.SetActivePage(report);
  EXPECT_TRUE(pages.VisibleTabs().empty());
  EXPECT_FALSE(IsWindowVisible(pages.handle()));
  EXPECT_TRUE(IsWindowVisible(pages.sheet(report).wnd));
  RECT rc{};
  GetWindowRect(pages.sheet(report).wnd, &rc);
  EXPECT_EQ(rc.bottom - rc.top, 400);

  // Tabs back: the row takes its height from the top of the area.
  pages.SetTabVisible(a, true);
  EXPECT_TRUE(IsWindowVisible(pages.handle()));
  EXPECT_EQ(pages.activePage(), a);
  GetWindowRect(pages.sheet(a).wnd, &rc);
  EXPECT_LT(rc.bottom - rc.top, 400);
  DestroyWindow(form.handle());
}

TEST(WinControls, VirtualListAsksItsHooks) {
  TTestForm form;
  ASSERT_TRUE(form.Create());
  ASSERT_TRUE(form.list.Create(form.handle(), 2, true));
  MoveWindow(form.list.handle(), 0, 0, 400, 300, FALSE);
  int asked = 0;
  int drawn = 0;
  form.list.onGetDispInfo = [&](NMLVDISPINFOW& info) {
    ++asked;
    if (info.item.mask & LVIF_TEXT) lstrcpynW(info.item.pszText, L"row", info.item.cchTextMax);
  };
  form.list.onCustomDraw = [&](NMLVCUSTOMDRAW& cd) -> LRESULT {
    ++drawn;
    return cd.nmcd.dwDrawStage == CDDS_PREPAINT ? CDRF_NOTIFYITEMDRAW : CDRF_DODEFAULT;
  };
  EXPECT_EQ(form.list.AddColumn(L"Name", 100), 0);
  EXPECT_EQ(form.list.columnCount(), 1);
  form.list.SetItemCount(5);
  EXPECT_EQ(form.list.itemCount(), 5);
  EXPECT_EQ(form.list.ItemText(3), L"row");
  EXPECT_GT(asked, 0);
  ShowWindow(form.handle(), SW_SHOW);
  UpdateWindow(form.list.handle());
  EXPECT_GT(drawn, 0);
  DestroyWindow(form.handle());
}

// Texts longer than any first buffer come back whole (the details window
// copies a long "Related modules" this way), from a plain list and from a
// list that asks its owner.
TEST(WinControls, ListTextsOfAnyLength) {
  TTestForm form;
  ASSERT_TRUE(form.Create());
  ASSERT_TRUE(form.list.Create(form.handle(), 2, false));
  form.list.AddColumn(L"Name", 100);
  form.list.AddColumn(L"Value", 100);
  std::wstring longText;
  for (int i = 0; longText.size() < 5000; ++i) longText += L"module" + std::to_wstring(i) + L".sys;";
  const int item = form.list.AddItem(L"Related modules", -1);
  ASSERT_TRUE(form.list.SetItemText(item, 1, longText));
  EXPECT_EQ(form.list.ItemText(item, 1), longText);
  EXPECT_EQ(form.list.ItemText(item, 0), L"Related modules");
  const std::wstring exact(1023, L'x');  // just fills the first buffer
  ASSERT_TRUE(form.list.SetItemText(item, 1, exact));
  EXPECT_EQ(form.list.ItemText(item, 1), exact);
  DestroyWindow(form.handle());

  TTestForm virtualForm;
  ASSERT_TRUE(virtualForm.Create());
  ASSERT_TRUE(virtualForm.list.Create(virtualForm.handle(), 2, true));
  virtualForm.list.onGetDispInfo = [&](NMLVDISPINFOW& info) {
    if (info.item.mask & LVIF_TEXT) lstrcpynW(info.item.pszText, longText.c_str(), info.item.cchTextMax);
  };
  virtualForm.list.AddColumn(L"Name", 100);
  virtualForm.list.SetItemCount(1);
  EXPECT_EQ(virtualForm.list.ItemText(0), longText);
  DestroyWindow(virtualForm.handle());
}

TEST(WinControls, ToolBarCheckButtonAndHints) {
  TTestForm form;
  ASSERT_TRUE(form.Create());
  TQorToolBar bar;
  ASSERT_TRUE(bar.Create(form.handle(), 3, 0));
  bar.AddButton(10, -1, L"&Go", L"Go now");
  bar.AddSeparator();
  bar.AddButton(11, -1, L"&Pin", L"Pin it", BTNS_CHECK);
  EXPECT_EQ(bar.buttonCount(), 3);
  EXPECT_FALSE(bar.IsChecked(11));
  bar.SetChecked(11, true);
  EXPECT_TRUE(bar.IsChecked(11));
  NMTTDISPINFOW info{};
  info.hdr.code = TTN_GETDISPINFOW;
  info.hdr.idFrom = 11;
  ASSERT_TRUE(bar.HandleNotify(&info.hdr));
  EXPECT_STREQ(info.lpszText, L"Pin it");
  info.hdr.idFrom = 99;
  EXPECT_FALSE(bar.HandleNotify(&info.hdr));
  DestroyWindow(form.handle());
}

TEST(WinControls, MenuChecksAndPopups) {
  TQorMenu menu;
  ASSERT_TRUE(menu.Create());
  HMENU view = menu.AddPopup(L"&View");
  TQorMenu::AddItem(view, 100, L"&Expert mode");
  menu.AddPopup(L"&Help");
  EXPECT_EQ(menu.popupCount(), 2);
  EXPECT_EQ(menu.popupCaption(1), L"&Help");
  EXPECT_FALSE(menu.IsChecked(100));
  menu.SetChecked(100, true);
  EXPECT_TRUE(menu.IsChecked(100));
  menu.SetChecked(100, false);
  EXPECT_FALSE(menu.IsChecked(100));
  EXPECT_FALSE(menu.IsChecked(555));  // no such item
}

TEST(WinControls, StatusBarSimpleText) {
  TTestForm form;
  ASSERT_TRUE(form.Create());
  TQorStatusBar status;
  ASSERT_TRUE(status.Create(form.handle(), 4));
  status.SetSimpleText(L"Status: Ready");
  EXPECT_EQ(status.simpleText(), L"Status: Ready");
  EXPECT_EQ(QorGetWindowText(status.handle()), L"Status: Ready");
  DestroyWindow(form.handle());
}
