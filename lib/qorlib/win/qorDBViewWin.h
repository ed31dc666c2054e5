// The list-view side of the table view: TQorDbListLink drives one virtual
// (owner-data) TQorListView for a TQorDbView, answering its row fetches
// (LVN_GETDISPINFO) from rows the view fills, keeping the rows of the last
// cache hint (LVN_ODCACHEHINT) and sorting on header clicks. TQorDbViewWin is
// the table view as the program's windows hold it: bound to a TQorListView,
// with the program-wide hourglass around long work and the operations on the
// file that a record names.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qorDBView.h"
#include "qorWinControls.h"

class TQorDbListLink : public TQorDbListControl {
 public:
  explicit TQorDbListLink(TQorListView& list) : list_(list) {}
  ~TQorDbListLink() override;
  TQorDbListLink(const TQorDbListLink&) = delete;
  TQorDbListLink& operator=(const TQorDbListLink&) = delete;

  TQorListView& list() const { return list_; }

  // The row as the view fills it now, or from the rows kept since the last
  // cache hint while the view's content is unchanged. False when there is no
  // view or the row cannot be read (outside the table or the sort order).
  bool FetchItem(int row, TQorListItem& item);

  // The list view's notifications (routed here by HookView).
  void GetDispInfo(NMLVDISPINFOW& info);
  void CacheHint(const NMLVCACHEHINT& hint);
  void ColumnClick(const NMLISTVIEW& info);

  // TQorDbListControl
  void HookView(TQorDbView& view) override;
  void UnhookView(TQorDbView& view) override;
  void SetItemCount(int count) override;
  void Repaint() override;
  void Scroll(int dx, int dy) override;
  int ColumnCount() const override;
  std::wstring ColumnCaption(int column) const override;
  void BeginUpdate() override;
  void EndUpdate() override;
  void DeleteAllColumns() override;
  void AddColumn(const std::wstring& caption, int width) override;
  int SelectedRow() const override;
  std::vector<int> SelectedRows() const override;
  void SelectAll() override;
  void ClearSelection() override;
  void SelectRow(int row) override;
  void MakeVisible(int row) override;
  void Update() override;

 private:
  void DropCache();
  const TQorListItem* CachedItem(int row) const;

  TQorListView& list_;
  TQorDbView* view_ = nullptr;
  int updateDepth_ = 0;
  // Rows filled for the last cache hint (first row cacheFirst_), valid while
  // the view's content version is cacheVersion_.
  std::vector<TQorListItem> cache_;
  int cacheFirst_ = 0;
  std::uint64_t cacheVersion_ = 0;
  TQorListItem fetched_;  // the row whose texts the list view is reading now
  std::uint64_t fetchedVersion_ = 0;
};

class TQorDbViewWin : public TQorDbView {
 public:
  TQorDbViewWin();
  ~TQorDbViewWin() override;

  // Binds a list view created with owner data (null: none).
  void SetListView(TQorListView* list);
  TQorListView* ListView() const { return link_ ? &link_->list() : nullptr; }
  TQorDbListLink* Link() const { return link_.get(); }
  // A row as the list shows it (for custom drawing and the like).
  bool FetchItem(int row, TQorListItem& item) { return link_ && link_->FetchItem(row, item); }

  // QOR_DIR_EXISTS for an existing folder, QOR_FILE_EXISTS for an existing
  // file, otherwise (also for "") QOR_FILE_MISSING.
  static TQorFilePresence GetFilePresence(const std::wstring& str);
  // The selected record's "filename": whether it names an existing file or
  // folder; its folder opened in the shell's explorer; its properties sheet.
  // Nothing without a list view, a table or a selected row.
  bool SelectedFileExists() const;
  void ExploreSelectedFile() const;
  void SelectedFileProperties() const;

 private:
  // The selected record's "filename"; false without list view, table or selection.
  bool SelectedFileName(std::wstring& fileName) const;

  std::unique_ptr<TQorDbListLink> link_;
};
