// The table view's sort order: a click on a column header, and the order
// list of record indexes sorted by one column's texts.
#include <utility>
#include <vector>

#include "qorDBView.h"
#include "qorDBViewScopes.h"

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
