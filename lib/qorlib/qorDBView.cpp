#include "qorDBView.h"

#include <algorithm>
#include <utility>

#include "qorErrors.h"
#include "qorStrings.h"

// Runs the owner's hourglass hooks around a long operation, also when it
// leaves by an exception.
class TQorDbView::TWait {
 public:
  explicit TWait(const TQorDbView& view) : view_(view) {
    if (view_.waitBegin_) view_.waitBegin_();
  }
  ~TWait() {
    if (view_.waitEnd_) view_.waitEnd_();
  }
  TWait(const TWait&) = delete;
  TWait& operator=(const TWait&) = delete;

 private:
  const TQorDbView& view_;
};

std::wstring QorExploreFolder(const std::wstring& fileName, bool isDirectory) {
  if (isDirectory) return fileName;
  const std::size_t slash = fileName.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : fileName.substr(0, slash + 1);
}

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

void TQorDbView::MarkDataChanged() {
  dataChanged = true;
  ++contentVersion_;
}

TQorDb& TQorDbView::Require() const {
  if (!_data) throw EQorError("The table view has no table");
  return *_data;
}

// --- binding and state ---------------------------------------------------------

void TQorDbView::SetData(TQorDb* db) {
  _data = db;
  _orgData = db;
  MarkDataChanged();
  ApplyFilters();
  HookListView();
  UpdateView(true, false, false);
}

void TQorDbView::SetListControl(TQorDbListControl* control) {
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
  if (_data && _data != _orgData) _data->Clear();
  _fltData->Clear();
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
    TQorDbLock target(_data);
    const int count = db.Count();  // fixed before the loop: db may be Data() itself
    std::vector<std::wstring> values;
    for (int i = 0; i < count && _data; ++i) {
      values.clear();
      db.Get(i, values);
      _data->Add(values);
    }
    MarkDataChanged();
  }
  UpdateView(true, false, false);
}

// --- display filters -------------------------------------------------------------

namespace {

// Filter terms and record texts are compared with the ASCII letters folded
// (and only those: other letters must match exactly).
void AsciiLowerInPlace(std::wstring& text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
}

bool ContainsAny(const std::wstring& text, const std::vector<std::wstring>& terms) {
  for (const std::wstring& term : terms) {
    if (text.find(term) != std::wstring::npos) return true;
  }
  return false;
}

// Shows the progress window for the lifetime of a long pass when there is
// one, and hides it again however the pass ends.
class TProgressScope {
 public:
  TProgressScope(TQorDbProgress* progress, const std::wstring& title) : progress_(progress) {
    if (progress_) progress_->Show(title);
  }
  ~TProgressScope() {
    if (progress_) progress_->Hide();
  }
  TProgressScope(const TProgressScope&) = delete;
  TProgressScope& operator=(const TProgressScope&) = delete;
  TQorDbProgress* get() const { return progress_; }

 private:
  TQorDbProgress* progress_;
};

// Sets a flag for a scope and puts back the given value at its end.
class TFlagScope {
 public:
  TFlagScope(bool& flag, bool during, bool after) : flag_(flag), after_(after) { flag_ = during; }
  ~TFlagScope() { flag_ = after_; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
  bool after_;
};

// A filter pass shows progress from this many records on...
constexpr int kFilterProgressFrom = 100;
// ...and moves the bar every this many records.
constexpr int kFilterProgressStep = 123;

}  // namespace

std::vector<std::wstring> TQorDbView::CleanFilterTerms(std::wstring_view text, bool keepCase) {
  std::vector<std::wstring> terms;
  SplitText(text, L";", terms);
  if (!keepCase) {
    for (std::wstring& term : terms) AsciiLowerInPlace(term);
  }
  RemoveDuplicates(terms);
  terms.erase(std::remove_if(terms.begin(), terms.end(), [](const std::wstring& t) { return t.empty(); }),
              terms.end());
  return terms;
}

void TQorDbView::ApplyFilters() {
  MarkDataChanged();
  if (_running) needUpdateFilter = true;
  if ((_includeFilter.empty() && _excludeFilter.empty()) || !_orgData) {
    // No filter: the bound table is shown. A pass asked for while not
    // running is done with that; left pending it would mark the data
    // changed on every later UpdateView.
    if (!_running) needUpdateFilter = false;
    _data = _orgData;
    return;
  }

  TWait wait(*this);
  TQorDbLock lock(_orgData);
  _fltData->Clear();
  if (_view) _view->SetItemCount(0);
  std::vector<std::wstring> fields;
  _orgData->GetFields(fields);
  _fltData->SetFields(fields);

  const int count = _orgData->Count();
  TProgressScope progress(count >= kFilterProgressFrom ? _progressForm : nullptr, L"Filtering data");
  _data = _fltData.get();
  const std::vector<std::wstring> includeTerms = CleanFilterTerms(_includeFilter);
  const std::vector<std::wstring> excludeTerms = CleanFilterTerms(_excludeFilter);

  std::vector<std::wstring> values;
  std::wstring text;
  for (int i = 0; i < count; ++i) {
    if (progress.get() && i % kFilterProgressStep == 0) progress.get()->SetProgress(i, 0, count - 1, 1);
    values.clear();
    _orgData->Get(i, values);
    text.clear();
    for (const std::wstring& value : values) {
      text += value;
      text += L"\r\n";
    }
    AsciiLowerInPlace(text);
    if (!includeTerms.empty() && !ContainsAny(text, includeTerms)) continue;
    if (ContainsAny(text, excludeTerms)) continue;
    _fltData->Add(values);
  }
  needUpdateFilter = false;
}

void TQorDbView::SetFilterText(bool include, std::wstring text) {
  if (_running) return;
  if (filterBoxes_) filterBoxes_->RememberFilterText(include);
  if (text.compare(0, 2, L"0x") == 0) text.erase(0, 2);
  std::wstring& current = include ? _includeFilter : _excludeFilter;
  if (text == current) return;
  current = std::move(text);
  ApplyFilters();
  UpdateView(true, false, false);
}

void TQorDbView::SetFilters(const std::wstring& includeText, const std::wstring& excludeText) {
  if (_running) return;
  bool changed = false;
  if (includeText != _includeFilter) {
    _includeFilter = includeText;
    changed = true;
  }
  if (excludeText != _excludeFilter) {
    _excludeFilter = excludeText;
    changed = true;
  }
  if (!changed) return;
  ApplyFilters();
  MarkDataChanged();
  UpdateView(true, false, false);
}

void TQorDbView::ResetFilters() {
  {
    TFlagScope notRunning(_running, false, _running);
    if (filterBoxes_) {
      filterBoxes_->RememberFilterText(true);
      filterBoxes_->RememberFilterText(false);
      filterBoxes_->ClearFilterBox(true);
      filterBoxes_->ClearFilterBox(false);
    }
    _includeFilter.clear();
    _excludeFilter.clear();
  }
  _data = _orgData;
}

// --- export ---------------------------------------------------------------------------

namespace {

// No column is wider than this in an export.
constexpr int kMaxExportWidth = 256;
// A maxCharsPerField of 0 stands for this (no limit).
constexpr int kNoFieldLimit = 0x0FFFFFFF;

const std::wstring& ExportText(const TQorListItem& row, int column) {
  static const std::wstring empty;
  if (column == 0) return row.caption;
  const std::size_t sub = static_cast<std::size_t>(column - 1);
  return sub < row.subItems.size() ? row.subItems[sub] : empty;
}

}  // namespace

std::vector<std::wstring> QorExportLines(const std::vector<std::wstring>& captions, int firstRowSubItems,
                                         const std::vector<TQorListItem>& rows, const std::wstring& separator,
                                         int maxCharsPerField, bool addHeader) {
  if (maxCharsPerField == 0) maxCharsPerField = kNoFieldLimit;
  int columns = static_cast<int>(captions.size());
  if (firstRowSubItems < columns - 1) columns = firstRowSubItems + 1;

  std::vector<int> widths(static_cast<std::size_t>(columns), 0);
  for (int c = 0; c < columns; ++c) {
    std::size_t width = captions[static_cast<std::size_t>(c)].size();
    for (const TQorListItem& row : rows) width = std::max(width, ExportText(row, c).size());
    widths[static_cast<std::size_t>(c)] = static_cast<int>(std::min<std::size_t>(width, kMaxExportWidth));
  }

  std::vector<std::wstring> lines;
  if (addHeader) {
    std::wstring header;
    for (int c = 0; c < columns; ++c) {
      header += PadText(captions[static_cast<std::size_t>(c)], widths[static_cast<std::size_t>(c)]);
      header += separator;
    }
    if (!header.empty()) {
      lines.push_back(header + L"\r\n");
      lines.push_back(std::wstring(header.size(), L'-') + L"\r\n");
    }
  }
  for (const TQorListItem& row : rows) {
    std::wstring line;
    // The caption and the sub-items the row has, up to the last column.
    const int fields = std::min(columns, static_cast<int>(row.subItems.size()) + 1);
    for (int c = 0; c < fields; ++c) {
      line += PadText(ExportText(row, c), std::min(widths[static_cast<std::size_t>(c)], maxCharsPerField));
      line += separator;
    }
    lines.push_back(line + L"\r\n");
  }
  return lines;
}

bool TQorDbView::ExportContents(std::wstring& filename, const std::wstring& separator, int maxCharsPerField,
                                bool saveDialog, bool addHeader, const std::wstring& msg, bool showProgress,
                                bool exportAllitems, TQorExportTarget& target) {
  if (!_view || Count() == 0) {
    if (saveDialog) target.ShowEmptyMessage();
    return false;
  }
  std::wstring chosen = filename;
  if (saveDialog && !target.ChooseFile(chosen)) return false;
  if (!target.CreateOutput(chosen)) {
    target.ShowWriteFailure(chosen);
    return false;
  }
  filename = chosen;

  bool exists = false;
  bool written = true;
  {
    // The running flag is cleared at the end whatever it was before.
    TFlagScope running(_running, true, false);
    TWait wait(*this);

    std::vector<int> rowIndexes;
    if (exportAllitems) {
      for (int row = 0; row < Count(); ++row) rowIndexes.push_back(row);
    } else {
      rowIndexes = _view->SelectedRows();
    }
    std::vector<std::wstring> captions;
    for (int c = 0; c < _view->ColumnCount(); ++c) captions.push_back(_view->ColumnCaption(c));
    TQorListItem first;
    FillItem(0, first, _view);
    std::vector<TQorListItem> rows;
    rows.reserve(rowIndexes.size());
    for (int row : rowIndexes) {
      TQorListItem item;
      FillItem(row, item, _view);
      rows.push_back(std::move(item));
    }
    const std::vector<std::wstring> lines = QorExportLines(captions, static_cast<int>(first.subItems.size()), rows,
                                                           separator, maxCharsPerField, addHeader);
    {
      TProgressScope progress(showProgress ? _progressForm : nullptr, msg);
      const std::size_t headerLines = lines.size() - rows.size();
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (progress.get() && i >= headerLines) {
          progress.get()->SetProgress(rowIndexes[i - headerLines], 0, Count(), 1);
        }
        if (!target.WriteLine(lines[i])) {
          written = false;
          break;
        }
      }
    }
    written = target.CloseOutput() && written;
    exists = written && target.OutputExists(filename);
  }
  if (!written) {
    // No half file: what was written goes, and the user learns why.
    target.RemoveOutput(filename);
    target.ShowWriteFailure(filename);
  }
  return exists;
}

// --- display ----------------------------------------------------------------------

void TQorDbView::UpdateView(bool refresh, bool scrollToLast, bool updateColumns) {
  if (needUpdateFilter && !_running) ApplyFilters();
  if (!_view) return;
  const bool changed = dataChanged;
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
  bool same = _view->ColumnCount() == static_cast<int>(fields.size());
  for (std::size_t i = 0; same && i < fields.size(); ++i) {
    same = _view->ColumnCaption(static_cast<int>(i)) == fields[i];
  }
  if (same) return;  // keeps the widths the user gave the columns

  struct TUpdate {
    TQorDbListControl& list;
    explicit TUpdate(TQorDbListControl& l) : list(l) { list.BeginUpdate(); }
    ~TUpdate() { list.EndUpdate(); }
  } update(*_view);
  _view->DeleteAllColumns();
  for (const std::wstring& field : fields) _view->AddColumn(field, _defaultColWidth);
}

void TQorDbView::ColumnClick(int columnIndex) {
  if (!sortOnColumnClick_) return;
  const bool ascending = columnIndex != sortColumn ? true : !sortAscending;
  sortColumn = columnIndex;
  SortOnColumn(columnIndex, ascending);
}

void TQorDbView::SortOnColumn(int columnIndex, bool ascending) {
  if (_running) return;
  TWait wait(*this);
  TQorDbLock lock(_data);
  SaveSelection();
  sortColumn = columnIndex;
  sortAscending = ascending;
  MarkDataChanged();
  BuildSortOrder();
  UpdateView(true, false, false);
  RestoreSelection();
}

void TQorDbView::BuildSortOrder() {
  if (!dataChanged || _running) return;
  if (!orderList) orderList = std::make_unique<TQorFsStringList>();
  orderList->Clear();
  ++contentVersion_;

  int dataColumn = sortColumn;
  if (_onGetDataColumn) {
    std::wstring caption;
    if (_view && sortColumn >= 0 && sortColumn < _view->ColumnCount()) caption = _view->ColumnCaption(sortColumn);
    _onGetDataColumn(*this, caption, sortColumn, dataColumn);
  }

  if (_data && _data->Count() > 0) {
    std::vector<std::wstring> values;
    try {
      _data->GetValues(dataColumn, values);
    } catch (...) {
      // No column to sort by: the rows fall back to record order rather
      // than to an empty order that every row fetch would fail on.
      orderList.reset();
      throw;
    }
    orderList->Reserve(static_cast<int>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
      orderList->AddObject(std::move(values[i]), static_cast<std::int64_t>(i));
    }
  }

  const int n = orderList->Count();
  if (n > 0) {
    orderList->Sort();
    if (!sortAscending) {
      for (int i = 0; i < n - 1 - i; ++i) orderList->Exchange(i, n - 1 - i);
    }
  }
  dataChanged = false;
}

int TQorDbView::ItemIndex2RecordIndex(int index) const {
  if (orderList) return static_cast<int>(orderList->GetObject(index));
  return index;
}

void TQorDbView::FillItem(int row, TQorListItem& item, TQorDbListControl* sender) {
  if (!_data) return;
  TQorDbLock lock(_data);
  const int record = ItemIndex2RecordIndex(row);
  item.index = row;
  item.subItems.clear();
  if (_onShowItem) {
    _onShowItem(sender, item, *this, record);
    return;
  }
  std::vector<std::wstring> values;
  _data->Get(record, values);
  item.caption = values.empty() ? std::wstring() : std::move(values[0]);
  for (std::size_t i = 1; i < values.size(); ++i) item.subItems.push_back(std::move(values[i]));
}

void TQorDbView::FillItemRange(int first, int last, std::vector<TQorListItem>& items, TQorDbListControl* sender) {
  if (!_data || last < first) return;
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
  if (_data) _data->Delete(records);
  MarkDataChanged();
  UpdateView(true, false, false);
  if (_view) _view->ClearSelection();
}

void TQorDbView::SaveSelection() { lastSelectedIndex = _view ? _view->SelectedRow() : -1; }

void TQorDbView::RestoreSelection() {
  const int row = lastSelectedIndex;
  if (!_view || row < 0 || row >= Count()) return;
  _view->MakeVisible(row);
  _view->ClearSelection();
  _view->Update();
  _view->SelectRow(row);
  _view->MakeVisible(row);
  _view->Update();
}
