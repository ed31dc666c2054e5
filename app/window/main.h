// The main window: cool bar with the menu bar and the tool buttons, the page
// control with the report page and one list page per kernel table, and the
// status bar. It owns the program's state; the analysis, the collectors, the
// findings and the report are its operations (in the other main*.cpp files).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorAnalysisData.h"
#include "qorAnalysisSteps.h"
#include "qorCaptureRecorder.h"
#include "qorFSredir.h"
#include "qorFileIcons.h"
#include "qorFindings.h"
#include "qorHandOver.h"
#include "qorListRows.h"
#include "qorDB.h"
#include "qorDBViewWin.h"
#include "qorHandle.h"
#include "qorHiding.h"
#include "qorHidingFacts.h"
#include "qorKnownDriverFacts.h"
#include "qorModules.h"
#include "qorCollectMemory.h"
#include "qorPlacement.h"
#include "qorProcessMemoryWin.h"
#include "qorProcessSourcesWin.h"
#include "qorReport.h"
#include "qorRichView.h"
#include "qorRunFolder.h"
#include "qorStringList.h"
#include "qorTrust.h"
#include "qorUsermodeFacts.h"
#include "qorWebBrowser.h"
#include "qorWinControls.h"

class TProgressForm;

class TMainForm : public TQorForm,
                  public TQorAnalysisData,
                  public IQorReportHost,
                  public IQorUsermodeFacts,
                  public IQorHidingFacts,
                  public IQorKnownDriverFacts,
                  public IQorAnalysisSteps,
                  public IQorUsermodeSteps {
 public:
  static constexpr const wchar_t* kProductName = L"Kelvaro";
  static constexpr const wchar_t* kHelpUrl = L"https://www.quorvane.com/kelvaro/help/";
  static constexpr const wchar_t* kSettingsPath = L"Software\\Quorvane\\Kelvaro";

  // Creates the window and its controls and runs FormCreate. params are the
  // command-line parameters after the program name.
  bool Create(const std::vector<std::wstring>& params);
  // Set before Create for the headless scan: the window is never shown, no
  // box is asked, the settings and the browser control are left alone, the
  // analysis runs without the progress window and its pauses, and report
  // refreshes write no file (the scan writes the final page itself).
  bool headless = false;
  // Shows the window in the state of the restored placement.
  void Show();
  // True when FormCreate asked the program to end (the message loop then
  // ends at once).
  bool terminateRequested() const { return terminateRequested_; }

  // --- state shared with the other parts of the window
  bool vistaOrGreater = false;
  bool expertMode = false;
  std::wstring tempDir;
  std::wstring lastTempFile;
  std::int32_t lastTempCount = 0;
  TQorReportWriter html{*this};  // the report's lines
  std::unique_ptr<TQorFileVerifier> verifier;  // reads with redirection off; copies go into the run folder
  // Counted by the last WriteFindings.
  std::int32_t irregularities = 0;
  std::int32_t severeIrregularities = 0;
  // The items of the last WriteFindings and the system described by the last
  // WriteConclusion (concluded: it ran), for the scan's machine output.
  TQorFindingList findings;
  TQorSystemSummary systemSummary;
  bool concluded = false;
  // Set while a capture is taken: every send, answer and comparison of the
  // analysis goes through it (app/window/mainCapture.cpp).
  TQorCaptureRecorder* recorder = nullptr;
  // Who answers the collectors, and the user's sort order: the recorder
  // while a capture is taken, else this window and the system.
  IQorUsermodeFacts& Facts();
  // Who answers what user mode sees of hidden things: likewise.
  IQorHidingFacts& HidingFacts();
  // Who answers the check for known drivers: likewise.
  IQorKnownDriverFacts& KnownDriverFacts();
  // Who answers the user-mode process sources: likewise.
  IQorProcessSourceFacts& ProcessSourceFacts();
  // The system's own answers to them, which a capture records.
  IQorProcessSourceFacts& SystemProcessSources() { return systemProcessSources_; }
  // Who scans the running processes' memory: likewise; and the scan of the
  // system itself, which a capture records (the result, not the memory).
  IQorMemoryScanFacts& MemoryScanFacts();
  IQorMemoryScanFacts& SystemMemoryScan() { return systemMemoryScan_; }
  TQorTextCompare UserCompare();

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

  // --- the table views that show the record tables (the tables, the module
  // table and the process objects come with TQorAnalysisData; mainViews.cpp).
  // The collectors write through the views; each view drives one list above.
  TQorDbViewWin dbViewDrivers, dbViewDevices, dbViewProcesses, dbViewThreads, dbViewFiles, dbViewTypes,
      dbViewRoutines, dbViewDPCs;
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
  TFSRedir redir;
  TQorWebBrowser browser;  // empty when the system's browser control cannot show pages
  TQorRichView richView;   // the report in rich text where the browser control cannot show it
  // "Usermode file" of the first driver row whose "Driver file" matches; set
  // by the driver table. Unset, no module is found.
  std::function<std::optional<std::wstring>(const std::wstring& driverFile)> findDriverUsermodeFile;
  void AddHeading(const std::wstring& text);
  void AddLog(const std::wstring& text, bool newLine, bool update);
  std::wstring GetModuleNameHtml(const std::wstring& name) const;
  void AddModuleInfo(const std::wstring& moduleName);
  void AddProcessInfo(const std::wstring& processName, const std::wstring& imagePath);
  std::wstring GetSearchLinkHtml(const std::wstring& text) const;
  void RefreshReport();
  void ShowWelcomePage();
  // IQorReportHost
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring& driverFile) override;
  TQorFileVersionTexts FileVersionTexts(const std::wstring& path) override;
  std::wstring SignatureSource(const std::wstring& path) override;
  bool FileExists(const std::wstring& path) override;
  void ShowPage(const std::wstring& page) override;
  bool ShowsPages() const override { return !headless; }

  // --- address and module resolution (mainCollectors.cpp)
  std::wstring Addr2File(std::uint64_t address) { return modules.Addr2File(address); }
  std::wstring DrvObj2Str(std::uint64_t driverObject) const { return modules.DrvObj2Str(driverObject); }
  std::wstring DrvObj2DriverFile(std::uint64_t driverObject) const { return modules.DrvObj2DriverFile(driverObject); }
  std::wstring GetUsermodeFileName(const std::wstring& path);
  bool GetFileInfo(const std::wstring& file, std::wstring& product, std::wstring& description, std::wstring& company);
  void GetServiceInfo(const std::wstring& serviceName, std::wstring& description, std::wstring& displayName,
                      std::wstring& imagePath);
  // IQorUsermodeFacts (FileExists is shared with the report host)
  std::wstring UsermodeFileName(const std::wstring& kernelPath) override;
  TQorFileVersionTexts FileInfo(const std::wstring& userPath) override;
  std::wstring SignatureText(const std::wstring& userPath) override;
  TQorServiceTexts ServiceInfo(const std::wstring& serviceName) override;
  bool IsStandardModule(const std::wstring& fileName) override;
  // IQorHidingFacts (mainHidingFacts.cpp): the system view in force
  // (KelvaroSim.exe's shows the simulated machine), with redirection off for
  // the file system.
  TQorLoadedModuleList LoadedModules() override;
  bool ServiceKeyExists(const std::wstring& serviceName) override;
  std::vector<std::uint32_t> ProcessIdsNow() override;
  std::optional<std::vector<std::wstring>> ListedNames(const std::wstring& folder,
                                                       const std::vector<std::wstring>& names) override;
  TQorPathKind PathKind(const std::wstring& path) override;
  // IQorKnownDriverFacts (mainKnownDrivers.cpp): the file's hashes with
  // CryptoAPI, read with redirection off; the list file the system view
  // names (beside the program; KelvaroSim.exe's scenario may name another).
  TQorFileHashTexts FileHashes(const std::wstring& userPath) override;
  TQorListFileAnswer KnownDriverListFile() override;

  // --- the collectors, one per table, in the order of the analysis
  // (mainCollectors.cpp). Each fills its table through its view.
  void CollectDrivers() override;
  void CollectDevices() override;
  void CollectDPCs() override;
  void CollectProcesses() override;
  void CollectThreads() override;
  void CollectFiles() override;
  bool CollectsFiles() const override { return vistaOrGreater; }
  void CollectObjectTypes() override;
  void CollectRoutines() override;
  void Recheck() override;

  // --- findings (mainFindings.cpp)
  void WriteFindings() override;
  void WriteConclusion() override;

  // --- the analysis run (mainAnalysis.cpp)
  // The driver link's start result of the last run: 0 when it started.
  int StartDriver();
  void StopDriver() override;
  // One complete analysis; returns the result of StartDriver (0: the
  // collectors and the findings ran). When the link does not start, the
  // analysis without driver runs instead and 0 is returned, unless
  // requireDriver: then nothing is examined and the start's result returned.
  int RunAnalysis(bool requireDriver = false);
  // Runs steps with the report's refreshes held: the page is shown once per
  // step, where proceed (handed to steps) lets the progress window move on.
  void RunHeld(TProgressForm* progress, const std::function<void(const std::function<void()>&)>& steps);

  // --- the analysis without the driver (mainUsermode.cpp): the driver link
  // is never touched; the drivers list comes from the system's module list,
  // the processes list from the user-mode process sources.
  void CollectUsermodeDrivers() override;
  void CollectUsermodeProcesses() override;
  // failedLink: the start of the driver link that did not succeed, when the
  // analysis with the driver was asked for (null: the user chose this one).
  void RunUsermodeAnalysis(const TQorLinkStart* failedLink = nullptr);

  // --- the scan of the running processes' memory (mainMemory.cpp), a step
  // of both analyses right after the processes; no tab of its own: the
  // report's sections and the machine output's lists show what it found.
  void CollectMemory() override;
  // Empties what an earlier run's scan left.
  void ClearMemoryScan();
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
  // Creates the verifier once the run folder exists (again when it came
  // without one).
  void CreateVerifier();
  std::vector<TQorListView*> AllListViews();
  static BOOL CALLBACK ApplyControlStyle(HWND child, LPARAM lp);
  // The report's start: browser control, run folder, welcome page (mainReport.cpp).
  void StartReport();
  bool OpenRunFolder();
  std::optional<TQorReportFiles> reportFiles_;  // none while no run folder could be made

  bool terminateRequested_ = false;
  TQorSystemProcessSources systemProcessSources_;
  TQorSystemProcessMemory systemProcessMemory_;
  // The memory scan says why the 64-bit processes were not read where the
  // 32-bit program runs in place of the 64-bit one (qorHandOver.h).
  TQorMemoryScanner systemMemoryScan_{systemProcessMemory_, {}, QorWiderProgramNotRunReason()};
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
