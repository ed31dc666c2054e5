#include "mainHeadless.h"

#include <algorithm>
#include <cstdint>

#include "mainCapture.h"
#include "mainScan.h"
#include "qorErrorForm.h"
#include "qorFindingsOutput.h"
#include "qorFltLib.h"
#include "qorHandOver.h"
#include "qorKelvaro.h"
#include "qorScanArguments.h"
#include "qorStrings.h"
#include "qorSupport.h"
#include "qorSysUtils.h"
#include "qorWinControls.h"

namespace {

// A console the program opened for itself when the parent's console had no
// standard error handle to give; kept until the process ends.
TQorFileHandle g_console;
// The parent's console, opened for a standard output handle that belongs to
// it but cannot be used here; kept until the process ends.
TQorFileHandle g_consoleOut;

// A standard handle this process can write to. A console's handle that a
// console program handed over cannot be used by a window program on
// systems before Windows 8, where console handles are only valid in a
// process attached to that console: the system cannot even tell its type.
bool Usable(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return false;
  SetLastError(ERROR_SUCCESS);
  return GetFileType(h) != FILE_TYPE_UNKNOWN || GetLastError() == ERROR_SUCCESS;
}

// The parent's console, attached (or already this process's): true when
// there is one.
bool AttachParentConsole() { return AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED; }

// The driver link's error box, and any other box, as a line on standard error.
void DriverLinkMessage(const std::wstring& text) { QorWriteStdErr(L"Kelvaro: " + text + L"\n"); }

int BoxAsMessage(const std::wstring& text, const std::wstring&, UINT flags) {
  DriverLinkMessage(text);
  const UINT buttons = flags & MB_TYPEMASK;
  return buttons == MB_OK ? IDOK : buttons == MB_OKCANCEL ? IDCANCEL : IDNO;
}

// No box of the system either: no critical-error box for a missing disk,
// no fault box when the program crashes (the caller gets the exit code).
void NoSystemBoxes() {
  SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

#ifdef KELVARO_SIM_KERNEL
constexpr bool kWithScenario = true;
constexpr const wchar_t* kProgramUsage =
    L"Usage: KelvaroSim.exe [scenario file]\n"
    L"       KelvaroSim.exe /uninstall [scenario file]\n"
    L"       KelvaroSim.com /scan <report file> [/json <findings file>] [/csv <folder>] [/usermode | /requiredriver]\n"
    L"                      [/quiet] [scenario file]\n"
    L"       KelvaroSim.com /capture <capture file> [/usermode | /requiredriver] [/quiet] [scenario file]\n"
    L"       KelvaroSim.com /scan ... or /capture ... with /dump <folder> among the switches\n"
    L"       KelvaroSim.com /? | /help | -h | --help\n"
    L"The program bound to a simulated kernel, for tests; never ship it. The scenario file (default:\n"
    L"scenarios\\demo.json beside the program) describes the simulated machine and comes last.\n";
#else
constexpr bool kWithScenario = false;
constexpr const wchar_t* kProgramUsage =
    L"Usage: Kelvaro.exe\n"
    L"       Kelvaro.exe /uninstall\n"
    L"       Kelvaro.com /scan <report file> [/json <findings file>] [/csv <folder>] [/usermode | /requiredriver]\n"
    L"                   [/quiet]\n"
    L"       Kelvaro.com /capture <capture file> [/usermode | /requiredriver] [/quiet]\n"
    L"       Kelvaro.com /scan ... or /capture ... with /dump <folder> among the switches\n"
    L"       Kelvaro.com /? | /help | -h | --help\n";
#endif
constexpr const wchar_t* kProgramUsageMore =
    L"Without parameters the program opens its window. /uninstall restores the GlobalFlag setting that the\n"
    L"program may have enabled, and ends.\n"
    L"/scan runs one analysis without a window and writes the report (HTML) to <report file>; with /json also\n"
    L"the findings as JSON (UTF-8) to <findings file>, with /csv every list as a CSV file (UTF-8) into <folder>.\n"
    L"/capture runs one analysis without a window and writes everything it received to <capture file> (JSON\n"
    L"compressed with gzip: name it .json.gz), to be analysed elsewhere with kelvaro-replay.\n"
    L"/usermode analyses without the driver: only what programs can see. Where the driver cannot be started, the\n"
    L"analysis without driver runs as well, and the report and the JSON say why; /requiredriver ends such a run\n"
    L"with exit code 3 instead, with nothing examined.\n"
    L"/quiet: no progress on standard error (each step's title and the count of processes scanned go\n"
    L"there while the analysis runs, when it is a console or a file).\n"
    L"/dump <folder> with /scan or /capture writes a copy of each implant and each module whose code differs\n"
    L"from its file into <folder>, with their SHA-256 in evidence.csv there (never into a capture).\n"
    L"/?, /help, -h and --help print this text and end with 0.\n"
    L"In scripts use the .com program: it waits for the run and ends with its exit code.\n"
    L"Exit codes: 0 no irregularities, 1 irregularities, 2 irregularities typical of malware,\n"
    L"3 the driver could not be started (only with /requiredriver), 64 usage (an unknown or missing argument), 70 internal error,\n"
    L"74 an output file cannot be written.\n";

// The parameter that makes the command line unknown: the first one, or the
// one after /uninstall.
std::wstring Unexpected(const std::vector<std::wstring>& params) {
  if (params.size() > 1 && QorSameText(params[0], L"/uninstall")) return params[1];
  return params.empty() ? std::wstring() : params[0];
}

}  // namespace

const wchar_t* QorProgramUsage() {
  static const std::wstring usage = std::wstring(kProgramUsage) + kProgramUsageMore;
  return usage.c_str();
}

std::optional<int> QorRunWithoutWindow(const std::vector<std::wstring>& params) {
  const TQorRunRequest request = QorClassifyRunRequest(params, kWithScenario);
  if (request == TQorRunRequest::Window || request == TQorRunRequest::Uninstall) return std::nullopt;
  NoSystemBoxes();
  switch (request) {
    case TQorRunRequest::Help:
      QorOpenStdOut();
      QorWriteStdOut(QorProgramUsage());
      return 0;
    case TQorRunRequest::Scan: return QorRunScan(params);
    case TQorRunRequest::Capture: return QorRunCapture(params);
    default:
      QorOpenStdErr();
      QorWriteStdErr(L"Kelvaro: unexpected parameter \"" + Unexpected(params) + L"\"\n" + QorProgramUsage());
      return kQorScanUsage;
  }
}

// Standard error: the handle the parent passed, else the parent's console
// (a GUI program gets none of its own).
void QorOpenStdErr() {
  const HANDLE given = GetStdHandle(STD_ERROR_HANDLE);
  if (Usable(given)) return;
  if (!AttachParentConsole()) return;
  const HANDLE attached = GetStdHandle(STD_ERROR_HANDLE);
  if (attached != given && Usable(attached)) return;
  g_console.reset(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  if (g_console) SetStdHandle(STD_ERROR_HANDLE, g_console.get());
}

// Standard output: only a handle the parent handed over (the console
// launcher, a redirection); one of a console that this process cannot use
// is reopened on the parent's console.
void QorOpenStdOut() {
  const HANDLE given = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!given || given == INVALID_HANDLE_VALUE || Usable(given)) return;
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  if (!AttachParentConsole()) return;
  g_consoleOut.reset(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  if (g_consoleOut) SetStdHandle(STD_OUTPUT_HANDLE, g_consoleOut.get());
}

int QorCannotWrite(const wchar_t* what, const std::wstring& path, DWORD code) {
  QorWriteStdErr(L"Kelvaro: cannot write the " + std::wstring(what) + L" \"" + path + L"\": " +
                 GetSystemErrorText(code) + L" (" + std::to_wstring(code) + L")\n");
  return kQorScanCannotWrite;
}

int QorCannotWriteText(const wchar_t* what, const std::wstring& path, const std::wstring& reason) {
  QorWriteStdErr(L"Kelvaro: cannot write the " + std::wstring(what) + L" \"" + path + L"\": " + reason + L"\n");
  return kQorScanCannotWrite;
}

int QorOpenDumpFolder(TQorEvidenceFolderWin& folder, const std::wstring& path) {
  bool isLink = false;
  const DWORD opened = folder.Open(path, isLink);
  if (isLink)
    return QorCannotWriteText(L"dump folder", path,
                              L"it is a symbolic link, a junction or another reparse point, and the memory evidence is "
                              L"written only into a real folder");
  if (opened != ERROR_SUCCESS) return QorCannotWrite(L"dump folder", path, opened);
  return 0;
}

std::wstring QorFullPath(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD n = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  full.resize(n < size ? n : 0);
  return full.empty() ? path : full;
}

DWORD QorCreateOutput(TQorOutputFile& file) {
  file.handle.reset(CreateFileW(file.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.handle) return GetLastError();
  file.made = GetLastError() != ERROR_ALREADY_EXISTS;
  return ERROR_SUCCESS;
}

void QorDiscardOutputs(std::vector<TQorOutputFile>& files) {
  for (TQorOutputFile& file : files) {
    file.handle.reset();
    file.whole.Discard();
    if (file.made) DeleteFileW(file.path.c_str());
  }
}

bool QorSameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  if (!GetFileInformationByHandle(a, &ia) || !GetFileInformationByHandle(b, &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

DWORD QorWriteOutput(TQorOutputFile& file, std::string_view data) {
  if (!file.whole.created()) {
    if (const DWORD made = file.whole.Create(file.path); made != ERROR_SUCCESS) return made;
  }
  return file.whole.Write(data);
}

int QorFillOutput(TQorOutputFile& file, const std::string& data) {
  return QorCloseOutput(file, QorWriteOutput(file, data));
}

int QorCloseOutput(TQorOutputFile& file, DWORD written) {
  if (written == ERROR_SUCCESS) written = file.whole.Finish();
  if (written == ERROR_SUCCESS) return 0;
  file.whole.Discard();
  return QorCannotWrite(file.what, file.path, written);
}

int QorPlaceOutputs(std::vector<TQorOutputFile*> files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    TQorOutputFile& file = *files[i];
    // The handle held since the start must go before the file is replaced.
    file.handle.reset();
    const DWORD placed = file.whole.Place();
    if (placed != ERROR_SUCCESS) {
      for (std::size_t k = i; k < files.size(); ++k) files[k]->whole.Discard();
      return QorCannotWrite(file.what, file.path, placed);
    }
  }
  return 0;
}

std::wstring QorNowIso8601() {
  FILETIME utc{}, local{};
  GetSystemTimeAsFileTime(&utc);
  FileTimeToLocalFileTime(&utc, &local);
  SYSTEMTIME st{};
  FileTimeToSystemTime(&local, &st);
  ULARGE_INTEGER u{}, l{};
  u.LowPart = utc.dwLowDateTime;
  u.HighPart = utc.dwHighDateTime;
  l.LowPart = local.dwLowDateTime;
  l.HighPart = local.dwHighDateTime;
  const long long diff = static_cast<long long>(l.QuadPart) - static_cast<long long>(u.QuadPart);  // 100 ns
  const long long minutes = (diff + (diff < 0 ? -300000000LL : 300000000LL)) / 600000000LL;
  return QorIso8601(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, static_cast<int>(minutes));
}

TQorStdErrProgress::TQorStdErrProgress(TQorAnalysisEngine& engine, bool quiet) : engine_(engine) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (quiet || !Usable(err)) return;
  DWORD mode = 0;
  const bool console = GetFileType(err) == FILE_TYPE_CHAR && GetConsoleMode(err, &mode);
  // GetTickCount: the 32-bit program runs on XP, which has no 64-bit count;
  // the interval is measured between counts a fraction of a second apart.
  shown_ = std::make_unique<TQorConsoleProgress>(
      console, [](const std::wstring& text) { QorWriteStdErr(text); },
      [] { return static_cast<std::uint64_t>(GetTickCount()); });
  engine_.progress = [shown = shown_.get()](const TQorStepProgress& progress) { shown->Report(progress); };
}

TQorStdErrProgress::~TQorStdErrProgress() {
  engine_.progress = nullptr;
  if (!shown_) return;
  try {
    shown_->Finish();
  } catch (...) {
    // the run's own lines follow; a progress line cut short changes nothing
  }
}

std::unique_ptr<TQorSystemAnalysis> QorStartHeadless() {
  QorSetMessageBoxHook(BoxAsMessage);
  SetDriverLinkMessageBox(DriverLinkMessage);
  // An error reported while the run goes on: a line, not the error report
  // window.
  QorSetErrorReportLine([](const std::wstring& text) { DriverLinkMessage(L"an error occurred in " + text); });
  NoSystemBoxes();
  QorInitSupportLibrary();
  EnablePrivilege(L"SeLoadDriverPrivilege");  // a failure shows when the driver is loaded
  InitKernelLink(GetCommandLineW());

  // The 32-bit program running in place of the 64-bit one says why the
  // 64-bit processes were not read (qorHandOver.h).
  auto analysis = std::make_unique<TQorSystemAnalysis>(QorWiderProgramNotRunReason());
  // The verifier checks copies of the files in the run folder.
  analysis->facts.OpenRunFolder();
  analysis->facts.CreateVerifier();
  return analysis;
}
