// Program entry: on 64-bit Windows the hand-over to the 64-bit program,
// then one instance at a time, then the main window, the about
// window and the progress window, and the message loop.
#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "about.h"
#include "properties.h"
#include "main.h"
#include "mainCapture.h"
#include "mainHeadless.h"
#include "mainScan.h"
#include "qorHandle.h"
#include "qorErrorForm.h"
#include "qorFltLib.h"
#include "qorHandOver.h"
#include "qorProgressForm.h"
#include "qorSupport.h"
#include "qorSysUtils.h"
#include "qorWinControls.h"

namespace {

std::vector<std::wstring> CommandLineParams() {
  std::vector<std::wstring> params;
  int count = 0;
  TQorLocal args(reinterpret_cast<HLOCAL>(CommandLineToArgvW(GetCommandLineW(), &count)));
  auto** argv = static_cast<wchar_t**>(args.get());
  for (int i = 1; argv && i < count; ++i) params.emplace_back(argv[i]);
  return params;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // On 64-bit Windows the 64-bit program beside this one runs in its place.
  if (int handedOver = 0; QorHandOverToWiderProgram(handedOver)) return handedOver;
  const std::vector<std::wstring> params = CommandLineParams();
  // The usage, an unknown argument, the headless scan and capture: no
  // window, no box. They neither take nor test the single-instance mutex,
  // so that they also run while the window is open.
  if (const std::optional<int> exitCode = QorRunWithoutWindow(params)) return *exitCode;

  TQorHandle mutex(CreateMutexW(nullptr, FALSE, L"KelvaroMutex"));
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    QorMessageBox(nullptr, L"Error: cannot run this program more than once.", L"Kelvaro", MB_OK | MB_ICONERROR);
    return 0;
  }

  QorInitCommonControls();
  QorInitSupportLibrary();
  EnablePrivilege(L"SeLoadDriverPrivilege");  // a failure shows later, when the driver is loaded
  // The kernel link's entry points (fltlib.dll, or the simulator in
  // KelvaroSim.exe). When unusable, every analysis says so when it starts.
  InitKernelLink(GetCommandLineW());
  // The forms live until the process ends (closing the main window ends it).
  static TMainForm mainForm;
  static TPropertiesForm propertiesForm;
  static TAboutForm aboutForm;
  static TProgressForm progressForm;
  MainForm = &mainForm;
  if (!mainForm.Create(params)) return 1;
  // Fatal errors and memory shortage are reported in their own window, which
  // hides the main window; it exists from here on.
  QorSetMainWindow(mainForm.handle());
  QorInstallErrorReportHandlers();
  PropertiesForm = &propertiesForm;
  propertiesForm.Create(mainForm.handle(), [](std::uint64_t address) { return MainForm->Addr2File(address); });
  AboutForm = &aboutForm;
  aboutForm.Create(mainForm.handle());
  ProgressForm = &progressForm;
  progressForm.Create(mainForm.handle());
  for (const TMainForm::TListPage& page : mainForm.ListPages()) page.view->SetProgressForm(&progressForm);
  mainForm.Show();

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // The menu bar's keys first (Alt+letter, F10, keyboard mode), then the
    // report's browser control, which handles its own keys while it has the
    // focus, and only then the dialog keys of the windows.
    if (mainForm.MenuBar.PreTranslate(msg, mainForm.handle())) continue;
    if (mainForm.browser.TranslateKey(msg)) continue;
    if (IsDialogMessageW(mainForm.handle(), &msg) || IsDialogMessageW(aboutForm.handle(), &msg) ||
        IsDialogMessageW(propertiesForm.handle(), &msg)) {
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}
