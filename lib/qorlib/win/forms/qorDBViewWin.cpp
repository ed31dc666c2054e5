#include "qorDBViewWin.h"

#include "qorNameFolding.h"

#include <algorithm>
#include <utility>

#include <commdlg.h>

#include "qorCodePage.h"
#include "qorDBViewExport.h"
#include "qorErrors.h"
#include "qorProcUtils.h"
#include "qorProgressForm.h"
#include "qorStrings.h"
#include "qorSysUtils.h"
#include "qorWholeFile.h"

namespace {

// A cache hint never names more rows than a screen shows; a larger range is
// cut so that one hint cannot fill a whole table.
constexpr int kMaxCachedRows = 4096;

void CopyText(const std::wstring& text, wchar_t* buffer, int size) {
  if (!buffer || size <= 0) return;
  const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
  std::copy_n(text.data(), n, buffer);
  buffer[n] = L'\0';
}

}  // namespace

// --- TQorDbListLink ---------------------------------------------------------------

TQorDbListLink::~TQorDbListLink() {
  if (view_) UnhookView(*view_);
}

void TQorDbListLink::HookView(TQorDbView& view) {
  view_ = &view;
  list_.onGetDispInfo = [this](NMLVDISPINFOW& info) { GetDispInfo(info); };
  list_.onCacheHint = [this](NMLVCACHEHINT& hint) { CacheHint(hint); };
  list_.onColumnClick = [this](NMLISTVIEW& info) { ColumnClick(info); };
  list_.onFindItem = [this](const NMLVFINDITEMW& find) { return FindItem(find); };
  DropCache();
  HWND wnd = list_.handle();
  if (!wnd) return;
  // Owner data cannot be switched on after the list view was created: the
  // lists are created with it (TQorListView::Create with ownerData).
  SendMessageW(wnd, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  const LONG_PTR style = GetWindowLongPtrW(wnd, GWL_STYLE);
  if (style & LVS_SINGLESEL) SetWindowLongPtrW(wnd, GWL_STYLE, style & ~static_cast<LONG_PTR>(LVS_SINGLESEL));
}

void TQorDbListLink::UnhookView(TQorDbView& view) {
  if (view_ != &view) return;
  list_.onGetDispInfo = nullptr;
  list_.onCacheHint = nullptr;
  list_.onColumnClick = nullptr;
  list_.onFindItem = nullptr;
  view_ = nullptr;
  DropCache();
}

void TQorDbListLink::DropCache() {
  cache_.clear();
  cacheFirst_ = 0;
  fetched_ = TQorListItem();
}

const TQorListItem* TQorDbListLink::CachedItem(int row) const {
  if (!view_ || cacheVersion_ != view_->ContentVersion()) return nullptr;
  if (row < cacheFirst_ || row - cacheFirst_ >= static_cast<int>(cache_.size())) return nullptr;
  return &cache_[static_cast<std::size_t>(row - cacheFirst_)];
}

bool TQorDbListLink::FetchItem(int row, TQorListItem& item) {
  if (!view_) return false;
  if (const TQorListItem* cached = CachedItem(row)) {
    item = *cached;
    return true;
  }
  TQorListItem fresh;
  try {
    view_->FillItem(row, fresh, this);
  } catch (const EQorError&) {
    return false;  // no record behind the row (yet): it shows empty
  }
  item = std::move(fresh);
  return true;
}

void TQorDbListLink::GetDispInfo(NMLVDISPINFOW& info) {
  LVITEMW& lvi = info.item;
  const TQorListItem* item = CachedItem(lvi.iItem);
  if (!item) {
    // The list view asks once per column: fill the row once for all of them.
    if (!view_ || fetched_.index != lvi.iItem || fetchedVersion_ != view_->ContentVersion()) {
      TQorListItem fresh;
      if (!FetchItem(lvi.iItem, fresh)) fresh = TQorListItem();
      fresh.index = lvi.iItem;
      fetched_ = std::move(fresh);
      fetchedVersion_ = view_ ? view_->ContentVersion() : 0;
    }
    item = &fetched_;
  }
  if (lvi.mask & LVIF_TEXT) {
    static const std::wstring empty;
    const std::wstring* text = &empty;
    if (lvi.iSubItem == 0) {
      text = &item->caption;
    } else if (lvi.iSubItem > 0 && static_cast<std::size_t>(lvi.iSubItem) <= item->subItems.size()) {
      text = &item->subItems[static_cast<std::size_t>(lvi.iSubItem - 1)];
    }
    // Direction controls are shown as "\u202E": they would turn the cell
    // around them.
    if (QorHasBidiControl(*text))
      CopyText(QorShowBidiControls(*text), lvi.pszText, lvi.cchTextMax);
    else
      CopyText(*text, lvi.pszText, lvi.cchTextMax);
  }
  if ((lvi.mask & LVIF_IMAGE) && lvi.iSubItem == 0) lvi.iImage = item->imageIndex;
}

int TQorDbListLink::FindItem(const NMLVFINDITEMW& find) {
  if (!view_ || !(find.lvfi.flags & (LVFI_STRING | LVFI_PARTIAL)) || !find.lvfi.psz) return -1;
  const std::wstring wanted = QorLowerCase(find.lvfi.psz);
  const int count = list_.itemCount();
  if (count <= 0 || wanted.empty()) return -1;
  const int start = find.iStart >= 0 && find.iStart < count ? find.iStart : 0;
  for (int i = 0; i < count; ++i) {
    const int row = (start + i) % count;
    TQorListItem item;
    if (!FetchItem(row, item)) continue;
    const std::wstring caption = QorLowerCase(item.caption.substr(0, wanted.size()));
    if (caption == wanted) return row;
  }
  return -1;
}

void TQorDbListLink::CacheHint(const NMLVCACHEHINT& hint) {
  if (!view_) return;
  const int first = std::max(hint.iFrom, 0);
  int last = std::min(hint.iTo, list_.itemCount() - 1);
  last = std::min(last, first + kMaxCachedRows - 1);
  if (last < first) return;
  std::vector<TQorListItem> items;
  try {
    view_->FillItemRange(first, last, items, this);
  } catch (const EQorError&) {
    DropCache();  // rows are fetched one by one then
    return;
  }
  DropCache();
  cache_ = std::move(items);
  cacheFirst_ = first;
  cacheVersion_ = view_->ContentVersion();
}

void TQorDbListLink::ColumnClick(const NMLISTVIEW& info) {
  if (!view_) return;
  try {
    view_->ColumnClick(info.iSubItem);
  } catch (const EQorError&) {
    // A column without a field behind it: the rows stay in record order.
  }
  DropCache();
}

void TQorDbListLink::SetItemCount(int count) {
  DropCache();
  list_.SetItemCount(count);
}

void TQorDbListLink::Repaint() {
  DropCache();
  HWND wnd = list_.handle();
  if (!wnd) return;
  InvalidateRect(wnd, nullptr, TRUE);
  UpdateWindow(wnd);
}

void TQorDbListLink::Scroll(int dx, int dy) {
  SendMessageW(list_.handle(), LVM_SCROLL, static_cast<WPARAM>(dx), static_cast<LPARAM>(dy));
}

int TQorDbListLink::ColumnCount() const { return list_.columnCount(); }

std::wstring TQorDbListLink::ColumnCaption(int column) const {
  wchar_t buffer[1024] = {};
  LVCOLUMNW col{};
  col.mask = LVCF_TEXT;
  col.pszText = buffer;
  col.cchTextMax = 1024;
  if (!SendMessageW(list_.handle(), LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&col))) {
    return std::wstring();
  }
  return buffer;
}

void TQorDbListLink::BeginUpdate() {
  if (updateDepth_++ == 0) SendMessageW(list_.handle(), WM_SETREDRAW, FALSE, 0);
}

void TQorDbListLink::EndUpdate() {
  if (updateDepth_ == 0 || --updateDepth_ > 0) return;
  HWND wnd = list_.handle();
  SendMessageW(wnd, WM_SETREDRAW, TRUE, 0);
  RedrawWindow(wnd, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void TQorDbListLink::DeleteAllColumns() {
  DropCache();
  for (int column = ColumnCount() - 1; column >= 0; --column) {
    SendMessageW(list_.handle(), LVM_DELETECOLUMN, static_cast<WPARAM>(column), 0);
  }
}

void TQorDbListLink::AddColumn(const std::wstring& caption, int width) { list_.AddColumn(caption, width); }

int TQorDbListLink::SelectedRow() const {
  return static_cast<int>(SendMessageW(list_.handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

std::vector<int> TQorDbListLink::SelectedRows() const {
  std::vector<int> rows;
  HWND wnd = list_.handle();
  if (!wnd) return rows;
  int row = -1;
  while ((row = static_cast<int>(SendMessageW(wnd, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED))) >= 0) {
    rows.push_back(row);
  }
  return rows;
}

namespace {

void SetRowState(HWND wnd, int row, UINT state, UINT mask) {
  LVITEMW lvi{};
  lvi.stateMask = mask;
  lvi.state = state;
  SendMessageW(wnd, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&lvi));
}

}  // namespace

void TQorDbListLink::SelectAll() { SetRowState(list_.handle(), -1, LVIS_SELECTED, LVIS_SELECTED); }

void TQorDbListLink::ClearSelection() { SetRowState(list_.handle(), -1, 0, LVIS_SELECTED); }

void TQorDbListLink::SelectRow(int row) {
  SetRowState(list_.handle(), row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

void TQorDbListLink::MakeVisible(int row) {
  SendMessageW(list_.handle(), LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
}

void TQorDbListLink::Update() {
  if (list_.handle()) UpdateWindow(list_.handle());
}

// --- TQorDbViewWin ----------------------------------------------------------------

namespace {

// The progress window as the filter pass and the export use it.
class TProgressFormLink : public TQorDbProgress {
 public:
  explicit TProgressFormLink(TProgressForm& form) : form_(form) {}
  void Show(const std::wstring& title) override { form_.Reactivate(title, false, false); }
  void SetProgress(int current, int min, int max, std::uint32_t delay) override {
    form_.SetProgress(current, min, max, delay);
  }
  void Hide() override { form_.Disappear(); }

 private:
  TProgressForm& form_;
};

// An export into a file: the save dialog, the box for an empty list, and
// the text written line by line in the ANSI code page.
class TFileExportTarget : public TQorExportTarget {
 public:
  TFileExportTarget(HWND owner, const std::function<bool(HWND, std::wstring&)>& dialog)
      : owner_(owner), dialog_(dialog) {}

  void ShowEmptyMessage() override {
    QorMessageBox(owner_, L"View is empty, there is nothing to export", L"Information", MB_OK | MB_ICONINFORMATION);
  }

  bool ChooseFile(std::wstring& fileName) override {
    if (dialog_) return dialog_(owner_, fileName);
    std::vector<wchar_t> buffer(32768, L'\0');
    std::copy_n(fileName.begin(), std::min(fileName.size(), buffer.size() - 1), buffer.begin());
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner_;
    ofn.lpstrFilter = L"*.txt;*.log\0*.txt;*.log\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrDefExt = L"txt";
    ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
    if (!GetSaveFileNameW(&ofn)) return false;
    fileName = buffer.data();
    return true;
  }

  // The lines go to a temporary file beside the chosen one, which replaces
  // it only when every line is written: a failure or a crash leaves the
  // chosen file as it was.
  bool CreateOutput(const std::wstring& fileName) override {
    writeFailed_ = false;
    error_ = file_.Create(fileName);
    return error_ == ERROR_SUCCESS;
  }

  bool WriteLine(const std::wstring& line) override {
    std::string ansi;
    if (!file_.created()) return false;
    if (!QorToAnsi(line, ansi) || ansi.empty()) return true;  // nothing of it in the code page
    error_ = file_.Write(ansi);
    if (error_ != ERROR_SUCCESS) writeFailed_ = true;
    return error_ == ERROR_SUCCESS;
  }

  // A list whose writing failed part way is never put in place.
  bool CloseOutput() override {
    if (!file_.created()) return true;
    if (writeFailed_) {
      file_.Discard();
      return false;
    }
    error_ = file_.Place();
    if (error_ == ERROR_SUCCESS) return true;
    file_.Discard();
    return false;
  }

  bool OutputExists(const std::wstring& fileName) override {
    const DWORD attributes = GetFileAttributesW(fileName.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  void RemoveOutput(const std::wstring&) override { file_.Discard(); }

  void ShowWriteFailure(const std::wstring& fileName) override {
    std::wstring reason = GetSystemErrorText(error_);
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L' '))
      reason.pop_back();
    QorMessageBox(owner_, L"The list could not be written to \"" + fileName + L"\".\n\n" + reason, L"Error",
                  MB_OK | MB_ICONERROR);
  }

 private:
  HWND owner_;
  const std::function<bool(HWND, std::wstring&)>& dialog_;
  TQorWholeFile file_;
  DWORD error_ = ERROR_SUCCESS;
  bool writeFailed_ = false;
};

}  // namespace

TQorDbViewWin::TQorDbViewWin() : filters_(std::make_unique<TQorDbViewFilters>(*this)) {
  SetWaitCursorHooks([] { BeginWaitCursor(); }, [] { EndWaitCursor(); });
  SetFilterBoxes(filters_.get());
}

TQorDbViewWin::~TQorDbViewWin() {
  DetachListControl();
  SetFilterBoxes(nullptr);
  SetProgressWindow(nullptr);
}

void TQorDbViewWin::SetRunning(bool running) {
  TQorDbView::SetRunning(running);
  filters_->EnableBoxes(!running);
}

void TQorDbViewWin::SetProgressForm(TProgressForm* progress) {
  SetProgressWindow(nullptr);
  progress_.reset();
  if (!progress) return;
  progress_ = std::make_unique<TProgressFormLink>(*progress);
  SetProgressWindow(progress_.get());
}

bool TQorDbViewWin::ExportContents(std::wstring& filename, const std::wstring& separator, int maxCharsPerField,
                                   bool saveDialog, bool addHeader, const std::wstring& msg, bool showProgress,
                                   bool exportAllitems) {
  HWND owner = ListView() ? GetAncestor(ListView()->handle(), GA_ROOT) : nullptr;
  TFileExportTarget target(owner, this->saveDialog);
  return TQorDbView::ExportContents(filename, separator, maxCharsPerField, saveDialog, addHeader, msg, showProgress,
                                    exportAllitems, target);
}

void TQorDbViewWin::SetListView(TQorListView* list) {
  if (list && link_ && &link_->list() == list) {
    filters_->Place(list->handle());
    SetListControl(link_.get());
    return;
  }
  // The old link stays alive until the view has let go of it.
  std::unique_ptr<TQorDbListLink> old = std::move(link_);
  if (list) link_ = std::make_unique<TQorDbListLink>(*list);
  if (list) filters_->Place(list->handle());
  SetListControl(link_.get());
}

TQorFilePresence TQorDbViewWin::GetFilePresence(const std::wstring& str) {
  if (str.empty()) return QOR_FILE_MISSING;
  const DWORD attributes = GetFileAttributesW(str.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return QOR_FILE_MISSING;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? QOR_DIR_EXISTS : QOR_FILE_EXISTS;
}

bool TQorDbViewWin::SelectedFileName(std::wstring& fileName) const {
  if (!ListView() || !Data()) return false;
  const int record = GetSelectedRecord();
  if (record < 0) return false;
  fileName = Get(record, L"filename");
  return true;
}

bool TQorDbViewWin::SelectedFileExists() const {
  std::wstring fileName;
  return SelectedFileName(fileName) && GetFilePresence(fileName) != QOR_FILE_MISSING;
}

void TQorDbViewWin::ExploreSelectedFile() const {
  std::wstring fileName;
  if (!SelectedFileName(fileName)) return;
  const std::wstring folder = QorExploreFolder(fileName, GetFilePresence(fileName) == QOR_DIR_EXISTS);
  // The folder goes in quotes and explorer.exe by its full path: a bare
  // "explorer " + path would split a folder with blanks into several
  // arguments and could start another explorer.exe from the current folder.
  RunCommandLine(ExplorerCommandLine(folder, GetWindowsDir()));
}

void TQorDbViewWin::SelectedFileProperties() const {
  std::wstring fileName;
  if (!SelectedFileName(fileName)) return;
  ShowFileProperties(ListView()->handle(), fileName);
}
