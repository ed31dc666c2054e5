// The main window: creation, layout, expert mode, the small commands of the
// tool bar and the menus, and closing.
#include "main.h"

#include <ole2.h>
#include <shellapi.h>

#include <algorithm>

#include "about.h"
#include "qorErrorForm.h"
#include "qorGlobalFlagBits.h"
#include "qorProgressForm.h"
#include "qorStrings.h"
#include "qorSysUtils.h"
#include "resource.h"

TMainForm* MainForm = nullptr;

namespace {

constexpr int kClientWidth = 1234;   // design size at 120 pixels per inch
constexpr int kClientHeight = 681;
constexpr int kButtonWidth = 91;
constexpr int kButtonHeight = 55;
constexpr int kToolImageSize = 24;

const std::wstring& MainFormPath() {
  static const std::wstring path = qorGetComponentName({L"MainForm", L""});  // owned by the nameless application
  return path;
}

std::wstring ClassNameOf(HWND wnd) {
  wchar_t name[64] = {};
  GetClassNameW(wnd, name, 64);
  return name;
}

}  // namespace

void OpenWebPage(const std::wstring& url) {
  ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void MakeWindowTopmost(HWND wnd, bool topmost) {
  SetWindowPos(wnd, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

bool TMainForm::Create(const std::vector<std::wstring>& params) {
  RECT rc{0, 0, QorScaleFrom120(kClientWidth), QorScaleFrom120(kClientHeight)};
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
  AdjustWindowRectEx(&rc, style, FALSE, exStyle);
  HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_KELVARO), IMAGE_ICON, 0,
                                             0, LR_DEFAULTSIZE | LR_SHARED));
  if (!CreateForm(L"TMainForm", style, exStyle, kProductName, CW_USEDEFAULT, CW_USEDEFAULT, rc.right - rc.left,
                  rc.bottom - rc.top, nullptr, icon)) {
    return false;
  }
  CreateControls();
  FormCreate(params);
  return true;
}

void TMainForm::Show() {
  if (terminateRequested_) return;  // the program ends before the user could act
  int cmd = SW_SHOWNORMAL;
  if (windowState_ == TQorWindowState::Maximized) cmd = SW_SHOWMAXIMIZED;
  if (windowState_ == TQorWindowState::Minimized) cmd = SW_SHOWMINIMIZED;
  ShowWindow(wnd_, cmd);
  UpdateWindow(wnd_);
}

// --- creation ---------------------------------------------------------------

void TMainForm::CreateControls() {
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  listFontHeight_ = MulDiv(8, dpi, 72);
  formFont_ = QorCreateFont(L"Tahoma", listFontHeight_);
  pageFont_ = QorCreateFont(L"Tahoma", MulDiv(8, dpi, 72), true);
  SendMessageW(wnd_, WM_SETFONT, reinterpret_cast<WPARAM>(formFont_.get()), FALSE);

  CreateMenu();
  CreateToolBar();
  StatusBar.Create(wnd_, IDC_STATUSBAR);
  SetStatusReady();
  CreatePages();
  CreateTableViews();
  ConnectListHandlers();
}

void TMainForm::CreateMenu() {
  mainMenu.Create();
  HMENU file = mainMenu.AddPopup(L"&File");
  TQorMenu::AddItem(file, IDM_SAVEEVIDENCE, L"Save memory evidence...");
  TQorMenu::AddSeparator(file);
  TQorMenu::AddItem(file, IDM_EXIT, L"&Exit");
  // Usable once an analysis found something to take home.
  mainMenu.SetEnabled(IDM_SAVEEVIDENCE, false);
  HMENU view = mainMenu.AddPopup(L"&View");
  TQorMenu::AddItem(view, IDM_EXPERTMODE, L"&Expert mode");
  TQorMenu::AddItem(view, IDM_DETAILS, L"&Details");
  TQorMenu::AddItem(view, IDM_EXPORTLIST, L"Export list...");
  HMENU tools = mainMenu.AddPopup(L"&Tools");
  TQorMenu::AddItem(tools, IDM_ANALYZEUSERMODE, L"Analyze without driver");
  TQorMenu::AddItem(tools, IDM_ENABLEGLOBALFLAG, L"Enable Global Flag");
  TQorMenu::AddItem(tools, IDM_RESETGLOBALFLAG, L"Reset Global Flag");
  HMENU help = mainMenu.AddPopup(L"&Help");
  TQorMenu::AddItem(help, IDM_HELP, L"&Help");
  TQorMenu::AddItem(help, IDM_ABOUT, L"&About");
}

void TMainForm::CreateToolBar() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const int imageSize = QorScaleFrom120(kToolImageSize * 120 / 96);
  struct Images { TQorImageList* list; int analyze, stayOnTop, help; };
  const Images sets[] = {{&imageListNormal, IDI_ANALYZE, IDI_STAYONTOP, IDI_HELP},
                         {&imageListHot, IDI_ANALYZE_HOT, IDI_STAYONTOP_HOT, IDI_HELP_HOT},
                         {&imageListDisabled, IDI_ANALYZE_OFF, IDI_STAYONTOP_OFF, IDI_HELP_OFF}};
  for (const Images& set : sets) {
    set.list->Create(imageSize, imageSize, 3);
    set.list->AddResourceIcon(instance, set.analyze);
    set.list->AddResourceIcon(instance, set.stayOnTop);
    set.list->AddResourceIcon(instance, set.help);
  }
  imageListIcons.Create(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 64);

  CoolBar.Create(wnd_, IDC_COOLBAR);
  MenuBar.Create(CoolBar.handle(), IDC_MENUBAR, mainMenu);
  SendMessageW(MenuBar.handle(), WM_SETFONT, reinterpret_cast<WPARAM>(formFont_.get()), FALSE);
  ToolBar.Create(CoolBar.handle(), IDC_TOOLBAR, 0);
  SendMessageW(ToolBar.handle(), WM_SETFONT, reinterpret_cast<WPARAM>(formFont_.get()), FALSE);
  ToolBar.SetImageLists(imageListNormal.handle(), imageListHot.handle(), imageListDisabled.handle());
  ToolBar.AddButton(IDB_ANALYZE, 0, L"&Analyze", L"Analyze");
  ToolBar.AddSeparator();
  ToolBar.AddButton(IDB_STAYONTOP, 1, L"&Stay on top", L"Stay on top", BTNS_CHECK);
  ToolBar.AddSeparator();
  ToolBar.AddButton(IDB_HELP, 2, L"&Help", L"Help");
  ToolBar.SetButtonSize(QorScaleFrom120(kButtonWidth), QorScaleFrom120(kButtonHeight));

  // Both bars report to this window, not to the cool bar that holds them.
  SendMessageW(MenuBar.handle(), TB_SETPARENT, reinterpret_cast<WPARAM>(wnd_), 0);
  SendMessageW(ToolBar.handle(), TB_SETPARENT, reinterpret_cast<WPARAM>(wnd_), 0);
  const SIZE menuSize = MenuBar.IdealSize();
  const SIZE toolSize = ToolBar.IdealSize();
  CoolBar.AddBand(MenuBar.handle(), menuSize.cx, menuSize.cy, false);
  CoolBar.AddBand(ToolBar.handle(), toolSize.cx, toolSize.cy, true);
}

void TMainForm::CreatePages() {
  PageControlMain.Create(wnd_, IDC_PAGECONTROL, static_cast<HFONT>(pageFont_.get()));
  struct Page { int* sheet; const wchar_t* name; const wchar_t* caption; TQorListView* list; bool icons; };
  const Page pages[] = {
      {&tabSheetConclusion, L"tabSheetConclusion", L"&Report", nullptr, false},
      {&TabSheetDrivers, L"TabSheetDrivers", L"Drivers", &ListViewDrivers, true},
      {&TabSheetDevices, L"TabSheetDevices", L"Devices", &ListViewDevices, false},
      {&TabSheetProcesses, L"TabSheetProcesses", L"Processes", &ListViewProcesses, true},
      {&TabSheetThreads, L"TabSheetThreads", L"Threads", &ListViewThreads, false},
      {&TabSheetFiles, L"TabSheetFiles", L"&Files", &ListViewFiles, false},
      {&TabSheetSymbolicLinks, L"TabSheetSymbolicLinks", L"Symbolic Links", &ListViewSymLinks, false},
      {&TabSheetObjectTypes, L"TabSheetObjectTypes", L"Object types", &ListViewTypes, false},
      {&TabSheetDPCs, L"TabSheetDPCs", L"DPCs", &ListViewDPCs, false},
      {&TabSheetRoutines, L"TabSheetRoutines", L"Routines", &ListviewRoutines, false},
  };
  UINT listId = IDC_LISTVIEW_FIRST;
  for (const Page& page : pages) {
    *page.sheet = PageControlMain.AddSheet(page.name, page.caption);
    if (!page.list) continue;
    HWND sheet = PageControlMain.sheet(*page.sheet).wnd;
    page.list->Create(sheet, listId++, true);
    page.list->SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER);
    SendMessageW(page.list->handle(), WM_SETFONT, reinterpret_cast<WPARAM>(formFont_.get()), FALSE);
    if (page.icons) page.list->SetSmallImages(imageListIcons.handle());
  }
}

void TMainForm::FormCreate(const std::vector<std::wstring>& params) {
  vistaOrGreater = IsVistaOrLater(true);
  PageControlMain.SetActivePage(tabSheetConclusion);
  OleInitialize(nullptr);
  engine.modules.ClearCache();
  // The report's pages are written and shown here.
  analysis.facts.showPage = [this](const std::wstring& page) { ShowPage(page); };

  if (QorIsUninstallRequest(params)) {
    ResetGlobalFlag();
    terminateRequested_ = true;
    PostQuitMessage(0);
    return;
  }

  SetCaption(std::wstring(kProductName) + L" v 3.52 - Advanced Rootkit and Malware Detector");

  if (QorShouldOfferGlobalFlag(IsGlobalFlagSet())) {
    const int answer = QorMessageBox(
        wnd_,
        L"This software will offer better detection if the system is booted with certain registry settings enabled. "
        L"Would you like to enable this now ? You can restore this setting by clicking the [Restore GlobalFlag] from "
        L"the main menu if you run the software in expert mode.",
        kProductName, MB_YESNO | MB_ICONWARNING);
    if (QorAnswerSetsGlobalFlag(answer == IDNO ? TQorAnswer::No : TQorAnswer::Yes)) {
      SetGlobalFlag();
      QorMessageBox(wnd_,
                    L"Please reboot your system before running this program again, reboot your system for this "
                    L"setting to take effect.",
                    kProductName, MB_OK | MB_ICONINFORMATION);
      terminateRequested_ = true;
      PostQuitMessage(0);
    }
  }

  icons = std::make_unique<TQorFileIcons>(imageListIcons.handle());

  OpenSettingsKey(HKEY_CURRENT_USER, kSettingsPath);

  // The verifier checks copies of the files in the program's run folder.
  OpenRunFolder();
  analysis.facts.CreateVerifier();

  expertMode = false;
  ReadSettingBool(L"ExpertMode", expertMode);
  mainMenu.SetChecked(IDM_EXPERTMODE, expertMode);

  ApplyControlStyles();
  windowState_ = RestoreFormPlacement(wnd_, MainFormPath());

  StartReport();
  ApplyExpertMode();
  FormResize();
}

// --- layout -----------------------------------------------------------------

void TMainForm::FormCanResize(int& newWidth, int& newHeight) { QorLimitFormSize(newWidth, newHeight); }

void TMainForm::FormResize() {
  RECT client{};
  GetClientRect(wnd_, &client);
  SendMessageW(CoolBar.handle(), WM_SIZE, 0, 0);
  MoveWindow(CoolBar.handle(), 0, 0, client.right, CoolBar.height(), TRUE);
  StatusBar.Resize();
  RECT page = client;
  page.top = CoolBar.height();
  page.bottom = std::max<LONG>(client.bottom - StatusBar.height(), page.top);
  // Each sheet lays out its list and the list's filter rows.
  PageControlMain.SetBounds(page);
}

std::vector<TQorListView*> TMainForm::AllListViews() {
  return {&ListViewDrivers, &ListViewDevices, &ListViewProcesses, &ListViewThreads, &ListViewFiles,
          &ListViewSymLinks, &ListViewTypes,  &ListViewDPCs,      &ListviewRoutines};
}

// --- operations -------------------------------------------------------------

void TMainForm::SetStatusReady() { StatusBar.SetSimpleText(L"Status: Ready"); }

void TMainForm::ApplyExpertMode() {
  mainMenu.SetChecked(IDM_EXPERTMODE, expertMode);
  for (int sheet = 0; sheet < PageControlMain.sheetCount(); ++sheet) {
    PageControlMain.SetTabVisible(sheet, expertMode);
  }
  if (!expertMode) PageControlMain.SetActivePage(tabSheetConclusion);
  if (!vistaOrGreater) PageControlMain.SetTabVisible(TabSheetFiles, false);
  PageControlMain.SetTabVisible(TabSheetDPCs, false);
  PageControlMain.SetTabVisible(TabSheetSymbolicLinks, false);
}

// The look of the controls, by window class: double-buffered lists and bars,
// selections that stay visible without focus, antialiased fonts, a bold tab
// row drawn as flat buttons.
BOOL CALLBACK TMainForm::ApplyControlStyle(HWND child, LPARAM lp) {
  auto* form = reinterpret_cast<TMainForm*>(lp);
  const std::wstring cls = ClassNameOf(child);
  if (QorSameText(cls, WC_LISTVIEWW)) {
    SendMessageW(child, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_DOUBLEBUFFER, LVS_EX_DOUBLEBUFFER);
    SetWindowLongPtrW(child, GWL_STYLE, GetWindowLongPtrW(child, GWL_STYLE) | LVS_SHOWSELALWAYS);
    InvalidateRect(child, nullptr, TRUE);
  } else if (QorSameText(cls, WC_TREEVIEWW)) {
    SetWindowLongPtrW(child, GWL_STYLE, GetWindowLongPtrW(child, GWL_STYLE) | TVS_SHOWSELALWAYS);
  } else if (QorSameText(cls, WC_TABCONTROLW)) {
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(form->pageFont_.get()), TRUE);
    SetWindowLongPtrW(child, GWL_STYLE, GetWindowLongPtrW(child, GWL_STYLE) | TCS_BUTTONS | TCS_FLATBUTTONS);
  } else if (QorSameText(cls, TOOLBARCLASSNAMEW)) {
    SendMessageW(child, TB_SETEXTENDEDSTYLE, TBSTYLE_EX_DOUBLEBUFFER, TBSTYLE_EX_DOUBLEBUFFER);
  }
  return TRUE;
}

void TMainForm::ApplyControlStyles() { EnumChildWindows(wnd_, ApplyControlStyle, reinterpret_cast<LPARAM>(this)); }

// --- commands ---------------------------------------------------------------

void TMainForm::mmExpertModeClick() {
  expertMode = !expertMode;
  ApplyExpertMode();
  PageControlMain.SetActivePage(tabSheetConclusion);
}

void TMainForm::ButtonStayOnTopClick() { MakeWindowTopmost(wnd_, ToolBar.IsChecked(IDB_STAYONTOP)); }

void TMainForm::mmHelpClick() { OpenWebPage(kHelpUrl); }

void TMainForm::ButtonHelpClick() { OpenWebPage(kHelpUrl); }

void TMainForm::mmAboutClick() {
  if (AboutForm) AboutForm->Reactivate();
}

void TMainForm::Exit1Click() { SendMessageW(wnd_, WM_CLOSE, 0, 0); }

void TMainForm::Details1Click() {
  // Every list tab: the menu command does what a double-click in the list does.
  if (const auto page = ActiveListPage()) {
    if (page->list->onDblClick) page->list->onDblClick();
  }
}

void TMainForm::ButtonAnalyzeClick() {
  RunGuarded([this] { RunAnalysis(); }, L"Analyze", true);
}

void TMainForm::mmAnalyzeUsermodeClick() {
  RunGuarded([this] { RunUsermodeAnalysis(); }, L"Analyze without driver", false);
}

void TMainForm::RunGuarded(const std::function<void()>& run, const wchar_t* action, bool withDriver) {
  if (analysisRunning_) return;
  // Cleared however the run ends, so that an exception escaping a step does
  // not lock the button for good.
  struct TRunning {
    bool& flag;
    explicit TRunning(bool& f) : flag(f) { flag = true; }
    ~TRunning() { flag = false; }
  } running(analysisRunning_);
  try {
    run();
    UpdateEvidenceMenu();
  } catch (...) {
    // A step failed: the run ends here. The driver link is stopped, the
    // progress window and the hourglass go away, the report keeps what was
    // written, and the error is reported; the window stays usable.
    try {
      if (withDriver) analysis.driver.StopDriver();
      if (ProgressForm) ProgressForm->Disappear();
      ResetWaitCursor();
      SetStatusReady();
      RefreshReport();
    } catch (...) {
    }
    QorReportHandlerException(action);
  }
}

void TMainForm::FormClose() {
  browser.Destroy();
  richView.Destroy();
  OleUninitialize();
  SaveFormPlacement(wnd_, MainFormPath());
  WriteSettingBool(L"ExpertMode", expertMode);
  engine.modules.Clear();
  analysis.facts.ReleaseVerifier();
  icons.reset();
  CloseSettingsKey();
  // Nothing else runs: no other window closes and no other clean-up is done.
  TerminateProcess(GetCurrentProcess(), 0);
}

// --- messages ---------------------------------------------------------------

void TMainForm::OnCommand(UINT id) {
  if (MenuBar.HandleCommand(id, wnd_)) return;
  switch (id) {
    case IDM_EXIT: Exit1Click(); break;
    case IDM_SAVEEVIDENCE: SaveMemoryEvidenceClick(); break;
    case IDM_EXPERTMODE: mmExpertModeClick(); break;
    case IDM_DETAILS: Details1Click(); break;
    case IDM_EXPORTLIST: ExportList1Click(); break;
    case IDM_ANALYZEUSERMODE: mmAnalyzeUsermodeClick(); break;
    case IDM_ENABLEGLOBALFLAG: mmEnableGlobalFlagClick(); break;
    case IDM_RESETGLOBALFLAG: mmResetGlobalFlagClick(); break;
    case IDM_HELP: mmHelpClick(); break;
    case IDM_ABOUT: mmAboutClick(); break;
    case IDB_ANALYZE: ButtonAnalyzeClick(); break;
    case IDB_STAYONTOP: ButtonStayOnTopClick(); break;
    case IDB_HELP: ButtonHelpClick(); break;
    default: break;
  }
}

LRESULT TMainForm::OnNotify(NMHDR* hdr) {
  if (ToolBar.HandleNotify(hdr)) return 0;
  if (PageControlMain.HandleNotify(hdr)) return 0;
  LRESULT result = 0;
  for (TQorListView* list : AllListViews()) {
    if (list->HandleNotify(hdr, result)) return result;
  }
  return 0;
}

LRESULT TMainForm::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      OnCommand(LOWORD(wp));
      return 0;
    case WM_NOTIFY:
      return OnNotify(reinterpret_cast<NMHDR*>(lp));
    case WM_SIZE:
      FormResize();
      return 0;
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      if (!(pos->flags & SWP_NOSIZE) && !IsIconic(wnd_)) FormCanResize(pos->cx, pos->cy);
      break;
    }
    case WM_SETCURSOR:
      if (IsWaitCursorShown()) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_CLOSE:
      FormClose();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefaultHandler(msg, wp, lp);
}
