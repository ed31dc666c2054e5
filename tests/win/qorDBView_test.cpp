/*
 * Drives a table view bound to a real virtual list view window and checks what the list then
 * shows. Tests that need rows put three driver records into the table through the view, call
 * UpdateView, and read the texts back from the list, which asks the view for them. Header clicks
 * and cache hints go as WM_NOTIFY to the form, whose message handler passes them to the list and
 * so on to the view. Steps within a test build on each other: a sort, a selection or a column set
 * early still counts in the later checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorDB.h"
#include "qorDBViewWin.h"
#include "qorHandle.h"
#include "qorDBViewSetup.h"
#include "qorSysUtils.h"
#include "qorWinControls.h"

namespace {

using TTexts = std::vector<std::wstring>;

// A form with one virtual list view that gets the list's notifications, as
// the main window passes them on.
class TViewForm : public TQorForm {
 public:
  TQorListView list;

  bool Create() {
    QorInitCommonControls();
    if (!CreateForm(L"TQorDbViewTestForm", WS_OVERLAPPEDWINDOW, 0, L"view test", 0, 0, 640, 480, nullptr)) {
      return false;
    }
    // The id 100 must match the one in the notifications built below. LVS_SINGLESEL is given on
    // purpose, so that the first test can see binding the view take it away.
    if (!list.Create(wnd_, 100, true, LVS_SINGLESEL)) return false;
    MoveWindow(list.handle(), 0, 0, 600, 400, FALSE);
    ShowWindow(wnd_, SW_SHOWNOACTIVATE);
    return true;
  }
  ~TViewForm() override {
    // Runs before the members are destroyed, so `list` still exists while its window goes down
    // with the form's.
    if (wnd_) DestroyWindow(wnd_);
  }

  // Sends the list's own notification through the form, as a click would.
  void ClickHeader(int column) {
    NMLISTVIEW nm{};
    nm.hdr.hwndFrom = list.handle();
    nm.hdr.idFrom = 100;
    nm.hdr.code = LVN_COLUMNCLICK;
    // A column click belongs to no row, hence -1; the column travels in iSubItem. SendMessageW
    // returns only after the handlers ran, so a test can check the new order at once.
    nm.iItem = -1;
    nm.iSubItem = column;
    SendMessageW(wnd_, WM_NOTIFY, 100, reinterpret_cast<LPARAM>(&nm));
  }
  void CacheHint(int from, int to) {
    NMLVCACHEHINT hint{};
    hint.hdr.hwndFrom = list.handle();
    hint.hdr.idFrom = 100;
    hint.hdr.code = LVN_ODCACHEHINT;
    // Both ends are included: CacheHint(0, 2) announces three rows.
    hint.iFrom = from;
    hint.iTo = to;
    SendMessageW(wnd_, WM_NOTIFY, 100, reinterpret_cast<LPARAM>(&hint));
  }
  // Makes `rows` the whole selection. Index -1 addresses all rows, and a zero state under the
  // LVIS_SELECTED mask clears them; after that each wanted row is switched on. An empty vector
  // therefore just clears.
  void Select(const std::vector<int>& rows) {
    LVITEMW lvi{};
    lvi.stateMask = LVIS_SELECTED;
    SendMessageW(list.handle(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&lvi));
    lvi.state = LVIS_SELECTED;
    for (int row : rows) {
      SendMessageW(list.handle(), LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&lvi));
    }
  }
  std::wstring HeaderCaption(int column) const {
    // Zeroed, so a column that does not exist reads as an empty caption.
    wchar_t buffer[256] = {};
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT;
    col.pszText = buffer;
    col.cchTextMax = 256;
    SendMessageW(list.handle(), LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&col));
    return buffer;
  }
  int ColumnWidth(int column) const {
    return static_cast<int>(SendMessageW(list.handle(), LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
  }

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_NOTIFY) {
      LRESULT result = 0;
      // Only a notification the list took ends here with its result; the others go on to the
      // default handling.
      if (list.HandleNotify(reinterpret_cast<NMHDR*>(lp), result)) return result;
    }
    return DefaultHandler(msg, wp, lp);
  }
};

// Reads one column from top to bottom in display order, so comparing the result checks the sorting
// as well as the texts.
TTexts Column(const TQorListView& list, int column) {
  TTexts texts;
  for (int row = 0; row < list.itemCount(); ++row) texts.push_back(list.ItemText(row, column));
  return texts;
}

using TSetup = TQorViewSetup<TViewForm>;

}  // namespace

TEST(TQorDbViewWin, ShowsTheTableInTheVirtualList) {
  TSetup s;
  ASSERT_TRUE(s.Create());
  EXPECT_TRUE(GetWindowLongPtrW(s.form.list.handle(), GWL_STYLE) & LVS_OWNERDATA);
  EXPECT_FALSE(GetWindowLongPtrW(s.form.list.handle(), GWL_STYLE) & LVS_SINGLESEL);
  EXPECT_TRUE(SendMessageW(s.form.list.handle(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_FULLROWSELECT);
  // The table has no fields yet, so there is nothing to make columns from.
  EXPECT_EQ(s.form.list.columnCount(), 0);

  s.view.Clear();
  FillDrivers(s.view);
  s.view.UpdateView(true, false, true);
  EXPECT_EQ(s.form.list.itemCount(), 3);
  ASSERT_EQ(s.form.list.columnCount(), 3);
  EXPECT_EQ(s.form.HeaderCaption(0), L"Name");
  EXPECT_EQ(s.form.HeaderCaption(2), L"Notes");
  EXPECT_EQ(s.form.ColumnWidth(1), 200);
  EXPECT_EQ(Column(s.form.list, 0), (TTexts{L"tcpip.sys", L"Beep.SYS", L"ntfs.sys"}));
  EXPECT_EQ(Column(s.form.list, 1), (TTexts{L"0x8F000000", L"0x8E000000", L"0x90000000"}));
  EXPECT_EQ(Column(s.form.list, 2), (TTexts{L"", L"E", L"V"}));
  EXPECT_EQ(s.form.list.ItemText(0, 7), L"");  // no such column

  // A user-set width survives another update with the same fields.
  SendMessageW(s.form.list.handle(), LVM_SETCOLUMNWIDTH, 0, 77);
  s.view.UpdateView(true, false, true);
  EXPECT_EQ(s.form.ColumnWidth(0), 77);
  // A new field recreates the columns.
  s.view.SetRec(0, L"Related modules", L"x");
  s.view.UpdateView(true, false, true);
  ASSERT_EQ(s.form.list.columnCount(), 4);
  // The width of 77 went away with the old column; the new one starts at the automatic 200 again.
  EXPECT_EQ(s.form.ColumnWidth(0), 200);
  EXPECT_EQ(s.form.HeaderCaption(3), L"Related modules");
  // Only record 0 was given the new field; the other two read empty in it.
  EXPECT_EQ(Column(s.form.list, 3), (TTexts{L"x", L"", L""}));

  // Collectors clear before they fill: the list empties with the table.
  s.view.Clear();
  // No UpdateView comes between: clearing through the view is enough to empty the list.
  EXPECT_EQ(s.form.list.itemCount(), 0);
}

// Typing in the list finds the row by the start of its caption, through the
// list view's own search (LVM_FINDITEM asks the owner of a virtual list).
TEST(TQorDbViewWin, TypedTextFindsTheRowByItsCaption) {
  TSetup s;
  ASSERT_TRUE(s.Create());
  FillDrivers(s.view);  // tcpip.sys, Beep.SYS, ntfs.sys
  s.view.UpdateView(true, false, true);
  // LVFI_PARTIAL matches the start of the caption. The search begins after row `start`, so -1
  // includes row 0.
  const auto find = [&](const wchar_t* text, int start) {
    LVFINDINFOW info{};
    info.flags = LVFI_PARTIAL | LVFI_STRING;
    info.psz = text;
    return static_cast<int>(SendMessageW(s.form.list.handle(), LVM_FINDITEMW, static_cast<WPARAM>(start),
                                         reinterpret_cast<LPARAM>(&info)));
  };
  // Letter case is ignored: "beep" finds Beep.SYS in row 1, and "NT" below finds ntfs.sys in row
  // 2.
  EXPECT_EQ(find(L"beep", -1), 1);
  EXPECT_EQ(find(L"NT", 0), 2);
  // From row 1 only row 2 lies ahead and does not match, so the search goes on at row 0,
  // tcpip.sys, although LVFI_WRAP is not passed.
  EXPECT_EQ(find(L"t", 1), 0);  // past the end, round to the top
  EXPECT_EQ(find(L"x", -1), -1);
}

TEST(TQorDbViewWin, HeaderClicksSortAndReverse) {
  TSetup s;
  ASSERT_TRUE(s.Create());
  FillDrivers(s.view);
  s.view.UpdateView(true, false, true);
  s.view.SortOnColumn(0, true);
  EXPECT_EQ(Column(s.form.list, 0), (TTexts{L"Beep.SYS", L"ntfs.sys", L"tcpip.sys"}));

  // Column 0 is already sorted ascending, so this click reverses it. A click on another column, as
  // the next one, starts ascending again.
  s.form.ClickHeader(0);
  EXPECT_EQ(Column(s.form.list, 0), (TTexts{L"tcpip.sys", L"ntfs.sys", L"Beep.SYS"}));
  s.form.ClickHeader(1);
  EXPECT_EQ(Column(s.form.list, 1), (TTexts{L"0x8E000000", L"0x8F000000", L"0x90000000"}));
  s.form.ClickHeader(1);
  EXPECT_EQ(Column(s.form.list, 1), (TTexts{L"0x90000000", L"0x8F000000", L"0x8E000000"}));

  // A header without a field behind it leaves the rows in record order.
  s.view.SetAutoColumns(false);
  // The three fields hold columns 0 to 2, so this one gets index 3, with no field to sort by.
  s.form.list.AddColumn(L"extra", 50);
  s.form.ClickHeader(3);
  EXPECT_EQ(Column(s.form.list, 0), (TTexts{L"tcpip.sys", L"Beep.SYS", L"ntfs.sys"}));

  s.view.SetSortOnColumnClick(false);
  s.form.ClickHeader(0);
  // The click on column 0 was ignored, so the sort column is still 3 from the click before.
  EXPECT_EQ(s.view.SortColumn(), 3);
}

TEST(TQorDbViewWin, ShowItemHandlerFillsRowsAndCacheHintsKeepThem) {
  TSetup s;
  ASSERT_TRUE(s.Create());
  FillDrivers(s.view);
  s.view.UpdateView(true, false, true);
  s.view.SortOnColumn(0, true);
  std::vector<int> asked;
  s.view.SetOnShowItem([&](TQorDbListControl* sender, TQorListItem& item, TQorDbView& view, int record) {
    // The handler is given a record index, not a row; after the sort, row 0 is record 1.
    EXPECT_EQ(sender, s.view.Link());
    asked.push_back(record);
    // The mark shows that a text came through the handler and not straight from the table.
    item.caption = view.Get(record, L"Name") + L"!";
    // The first sub item is column 1, so this text appears where the address stood.
    item.subItems.push_back(view.Get(record, L"Notes").empty() ? L"clean" : L"flagged");
    item.imageIndex = 5;
  });
  s.view.UpdateView(true, false, false);  // also paints: rows may be asked for already

  asked.clear();
  s.form.CacheHint(0, 2);
  // One question for each hinted row, in display order: Beep.SYS is record 1, ntfs.sys record 2,
  // tcpip.sys record 0.
  EXPECT_EQ(asked, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(Column(s.form.list, 0), (TTexts{L"Beep.SYS!", L"ntfs.sys!", L"tcpip.sys!"}));
  EXPECT_EQ(Column(s.form.list, 1), (TTexts{L"flagged", L"flagged", L"clean"}));
  EXPECT_EQ(asked.size(), 3u);  // all answered from the hinted rows
  EXPECT_EQ(s.form.list.ItemImage(0), 5);

  // A change through the view makes the kept rows stale.
  s.view.SetRec(1, L"Name", L"a.sys");
  // Record 1 comes first under its old name and its new one, so row 0 shows it either way and only
  // a stale text could fail here.
  EXPECT_EQ(s.form.list.ItemText(0, 0), L"a.sys!");

  TQorListItem item;
  // FetchItem takes a row: row 2 is record 0, tcpip.sys.
  ASSERT_TRUE(s.view.FetchItem(2, item));
  EXPECT_EQ(item.caption, L"tcpip.sys!");
  EXPECT_FALSE(s.view.FetchItem(3, item));  // past the sort order
}

TEST(TQorDbViewWin, RowsWithoutRecordsShowEmpty) {
  TSetup s;
  ASSERT_TRUE(s.Create());
  FillDrivers(s.view);
  s.view.UpdateView(true, false, true);
  // The list asks for more rows than the table has (as when records went
  // away without an update yet): those rows read empty, nothing is raised.
  s.form.list.SetItemCount(5);
  EXPECT_EQ(s.form.list.ItemText(4, 0), L"");
  s.form.CacheHint(0, 4);
  // The hint ran past the last record; the rows that do have one must still read correctly.
  EXPECT_EQ(s.form.list.ItemText(1, 0), L"Beep.SYS");
  s.view.SortOnColumn(0, true);
  // Set again, so that the check does not depend on what sorting does to the row count.
  s.form.list.SetItemCount(5);
  EXPECT_EQ(s.form.list.ItemText(3, 1), L"");
  EXPECT_EQ(s.form.list.ItemText(0, 0), L"Beep.SYS");
}

TEST(TQorDbViewWin, SelectionMapsToRecordsAndSurvivesSorting) {
  TSetup s;
  ASSERT_TRUE(s.Create());
  FillDrivers(s.view);
  s.view.UpdateView(true, false, true);
  EXPECT_EQ(s.view.GetSelectedRecord(), -1);
  s.view.SortOnColumn(0, true);  // rows: records 1, 2, 0
  s.form.Select({0, 2});
  // With several rows selected, the topmost counts: row 0, which is record 1.
  EXPECT_EQ(s.view.GetSelectedRecord(), 1);
  std::vector<int> records;
  s.view.GetSelectedRecords(records);
  // Records come in row order, not sorted by index: row 0 gives 1, row 2 gives 0.
  EXPECT_EQ(records, (std::vector<int>{1, 0}));

  s.form.Select({2});
  s.view.SortOnColumn(0, false);  // rows: records 0, 2, 1
  EXPECT_EQ(s.view.GetSelectedRecord(), 1);  // the row stays selected, not the record

  s.view.SelectAll();
  records.clear();
  s.view.GetSelectedRecords(records);
  EXPECT_EQ(records, (std::vector<int>{0, 2, 1}));

  // The order is still 0, 2, 1, so row 1 is record 2.
  s.form.Select({1});  // ntfs.sys
  s.view.RemoveSelected();
  EXPECT_EQ(s.form.list.itemCount(), 2);
  EXPECT_EQ(s.view.GetSelectedRecord(), -1);
  EXPECT_EQ(Column(s.form.list, 0), (TTexts{L"tcpip.sys", L"Beep.SYS"}));
}

TEST(TQorDbViewWin, SortingShowsTheWaitCursor) {
  TSetup s;
  ASSERT_TRUE(s.Create());
  FillDrivers(s.view);
  bool shownDuringSort = false;
  // Called while the sort fetches its values, which makes it a place to look at the cursor in the
  // middle of sorting.
  s.view.SetOnGetDataColumn([&](TQorDbView&, const std::wstring&, int, int&) { shownDuringSort = IsWaitCursorShown(); });
  s.form.ClickHeader(0);
  EXPECT_TRUE(shownDuringSort);
  EXPECT_FALSE(IsWaitCursorShown());
}

TEST(TQorDbViewWin, UnbindingReleasesTheListHooks) {
  TViewForm form;
  ASSERT_TRUE(form.Create());
  TQorDb db;
  TViewForm other;
  ASSERT_TRUE(other.Create());
  {
    // In a scope of its own, so that its destructor runs before the last checks while both lists
    // still exist.
    TQorDbViewWin view;
    view.SetListView(&form.list);
    view.SetData(&db);
    EXPECT_TRUE(static_cast<bool>(form.list.onGetDispInfo));
    // Binding another list must free the first, or it would go on calling a view that no longer
    // serves it.
    view.SetListView(&other.list);
    EXPECT_FALSE(static_cast<bool>(form.list.onGetDispInfo));
    EXPECT_TRUE(static_cast<bool>(other.list.onColumnClick));
    EXPECT_EQ(view.ListView(), &other.list);
  }
  // The view is gone here; a hook left behind would call into a destroyed object.
  EXPECT_FALSE(static_cast<bool>(other.list.onGetDispInfo));
  EXPECT_FALSE(static_cast<bool>(other.list.onCacheHint));
  EXPECT_FALSE(static_cast<bool>(other.list.onColumnClick));
}

TEST(TQorDbViewWin, FilePresenceAndTheSelectedFile) {
  // The process id keeps runs at the same time apart, and the blanks in both names check that
  // paths with spaces work.
  const std::wstring dir = GetTempDir() + L"\\qorDbView test " + std::to_wstring(GetCurrentProcessId());
  const std::wstring file = dir + L"\\a b.sys";
  // Removes the fixture on every way out, and what an earlier run left.
  struct TCleanup {
    // References, so the strings must outlive the cleanup; they do, being declared before it.
    const std::wstring& dir;
    const std::wstring& file;
    void Remove() const {
      // The file goes first, since RemoveDirectoryW fails on a directory that is not empty.
      DeleteFileW(file.c_str());
      RemoveDirectoryW(dir.c_str());
    }
    ~TCleanup() { Remove(); }
  } cleanup{dir, file};
  cleanup.Remove();
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  {
    // Opened without sharing; the inner scope closes the handle before the file is looked at or
    // deleted.
    TQorFileHandle h(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(h);
  }
  struct TCase {
    std::wstring name;
    TQorFilePresence presence;
  };
  const TCase cases[] = {{dir, QOR_DIR_EXISTS},
                         {file, QOR_FILE_EXISTS},
                         {dir + L"\\missing.sys", QOR_FILE_MISSING},
                         {L"", QOR_FILE_MISSING}};
  for (const TCase& c : cases) EXPECT_EQ(TQorDbViewWin::GetFilePresence(c.name), c.presence) << c.name;

  TSetup s;
  ASSERT_TRUE(s.Create());
  EXPECT_FALSE(s.view.SelectedFileExists());  // no row selected
  s.view.Add(L"filename", dir + L"\\missing.sys");
  // Written in another letter case than the line above, yet it must land in the same field, where
  // SelectedFileExists looks.
  s.view.Add(L"FileName", file);
  s.view.UpdateView(true, false, true);
  // There are rows now, but none is selected, which still counts as no file.
  EXPECT_FALSE(s.view.SelectedFileExists());
  s.form.Select({0});
  EXPECT_FALSE(s.view.SelectedFileExists());
  s.form.Select({1});
  EXPECT_TRUE(s.view.SelectedFileExists());
}
