// TQorDbView: puts one record table (TQorDb) on screen in one virtual list
// view. The list view holds no items of its own: it asks the view for a row
// when it paints it. The view builds the columns from the table's field
// names, keeps a sort order, maps list rows back to record indexes and hands
// each row to its owner's OnShowItem event for formatting. It also forwards
// the table's write operations, so that it knows when its data changed.
//
// This unit is the portable part of the component: the list control is
// reached through TQorDbListControl, which the Windows side implements over
// a real list view (win/forms/qorDBViewWin.h) and the tests implement in memory.
//
// Display filters: the view shows either the bound table or a filtered copy
// of it (_fltData). An include filter keeps the records whose text contains
// one of its terms, an exclude filter drops those that contain one of its
// terms; terms are separated by ";" and matched without regard to the case
// of ASCII letters. The bound table itself is never changed. The filter
// boxes, their history and the progress window belong to the Windows side;
// the view reaches them through TQorDbFilterBoxes and TQorDbProgress.
//
// Export: ExportContents writes the rows as the list shows them to a text
// file with aligned columns; the file itself (dialog, creation, code page)
// is reached through TQorExportTarget (qorDBViewExport.h).
//
// The class's sources are split by concern: binding, rows and selection in
// qorDBView.cpp, the sort order in qorDBViewSort.cpp, the display filters in
// qorDBViewFilter.cpp, the export in qorDBViewExport.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QorFsStringList.h"
#include "qorDB.h"

// One list row as the view fills it: the caption (column 0), the texts of
// the further columns and the small image.
struct TQorListItem {
  int index = -1;  // the list row
  std::wstring caption;
  std::vector<std::wstring> subItems;
  int imageIndex = -1;
};

class TQorDbView;
class TQorExportTarget;  // qorDBViewExport.h

// The progress window as the filter pass and the export use it: shown with a
// title and a bar (no step markers), moved along, hidden again.
class TQorDbProgress {
 public:
  virtual ~TQorDbProgress() = default;
  virtual void Show(const std::wstring& title) = 0;
  virtual void SetProgress(int current, int min, int max, std::uint32_t delay) = 0;
  virtual void Hide() = 0;
};

// The two filter boxes (include: true, exclude: false) of the Windows side.
class TQorDbFilterBoxes {
 public:
  virtual ~TQorDbFilterBoxes() = default;
  // Puts the box's current text first in its drop-down history, unless it
  // is empty or already the first entry.
  virtual void RememberFilterText(bool include) = 0;
  virtual void ClearFilterBox(bool include) = 0;
};

// What the view needs from the list control it drives. Rows and columns are
// 0-based list positions.
class TQorDbListControl {
 public:
  virtual ~TQorDbListControl() = default;

  // Routes the control's row fetch, cache hint and column click to view and
  // turns on whole-row and multiple selection; UnhookView removes the routes.
  virtual void HookView(TQorDbView& view) = 0;
  virtual void UnhookView(TQorDbView& view) = 0;

  virtual void SetItemCount(int count) = 0;
  virtual void Repaint() = 0;
  virtual void Scroll(int dx, int dy) = 0;

  virtual int ColumnCount() const = 0;
  virtual std::wstring ColumnCaption(int column) const = 0;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual void DeleteAllColumns() = 0;
  virtual void AddColumn(const std::wstring& caption, int width) = 0;

  virtual int SelectedRow() const = 0;  // the first selected row, -1 for none
  virtual std::vector<int> SelectedRows() const = 0;  // in row order
  virtual void SelectAll() = 0;
  virtual void ClearSelection() = 0;
  virtual void SelectRow(int row) = 0;
  virtual void MakeVisible(int row) = 0;
  virtual void Update() = 0;  // paints what is pending now
};

// Result of GetFilePresence (the Windows side decides it).
enum TQorFilePresence {
  QOR_PRESENCE_UNKNOWN = 0,
  QOR_FILE_MISSING = 1,
  QOR_FILE_EXISTS = 2,
  QOR_DIR_EXISTS = 3,
  QOR_FILE_REMOVABLE = 4,
};

// The folder that "explore" opens for a record's file name: the name itself
// when it is a folder, otherwise its folder part up to and including the
// last backslash ("" when it has none).
std::wstring QorExploreFolder(const std::wstring& fileName, bool isDirectory);

class TQorDbView {
 public:
  // sender: the list control that asks for the row (null when the view
  // fills a row on its own account); recordIndex: the record of Data() shown
  // in that row. The handler sets the caption and the sub-items itself.
  using TQorShowItemEvent =
      std::function<void(TQorDbListControl* sender, TQorListItem& item, TQorDbView& view, int recordIndex)>;
  // dataColumnIndex comes preset to lvColumnIndex; the handler may change it.
  using TQorGetDataColumnEvent = std::function<void(TQorDbView& sender, const std::wstring& columnCaption,
                                                    int lvColumnIndex, int& dataColumnIndex)>;

  // The vertical amount of the scroll that brings the last row into view.
  static constexpr int kScrollToEnd = 0x0FFFFFFF;

  TQorDbView();
  TQorDbView(const TQorDbView&) = delete;
  TQorDbView& operator=(const TQorDbView&) = delete;
  virtual ~TQorDbView();

  // --- binding and state
  TQorDb* Data() const { return _data; }
  // Binds a table (null: none), connects the list control and refreshes.
  void SetData(TQorDb* db);
  TQorDbListControl* ListControl() const { return _view; }
  // Binds a list control (null: none), connects it and refreshes. A control
  // bound before is disconnected first.
  void SetListControl(TQorDbListControl* control);

  bool Running() const { return _running; }
  // Also disables the filter boxes (Windows side) while running.
  virtual void SetRunning(bool running);
  void LockView() { _running = true; }
  void UnlockView() { _running = false; }

  bool SortOnColumnClick() const { return sortOnColumnClick_; }
  void SetSortOnColumnClick(bool value) { sortOnColumnClick_ = value; }
  bool AutoColumns() const { return _autoColumns; }
  void SetAutoColumns(bool value) { _autoColumns = value; }
  int DefaultColWidth() const { return _defaultColWidth; }
  void SetDefaultColWidth(int width) { _defaultColWidth = width; }
  const TQorShowItemEvent& OnShowItem() const { return _onShowItem; }
  void SetOnShowItem(TQorShowItemEvent handler) { _onShowItem = std::move(handler); }
  const TQorGetDataColumnEvent& OnGetDataColumn() const { return _onGetDataColumn; }
  void SetOnGetDataColumn(TQorGetDataColumnEvent handler) { _onGetDataColumn = std::move(handler); }
  // The progress window for long filter passes and exports (null: none).
  TQorDbProgress* ProgressWindow() const { return _progressForm; }
  void SetProgressWindow(TQorDbProgress* progress) { _progressForm = progress; }
  // The filter boxes whose texts go into their histories (null: none).
  void SetFilterBoxes(TQorDbFilterBoxes* boxes) { filterBoxes_ = boxes; }
  // The program-wide hourglass around long operations (sorting, selecting
  // all, removing); nothing when not set.
  void SetWaitCursorHooks(std::function<void()> begin, std::function<void()> end);

  void SetDataChanged() { MarkDataChanged(); }
  bool DataChanged() const { return dataChanged; }
  bool NeedUpdateFilter() const { return needUpdateFilter; }
  int SortColumn() const { return sortColumn; }
  bool SortAscending() const { return sortAscending; }
  bool HasSortOrder() const { return orderList != nullptr; }
  // Grows with every change that can alter what a row shows; list controls
  // compare it to know whether rows they filled earlier are still current.
  std::uint64_t ContentVersion() const { return contentVersion_; }

  // Records and fields of Data(); 0 without a table.
  int Count() const;
  int FieldCount() const;

  // --- forwarded table operations. The writes mark the data changed; with
  // no table bound Add returns -1 and the others do nothing. The reads need
  // a bound table and raise EQorError without one.
  int Add(std::wstring_view fieldname, std::wstring_view str);
  int Add(std::vector<std::wstring>& contents);
  void SetRec(int index, std::wstring_view fieldname, std::wstring_view str);
  void SetRec(int index, int fieldIndex, std::wstring_view str);
  void Delete(int index);
  void Delete(int startIndex, int endIndex);
  void Delete(const std::vector<int>& list);
  // Also rebuilds the columns and refreshes the list.
  void SetFields(const std::vector<std::wstring>& fieldList);

  std::wstring Get(int index, std::wstring_view fieldname) const;
  std::wstring Get(int index, int fieldIndex) const;
  void Get(int index, std::vector<std::wstring>& output) const;
  std::int32_t GetAsInt(int index, std::wstring_view fieldName) const;
  std::int32_t GetAsInt(int index, int fieldIndex) const;
  std::uint32_t GetAsULONG(int index, std::wstring_view fieldName) const;
  std::uint32_t GetAsULONG(int index, int fieldIndex) const;
  void GetValues(int fieldIndex, std::vector<std::wstring>& output) const;
  void GetValues(std::wstring_view fieldName, std::vector<std::wstring>& output) const;
  std::wstring GetField(int index) const;
  int Find(std::wstring_view fieldname, std::wstring_view value, int startIndex) const;
  int Find(int fieldIndex, std::wstring_view value) const;
  int Find(const std::vector<std::wstring>& fieldNames, const std::vector<std::wstring>& values) const;
  int IndexOf(std::wstring_view fieldname, std::wstring_view value) const;
  int IndexOf(int fieldIndex, std::wstring_view value) const;
  bool FieldExists(std::wstring_view str) const;

  // Empties the bound table and the filtered copy, drops the sort order and
  // any filter, and refreshes; Data() is the bound table afterwards.
  void Clear();
  // Appends every record of db, in record order, by position.
  void AddDB(const TQorDb& db);

  // --- display
  void UpdateView(bool refresh, bool scrollToLast, bool updateColumns);
  void SortOnColumn(int columnIndex, bool ascending);
  // A click on a column header: that column ascending, or the column sorted
  // now in the other direction. Nothing unless SortOnColumnClick().
  void ColumnClick(int columnIndex);
  // The record shown at a list row: through the sort order when there is
  // one (EQorListIndexError for a row outside it), else the row itself.
  int ItemIndex2RecordIndex(int index) const;

  // Fills one row as the list control asks for it (the table is locked).
  void FillItem(int row, TQorListItem& item, TQorDbListControl* sender = nullptr);
  // Fills rows first to last in order (none when last < first).
  void FillItemRange(int first, int last, std::vector<TQorListItem>& items, TQorDbListControl* sender = nullptr);

  int GetSelectedRecord() const;
  void GetSelectedRecords(std::vector<int>& list) const;
  void GetAllRecords(std::vector<int>& list) const;
  void GetRecords(std::vector<int>& list, bool allRecords) const;
  void SelectAll();
  void RemoveSelected();
  // Remember and restore the selected row position (not its record).
  void SaveSelection();
  void RestoreSelection();
  int LastSelectedIndex() const { return lastSelectedIndex; }

  // --- display filters
  const std::wstring& includeFilter() const { return _includeFilter; }
  const std::wstring& excludeFilter() const { return _excludeFilter; }
  // Sets one filter text as the filter box does: ignored while running; the
  // box's text goes into its history; a leading "0x" is dropped; an equal
  // text changes nothing, another one runs the filter pass and refreshes.
  void SetIncludeFilter(const std::wstring& text) { SetFilterText(true, text); }
  void SetExcludeFilter(const std::wstring& text) { SetFilterText(false, text); }
  // Sets both texts as given (no history, no "0x" removal); ignored while
  // running; a pass and a refresh when either changed.
  void SetFilters(const std::wstring& includeText, const std::wstring& excludeText);
  // The terms of a filter text: split at ";", ASCII letters lower-cased
  // (unless keepCase), repeats (without regard to case) and empty terms
  // removed, first occurrence kept.
  static std::vector<std::wstring> CleanFilterTerms(std::wstring_view text, bool keepCase = false);
  // The filter pass: Data() becomes the bound table when both texts are
  // empty, else the copy of the bound table's records that pass the filters.
  void ApplyFilters();

  // --- export
  // Writes the rows the list shows (all of them, or the selected ones) with
  // aligned columns to target; see QorExportLines for the lines. False when
  // the list is empty or has no control, the dialog was cancelled or the
  // file could not be created; else whether the file exists afterwards.
  bool ExportContents(std::wstring& filename, const std::wstring& separator, int maxCharsPerField, bool saveDialog,
                      bool addHeader, const std::wstring& msg, bool showProgress, bool exportAllitems,
                      TQorExportTarget& target);

 protected:
  // Disconnects the list control without touching it otherwise; for owners
  // whose control dies before the view.
  void DetachListControl();

 private:
  class TWait;

  void MarkDataChanged();
  TQorDb& Require() const;
  void HookListView();
  void BuildColumns();
  void BuildSortOrder();
  void SetFilterText(bool include, std::wstring text);
  // Empties both filter texts and boxes (the boxes' texts go into their
  // histories first); Data() is the bound table afterwards.
  void ResetFilters();

  TQorDb* _data = nullptr;
  TQorDb* _orgData = nullptr;
  std::unique_ptr<TQorDb> _fltData;
  TQorDbListControl* _view = nullptr;
  std::unique_ptr<TQorFsStringList> orderList;
  std::int32_t sortColumn = -1;
  bool sortAscending = true;
  bool dataChanged = false;
  bool needUpdateFilter = false;
  bool _running = false;
  bool _autoColumns = false;
  bool sortOnColumnClick_ = false;
  std::int32_t _defaultColWidth = 200;
  std::int32_t lastSelectedIndex = -1;
  TQorShowItemEvent _onShowItem;
  TQorGetDataColumnEvent _onGetDataColumn;
  TQorDbProgress* _progressForm = nullptr;
  TQorDbFilterBoxes* filterBoxes_ = nullptr;
  std::wstring _includeFilter;
  std::wstring _excludeFilter;
  std::function<void()> waitBegin_;
  std::function<void()> waitEnd_;
  std::uint64_t contentVersion_ = 0;
};
