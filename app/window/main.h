// The main window: cool bar with the menu bar and the tool buttons, the page
// control with the report page and one list page per kernel table, and the
// status bar. It shows what the analysis (app/system, driving the engine of
// app/analysis/engine) finds: the report page and the lists of its tables.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorFileIcons.h"
#include "qorFindings.h"
#include "qorHandOver.h"
#include "qorListRows.h"
#include "qorDB.h"
#include "qorDBViewWin.h"
#include "qorHandle.h"
#include "qorPlacement.h"
#include "qorReport.h"
#include "qorRichView.h"
#include "qorRunFolder.h"
#include "qorSystemAnalysis.h"
#include "qorWebBrowser.h"
#include "qorWinControls.h"

class TProgressForm;

class TMainForm : public TQorForm {
 public:
  static constexpr const wchar_t* kProductName = L"Kelvaro";
  static constexpr const wchar_t* kHelpUrl = L"https://www.quorvane.com/kelvaro/help/";
  static constexpr const wchar_t* kSettingsPath = L"Software\\Quorvane\\Kelvaro";

  // Creates the window and its controls and runs FormCreate. params are the
  // command-line parameters after the program name.
  bool Create(const std::vector<std::wstring>& params);
  // Shows the window in the state of the restored placement.
  void Show();

  // --- state shared with the other parts of the window
  bool vistaOrGreater = false;
  bool expertMode = false;

  // --- controls
  TQorMenu mainMenu;
  TQorCoolBar CoolBar;
  TQorMenuBar MenuBar;
  TQorToolBar ToolBar;
  TQorImageList imageListNormal, imageListHot, imageListDisabled;
  TQorImageList imageListIcons;  // file and process icons of the Drivers and Processes lists
  TQorPageControl PageControlMain;
  TQorStatusBar StatusBar;

  // Tab sheets: indexes into PageControlMain.
  int tabSheetConclusion = -1, TabSheetDrivers = -1, TabSheetDevices = -1, TabSheetProcesses = -1,
      TabSheetThreads = -1, TabSheetFiles = -1, TabSheetSymbolicLinks = -1, TabSheetObjectTypes = -1,
      TabSheetDPCs = -1, TabSheetRoutines = -1;

  // Virtual list views, empty until the table views (dbViewDrivers over
  // dataDrivers and so on) are bound to them; their onGetDispInfo,
  // onCacheHint, onColumnClick, onCustomDraw and onDblClick hooks are where
  // the table views and the list handlers attach.
  TQorListView ListViewDrivers, ListViewDevices, ListViewProcesses, ListViewThreads, ListViewFiles, ListViewSymLinks,
      ListViewTypes, ListViewDPCs, ListviewRoutines;

  // --- the table views that show the analysis's record tables
  // (mainViews.cpp). The collectors write through the views; each view
  // drives one list above.
  TQorDbViewWin dbViewDrivers, dbViewDevices, dbViewProcesses, dbViewThreads, dbViewFiles, dbViewTypes,
      dbViewRoutines, dbViewDPCs;
  // The analysis of this machine: the engine with its tables, findings and
  // report, the Windows facts and the driver's replies. The 32-bit program
  // running in place of the 64-bit one says why the 64-bit processes were
  // not read (qorHandOver.h).
  TQorSystemAnalysis analysis{QorWiderProgramNotRunReason(),
                              {&dbViewDrivers, &dbViewDevices, &dbViewProcesses, &dbViewThreads, &dbViewFiles,
                               &dbViewTypes, &dbViewRoutines, &dbViewDPCs}};
  TQorAnalysisEngine& engine = analysis.engine;
  TQorReportWriter& html = analysis.engine.html;
  // Binds every view to its table and list view, with the views' settings.
  void CreateTableViews();

  // --- list rows, highlighting and details (mainListHandlers.cpp)
  std::unique_ptr<TQorFileIcons> icons;  // made at start, bound to imageListIcons
  void GenericShowItem(TQorListItem& item, TQorDbView& view, int recordIndex);
  void dbViewDriversShowItem(TQorDbListControl* sender, TQorListItem& item, TQorDbView& view, int recordIndex);
  void dbViewDevicesShowItem(TQorDbListControl* sender, TQorListItem& item, TQorDbView& view, int recordIndex);
  void dbViewProcessesShowItem(TQorDbListControl* sender, TQorListItem& item, TQorDbView& view, int recordIndex);
  void dbViewThreadsShowItem(TQorDbListControl* sender, TQorListItem& item, TQorDbView& view, int recordIndex);
  void dbViewFilesShowItem(TQorDbListControl* sender, TQorListItem& item, TQorDbView& view, int recordIndex);
  void dbViewTypesShowItem(TQorDbListControl* sender, TQorListItem& item, TQorDbView& view, int recordIndex);
  void dbViewDPCsShowItem(TQorDbListControl* sender, TQorListItem& item, TQorDbView& view, int recordIndex);
  bool HighlightFlaggedItem(const TQorListItem& item) const;
  // Rows whose "Notes" (the last column) hold a letter of what hides in the
  // kernel: the devices, DPC, thread and file lists.
  LRESULT DrawMarkedRows(NMLVCUSTOMDRAW& draw, TQorDbViewWin& view);
  LRESULT ListViewDriversCustomDrawItem(NMLVCUSTOMDRAW& draw);
  LRESULT ListViewProcessesCustomDrawItem(NMLVCUSTOMDRAW& draw);
  LRESULT ListViewTypesCustomDrawItem(NMLVCUSTOMDRAW& draw);
  LRESULT ListviewRoutinesCustomDrawItem(NMLVCUSTOMDRAW& draw);
  void ListViewDriversDblClick();
  void ListViewDevicesDblClick();
  void ListViewProcessesDblClick();
  void ListViewThreadsDblClick();
  void ListViewFilesDblClick();
  void ListViewTypesDblClick();
  void ListViewDPCsDblClick();
  void ListviewRoutinesDblClick();
  // "Export list..." of the "&View" menu: the active tab's list.
  void ExportList1Click();
  // "Save memory evidence..." of the "&File" menu (mainEvidence.cpp): the
  // implants and changed modules of the last analysis written into a folder
  // the user chooses, as /dump does, and a box saying what was written.
  void SaveMemoryEvidenceClick();
  // The menu item usable only after an analysis that found something to
  // save (QorDumpableFindings).
  void UpdateEvidenceMenu();
  // A list tab: its sheet, list, view and name (also the export file's name).
  struct TListPage {
    int sheet;
    TQorListView* list;
    TQorDbViewWin* view;
    const wchar_t* name;
  };
  std::vector<TListPage> ListPages();

  // The "&Report" page; the browser control or the rich text view is hosted
  // in this window.
  HWND ReportPanel() const { return PageControlMain.sheet(tabSheetConclusion).wnd; }

  // --- the report (mainReport.cpp)
  TQorWebBrowser browser;  // empty when the system's browser control cannot show pages
  TQorRichView richView;   // the report in rich text where the browser control cannot show it
  void RefreshReport();
  // Writes the page to the next report file and shows it.
  void ShowPage(const std::wstring& page);

  // --- address resolution of the lists and the properties window
  std::wstring Addr2File(std::uint64_t address) { return engine.modules.Addr2File(address); }

  // --- the analysis run (mainAnalysis.cpp)
  // One complete analysis with the progress window (the driver link's
  // start result; TQorSystemAnalysis::Run), and the analysis without driver.
  int RunAnalysis(bool requireDriver = false);
  void RunUsermodeAnalysis();
  void mmAnalyzeUsermodeClick();

  // --- operations
  void SetStatusReady();
  void ApplyExpertMode();
  void ApplyControlStyles();

  // Global flag (mainGlobalFlag.cpp).
  bool IsGlobalFlagSet();
  void SetGlobalFlag();
  void ResetGlobalFlag();

  // --- event handlers
  void FormCreate(const std::vector<std::wstring>& params);
  void FormClose();
  void FormCanResize(int& newWidth, int& newHeight);
  void FormResize();
  void mmExpertModeClick();
  void ButtonStayOnTopClick();
  void mmHelpClick();
  void ButtonHelpClick();
  void mmAboutClick();
  void Exit1Click();
  void Details1Click();
  void ButtonAnalyzeClick();
  void mmEnableGlobalFlagClick();
  void mmResetGlobalFlagClick();

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void CreateControls();
  void ConnectListHandlers();
  std::optional<TListPage> ActiveListPage();
  void ListPopup(const TListPage& page);
  void ExportList(const TListPage& page);
  LRESULT DrawFlaggedRows(NMLVCUSTOMDRAW& draw, TQorDbViewWin& view);
  // The details window for the selected row of a list (nothing without one).
  void ShowDetails(TQorListView& list, TQorDbViewWin& view);
  void CreateMenu();
  void CreateToolBar();
  void CreatePages();
  void OnCommand(UINT id);
  LRESULT OnNotify(NMHDR* hdr);
  std::vector<TQorListView*> AllListViews();
  static BOOL CALLBACK ApplyControlStyle(HWND child, LPARAM lp);
  // The report's start: browser control, run folder, welcome page (mainReport.cpp).
  void StartReport();
  bool OpenRunFolder();
  std::optional<TQorReportFiles> reportFiles_;  // none while no run folder could be made

  bool terminateRequested_ = false;
  // The window's side of a run: the progress window, the hourglass and
  // the status bar.
  TQorAnalysisHooks RunHooks();
  // The end of a run: the arrow again, the status, the hint to scroll.
  void EndRun();
  // Runs one analysis of either kind, with the button's guard and handler.
  // withDriver: the run may have started the driver link, which a failure
  // stops; the analysis without the driver never touches it.
  void RunGuarded(const std::function<void()>& run, const wchar_t* action, bool withDriver);
  // Set while a run is under way: a click that arrives through the progress
  // window's message handling then starts no second, nested run.
  bool analysisRunning_ = false;
  TQorWindowState windowState_ = TQorWindowState::Normal;
  TQorGdiObject formFont_;
  TQorGdiObject pageFont_;
  TQorGdiObject boldListFont_;  // flagged rows
  int listFontHeight_ = 0;
};

// The program's one main window; null before the program entry creates it.
extern TMainForm* MainForm;

// Settings store (mainSettings.cpp): one key, held for the whole process.
bool OpenSettingsKey(HKEY root, const std::wstring& path);
void CloseSettingsKey();
bool SettingsKeyReadOnly();
bool ReadSettingInt(const std::wstring& name, std::uint32_t& value);
bool ReadSettingBool(const std::wstring& name, bool& value);
bool WriteSettingInt(const std::wstring& name, std::uint32_t value);
bool WriteSettingBool(const std::wstring& name, bool value);
// formPath names the values (qorGetComponentName of the form). Restore
// returns the window state to show the form in.
TQorWindowState RestoreFormPlacement(HWND form, const std::wstring& formPath);
void SaveFormPlacement(HWND form, const std::wstring& formPath);

// Opens a web page in the user's browser; failures are silent.
void OpenWebPage(const std::wstring& url);
// Keeps a window above all others (or not), showing it, without moving it.
void MakeWindowTopmost(HWND wnd, bool topmost);
