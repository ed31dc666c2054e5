// The headless scan: the analysis of the "&Analyze" button run once in a
// main window that is never shown, with every box turned into a line on
// standard error, and the final report page written to the caller's file.
#include "mainScan.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "main.h"
#include "qorCodePage.h"
#include "qorFltLib.h"
#include "qorHandle.h"
#include "qorKelvaro.h"
#include "qorStrings.h"
#include "qorSupport.h"
#include "qorSysUtils.h"
#include "qorWinControls.h"

namespace {

#ifdef KELVARO_SIM_KERNEL
constexpr const wchar_t* kUsage =
    L"Usage: KelvaroSim.exe /scan <report file> [scenario file]\n"
    L"Runs one analysis on the simulated kernel (default scenario: scenarios\\demo.json beside the program)\n";
constexpr std::size_t kMaxParams = 3;
#else
constexpr const wchar_t* kUsage = L"Usage: Kelvaro.exe /scan <report file>\n"
                                  L"Runs one analysis\n";
constexpr std::size_t kMaxParams = 2;
#endif
constexpr const wchar_t* kUsageMore =
    L"without showing a window and writes the report (HTML) to <report file>.\n"
    L"Exit codes: 0 no irregularities, 1 irregularities, 2 irregularities typical of malware,\n"
    L"3 the driver link could not be started, 64 usage, 70 internal error, 74 the report file cannot be written.\n";

// A console the program opened for itself when the parent's console had no
// standard error handle to give; kept until the process ends.
TQorFileHandle g_console;

// Standard error: the handle the parent passed, else the parent's console
// (a GUI program gets none of its own).
void OpenStdErr() {
  const HANDLE given = GetStdHandle(STD_ERROR_HANDLE);
  if (given && given != INVALID_HANDLE_VALUE) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  const HANDLE attached = GetStdHandle(STD_ERROR_HANDLE);
  if (attached && attached != INVALID_HANDLE_VALUE) return;
  g_console.reset(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  if (g_console) SetStdHandle(STD_ERROR_HANDLE, g_console.get());
}

// The driver link's error box, and any other box, as a line on standard error.
void DriverLinkMessage(const std::wstring& text) { QorWriteStdErr(L"Kelvaro: " + text + L"\n"); }

int BoxAsMessage(const std::wstring& text, const std::wstring&, UINT flags) {
  DriverLinkMessage(text);
  const UINT buttons = flags & MB_TYPEMASK;
  return buttons == MB_OK ? IDOK : buttons == MB_OKCANCEL ? IDCANCEL : IDNO;
}

DWORD WriteAll(HANDLE file, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, data.data() + done, chunk, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    done += written;
  }
  return ERROR_SUCCESS;
}

int CannotWrite(const std::wstring& path, DWORD code) {
  QorWriteStdErr(L"Kelvaro: cannot write the report file \"" + path + L"\": " + GetSystemErrorText(code) + L" (" +
              std::to_wstring(code) + L")\n");
  return kQorScanCannotWrite;
}

}  // namespace

bool QorIsScanRequest(const std::vector<std::wstring>& params) {
  return !params.empty() && QorSameText(params[0], L"/scan");
}

int QorRunScan(const std::vector<std::wstring>& params) {
  OpenStdErr();
  if (params.size() < 2 || params.size() > kMaxParams || params[1].empty()) {
    QorWriteStdErr(std::wstring(kUsage) + kUsageMore);
    return kQorScanUsage;
  }
  const std::wstring& reportPath = params[1];

  // The report file is made before the analysis, so that a path that
  // cannot be written fails at once rather than after the whole run.
  TQorFileHandle report(CreateFileW(reportPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!report) return CannotWrite(reportPath, GetLastError());

  QorSetMessageBoxHook(BoxAsMessage);
  SetDriverLinkMessageBox(DriverLinkMessage);
  QorInitCommonControls();
  QorInitSupportLibrary();
  EnablePrivilege(L"SeLoadDriverPrivilege");  // a failure shows when the driver is loaded
  InitKernelLink(GetCommandLineW());

  auto form = std::make_unique<TMainForm>();
  form->headless = true;
  MainForm = form.get();
  int started = kQorDriverLinkWrongVersion;
  try {
    if (!form->Create(params)) {
      QorWriteStdErr(L"Kelvaro: cannot create the main window.\n");
      return kQorScanSoftware;
    }
    started = form->RunAnalysis();
  } catch (const std::exception& e) {
    QorWriteStdErr(L"Kelvaro: the analysis failed: " + std::wstring(e.what(), e.what() + std::strlen(e.what())) +
                L"\n");
    return kQorScanSoftware;
  }

  std::string page;
  if (!QorToAnsi(form->html.Page(), page)) return CannotWrite(reportPath, GetLastError());
  const DWORD written = WriteAll(report.get(), page);
  if (written != ERROR_SUCCESS) return CannotWrite(reportPath, written);
  report.reset();
  // The run folder held only the verifier's copies; leave no empty folder.
  RemoveDirectoryW(form->tempDir.c_str());

  if (started != 0) return kQorScanNoDriverLink;
  if (form->severeIrregularities > 0) return kQorScanSevere;
  if (form->irregularities > 0) return kQorScanIrregular;
  return kQorScanClean;
}
