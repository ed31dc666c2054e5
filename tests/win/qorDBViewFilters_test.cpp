// The table view's filter controls beside a list on a tab sheet, and its
// export into a real file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qorDB.h"
#include "qorDBViewWin.h"
#include "qorDBViewSetup.h"
#include "qorSysUtils.h"
#include "qorWinControls.h"

namespace {

using TTexts = std::vector<std::wstring>;

// A form with a page control whose one sheet holds a virtual list view, as
// the main window's list pages do.
class TSheetForm : public TQorForm {
 public:
  TQorPageControl pages;
  TQorListView list;
  HWND sheet = nullptr;

  bool Create() {
    QorInitCommonControls();
    if (!CreateForm(L"TQorDbViewFiltersTestForm", WS_OVERLAPPEDWINDOW, 0, L"Filter test", 0, 0, 700, 500, nullptr))
      return false;
    if (!pages.Create(wnd_, 10, nullptr)) return false;
    sheet = pages.sheet(pages.AddSheet(L"TabSheetList", L"List")).wnd;
    if (!list.Create(sheet, 100, true)) return false;
    SetArea(600, 400);
    ShowWindow(wnd_, SW_SHOWNOACTIVATE);
    return true;
  }
  // The page control's area; the tab row takes its part, the sheet the rest.
  void SetArea(int width, int height) {
    const RECT area{0, 0, width, height};
    pages.SetBounds(area);
  }
  ~TSheetForm() override {
    if (wnd_) DestroyWindow(wnd_);
  }

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_NOTIFY) {
      LRESULT result = 0;
      if (list.HandleNotify(reinterpret_cast<NMHDR*>(lp), result)) return result;
      if (pages.HandleNotify(reinterpret_cast<NMHDR*>(lp))) return 0;
    }
    return DefaultHandler(msg, wp, lp);
  }
};

RECT ChildRect(HWND wnd) {
  RECT r{};
  GetWindowRect(wnd, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(wnd), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

RECT ClientOf(HWND wnd) {
  RECT r{};
  GetClientRect(wnd, &r);
  return r;
}

struct TSetup : TQorViewSetup<TSheetForm> {
  void Fill() {
    FillDrivers(view);
    view.UpdateView(true, false, true);
  }
};

std::string ReadFileBytes(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(TQorDbViewFilters, PanelsSitAtTheTopOrBottomOfTheSheet) {
  TSetup s;
  ASSERT_TRUE(s.Create());
  TQorDbViewFilters& f = s.view.Filters();
  const RECT sheet = ClientOf(s.form.sheet);
  ASSERT_GT(sheet.bottom, 100);
  // Hidden panels: the list fills the sheet.
  EXPECT_FALSE(IsWindowVisible(f.includePanel.handle()));
  EXPECT_EQ(GetParent(f.includePanel.handle()), s.form.sheet);
  RECT list = ChildRect(s.form.list.handle());
  EXPECT_EQ(list.top, 0);
  EXPECT_EQ(list.bottom, sheet.bottom);
  EXPECT_EQ(list.right, sheet.right);

  s.view.ShowDefaultFilters();  // both, at the bottom: include above exclude
  EXPECT_TRUE(IsWindowVisible(f.includePanel.handle()));
  EXPECT_TRUE(IsWindowVisible(f.excludePanel.handle()));
  EXPECT_EQ(f.includePanelLabel.text(), L"Include Filter:    ");
  EXPECT_EQ(f.excludePanelLabel.text(), L"Exclude Filter:    ");
  EXPECT_EQ(f.excludePanelLabel.width(), f.includePanelLabel.width());
  RECT inc = ChildRect(f.includePanel.handle());
  RECT exc = ChildRect(f.excludePanel.handle());
  const int rowHeight = f.includeCombo.height() + 4;
  EXPECT_EQ(inc.bottom - inc.top, rowHeight);
  EXPECT_EQ(exc.bottom, sheet.bottom);
  EXPECT_EQ(inc.bottom, exc.top);
  EXPECT_EQ(inc.right - inc.left, sheet.right);
  list = ChildRect(s.form.list.handle());
  EXPECT_EQ(list.top, 0);
  EXPECT_EQ(list.bottom, inc.top);
  // The boxes start after the labels, at the same position.
  EXPECT_EQ(ChildRect(f.includeCombo.handle()).left, ChildRect(f.excludeCombo.handle()).left);

  // At the top, still include above exclude; the list below them.
  EXPECT_TRUE(s.view.HandleFilterCommand(TQorDbViewFilters::kCmdFiltersAtTop));
  EXPECT_EQ(s.view.FiltersPosition(), alTop);
  inc = ChildRect(f.includePanel.handle());
  exc = ChildRect(f.excludePanel.handle());
  EXPECT_EQ(inc.top, 0);
  EXPECT_EQ(exc.top, inc.bottom);
  list = ChildRect(s.form.list.handle());
  EXPECT_EQ(list.top, exc.bottom);
  EXPECT_EQ(list.bottom, sheet.bottom);

  // The sheet follows the page control: the layout follows the sheet.
  s.form.SetArea(500, 300);
  const RECT smaller = ClientOf(s.form.sheet);
  list = ChildRect(s.form.list.handle());
  EXPECT_EQ(list.bottom, smaller.bottom);
  EXPECT_EQ(ChildRect(f.excludePanel.handle()).right, smaller.right);

  // The menu items toggle the panels; without panels the list fills the sheet again.
  EXPECT_TRUE(s.view.HandleFilterCommand(TQorDbViewFilters::kCmdDisplayIncludeFilter));
  EXPECT_TRUE(s.view.HandleFilterCommand(TQorDbViewFilters::kCmdDisplayExcludeFilter));
  EXPECT_FALSE(s.view.HandleFilterCommand(1234));
  EXPECT_FALSE(s.view.ShowIncludePanel());
  EXPECT_FALSE(IsWindowVisible(f.excludePanel.handle()));
  list = ChildRect(s.form.list.handle());
  EXPECT_EQ(list.top, 0);
  EXPECT_EQ(list.bottom, smaller.bottom);

  // The same items on the owner's menu, checked as the settings are.
  TQorMenuHandle menu(CreatePopupMenu());
  s.view.AppendFilterMenuItems(menu.get());
  ASSERT_EQ(GetMenuItemCount(menu.get()), 3);
  const wchar_t* captions[] = {L"Display include filter", L"Display exclude filter", L"Filters at top"};
  const bool checked[] = {false, false, true};
  for (int i = 0; i < 3; ++i) {
    wchar_t text[64] = {};
    GetMenuStringW(menu.get(), static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    EXPECT_EQ(std::wstring(text), captions[i]);
    EXPECT_EQ((GetMenuState(menu.get(), static_cast<UINT>(i), MF_BYPOSITION) & MF_CHECKED) != 0, checked[i]) << i;
  }
}

TEST(TQorDbViewFilters, BoxesSetTheFiltersAndKeepAHistory) {
  TSetup s;
  ASSERT_TRUE(s.Create());
  s.Fill();
  TQorDbViewFilters& f = s.view.Filters();
  s.view.ShowDefaultFilters();

  // Enter in the include box.
  f.includeCombo.SetText(L"0x8F");
  SendMessageW(f.includeCombo.edit(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(s.view.includeFilter(), L"8F");
  EXPECT_EQ(s.form.list.itemCount(), 1);
  EXPECT_EQ(s.form.list.ItemText(0, 0), L"tcpip.sys");
  EXPECT_EQ(s.db.Count(), 3);

  // Leaving the exclude box.
  f.includeCombo.SetText(L"sys");
  SendMessageW(f.includeCombo.edit(), WM_KEYDOWN, VK_RETURN, 0);
  f.excludeCombo.SetText(L"beep");
  SendMessageW(f.excludePanel.handle(), WM_COMMAND, MAKEWPARAM(0, CBN_KILLFOCUS),
               reinterpret_cast<LPARAM>(f.excludeCombo.handle()));
  EXPECT_EQ(s.view.excludeFilter(), L"beep");
  EXPECT_EQ(s.form.list.itemCount(), 2);
  EXPECT_EQ(s.form.list.ItemText(1, 0), L"ntfs.sys");

  // The texts set went into the histories, newest first.
  ASSERT_EQ(f.includeCombo.itemCount(), 2);
  EXPECT_EQ(f.includeCombo.item(0), L"sys");
  EXPECT_EQ(f.includeCombo.item(1), L"0x8F");

  // While the view is filled the boxes are disabled.
  s.view.SetRunning(true);
  EXPECT_FALSE(IsWindowEnabled(f.includeCombo.handle()));
  s.view.SetRunning(false);
  EXPECT_TRUE(IsWindowEnabled(f.excludeCombo.handle()));

  // Clear: boxes and filters empty, the whole table shown.
  s.view.Clear();
  EXPECT_EQ(f.includeCombo.text(), L"");
  EXPECT_EQ(f.excludeCombo.text(), L"");
  EXPECT_EQ(f.excludeCombo.item(0), L"beep");
  EXPECT_EQ(s.view.Data(), &s.db);
}

TEST(TQorDbViewFilters, DoubleClickInTheIncludeBoxOpensTheDialog) {
  TSetup s;
  ASSERT_TRUE(s.Create());
  s.Fill();
  TQorDbViewFilters& f = s.view.Filters();
  s.view.SetShowIncludePanel(true);

  struct TCase {
    bool excludeShown;
    int result;
  };
  for (const TCase c : {TCase{false, TeditFilterForm::kResultCancel}, TCase{true, TeditFilterForm::kResultOk}}) {
    s.view.SetShowExcludePanel(c.excludeShown);
    f.includeCombo.SetText(L"Beep;;beep;NTFS");
    int shown = 0;
    f.showFilterDialog = [&](TeditFilterForm& form) {
      ++shown;
      EXPECT_EQ(form.caption(), L"Filter test Display Filter");
      EXPECT_EQ(form.includeLines(), (TTexts{L"Beep", L"NTFS"}));
      EXPECT_EQ((GetWindowLongPtrW(form.memoExclude, GWL_STYLE) & WS_VISIBLE) != 0, c.excludeShown);
      RECT r{};
      GetWindowRect(form.handle(), &r);
      EXPECT_EQ(r.right - r.left, c.excludeShown ? 452 : 224);
      SetWindowTextW(form.memoInclude, L"ntfs\r\ntcpip\r\n");
      SetWindowTextW(form.memoExclude, L"TCP");
      return c.result;
    };
    SendMessageW(f.includeCombo.edit(), WM_LBUTTONDBLCLK, MK_LBUTTON, 0);
    EXPECT_EQ(shown, 1);
  }
  // Closed with OK: the boxes and the filters take the memos' lines.
  EXPECT_EQ(f.includeCombo.text(), L"ntfs;tcpip");
  EXPECT_EQ(f.excludeCombo.text(), L"TCP");
  EXPECT_EQ(s.view.includeFilter(), L"ntfs;tcpip");
  EXPECT_EQ(s.view.excludeFilter(), L"TCP");
  EXPECT_EQ(s.form.list.itemCount(), 1);
  EXPECT_EQ(s.form.list.ItemText(0, 0), L"ntfs.sys");
}

TEST(TQorDbViewExport, WritesTheListIntoAnAnsiFile) {
  TSetup s;
  ASSERT_TRUE(s.Create());
  const std::wstring path = GetTempDir() + L"qor_export_test.txt";
  DeleteFileW(path.c_str());
  std::vector<std::wstring> boxes;
  QorSetMessageBoxHook([&](const std::wstring& text, const std::wstring&, UINT) {
    boxes.push_back(text);
    return IDOK;
  });
  std::wstring asked;
  s.view.saveDialog = [&](HWND, std::wstring& name) {
    asked = name;
    name = path;
    return true;
  };

  // Empty: a box with the dialog, none without; no file either way.
  std::wstring name = L"start.txt";
  EXPECT_FALSE(s.view.ExportContents(name, L" ", 0, true, true, L"Export", false, true));
  EXPECT_FALSE(s.view.ExportContents(name, L" ", 0, false, true, L"Export", false, true));
  EXPECT_EQ(boxes, (TTexts{L"View is empty, there is nothing to export"}));
  EXPECT_EQ(asked, L"");
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);

  s.Fill();
  s.view.SetRec(1, L"Notes", L"E\u00E9");  // U+00E9 is one byte in the ANSI code page (0xE9 in 1252)
  s.view.SortOnColumn(0, true);
  EXPECT_TRUE(s.view.ExportContents(name, L" ", 0, true, true, L"Export", false, true));
  EXPECT_EQ(asked, L"start.txt");
  EXPECT_EQ(name, path);
  EXPECT_FALSE(s.view.Running());
  const std::string expected =
      "Name      Address    Notes \r\n"
      "---------------------------\r\n"
      "Beep.SYS  0x8E000000 E\xE9    \r\n"
      "ntfs.sys  0x90000000 V     \r\n"
      "tcpip.sys 0x8F000000       \r\n";
  if (GetACP() == 1252) {
    EXPECT_EQ(ReadFileBytes(path), expected);
  } else {
    ADD_FAILURE() << "ANSI code page " << GetACP() << ": the expected bytes assume 1252";
  }

  // An existing file is replaced; selected rows only, fields cut to 3.
  s.view.Link()->SelectRow(2);
  name = path;
  EXPECT_TRUE(s.view.ExportContents(name, L"\t", 3, false, false, L"", false, false));
  EXPECT_EQ(ReadFileBytes(path), "tc \t0x \t   \t\r\n");

  // A file that cannot be made: a box names it and the system's reason, and
  // the export fails. (A write that fails part way removes the file too:
  // the portable test of the view covers the order.)
  boxes.clear();
  name = GetTempDir() + L"\\no-such-folder-of-kelvaro\\list.txt";
  EXPECT_FALSE(s.view.ExportContents(name, L" ", 0, false, true, L"", false, true));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind(L"The list could not be written to \"" + name + L"\".\n\n", 0), 0u) << boxes[0];
  EXPECT_EQ(boxes[0].find(L"\n\n" + GetSystemErrorText(ERROR_PATH_NOT_FOUND).substr(0, 10)), boxes[0].find(L"\n\n"))
      << boxes[0];
  QorSetMessageBoxHook(nullptr);
  DeleteFileW(path.c_str());
}
