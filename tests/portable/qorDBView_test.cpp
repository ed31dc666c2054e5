/*
 * Exercises TQorDbView, which shows the records of a TQorDb table as rows of a list control,
 * without opening a window. In-memory fakes take the place of the list, the filter boxes, the
 * progress window and the export target, and they log or count the calls the view makes. Rows and
 * records are two separate numberings: a sort changes which record a row shows, and a filter swaps
 * the table behind the view for a copy with its own record numbers. Tests add records through the
 * view, bring the list up to date with UpdateView or a sort, and then compare the mapping and the
 * fakes' logs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qorDB.h"
#include "qorDBViewExport.h"
#include "qorErrors.h"
#include "qorStrings.h"

namespace {

using TTexts = std::vector<std::wstring>;

// A list control in memory: it records what the view asks of it.
class TFakeList : public TQorDbListControl {
 public:
  TQorDbView* hooked = nullptr;
  int hookCalls = 0;
  // Starts at -1, so a count of 0 reported by the view can be told from a count never reported.
  int itemCount = -1;
  int repaints = 0;
  int scrolls = 0;
  int lastScrollDy = 0;
  int updates = 0;
  // Goes up in BeginUpdate and down in EndUpdate, so it must be back at 0 once the view has
  // finished with the columns.
  int updateDepth = 0;
  // Tells a rebuild apart from columns left in place, which the captions alone would not show.
  int columnRebuilds = 0;
  std::vector<std::pair<std::wstring, int>> columns;  // caption, width
  std::vector<int> selected;                          // rows, kept sorted
  std::vector<int> madeVisible;

  void HookView(TQorDbView& view) override {
    hooked = &view;
    ++hookCalls;
  }
  void UnhookView(TQorDbView& view) override {
    // Clears the pointer only for the view that is hooked, so an unhook from one view cannot drop
    // the hook of another that took the list over.
    if (hooked == &view) hooked = nullptr;
  }
  void SetItemCount(int count) override { itemCount = count; }
  void Repaint() override { ++repaints; }
  void Scroll(int, int dy) override {
    ++scrolls;
    lastScrollDy = dy;
  }
  int ColumnCount() const override { return static_cast<int>(columns.size()); }
  // The cast turns a negative column into a huge index, so at() throws for it just as for one past
  // the end.
  std::wstring ColumnCaption(int column) const override { return columns.at(static_cast<size_t>(column)).first; }
  void BeginUpdate() override { ++updateDepth; }
  void EndUpdate() override { --updateDepth; }
  void DeleteAllColumns() override {
    // Fails the test when columns are deleted outside a BeginUpdate/EndUpdate pair; the check is
    // not fatal, so the deletion still goes on.
    EXPECT_GT(updateDepth, 0);
    ++columnRebuilds;
    columns.clear();
  }
  void AddColumn(const std::wstring& caption, int width) override { columns.emplace_back(caption, width); }
  // The front of the sorted vector is the topmost selected row; -1 means that nothing is selected.
  int SelectedRow() const override { return selected.empty() ? -1 : selected.front(); }
  std::vector<int> SelectedRows() const override { return selected; }
  void SelectAll() override {
    selected.clear();
    // Relies on the last count the view reported, so a row added without an update is not
    // selected. A count of -1 selects nothing.
    for (int i = 0; i < itemCount; ++i) selected.push_back(i);
  }
  void ClearSelection() override { selected.clear(); }
  void SelectRow(int row) override { selected = {row}; }
  void MakeVisible(int row) override { madeVisible.push_back(row); }
  void Update() override { ++updates; }
};

// A table with one field "Name" holding the given values in record order.
void FillNames(TQorDbView& view, const TTexts& names) {
  // Adds one record per name but does not call UpdateView, so the list's count lags behind until
  // the test updates or sorts.
  for (const std::wstring& name : names) view.Add(L"Name", name);
}

// Element i of the result is the record shown in row i. Names b, A, c sorted ascending give {1, 0,
// 2}, because row 0 shows "A", which is record 1.
std::vector<int> RowsToRecords(const TQorDbView& view) {
  std::vector<int> records;
  view.GetAllRecords(records);
  return records;
}

// A view as the main window sets it up, bound to a table and a fake list.
struct TBoundView {
  // The table and the list are declared before the view and are therefore destroyed after it. The
  // view's destructor unhooks the list, so the list must still exist at that point.
  TQorDb db;
  TFakeList list;
  TQorDbView view;
  TBoundView() {
    view.SetSortOnColumnClick(true);
    view.SetAutoColumns(true);
    // The list is attached before the table, so binding the table already reports its row count to
    // the list.
    view.SetListControl(&list);
    view.SetData(&db);
  }
};

}  // namespace

TEST(TQorDbView, StartsUnboundWithDefaults) {
  TQorDbView view;
  EXPECT_EQ(view.Data(), nullptr);
  EXPECT_EQ(view.Count(), 0);
  EXPECT_EQ(view.FieldCount(), 0);
  EXPECT_EQ(view.SortColumn(), -1);
  EXPECT_TRUE(view.SortAscending());
  EXPECT_FALSE(view.AutoColumns());
  EXPECT_FALSE(view.Running());
  EXPECT_EQ(view.DefaultColWidth(), 200);
  EXPECT_EQ(view.GetSelectedRecord(), -1);
  // Without a sort order a row number is returned unchanged as the record number. No range is
  // checked, so 7 comes back even though there is no table.
  EXPECT_EQ(view.ItemIndex2RecordIndex(7), 7);

  // Writes without a table do nothing; reads need one.
  EXPECT_EQ(view.Add(L"Name", L"x"), -1);
  TTexts values{L"a"};
  EXPECT_EQ(view.Add(values), -1);
  view.SetRec(0, L"Name", L"x");
  view.Delete(0);
  view.Delete(std::vector<int>{0});
  view.SetFields({L"a"});
  EXPECT_THROW(view.Get(0, L"Name"), EQorError);
  EXPECT_THROW(view.FieldExists(L"Name"), EQorError);
  view.Clear();
  view.UpdateView(true, true, true);
  EXPECT_EQ(view.Count(), 0);
}

TEST(TQorDbView, BindingHooksTheListAndCountsRows) {
  TQorDb db;
  db.Add(L"Name", L"a");
  db.Add(L"Name", L"b");
  TFakeList list;
  {
    TQorDbView view;
    view.SetListControl(&list);
    EXPECT_EQ(list.hooked, &view);
    // Attaching a list sets its count at once; without a table that is 0, not the fake's initial
    // -1.
    EXPECT_EQ(list.itemCount, 0);
    view.SetData(&db);
    EXPECT_EQ(view.Data(), &db);
    EXPECT_EQ(list.itemCount, 2);
    EXPECT_GE(list.repaints, 2);
    EXPECT_FALSE(view.DataChanged());

    // Another control replaces the first one, which is unhooked.
    TFakeList other;
    view.SetListControl(&other);
    EXPECT_EQ(list.hooked, nullptr);
    EXPECT_EQ(other.hooked, &view);
    EXPECT_EQ(other.itemCount, 2);
    // The first list has to be put back before the block ends. `other` was declared after the view
    // and is destroyed before it, so the view's destructor would otherwise unhook a list that no
    // longer exists.
    view.SetListControl(&list);
    EXPECT_EQ(other.hooked, nullptr);
  }
  EXPECT_EQ(list.hooked, nullptr);  // the view's end unhooks its list
}

TEST(TQorDbView, SortOrderMapsRowsToRecords) {
  TBoundView b;
  FillNames(b.view, {L"b", L"A", L"c"});
  // The three flags ask for a repaint, for a scroll to the last row and for the columns to be
  // brought in line with the fields, in that order.
  b.view.UpdateView(true, false, true);
  EXPECT_EQ(RowsToRecords(b.view), (std::vector<int>{0, 1, 2}));

  b.view.SortOnColumn(0, true);
  EXPECT_EQ(RowsToRecords(b.view), (std::vector<int>{1, 0, 2}));
  b.view.SortOnColumn(0, false);
  EXPECT_EQ(RowsToRecords(b.view), (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(b.view.SortColumn(), 0);
  EXPECT_FALSE(b.view.SortAscending());
  // An existing order has one entry per row, here 0 to 2, so row 3 throws instead of being passed
  // through as it is without an order.
  EXPECT_THROW(b.view.ItemIndex2RecordIndex(3), EQorListIndexError);
}

TEST(TQorDbView, SortsTextsByCharacters) {
  struct TCase {
    TTexts values;
    bool ascending;
    TTexts shown;
  };
  // Digits compare as characters, not as numbers: "10" comes before "100" as its prefix, and both
  // come before "9" because '1' is less than '9'. Case is ignored, so "abc" stands between "AB"
  // and "B"; a comparison by character code would put "B" ahead of "abc".
  const TCase cases[] = {
      {{L"10", L"9", L"100"}, true, {L"10", L"100", L"9"}},
      {{L"10", L"9", L"100"}, false, {L"9", L"100", L"10"}},
      {{L"0x0000FF00", L"0x0000ff01", L"0x00000001"}, true, {L"0x00000001", L"0x0000FF00", L"0x0000ff01"}},
      {{L"abc", L"AB", L"b_", L"B"}, true, {L"AB", L"abc", L"B", L"b_"}},
      {{L"x", L"y"}, false, {L"y", L"x"}},
      {{L"only"}, false, {L"only"}},
  };
  for (const TCase& c : cases) {
    TBoundView b;
    FillNames(b.view, c.values);
    b.view.SortOnColumn(0, c.ascending);
    TTexts shown;
    // RowsToRecords has already turned rows into records, so its numbers go straight into Get,
    // which takes a record.
    for (int record : RowsToRecords(b.view)) shown.push_back(b.view.Get(record, 0));
    EXPECT_EQ(shown, c.shown) << c.values.front() << " ascending " << c.ascending;
  }
}

TEST(TQorDbView, ColumnClickTogglesOnlyTheSortedColumn) {
  TBoundView b;
  for (const auto& [name, file] : {std::pair{L"b", L"2"}, {L"a", L"3"}, {L"c", L"1"}}) {
    const int r = b.view.Add(L"Name", name);
    b.view.SetRec(r, L"File", file);
  }
  b.view.UpdateView(true, false, true);
  b.view.SortOnColumn(0, true);  // as the collectors leave it

  b.view.ColumnClick(0);  // same column: descending
  EXPECT_FALSE(b.view.SortAscending());
  EXPECT_EQ(RowsToRecords(b.view), (std::vector<int>{2, 0, 1}));
  // By File the ascending values 1, 2, 3 belong to records 2, 0, 1, the same order that Name gave
  // descending. The mapping alone would not show that the click had an effect, hence the checks on
  // the column and the direction.
  b.view.ColumnClick(1);  // another column: ascending
  EXPECT_EQ(b.view.SortColumn(), 1);
  EXPECT_TRUE(b.view.SortAscending());
  EXPECT_EQ(RowsToRecords(b.view), (std::vector<int>{2, 0, 1}));
  b.view.ColumnClick(1);
  EXPECT_EQ(RowsToRecords(b.view), (std::vector<int>{1, 0, 2}));

  // With the option off a click changes neither the column nor the direction nor the order.
  b.view.SetSortOnColumnClick(false);
  b.view.ColumnClick(0);
  EXPECT_EQ(b.view.SortColumn(), 1);
  EXPECT_EQ(RowsToRecords(b.view), (std::vector<int>{1, 0, 2}));
}

TEST(TQorDbView, GetDataColumnChoosesTheSortField) {
  TBoundView b;
  for (const auto& [name, file] : {std::pair{L"b", L"2"}, {L"a", L"3"}, {L"c", L"1"}}) {
    const int r = b.view.Add(L"Name", name);
    b.view.SetRec(r, L"File", file);
  }
  b.view.UpdateView(true, false, true);
  std::wstring seenCaption;
  // Starts at -2, which is neither a column number nor the -1 that SortColumn gives for no column,
  // so a handler that never ran would be noticed.
  int seenColumn = -2;
  // The handler can send a list column to a different field. dataColumn arrives holding the list
  // column itself, so a handler that leaves it alone sorts by the column of the same number.
  b.view.SetOnGetDataColumn([&](TQorDbView& sender, const std::wstring& caption, int lvColumn, int& dataColumn) {
    EXPECT_EQ(&sender, &b.view);
    EXPECT_EQ(dataColumn, lvColumn);
    seenCaption = caption;
    seenColumn = lvColumn;
    // Sorting list column 0 now compares field 1, File. Its values 2, 3, 1 put the records in the
    // order 2, 0, 1, while Name would have given 1, 0, 2.
    dataColumn = 1;
  });
  b.view.SortOnColumn(0, true);
  EXPECT_EQ(seenCaption, L"Name");
  EXPECT_EQ(seenColumn, 0);
  EXPECT_EQ(RowsToRecords(b.view), (std::vector<int>{2, 0, 1}));  // by "File"
}

TEST(TQorDbView, SortOnAMissingFieldFallsBackToRecordOrder) {
  TBoundView b;
  FillNames(b.view, {L"b", L"a"});
  b.view.SortOnColumn(0, true);
  // The table has one field, so field 5 throws. The order from the sort before must go as well, or
  // the rows would keep a mapping that no longer belongs to the requested column.
  EXPECT_THROW(b.view.SortOnColumn(5, true), EQorListIndexError);
  EXPECT_FALSE(b.view.HasSortOrder());
  EXPECT_EQ(RowsToRecords(b.view), (std::vector<int>{0, 1}));
}

TEST(TQorDbView, ClearDropsOrderAndEmptiesTable) {
  TBoundView b;
  FillNames(b.view, {L"b", L"a", L"c"});
  b.view.SortOnColumn(0, true);
  ASSERT_EQ(b.view.ItemIndex2RecordIndex(0), 1);
  b.view.Clear();
  EXPECT_FALSE(b.view.HasSortOrder());
  // With the order dropped, rows map to themselves again, even rows the emptied table no longer
  // has. A kept order would still send row 0 to record 1.
  EXPECT_EQ(b.view.ItemIndex2RecordIndex(0), 0);
  EXPECT_EQ(b.view.ItemIndex2RecordIndex(2), 2);
  EXPECT_EQ(b.db.Count(), 0);
  EXPECT_EQ(b.db.FieldCount(), 0);
  EXPECT_EQ(b.list.itemCount, 0);
  EXPECT_EQ(b.view.Data(), &b.db);
  EXPECT_EQ(b.view.SortColumn(), 0);  // the column stays: the next click on it reverses
}

TEST(TQorDbView, UpdateViewRepaintsOnlyWhenAskedOrChanged) {
  TBoundView b;
  FillNames(b.view, {L"b", L"a"});
  b.view.SortOnColumn(0, true);
  // Both baselines are read after the sort, so the repaints from binding and sorting do not enter
  // the differences below.
  const int repaints = b.list.repaints;
  const auto version = b.view.ContentVersion();
  b.view.UpdateView(false, false, false);
  EXPECT_EQ(b.list.repaints, repaints);
  EXPECT_EQ(b.view.ContentVersion(), version);
  EXPECT_EQ(RowsToRecords(b.view), (std::vector<int>{1, 0}));

  b.view.UpdateView(true, false, false);
  EXPECT_EQ(b.list.repaints, repaints + 1);

  // A change through the view rebuilds the order and repaints.
  b.view.Add(L"Name", L"0");
  EXPECT_TRUE(b.view.DataChanged());
  b.view.UpdateView(false, false, false);
  EXPECT_EQ(b.list.repaints, repaints + 2);
  EXPECT_EQ(b.list.itemCount, 3);
  // The remembered column and direction are applied again during the update: "0" sorts before "a"
  // and "b", so the new record 2 takes row 0.
  EXPECT_EQ(RowsToRecords(b.view), (std::vector<int>{2, 1, 0}));
  EXPECT_FALSE(b.view.DataChanged());

  // SetDataChanged alone also counts as a change.
  b.view.SetDataChanged();
  b.view.UpdateView(false, false, false);
  EXPECT_EQ(b.list.repaints, repaints + 3);
}

TEST(TQorDbView, ScrollToLastOnlyWithRows) {
  TBoundView b;
  // A scroll is asked for here, but the table is empty, so the list must not receive one.
  b.view.UpdateView(true, true, false);
  EXPECT_EQ(b.list.scrolls, 0);
  FillNames(b.view, {L"a"});
  b.view.UpdateView(true, true, false);
  EXPECT_EQ(b.list.scrolls, 1);
  // The distance is one large constant, not a value worked out from the single row.
  EXPECT_EQ(b.list.lastScrollDy, 0x0FFFFFFF);
}

TEST(TQorDbView, FillItemWithoutHandlerShowsValuesInFieldOrder) {
  TBoundView b;
  int r = b.view.Add(L"Name", L"n0");
  b.view.SetRec(r, L"Address", L"0x1");
  b.view.SetRec(r, L"Notes", L"E");
  b.view.UpdateView(true, false, true);
  TQorListItem item;
  // List items may be reused, so FillItem has to drop the old sub-items before it adds new ones;
  // otherwise "stale" would stand in front of "0x1".
  item.subItems = {L"stale"};
  b.view.FillItem(0, item);
  EXPECT_EQ(item.index, 0);
  EXPECT_EQ(item.caption, L"n0");
  EXPECT_EQ(item.subItems, (TTexts{L"0x1", L"E"}));

  TBoundView one;
  one.view.Add(L"Name", L"only");
  TQorListItem single;
  // Works right after Add without an update: there is no order yet, so row 0 is record 0.
  one.view.FillItem(0, single);
  EXPECT_EQ(single.caption, L"only");
  EXPECT_TRUE(single.subItems.empty());

  // A row outside the table raises the table's index error.
  TQorListItem outside;
  EXPECT_THROW(one.view.FillItem(1, outside), EQorListIndexError);
}

TEST(TQorDbView, FillItemHandsSortedRecordsToTheHandler) {
  TBoundView b;
  FillNames(b.view, {L"b", L"a", L"c"});
  b.view.SortOnColumn(0, true);
  std::vector<int> seen;
  b.view.SetOnShowItem([&](TQorDbListControl* sender, TQorListItem& item, TQorDbView& view, int record) {
    EXPECT_EQ(sender, &b.list);
    EXPECT_EQ(&view, &b.view);
    // The handler receives an item without sub-items and may append to them directly, as the
    // export test's handler does.
    EXPECT_TRUE(item.subItems.empty());
    seen.push_back(record);
    // The record passed in is already mapped from the row. Mapping it once more would pick the
    // wrong record: row 0 shows record 1, and row 1 shows record 0.
    item.caption = L"<" + view.Get(record, 0) + L">";
    item.imageIndex = record;
  });
  std::vector<TQorListItem> items;
  // Both ends of the range are included, so 0 to 2 yields three items. The last argument is what
  // the handler receives as its sender.
  b.view.FillItemRange(0, 2, items, &b.list);
  EXPECT_EQ(seen, (std::vector<int>{1, 0, 2}));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].caption, L"<a>");
  EXPECT_EQ(items[0].imageIndex, 1);
  EXPECT_EQ(items[2].index, 2);
  items.clear();
  // A range whose end lies before its start yields no items and raises no error.
  b.view.FillItemRange(2, 1, items);
  EXPECT_TRUE(items.empty());
}

TEST(TQorDbView, AutoColumnsFollowTheFields) {
  TBoundView b;
  b.view.SetDefaultColWidth(123);
  int r = b.view.Add(L"Name", L"a");
  // SetRec creates the field when the table does not have it yet, which gives this table its
  // second column.
  b.view.SetRec(r, L"File", L"f");
  b.view.UpdateView(true, false, true);
  EXPECT_EQ(b.list.columns, (std::vector<std::pair<std::wstring, int>>{{L"Name", 123}, {L"File", 123}}));
  EXPECT_EQ(b.list.columnRebuilds, 1);
  EXPECT_EQ(b.list.updateDepth, 0);

  // Same captions: the user's widths stay.
  b.list.columns[0].second = 55;
  b.view.UpdateView(true, false, true);
  EXPECT_EQ(b.list.columnRebuilds, 1);
  EXPECT_EQ(b.list.columns[0].second, 55);

  // A new field recreates every column; a caption differing in case does too.
  b.view.SetRec(0, L"Notes", L"");
  b.view.UpdateView(true, false, true);
  EXPECT_EQ(b.list.columns,
            (std::vector<std::pair<std::wstring, int>>{{L"Name", 123}, {L"File", 123}, {L"Notes", 123}}));
  b.list.columns[1].first = L"FILE";
  // The caption comparison is case sensitive, and the columns are rebuilt even though no repaint
  // is asked for.
  b.view.UpdateView(false, false, true);
  EXPECT_EQ(b.list.columns[1].first, L"File");
  // Three rebuilds in all: the first columns, the added Notes field and the caption "FILE". The
  // update with matching captions added none.
  EXPECT_EQ(b.list.columnRebuilds, 3);

  // SetFields renames through the view and rebuilds at once.
  b.view.SetFields({L"A", L"B"});
  EXPECT_EQ(b.list.columns, (std::vector<std::pair<std::wstring, int>>{{L"A", 123}, {L"B", 123}}));

  // Without AutoColumns the columns are the owner's.
  b.view.SetAutoColumns(false);
  b.view.SetRec(0, L"C", L"");
  b.view.UpdateView(true, false, true);
  // The table has gained field C, but the list keeps the two columns it had.
  EXPECT_EQ(b.list.columns.size(), 2u);
}

TEST(TQorDbView, SelectionAsRecords) {
  TBoundView b;
  FillNames(b.view, {L"b", L"a", L"d", L"c"});
  b.view.SortOnColumn(0, true);  // rows show records 1, 0, 3, 2
  EXPECT_EQ(b.view.GetSelectedRecord(), -1);
  b.list.selected = {1, 2};
  // With several rows selected the topmost one counts: row 1, which shows record 0.
  EXPECT_EQ(b.view.GetSelectedRecord(), 0);
  // The 99 already in the vector shows that records are appended, so a caller that reuses a vector
  // has to clear it first.
  std::vector<int> records{99};
  b.view.GetSelectedRecords(records);
  EXPECT_EQ(records, (std::vector<int>{99, 0, 3}));
  records.clear();
  // The flag chooses between all rows and the selected ones; both come back as records in row
  // order.
  b.view.GetRecords(records, true);
  EXPECT_EQ(records, (std::vector<int>{1, 0, 3, 2}));
  records.clear();
  b.view.GetRecords(records, false);
  EXPECT_EQ(records, (std::vector<int>{0, 3}));

  b.view.SelectAll();
  EXPECT_EQ(b.list.selected, (std::vector<int>{0, 1, 2, 3}));
}

TEST(TQorDbView, RemoveSelectedDeletesTheirRecords) {
  TBoundView b;
  FillNames(b.view, {L"b", L"a", L"d", L"c"});
  b.view.SortOnColumn(0, true);  // rows show a, b, c, d
  // Rows 0 and 3 stand for records 1 and 2. Taking the row numbers for record numbers would delete
  // b and c and leave a and d.
  b.list.selected = {0, 3};      // a and d
  b.view.RemoveSelected();
  EXPECT_TRUE(b.list.selected.empty());
  EXPECT_EQ(b.list.itemCount, 2);
  TTexts left;
  b.view.GetValues(0, left);
  EXPECT_EQ(left, (TTexts{L"b", L"c"}));
  // Deleting renumbers the remaining records: c was record 3 and is now record 1, so the order
  // must be rebuilt, not just shortened.
  EXPECT_EQ(RowsToRecords(b.view), (std::vector<int>{0, 1}));
}

TEST(TQorDbView, SortKeepsTheSelectedRowPosition) {
  TBoundView b;
  FillNames(b.view, {L"b", L"a", L"c"});
  b.view.UpdateView(true, false, true);
  b.list.selected = {2};
  b.view.SortOnColumn(0, false);
  EXPECT_EQ(b.view.LastSelectedIndex(), 2);
  EXPECT_EQ(b.list.selected, (std::vector<int>{2}));  // same row, another record
  // Descending order shows c, b, a, so row 2, which showed "c" before, now shows "a", record 1.
  EXPECT_EQ(b.view.GetSelectedRecord(), 1);
  // Pins the calls as they are made: the restored row is brought into view twice.
  EXPECT_EQ(b.list.madeVisible, (std::vector<int>{2, 2}));

  // No selection: nothing is restored.
  b.list.selected.clear();
  b.list.madeVisible.clear();
  b.view.SortOnColumn(0, true);
  EXPECT_EQ(b.view.LastSelectedIndex(), -1);
  EXPECT_TRUE(b.list.selected.empty());
  EXPECT_TRUE(b.list.madeVisible.empty());
}

TEST(TQorDbView, RunningBlocksSorting) {
  TBoundView b;
  FillNames(b.view, {L"b", L"a"});
  b.view.SetRunning(true);
  b.view.SortOnColumn(0, false);
  // A sort refused while running is not remembered for later; the column stays at -1.
  EXPECT_EQ(b.view.SortColumn(), -1);
  EXPECT_FALSE(b.view.HasSortOrder());
  EXPECT_EQ(RowsToRecords(b.view), (std::vector<int>{0, 1}));
  // UnlockView ends the running state that SetRunning(true) began, and LockView sets it again:
  // both pairs work on the same state.
  b.view.UnlockView();
  b.view.LockView();
  EXPECT_TRUE(b.view.Running());
  b.view.UnlockView();
  b.view.SortOnColumn(0, true);
  EXPECT_EQ(RowsToRecords(b.view), (std::vector<int>{1, 0}));
}

TEST(TQorDbView, PendingFilterPassRunsOnceWhenNoLongerRunning) {
  TBoundView b;
  FillNames(b.view, {L"b", L"a"});
  b.view.SortOnColumn(0, true);
  b.view.SetRunning(true);
  b.view.SetData(&b.db);  // a filter pass while running is left pending
  EXPECT_TRUE(b.view.NeedUpdateFilter());
  b.view.SetRunning(false);
  // No flag is set, yet the pending pass runs, because UpdateView checks for it on its own.
  b.view.UpdateView(false, false, false);
  EXPECT_FALSE(b.view.NeedUpdateFilter());
  EXPECT_EQ(b.view.Data(), &b.db);
  const int repaints = b.list.repaints;
  // The second update finds nothing pending, and the unchanged repaint count shows that the pass
  // was not repeated.
  b.view.UpdateView(false, false, false);
  EXPECT_EQ(b.list.repaints, repaints);
}

TEST(TQorDbView, AddDBAppendsByPosition) {
  TBoundView b;
  b.view.Add(L"Name", L"mine");
  TQorDb other;
  int r = other.Add(L"X", L"x0");
  other.SetRec(r, L"Y", L"y0");
  other.Add(L"X", L"x1");
  b.view.AddDB(other);
  EXPECT_FALSE(b.view.Running());
  EXPECT_EQ(b.list.itemCount, 3);
  EXPECT_EQ(b.db.FieldCount(), 2);  // the second value creates a field of its own
  EXPECT_EQ(b.db.GetRecordAsStr(1), L"x0 y0");
  // Values are joined with a blank. The second source record has no Y, so its text ends in the
  // blank that precedes the empty value.
  EXPECT_EQ(b.db.GetRecordAsStr(2), L"x1 ");

  // A table appended to itself doubles once.
  b.view.AddDB(b.db);
  // Source and target are the same table here, so the loop must not follow the records it adds
  // itself: 3 become 6, and it stops.
  EXPECT_EQ(b.db.Count(), 6);
}

TEST(TQorDbView, WaitCursorAroundLongWork) {
  TBoundView b;
  int depth = 0;
  int maxDepth = 0;
  // The first hook begins the wait and the second ends it. A maximum depth of 1 shows that
  // operations which sort or update inside themselves do not begin it twice.
  b.view.SetWaitCursorHooks([&] { maxDepth = std::max(maxDepth, ++depth); }, [&] { --depth; });
  FillNames(b.view, {L"b", L"a"});
  b.view.SetOnGetDataColumn([&](TQorDbView&, const std::wstring&, int, int&) { EXPECT_EQ(depth, 1); });
  b.view.SortOnColumn(0, true);
  b.view.SelectAll();
  b.view.RemoveSelected();
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(maxDepth, 1);
  // Also when the sort fails.
  b.view.Add(L"Name", L"c");
  // The table has no field 4, so the sort throws, and the ending hook must still run or the wait
  // cursor would stay on.
  EXPECT_THROW(b.view.SortOnColumn(4, true), EQorListIndexError);
  EXPECT_EQ(depth, 0);
}

TEST(TQorDbView, ExploreFolderOfAFileName) {
  struct TCase {
    std::wstring name;
    bool isDirectory;
    std::wstring folder;
  };
  // A directory comes back as it is. A file name is cut after its last backslash, which stays;
  // "null.sys" has none and gives an empty folder, while "C:\" ends in one and stays whole.
  const TCase cases[] = {
      {L"C:\\Windows\\system32\\drivers\\null.sys", false, L"C:\\Windows\\system32\\drivers\\"},
      {L"C:\\Windows\\system32", true, L"C:\\Windows\\system32"},
      {L"null.sys", false, L""},
      {L"", false, L""},
      {L"C:\\", false, L"C:\\"},
  };
  for (const TCase& c : cases) EXPECT_EQ(QorExploreFolder(c.name, c.isDirectory), c.folder) << c.name;
}

// --- display filters ---------------------------------------------------------------

namespace {

// Records: Name, Company.
void FillModules(TQorDbView& view) {
  const wchar_t* rows[][2] = {{L"a.sys", L"Microsoft"}, {L"b.sys", L"Other"}, {L"c.exe", L"x"}};
  for (const auto& row : rows) {
    const int r = view.Add(L"Name", row[0]);
    view.SetRec(r, L"Company", row[1]);
  }
}

TTexts Names(const TQorDb* db) {
  TTexts names;
  // Field 0 is Name. A null table gives an empty list instead of a crash.
  if (db) db->GetValues(0, names);
  return names;
}

// Filter boxes that record what the view asks of them.
class TFakeBoxes : public TQorDbFilterBoxes {
 public:
  std::vector<std::wstring> calls;
  void RememberFilterText(bool include) override { calls.push_back(include ? L"remember include" : L"remember exclude"); }
  void ClearFilterBox(bool include) override { calls.push_back(include ? L"clear include" : L"clear exclude"); }
};

// A progress window that records its calls as text.
class TFakeProgress : public TQorDbProgress {
 public:
  std::vector<std::wstring> calls;
  void Show(const std::wstring& title) override { calls.push_back(L"show " + title); }
  void SetProgress(int current, int min, int max, std::uint32_t delay) override {
    calls.push_back(L"progress " + std::to_wstring(current) + L" " + std::to_wstring(min) + L" " +
                    std::to_wstring(max) + L" " + std::to_wstring(delay));
  }
  void Hide() override { calls.push_back(L"hide"); }
};

}  // namespace

TEST(TQorDbViewFilters, FilterTextsSelectRecordsIntoCopy) {
  struct TCase {
    const wchar_t* include;
    const wchar_t* exclude;
    TTexts shown;
  };
  // Terms are searched in the text of the whole record, not in one field. "sys" finds a.sys and
  // b.sys, and "microsoft" then removes a.sys through its Company; "other" finds b.sys the same
  // way. "sys\r\nmicro" matches across the boundary between Name and Company of the first record.
  const TCase cases[] = {
      {L"sys", L"microsoft", {L"b.sys"}},         // include and exclude together
      {L"SYS", L"", {L"a.sys", L"b.sys"}},        // ASCII letters folded
      {L"", L"sys", {L"c.exe"}},                  // exclude alone
      {L"other;C.EXE;zzz", L"", {L"b.sys", L"c.exe"}},  // any include term
      {L"sys\r\nmicro", L"", {L"a.sys"}},         // values end in CR LF in the record text
      {L"nothing", L"", {}},                      // no match: an empty list
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.include) + L" / " + c.exclude));
    TBoundView b;
    FillModules(b.view);
    b.view.SortOnColumn(0, true);
    b.view.SetFilters(c.include, c.exclude);
    // Once a filter is set, Data() is a separate table, even when nothing matched.
    EXPECT_NE(b.view.Data(), &b.db);
    EXPECT_EQ(Names(b.view.Data()), c.shown);
    EXPECT_EQ(b.list.itemCount, static_cast<int>(c.shown.size()));
    EXPECT_EQ(Names(&b.db), (TTexts{L"a.sys", L"b.sys", L"c.exe"}));  // the bound table is untouched
    if (!c.shown.empty()) {
      // Record numbers now belong to the copy: in the first case b.sys is record 0 here but record
      // 1 in the bound table.
      EXPECT_EQ(b.view.Get(0, L"Name"), c.shown.front());  // record 0 of the copy
      EXPECT_EQ(RowsToRecords(b.view).size(), c.shown.size());
    }

    // Both texts emptied: the bound table with all its records again.
    b.view.SetFilters(L"", L"");
    EXPECT_EQ(b.view.Data(), &b.db);
    EXPECT_EQ(b.list.itemCount, 3);
    EXPECT_EQ(RowsToRecords(b.view), (std::vector<int>{0, 1, 2}));
  }
}

TEST(TQorDbViewFilters, CleanFilterTerms) {
  struct TCase {
    const wchar_t* text;
    bool keepCase;
    TTexts terms;
  };
  const TCase cases[] = {
      {L"A;;a;", false, {L"a"}},
      {L"A;;a;", true, {L"A"}},
      {L"Sys; x ;SYS;x", false, {L"sys", L" x ", L"x"}},  // blanks belong to a term
      {L";;", false, {}},
      {L"", false, {}},
      {L"\u00C4;\u00E4", false, {L"\u00C4"}},  // only ASCII is lower-cased; repeats go without regard to case
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    // keepCase preserves only the spelling. Repeats are dropped without regard to case either way,
    // so "A;;a;" gives one term, and the first one found is kept.
    EXPECT_EQ(TQorDbView::CleanFilterTerms(c.text, c.keepCase), c.terms);
  }
}

TEST(TQorDbViewFilters, SettingFilterTextAsTheBoxDoes) {
  TBoundView b;
  TFakeBoxes boxes;
  b.view.SetFilterBoxes(&boxes);
  // The third name holds "0x" in its middle, to pair with an exclude text whose "0x" must survive.
  const wchar_t* rows[][2] = {{L"x.sys", L"0x8F000000"}, {L"y.sys", L"0x90000000"}, {L"a0x9.sys", L"0x1"}};
  for (const auto& row : rows) {
    const int r = b.view.Add(L"Name", row[0]);
    b.view.SetRec(r, L"Address", row[1]);
  }

  // A leading "0x" is dropped (only at the very start), the rest filters.
  b.view.SetIncludeFilter(L"0x8F");
  // The stored text is already shortened, so passing L"8F" later counts as the same filter.
  EXPECT_EQ(b.view.includeFilter(), L"8F");
  EXPECT_EQ(Names(b.view.Data()), (TTexts{L"x.sys"}));
  EXPECT_EQ(boxes.calls, (TTexts{L"remember include"}));
  b.view.SetExcludeFilter(L"a0x9");
  EXPECT_EQ(b.view.excludeFilter(), L"a0x9");

  // The same text again: no pass, no repaint, the copy stays as it is.
  const int repaints = b.list.repaints;
  const TQorDb* shown = b.view.Data();
  b.view.UpdateView(false, false, false);
  b.view.SetIncludeFilter(L"8F");
  EXPECT_FALSE(b.view.DataChanged());
  EXPECT_EQ(b.list.repaints, repaints);
  EXPECT_EQ(b.view.Data(), shown);

  // While running, filter changes are ignored (not queued).
  b.view.SetRunning(true);
  b.view.SetIncludeFilter(L"y.sys");
  b.view.SetFilters(L"y.sys", L"");
  EXPECT_EQ(b.view.includeFilter(), L"8F");
  b.view.SetRunning(false);

  // Clear with filters active: both texts and boxes empty (the boxes' texts
  // kept in their histories), the bound table shown, and still so afterwards.
  boxes.calls.clear();
  b.view.Clear();
  EXPECT_EQ(b.view.includeFilter(), L"");
  EXPECT_EQ(b.view.excludeFilter(), L"");
  EXPECT_EQ(b.view.Data(), &b.db);
  // Both texts are remembered before either box is cleared, since a cleared box has nothing left
  // to remember.
  EXPECT_EQ(boxes.calls,
            (TTexts{L"remember include", L"remember exclude", L"clear include", L"clear exclude"}));
  b.view.Add(L"Name", L"z.sys");
  b.view.UpdateView(true, false, false);
  EXPECT_EQ(b.view.Data(), &b.db);
  EXPECT_EQ(b.list.itemCount, 1);
}

TEST(TQorDbViewFilters, ProgressWindowFromOneHundredRecords) {
  struct TCase {
    int records;
    TTexts calls;
  };
  // The window appears from 100 records on. The maximum is the last index, and calls come at
  // multiples of 123: 247 records give 0, 123 and 246, while 100 records reach only the call at 0.
  const TCase cases[] = {
      {99, {}},
      {100, {L"show Filtering data", L"progress 0 0 99 1", L"hide"}},
      {247, {L"show Filtering data", L"progress 0 0 246 1", L"progress 123 0 246 1", L"progress 246 0 246 1", L"hide"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.records);
    TBoundView b;
    TFakeProgress progress;
    b.view.SetProgressWindow(&progress);
    for (int i = 0; i < c.records; ++i) b.view.Add(L"Name", L"r" + std::to_wstring(i));
    int waits = 0;
    b.view.SetWaitCursorHooks([&waits] { ++waits; }, [&waits] { --waits; });
    b.view.SetFilters(L"r", L"");
    EXPECT_EQ(progress.calls, c.calls);
    EXPECT_EQ(waits, 0);
    // Each name begins with "r", so the filter keeps all records and the count shows that none was
    // lost in the copy.
    EXPECT_EQ(b.view.Count(), c.records);
  }
}

// --- export ---------------------------------------------------------------------------

namespace {

// The first text of a row becomes its caption and the rest its sub-items. An empty row makes at(0)
// throw.
std::vector<TQorListItem> Rows(const std::vector<TTexts>& texts) {
  std::vector<TQorListItem> rows;
  for (const TTexts& t : texts) {
    TQorListItem item;
    item.caption = t.at(0);
    item.subItems.assign(t.begin() + 1, t.end());
    rows.push_back(item);
  }
  return rows;
}

// An export target in memory.
class TMemoryTarget : public TQorExportTarget {
 public:
  std::vector<std::wstring> calls;
  std::wstring text;
  bool cancel = false;
  bool createFails = false;
  std::wstring chosen = L"chosen.txt";
  void ShowEmptyMessage() override { calls.push_back(L"message"); }
  bool ChooseFile(std::wstring& fileName) override {
    // Logs the name that was proposed, before it is replaced by the chosen one.
    calls.push_back(L"dialog " + fileName);
    if (cancel) return false;
    fileName = chosen;
    return true;
  }
  // A value below 0 means that no write fails, since counting down from there never meets 0.
  int writeFailsAt = -1;  // the line whose write fails
  bool closeFails = false;
  bool CreateOutput(const std::wstring& fileName) override {
    calls.push_back(L"create " + fileName);
    return !createFails;
  }
  bool WriteLine(const std::wstring& line) override {
    // The value is tested before it is decremented: starting at 3, three lines pass and the fourth
    // fails. It is then -1, so later lines would pass again.
    if (writeFailsAt-- == 0) {
      calls.push_back(L"write fails");
      return false;
    }
    text += line;
    return true;
  }
  bool CloseOutput() override {
    calls.push_back(L"close");
    return !closeFails;
  }
  bool OutputExists(const std::wstring&) override { return true; }
  void RemoveOutput(const std::wstring& fileName) override { calls.push_back(L"remove " + fileName); }
  void ShowWriteFailure(const std::wstring& fileName) override { calls.push_back(L"failure " + fileName); }
};

}  // namespace

TEST(QorExportLines, AlignedColumnsWithHeader) {
  const std::vector<TQorListItem> rows = Rows({{L"a.sys", L"10"}, {L"long.sys", L"2"}});
  const TTexts captions{L"Name", L"Size"};
  struct TCase {
    int maxChars;
    bool header;
    const wchar_t* separator;
    TTexts lines;
  };
  // The first column is as wide as "long.sys", 8, and the second as wide as "Size", 4; with one
  // separator each that makes 14 dashes. A limit of 4 turns "a.sys" into "a.s" and a blank, while
  // the header and dashes keep their widths. Captions count towards the width even without a
  // header, so "10" is still padded to 4.
  const TCase cases[] = {
      {0, true, L" ",
       {L"Name     Size \r\n", L"--------------\r\n", L"a.sys    10   \r\n", L"long.sys 2    \r\n"}},
      {4, true, L" ",
       {L"Name     Size \r\n", L"--------------\r\n", L"a.s  10   \r\n", L"lon  2    \r\n"}},
      {0, false, L"\t", {L"a.sys   \t10  \t\r\n", L"long.sys\t2   \t\r\n"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.maxChars);
    EXPECT_EQ(QorExportLines(captions, 1, rows, c.separator, c.maxChars, c.header), c.lines);
  }

  // A 300-character text: the column is 256 wide, the text cut to 255 and a blank.
  const std::wstring longText(300, L'x');
  EXPECT_EQ(QorExportLines({L"T"}, 0, Rows({{longText}}), L"|", 0, false),
            (TTexts{std::wstring(255, L'x') + L" |\r\n"}));

  // The first row's sub-items limit the columns; a row writes the fields it has.
  EXPECT_EQ(QorExportLines({L"A", L"B", L"C"}, 1, Rows({{L"1", L"2"}, {L"3", L"4", L"5"}, {L"6"}}), L";", 0, true),
            (TTexts{L"A;B;\r\n", L"----\r\n", L"1;2;\r\n", L"3;4;\r\n", L"6;\r\n"}));
}

TEST(TQorDbViewExport, WritesTheRowsAsTheListShowsThem) {
  TBoundView b;
  const wchar_t* rows[][2] = {{L"a.sys", L"10"}, {L"long.sys", L"2"}, {L"b.sys", L"7"}};
  for (const auto& row : rows) {
    const int r = b.view.Add(L"Name", row[0]);
    b.view.SetRec(r, L"Size", row[1]);
  }
  b.view.UpdateView(true, false, true);
  b.view.SortOnColumn(0, false);  // shown: long.sys, b.sys, a.sys
  // The export takes its texts from this handler, not from the table, so the widths follow what it
  // produces: "10 B" fills the four characters of the Size column.
  b.view.SetOnShowItem([](TQorDbListControl*, TQorListItem& item, TQorDbView& view, int record) {
    item.caption = QorUpperCase(view.Get(record, 0));
    item.subItems.push_back(view.Get(record, 1) + L" B");
  });
  TFakeProgress progress;
  b.view.SetProgressWindow(&progress);

  TMemoryTarget all;
  std::wstring name = L"start.txt";
  EXPECT_TRUE(b.view.ExportContents(name, L" ", 0, true, true, L"Exporting", true, true, all));
  EXPECT_EQ(name, L"chosen.txt");
  EXPECT_EQ(all.calls, (TTexts{L"dialog start.txt", L"create chosen.txt", L"close"}));
  EXPECT_EQ(all.text,
            L"Name     Size \r\n--------------\r\n"
            L"LONG.SYS 2 B  \r\nB.SYS    7 B  \r\nA.SYS    10 B \r\n");
  // The maximum here is the number of rows, 3, unlike the filter pass, which gives the last index;
  // the calls therefore end at 2 of 3.
  EXPECT_EQ(progress.calls, (TTexts{L"show Exporting", L"progress 0 0 3 1", L"progress 1 0 3 1",
                                    L"progress 2 0 3 1", L"hide"}));
  EXPECT_FALSE(b.view.Running());

  // Selected rows only; the running flag is cleared even when it was set.
  b.list.selected = {1};
  b.view.SetRunning(true);
  TMemoryTarget selected;
  name = L"sel.txt";
  EXPECT_TRUE(b.view.ExportContents(name, L",", 3, false, false, L"", false, false, selected));
  // The limit of 3 cuts "B.SYS" to two characters and a blank, while "7 B" is exactly three long
  // and stays whole.
  EXPECT_EQ(selected.text, L"B. ,7 B,\r\n");
  EXPECT_EQ(selected.calls, (TTexts{L"create sel.txt", L"close"}));
  EXPECT_FALSE(b.view.Running());

  // No row selected: the header alone (as wide as the captions), and still a file.
  b.list.selected.clear();
  TMemoryTarget none;
  EXPECT_TRUE(b.view.ExportContents(name, L" ", 0, false, true, L"", false, false, none));
  EXPECT_EQ(none.text, L"Name Size \r\n----------\r\n");
}

// A write or the close that fails part way: the file goes, the user is told,
// and the export reports failure.
TEST(TQorDbViewExport, FailedWriteLeavesNoFileAndSaysSo) {
  for (const bool atClose : {false, true}) {
    SCOPED_TRACE(atClose);
    TBoundView b;
    for (const wchar_t* name : {L"a.sys", L"b.sys", L"c.sys"}) b.view.Add(L"Name", name);
    b.view.UpdateView(true, false, true);
    TMemoryTarget target;
    target.writeFailsAt = atClose ? -1 : 3;  // header, dashes, a.sys, then b.sys fails
    target.closeFails = atClose;
    std::wstring name = L"f.txt";
    EXPECT_FALSE(b.view.ExportContents(name, L" ", 0, false, true, L"", false, true, target));
    // In both cases the output is closed before it is removed, and the user is told last. A failed
    // write must not skip the close.
    EXPECT_EQ(target.calls, atClose ? (TTexts{L"create f.txt", L"close", L"remove f.txt", L"failure f.txt"})
                                    : (TTexts{L"create f.txt", L"write fails", L"close", L"remove f.txt",
                                              L"failure f.txt"}));
    EXPECT_FALSE(b.view.Running());
  }
}

TEST(TQorDbViewExport, NothingWrittenWhenEmptyCancelledOrNotCreatable) {
  struct TCase {
    bool filled;
    bool saveDialog;
    bool cancel;
    bool createFails;
    TTexts calls;
  };
  // An empty table is reported only when the save dialog was asked for; otherwise the export ends
  // silently. If the output cannot be created there is nothing to close or remove, so only the
  // failure message follows.
  const TCase cases[] = {
      {false, false, false, false, {}},
      {false, true, false, false, {L"message"}},
      {true, true, true, false, {L"dialog f.txt"}},
      {true, false, false, true, {L"create f.txt", L"failure f.txt"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.calls));
    TBoundView b;
    if (c.filled) b.view.Add(L"Name", L"a");
    TMemoryTarget target;
    target.cancel = c.cancel;
    target.createFails = c.createFails;
    std::wstring name = L"f.txt";
    EXPECT_FALSE(b.view.ExportContents(name, L" ", 0, c.saveDialog, true, L"", false, true, target));
    EXPECT_EQ(target.calls, c.calls);
    EXPECT_EQ(target.text, L"");
    // The caller's name changes only when the dialog is accepted, so after a cancel it still holds
    // the proposal.
    EXPECT_EQ(name, L"f.txt");
  }
}
