// The kernel lists of expert mode: what each row shows (addresses with their
// modules, "Notes" as sentences, file icons), flagged rows in red and bold,
// and the details window for a row.
#include "main.h"
#include "properties.h"
#include "qorRowHighlight.h"
#include "resource.h"

namespace {

TQorAddr2File ResolverOf(TMainForm& form) {
  return [&form](std::uint64_t address) { return form.Addr2File(address); };
}

}  // namespace

// --- rows ------------------------------------------------------------------

void TMainForm::GenericShowItem(TQorListItem& item, TQorDbView& view, int recordIndex) {
  QorShowRecord(item, view, recordIndex, TQorRowKind::Generic, ResolverOf(*this));
}

void TMainForm::dbViewDevicesShowItem(TQorDbListControl*, TQorListItem& item, TQorDbView& view, int recordIndex) {
  GenericShowItem(item, view, recordIndex);
}

void TMainForm::dbViewTypesShowItem(TQorDbListControl*, TQorListItem& item, TQorDbView& view, int recordIndex) {
  GenericShowItem(item, view, recordIndex);
}

// DPCs and routines: the caption is an address too (a routine's name carries
// no marker and stays as it is).
void TMainForm::dbViewDPCsShowItem(TQorDbListControl*, TQorListItem& item, TQorDbView& view, int recordIndex) {
  QorShowRecord(item, view, recordIndex, TQorRowKind::AddressCaption, ResolverOf(*this));
}

void TMainForm::dbViewThreadsShowItem(TQorDbListControl*, TQorListItem& item, TQorDbView& view, int recordIndex) {
  QorShowRecord(item, view, recordIndex, TQorRowKind::AddressCaption, ResolverOf(*this));
}

void TMainForm::dbViewDriversShowItem(TQorDbListControl*, TQorListItem& item, TQorDbView& view, int recordIndex) {
  GenericShowItem(item, view, recordIndex);
  if (icons) item.imageIndex = icons->GetFileIcon(view.Get(recordIndex, L"Usermode file"));
}

void TMainForm::dbViewProcessesShowItem(TQorDbListControl*, TQorListItem& item, TQorDbView& view, int recordIndex) {
  GenericShowItem(item, view, recordIndex);
  if (icons) item.imageIndex = icons->GetFileIcon(view.Get(recordIndex, L"Usermode file"));
}

void TMainForm::dbViewFilesShowItem(TQorDbListControl*, TQorListItem& item, TQorDbView& view, int recordIndex) {
  QorShowRecord(item, view, recordIndex, TQorRowKind::Plain, ResolverOf(*this));
}

// --- highlighting ----------------------------------------------------------

bool TMainForm::HighlightFlaggedItem(const TQorListItem& item) const { return QorIsFlaggedItem(item); }

LRESULT TMainForm::DrawFlaggedRows(NMLVCUSTOMDRAW& draw, TQorDbViewWin& view) {
  if (!boldListFont_) boldListFont_ = QorCreateFont(L"Tahoma", listFontHeight_, true);
  return QorDrawFlaggedRows(draw, static_cast<HFONT>(boldListFont_.get()), [&](int row) {
    TQorListItem item;
    return view.FetchItem(row, item) && HighlightFlaggedItem(item);
  });
}

LRESULT TMainForm::DrawMarkedRows(NMLVCUSTOMDRAW& draw, TQorDbViewWin& view) {
  if (!boldListFont_) boldListFont_ = QorCreateFont(L"Tahoma", listFontHeight_, true);
  return QorDrawFlaggedRows(draw, static_cast<HFONT>(boldListFont_.get()),
                            [&](int row) { return QorRecordHasNotes(view, view.ItemIndex2RecordIndex(row)); });
}

// The driver list ends with the file's two hashes after "Notes" and
// "Related modules", the process list with what each process is after
// "Notes" and "Responsible": their rows are judged by their "Notes" field.
LRESULT TMainForm::ListViewDriversCustomDrawItem(NMLVCUSTOMDRAW& draw) { return DrawMarkedRows(draw, dbViewDrivers); }

LRESULT TMainForm::ListViewProcessesCustomDrawItem(NMLVCUSTOMDRAW& draw) {
  return DrawMarkedRows(draw, dbViewProcesses);
}

LRESULT TMainForm::ListViewTypesCustomDrawItem(NMLVCUSTOMDRAW& draw) { return DrawFlaggedRows(draw, dbViewTypes); }

LRESULT TMainForm::ListviewRoutinesCustomDrawItem(NMLVCUSTOMDRAW& draw) {
  return DrawFlaggedRows(draw, dbViewRoutines);
}

// --- details and list commands ---------------------------------------------

std::vector<TMainForm::TListPage> TMainForm::ListPages() {
  return {{TabSheetDrivers, &ListViewDrivers, &dbViewDrivers, L"Drivers"},
          {TabSheetDevices, &ListViewDevices, &dbViewDevices, L"Devices"},
          {TabSheetProcesses, &ListViewProcesses, &dbViewProcesses, L"Processes"},
          {TabSheetThreads, &ListViewThreads, &dbViewThreads, L"Threads"},
          {TabSheetFiles, &ListViewFiles, &dbViewFiles, L"Files"},
          {TabSheetObjectTypes, &ListViewTypes, &dbViewTypes, L"Object types"},
          {TabSheetDPCs, &ListViewDPCs, &dbViewDPCs, L"DPCs"},
          {TabSheetRoutines, &ListviewRoutines, &dbViewRoutines, L"Routines"}};
}

std::optional<TMainForm::TListPage> TMainForm::ActiveListPage() {
  for (const TListPage& page : ListPages()) {
    if (page.sheet == PageControlMain.activePage()) return page;
  }
  return std::nullopt;
}

// What the list shows, as an aligned text file the user names; the list's
// name is the file's suggested name.
void TMainForm::ExportList(const TListPage& page) {
  std::wstring fileName = std::wstring(page.name) + L".txt";
  page.view->ExportContents(fileName, L" ", 0, true, true, L"Exporting " + std::wstring(page.name), true, true);
}

void TMainForm::ExportList1Click() {
  if (const auto page = ActiveListPage()) ExportList(*page);
}

// A right click in a list: its commands at the mouse.
void TMainForm::ListPopup(const TListPage& page) {
  TQorMenuHandle menu(CreatePopupMenu());
  if (!menu) return;
  AppendMenuW(menu.get(), MF_STRING, IDM_DETAILS, L"&Details");
  AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
  page.view->AppendFilterMenuItems(menu.get());
  AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu.get(), MF_STRING, IDM_EXPORTLIST, L"Export list...");
  POINT at{};
  GetCursorPos(&at);
  const UINT id = static_cast<UINT>(
      TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, wnd_, nullptr));
  if (id == IDM_DETAILS) {
    ShowDetails(*page.list, *page.view);
  } else if (id == IDM_EXPORTLIST) {
    ExportList(page);
  } else if (id != 0) {
    page.view->HandleFilterCommand(id);
  }
}

void TMainForm::ShowDetails(TQorListView& list, TQorDbViewWin& view) {
  const int row = list.SelectedItem();
  if (row < 0 || !view.Data() || !PropertiesForm) return;
  const int record = view.ItemIndex2RecordIndex(row);
  if (record >= 0) PropertiesForm->Reactivate(view, record);
}

void TMainForm::ListViewDriversDblClick() { ShowDetails(ListViewDrivers, dbViewDrivers); }
void TMainForm::ListViewDevicesDblClick() { ShowDetails(ListViewDevices, dbViewDevices); }
void TMainForm::ListViewProcessesDblClick() { ShowDetails(ListViewProcesses, dbViewProcesses); }
void TMainForm::ListViewThreadsDblClick() { ShowDetails(ListViewThreads, dbViewThreads); }
void TMainForm::ListViewFilesDblClick() { ShowDetails(ListViewFiles, dbViewFiles); }
void TMainForm::ListViewTypesDblClick() { ShowDetails(ListViewTypes, dbViewTypes); }
void TMainForm::ListViewDPCsDblClick() { ShowDetails(ListViewDPCs, dbViewDPCs); }
void TMainForm::ListviewRoutinesDblClick() { ShowDetails(ListviewRoutines, dbViewRoutines); }

void TMainForm::ConnectListHandlers() {
  using namespace std::placeholders;
  dbViewDrivers.SetOnShowItem(std::bind(&TMainForm::dbViewDriversShowItem, this, _1, _2, _3, _4));
  dbViewDevices.SetOnShowItem(std::bind(&TMainForm::dbViewDevicesShowItem, this, _1, _2, _3, _4));
  dbViewProcesses.SetOnShowItem(std::bind(&TMainForm::dbViewProcessesShowItem, this, _1, _2, _3, _4));
  dbViewThreads.SetOnShowItem(std::bind(&TMainForm::dbViewThreadsShowItem, this, _1, _2, _3, _4));
  dbViewFiles.SetOnShowItem(std::bind(&TMainForm::dbViewFilesShowItem, this, _1, _2, _3, _4));
  dbViewTypes.SetOnShowItem(std::bind(&TMainForm::dbViewTypesShowItem, this, _1, _2, _3, _4));
  dbViewDPCs.SetOnShowItem(std::bind(&TMainForm::dbViewDPCsShowItem, this, _1, _2, _3, _4));
  dbViewRoutines.SetOnShowItem(std::bind(&TMainForm::dbViewDPCsShowItem, this, _1, _2, _3, _4));

  ListViewDrivers.onCustomDraw = [this](NMLVCUSTOMDRAW& d) { return ListViewDriversCustomDrawItem(d); };
  ListViewProcesses.onCustomDraw = [this](NMLVCUSTOMDRAW& d) { return ListViewProcessesCustomDrawItem(d); };
  ListViewTypes.onCustomDraw = [this](NMLVCUSTOMDRAW& d) { return ListViewTypesCustomDrawItem(d); };
  ListviewRoutines.onCustomDraw = [this](NMLVCUSTOMDRAW& d) { return ListviewRoutinesCustomDrawItem(d); };
  // The lists that carry only the letters of what hides in the kernel.
  ListViewDevices.onCustomDraw = [this](NMLVCUSTOMDRAW& d) { return DrawMarkedRows(d, dbViewDevices); };
  ListViewDPCs.onCustomDraw = [this](NMLVCUSTOMDRAW& d) { return DrawMarkedRows(d, dbViewDPCs); };
  ListViewThreads.onCustomDraw = [this](NMLVCUSTOMDRAW& d) { return DrawMarkedRows(d, dbViewThreads); };
  ListViewFiles.onCustomDraw = [this](NMLVCUSTOMDRAW& d) { return DrawMarkedRows(d, dbViewFiles); };

  ListViewDrivers.onDblClick = [this] { ListViewDriversDblClick(); };
  ListViewDevices.onDblClick = [this] { ListViewDevicesDblClick(); };
  ListViewProcesses.onDblClick = [this] { ListViewProcessesDblClick(); };
  ListViewThreads.onDblClick = [this] { ListViewThreadsDblClick(); };
  ListViewFiles.onDblClick = [this] { ListViewFilesDblClick(); };
  ListViewTypes.onDblClick = [this] { ListViewTypesDblClick(); };
  ListViewDPCs.onDblClick = [this] { ListViewDPCsDblClick(); };
  ListviewRoutines.onDblClick = [this] { ListviewRoutinesDblClick(); };

  for (const TListPage& page : ListPages()) {
    page.list->onRightClick = [this, page] { ListPopup(page); };
  }
}
