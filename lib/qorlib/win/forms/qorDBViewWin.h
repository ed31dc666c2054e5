// The list-view side of the table view: TQorDbListLink drives one virtual
// (owner-data) TQorListView for a TQorDbView, answering its row fetches
// (LVN_GETDISPINFO) from rows the view fills, keeping the rows of the last
// cache hint (LVN_ODCACHEHINT) and sorting on header clicks. TQorDbViewWin is
// the table view as the program's windows hold it: bound to a TQorListView,
// with the program-wide hourglass around long work, the display filter
// controls beside the list, the export to a text file and the operations on
// the file that a record names.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qorDBView.h"
#include "qorDBViewFilters.h"
#include "qorWinControls.h"

class TProgressForm;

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
  // Typing in the list: the first row from the start row on (round to the
  // top) whose caption begins with the typed text, letter case ignored; -1
  // for none or for searches other than by text.
  int FindItem(const NMLVFINDITEMW& find);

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

  // Binds a list view created with owner data (null: none) and places the
  // filter panels on its parent.
  void SetListView(TQorListView* list);
  void SetRunning(bool running) override;
  // The progress window for long filter passes and exports (null: none).
  void SetProgressForm(TProgressForm* progress);

  // --- display filter controls (see TQorDbViewFilters)
  TQorDbViewFilters& Filters() { return *filters_; }
  bool ShowIncludePanel() const { return filters_->ShowIncludePanel(); }
  bool ShowExcludePanel() const { return filters_->ShowExcludePanel(); }
  TQorAlign FiltersPosition() const { return filters_->FiltersPosition(); }
  void SetShowIncludePanel(bool value) { filters_->SetShowIncludePanel(value); }
  void SetShowExcludePanel(bool value) { filters_->SetShowExcludePanel(value); }
  void SetFiltersPosition(TQorAlign value) { filters_->SetFiltersPosition(value); }
  void ShowDefaultFilters() { filters_->ShowDefaultFilters(); }
  // The filter menu ("Display include filter", "Display exclude filter",
  // "Filters at top") at a screen position; filterOnly has no effect.
  void FilterPopup(int x, int y, bool filterOnly) { filters_->FilterPopup(x, y, filterOnly); }
  // The same three items appended to the owner's own menu, and their
  // commands carried out (false for other ids).
  void AppendFilterMenuItems(HMENU menu) const { filters_->AppendMenuItems(menu); }
  bool HandleFilterCommand(UINT id) { return filters_->HandleCommand(id); }

  // --- export
  // Writes the rows as the list shows them to a text file in the system's
  // ANSI code page (aligned columns, CR LF, no byte-order mark). With
  // saveDialog the user chooses the file (filename: the start, and the
  // choice) and an empty list is reported in a box. True when the file
  // exists afterwards.
  bool ExportContents(std::wstring& filename, const std::wstring& separator, int maxCharsPerField, bool saveDialog,
                      bool addHeader, const std::wstring& msg, bool showProgress, bool exportAllitems);
  // Answers the save dialog instead of showing it (tests); empty: the
  // system's dialog. Returns false for a cancelled dialog.
  std::function<bool(HWND owner, std::wstring& fileName)> saveDialog;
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
  std::unique_ptr<TQorDbViewFilters> filters_;
  std::unique_ptr<TQorDbProgress> progress_;
};
