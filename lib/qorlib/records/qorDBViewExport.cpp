/*
 * Writes list rows as aligned text lines to an export target. ExportContents has the target choose
 * and create the file, then has FillItem format the rows, so the output carries the texts that the
 * owner's handler sets. QorExportLines needs all rows in memory at once, because a column's width
 * depends on its longest text. Only then are the lines written one by one, the file closed and,
 * after a failure, removed again.
 */
#include "qorDBViewExport.h"

#include <algorithm>
#include <string>
#include <vector>

#include "qorDBViewScopes.h"
#include "qorStrings.h"

using qor_dbview::TFlagScope;
using qor_dbview::TProgressScope;

// --- export ---------------------------------------------------------------------------

namespace {

// No column is wider than this in an export.
constexpr int kMaxExportWidth = 256;
// A maxCharsPerField of 0 stands for this (no limit).
constexpr int kNoFieldLimit = 0x0FFFFFFF;

// Column 0 is the caption and column 1 is subItems[0]. A row with too few sub-items yields the
// static empty string, which keeps the returned reference valid.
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
  // Without this replacement a limit of 0 would win the std::min below and make each row field
  // zero wide.
  if (maxCharsPerField == 0) maxCharsPerField = kNoFieldLimit;
  int columns = static_cast<int>(captions.size());
  // Captions beyond the first row's sub-items are dropped: 5 captions and 2 sub-items give 3
  // columns.
  if (firstRowSubItems < columns - 1) columns = firstRowSubItems + 1;

  std::vector<int> widths(static_cast<std::size_t>(columns), 0);
  for (int c = 0; c < columns; ++c) {
    std::size_t width = captions[static_cast<std::size_t>(c)].size();
    for (const TQorListItem& row : rows) width = std::max(width, ExportText(row, c).size());
    // The longest text, caption included, sets the width up to the cap: 300 characters give 256.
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
  // The caller's name changes only once the file is created, so a cancelled dialog leaves it as it
  // was.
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
    // Row 0 is filled even when it is not selected, since its sub-item count limits the columns.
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
    // CloseOutput stands first so that && cannot skip it after a failed write; the file is closed
    // before it is removed.
    written = target.CloseOutput() && written;
    exists = written && target.OutputExists(filename);
  }
  // By now the scopes have ended, so the message appears with the hourglass hook finished and the
  // running flag cleared.
  if (!written) {
    // No half file: what was written goes, and the user learns why.
    target.RemoveOutput(filename);
    target.ShowWriteFailure(filename);
  }
  return exists;
}
