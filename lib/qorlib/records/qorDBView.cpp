/*
 * Stands between a record table and a list control. Changes are forwarded to the current table and
 * noted by MarkDataChanged; most of them reach the screen when UpdateView is called, which brings
 * filter, sort order and row count up to date in that order. When the control needs rows, FillItem
 * turns the row into a record index, through orderList if there is one, and reads the record under
 * the table's lock. The selection methods use the same mapping, so that callers get record indexes
 * and not rows.
 */
#include "qorDBView.h"

#include <utility>

#include "qorDBViewScopes.h"
#include "qorErrors.h"

std::wstring QorExploreFolder(const std::wstring& fileName, bool isDirectory) {
  if (isDirectory) return fileName;
  const std::size_t slash = fileName.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : fileName.substr(0, slash + 1);
}

// _fltData exists from the start, and Clear uses it without a null test.
TQorDbView::TQorDbView() : _fltData(std::make_unique<TQorDb>()) {}

TQorDbView::~TQorDbView() { DetachListControl(); }

void TQorDbView::DetachListControl() {
  if (_view) _view->UnhookView(*this);
  _view = nullptr;
}

void TQorDbView::SetWaitCursorHooks(std::function<void()> begin, std::function<void()> end) {
  waitBegin_ = std::move(begin);
  waitEnd_ = std::move(end);
}

// UpdateView clears dataChanged once the control has been brought up to date, but leaves
// contentVersion_ alone.
void TQorDbView::MarkDataChanged() {
  dataChanged = true;
  ++contentVersion_;
}

// Reading without a table raises an error, whereas the forwarded changes do nothing then and the
// two counts give 0.
TQorDb& TQorDbView::Require() const {
  if (!_data) throw EQorError("The table view has no table");
  return *_data;
}

// --- binding and state ---------------------------------------------------------

void TQorDbView::SetData(TQorDb* db) {
  // Both pointers start on the same table and must be set before ApplyFilters runs. A null db is
  // accepted and shows as an empty list.
  _data = db;
  _orgData = db;
  MarkDataChanged();
  ApplyFilters();
  HookListView();
  UpdateView(true, false, false);
}

void TQorDbView::SetListControl(TQorDbListControl* control) {
  // Setting the same control again does not unhook it. With a null control the old one is released
  // and the calls below find nothing to refresh.
  if (_view && _view != control) DetachListControl();
  _view = control;
  MarkDataChanged();
  HookListView();
  UpdateView(true, false, false);
}

void TQorDbView::SetRunning(bool running) { _running = running; }

void TQorDbView::HookListView() {
  if (_view) _view->HookView(*this);
}

int TQorDbView::Count() const { return _data ? _data->Count() : 0; }

int TQorDbView::FieldCount() const { return _data ? _data->FieldCount() : 0; }

// --- forwarded table operations --------------------------------------------------

int TQorDbView::Add(std::wstring_view fieldname, std::wstring_view str) {
  if (!_data) return -1;
  const int index = _data->Add(fieldname, str);
  // Marked even when Add returned -1, since a newly created field may have stayed in the table.
  // The display is not refreshed here, so a caller can add many records and call UpdateView once.
  MarkDataChanged();
  return index;
}

int TQorDbView::Add(std::vector<std::wstring>& contents) {
  if (!_data) return -1;
  const int index = _data->Add(contents);
  MarkDataChanged();
  return index;
}

void TQorDbView::SetRec(int index, std::wstring_view fieldname, std::wstring_view str) {
  if (!_data) return;
  _data->SetRec(index, fieldname, str);
  MarkDataChanged();
}

void TQorDbView::SetRec(int index, int fieldIndex, std::wstring_view str) {
  if (!_data) return;
  _data->SetRec(index, fieldIndex, str);
  MarkDataChanged();
}

void TQorDbView::Delete(int index) {
  if (!_data) return;
  _data->Delete(index);
  MarkDataChanged();
}

void TQorDbView::Delete(int startIndex, int endIndex) {
  if (!_data) return;
  _data->Delete(startIndex, endIndex);
  MarkDataChanged();
}

void TQorDbView::Delete(const std::vector<int>& list) {
  if (!_data) return;
  _data->Delete(list);
  MarkDataChanged();
}

void TQorDbView::SetFields(const std::vector<std::wstring>& fieldList) {
  if (!_data) return;
  _data->SetFields(fieldList);
  MarkDataChanged();
  // Called directly because the UpdateView below is told not to update the columns.
  BuildColumns();
  ApplyFilters();
  UpdateView(true, false, false);
}

std::wstring TQorDbView::Get(int index, std::wstring_view fieldname) const { return Require().Get(index, fieldname); }

std::wstring TQorDbView::Get(int index, int fieldIndex) const { return Require().Get(index, fieldIndex); }

void TQorDbView::Get(int index, std::vector<std::wstring>& output) const { Require().Get(index, output); }

std::int32_t TQorDbView::GetAsInt(int index, std::wstring_view fieldName) const {
  return Require().GetAsInt(index, fieldName);
}

std::int32_t TQorDbView::GetAsInt(int index, int fieldIndex) const { return Require().GetAsInt(index, fieldIndex); }

std::uint32_t TQorDbView::GetAsULONG(int index, std::wstring_view fieldName) const {
  return Require().GetAsULONG(index, fieldName);
}

std::uint32_t TQorDbView::GetAsULONG(int index, int fieldIndex) const {
  return Require().GetAsULONG(index, fieldIndex);
}

void TQorDbView::GetValues(int fieldIndex, std::vector<std::wstring>& output) const {
  Require().GetValues(fieldIndex, output);
}

void TQorDbView::GetValues(std::wstring_view fieldName, std::vector<std::wstring>& output) const {
  Require().GetValues(fieldName, output);
}

std::wstring TQorDbView::GetField(int index) const { return Require().GetField(index); }

int TQorDbView::Find(std::wstring_view fieldname, std::wstring_view value, int startIndex) const {
  return Require().Find(fieldname, value, startIndex);
}

int TQorDbView::Find(int fieldIndex, std::wstring_view value) const { return Require().Find(fieldIndex, value); }

int TQorDbView::Find(const std::vector<std::wstring>& fieldNames, const std::vector<std::wstring>& values) const {
  return Require().Find(fieldNames, values);
}

int TQorDbView::IndexOf(std::wstring_view fieldname, std::wstring_view value) const {
  return Require().IndexOf(fieldname, value);
}

int TQorDbView::IndexOf(int fieldIndex, std::wstring_view value) const { return Require().IndexOf(fieldIndex, value); }

bool TQorDbView::FieldExists(std::wstring_view str) const { return Require().FieldExists(str); }

void TQorDbView::Clear() {
  if (_orgData) _orgData->Clear();
  // _data can be a different table from _orgData; the comparison avoids clearing the same one
  // twice.
  if (_data && _data != _orgData) _data->Clear();
  _fltData->Clear();
  // The order refers to records that are gone. Without it a row is its own record index again.
  orderList.reset();
  MarkDataChanged();
  ResetFilters();
  UpdateView(true, false, false);
}

void TQorDbView::AddDB(const TQorDb& db) {
  {
    // The running flag comes back off however the copy ends.
    struct TRunning {
      bool& flag;
      explicit TRunning(bool& f) : flag(f) { flag = true; }
      ~TRunning() { flag = false; }
    } running(_running);
    TQorDbLock source(&db);
    // When db is also the view's table, this takes the same lock a second time, which its
    // re-entrance allows.
    TQorDbLock target(_data);
    const int count = db.Count();  // fixed before the loop: db may be Data() itself
    std::vector<std::wstring> values;
    for (int i = 0; i < count && _data; ++i) {
      // Get appends to the list, so without this each record would also carry the values of those
      // before it.
      values.clear();
      db.Get(i, values);
      // Values go over by position and not by field name; if db has more fields than the target,
      // Add creates the extra ones there.
      _data->Add(values);
    }
    MarkDataChanged();
  }
  // Stands outside the block, so both locks are released and the running flag is off; otherwise
  // UpdateView would skip a pending filter.
  UpdateView(true, false, false);
}

// --- display ----------------------------------------------------------------------

void TQorDbView::UpdateView(bool refresh, bool scrollToLast, bool updateColumns) {
  // Comes first because filtering can change which records are counted and sorted below, and it is
  // done even with no control attached.
  if (needUpdateFilter && !_running) ApplyFilters();
  if (!_view) return;
  // Read after the filter step, so a change flagged there counts as well. Without a control the
  // method has returned by now and the flag stays set for a later call.
  const bool changed = dataChanged;
  // Must precede SetItemCount and Repaint, as rows are translated through orderList when the
  // control asks for them.
  if (orderList && changed) BuildSortOrder();
  const int count = Count();
  _view->SetItemCount(count);
  if (refresh || changed) _view->Repaint();
  if (scrollToLast && count > 0) _view->Scroll(0, kScrollToEnd);
  if (updateColumns) BuildColumns();
  dataChanged = false;
}

void TQorDbView::BuildColumns() {
  if (!_autoColumns || !_view || !_data) return;
  std::vector<std::wstring> fields;
  _data->GetFields(fields);
  // Compares the number of columns and then the captions in order, stopping at the first
  // difference.
  bool same = _view->ColumnCount() == static_cast<int>(fields.size());
  for (std::size_t i = 0; same && i < fields.size(); ++i) {
    same = _view->ColumnCaption(static_cast<int>(i)) == fields[i];
  }
  if (same) return;  // keeps the widths the user gave the columns

  // Ends the update in its destructor, so the control is not left in update mode if adding a
  // column throws.
  struct TUpdate {
    TQorDbListControl& list;
    explicit TUpdate(TQorDbListControl& l) : list(l) { list.BeginUpdate(); }
    ~TUpdate() { list.EndUpdate(); }
  } update(*_view);
  _view->DeleteAllColumns();
  for (const std::wstring& field : fields) _view->AddColumn(field, _defaultColWidth);
}

// Each orderList entry holds a record index as its object: with objects 2, 0, 1, row 0 shows
// record 2. A row outside orderList raises the list's index error, while without a sort order the
// row is returned unchecked.
int TQorDbView::ItemIndex2RecordIndex(int index) const {
  if (orderList) return static_cast<int>(orderList->GetObject(index));
  return index;
}

void TQorDbView::FillItem(int row, TQorListItem& item, TQorDbListControl* sender) {
  if (!_data) return;
  // Held over both the mapping and the read, so that the record cannot be moved or removed by
  // another thread in between.
  TQorDbLock lock(_data);
  const int record = ItemIndex2RecordIndex(row);
  item.index = row;
  item.subItems.clear();
  // A handler replaces the standard filling altogether. It runs with the table locked and receives
  // the record index, not the row.
  if (_onShowItem) {
    _onShowItem(sender, item, *this, record);
    return;
  }
  std::vector<std::wstring> values;
  _data->Get(record, values);
  // Field 0 becomes the caption and the others the sub-items, matching the column order of
  // BuildColumns.
  item.caption = values.empty() ? std::wstring() : std::move(values[0]);
  for (std::size_t i = 1; i < values.size(); ++i) item.subItems.push_back(std::move(values[i]));
}

void TQorDbView::FillItemRange(int first, int last, std::vector<TQorListItem>& items, TQorDbListControl* sender) {
  if (!_data || last < first) return;
  // One lock around the whole range makes all rows come from the same state of the table; FillItem
  // takes it again inside.
  TQorDbLock lock(_data);
  for (int row = first; row <= last; ++row) {
    TQorListItem item;
    FillItem(row, item, sender);
    items.push_back(std::move(item));
  }
}

// --- selection ----------------------------------------------------------------------

int TQorDbView::GetSelectedRecord() const {
  if (!_view) return -1;
  const int row = _view->SelectedRow();
  if (row < 0) return -1;
  TQorDbLock lock(_data);
  return ItemIndex2RecordIndex(row);
}

void TQorDbView::GetSelectedRecords(std::vector<int>& list) const {
  if (!_view) return;
  TQorDbLock lock(_data);
  // Appends to list without clearing it, in the order in which the control reports its rows.
  for (int row : _view->SelectedRows()) list.push_back(ItemIndex2RecordIndex(row));
}

void TQorDbView::GetAllRecords(std::vector<int>& list) const {
  TQorDbLock lock(_data);
  const int count = Count();
  for (int row = 0; row < count; ++row) list.push_back(ItemIndex2RecordIndex(row));
}

void TQorDbView::GetRecords(std::vector<int>& list, bool allRecords) const {
  if (allRecords) {
    GetAllRecords(list);
  } else {
    GetSelectedRecords(list);
  }
}

void TQorDbView::SelectAll() {
  if (!_view) return;
  TWait wait(*this);
  _view->SelectAll();
}

void TQorDbView::RemoveSelected() {
  TWait wait(*this);
  std::vector<int> records;
  GetSelectedRecords(records);
  // All indexes are collected beforehand and handed over in one call. Deleting one by one would
  // shift the later records and make the remaining indexes wrong.
  if (_data) _data->Delete(records);
  MarkDataChanged();
  UpdateView(true, false, false);
  // The selection belongs to rows, which may show other records after the removal.
  if (_view) _view->ClearSelection();
}

// Remembers the row and not the record, so after a new sort the same row may stand for another
// record.
void TQorDbView::SaveSelection() { lastSelectedIndex = _view ? _view->SelectedRow() : -1; }

void TQorDbView::RestoreSelection() {
  const int row = lastSelectedIndex;
  // The list may have shrunk since: a saved row 9 is ignored if just five records are left.
  if (!_view || row < 0 || row >= Count()) return;
  _view->MakeVisible(row);
  _view->ClearSelection();
  _view->Update();
  _view->SelectRow(row);
  _view->MakeVisible(row);
  _view->Update();
}
