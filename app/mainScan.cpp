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
#include "qorFindings.h"
#include "qorFindingsOutput.h"
#include "qorFltLib.h"
#include "qorHandle.h"
#include "qorKelvaro.h"
#include "qorScanArguments.h"
#include "qorStrings.h"
#include "qorSupport.h"
#include "qorSysUtils.h"
#include "qorWinControls.h"

namespace {

#ifdef KELVARO_SIM_KERNEL
constexpr const wchar_t* kUsage =
    L"Usage: KelvaroSim.exe /scan <report file> [/json <findings file>] [/csv <folder>] [scenario file]\n"
    L"Runs one analysis on the simulated kernel (default scenario: scenarios\\demo.json beside the program; a\n"
    L"scenario file comes last)\n";
constexpr bool kWithScenario = true;
#else
constexpr const wchar_t* kUsage = L"Usage: Kelvaro.exe /scan <report file> [/json <findings file>] [/csv <folder>]\n"
                                  L"Runs one analysis\n";
constexpr bool kWithScenario = false;
#endif
constexpr const wchar_t* kUsageMore =
    L"without showing a window and writes the report (HTML) to <report file>; with /json also the findings\n"
    L"as JSON (UTF-8) to <findings file>, with /csv every list as a CSV file (UTF-8) into <folder>, which is\n"
    L"made when missing (drivers, devices, processes, threads, files, objecttypes, routines and dpcs.csv).\n"
    L"Exit codes: 0 no irregularities, 1 irregularities, 2 irregularities typical of malware,\n"
    L"3 the driver link could not be started, 64 usage, 70 internal error, 74 an output file cannot be written.\n";

constexpr const wchar_t* kCsvNames[] = {L"drivers.csv", L"devices.csv",     L"processes.csv", L"threads.csv",
                                        L"files.csv",   L"objecttypes.csv", L"routines.csv",  L"dpcs.csv"};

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

int CannotWrite(const wchar_t* what, const std::wstring& path, DWORD code) {
  QorWriteStdErr(L"Kelvaro: cannot write the " + std::wstring(what) + L" \"" + path + L"\": " +
                 GetSystemErrorText(code) + L" (" + std::to_wstring(code) + L")\n");
  return kQorScanCannotWrite;
}

int Usage(const std::wstring& reason) {
  QorWriteStdErr(L"Kelvaro: " + reason + L"\n" + kUsage + kUsageMore);
  return kQorScanUsage;
}

// An output file, made (empty) before the analysis and filled after it.
struct TOutputFile {
  const wchar_t* what;
  std::wstring path;
  TQorFileHandle handle;
};

std::wstring FullPath(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD n = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  full.resize(n < size ? n : 0);
  return full.empty() ? path : full;
}

DWORD Create(TOutputFile& file) {
  // Shared for writing so that two names of one file can both be opened and
  // be found to be the same file (SameFile) rather than fail.
  file.handle.reset(CreateFileW(file.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.handle ? ERROR_SUCCESS : GetLastError();
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  if (!GetFileInformationByHandle(a, &ia) || !GetFileInformationByHandle(b, &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

// Writes the whole text; on failure the file is removed and 74 returned, so
// that no half file is left behind.
int Fill(TOutputFile& file, const std::string& data) {
  DWORD written = WriteAll(file.handle.get(), data);
  if (written == ERROR_SUCCESS && !FlushFileBuffers(file.handle.get())) written = GetLastError();
  file.handle.reset();
  if (written == ERROR_SUCCESS) return 0;
  DeleteFileW(file.path.c_str());
  return CannotWrite(file.what, file.path, written);
}

// The local time now with its offset from UTC, as ISO 8601.
std::wstring NowIso8601() {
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

}  // namespace

bool QorIsScanRequest(const std::vector<std::wstring>& params) {
  return !params.empty() && QorSameText(params[0], L"/scan");
}

int QorRunScan(const std::vector<std::wstring>& params) {
  OpenStdErr();
  TQorScanArguments args;
  std::wstring reason;
  if (!QorParseScanArguments(params, kWithScenario, args, reason)) return Usage(reason);

  // The output files are made before the analysis, so that a path that
  // cannot be written fails at once rather than after the whole run.
  std::vector<TOutputFile> outputs;
  outputs.push_back({L"report file", args.report, {}});
  if (!args.json.empty()) outputs.push_back({L"JSON file", args.json, {}});
  if (!args.csv.empty()) {
    for (const wchar_t* name : kCsvNames) outputs.push_back({L"CSV file", args.csv + L"\\" + name, {}});
  }
  // Two outputs on one file would overwrite each other.
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      if (QorSameText(FullPath(outputs[i].path), FullPath(outputs[k].path)))
        return Usage(L"the " + std::wstring(outputs[i].what) + L" \"" + outputs[i].path + L"\" is the " +
                     outputs[k].what + L" \"" + outputs[k].path + L"\"");
    }
  }
  if (!args.csv.empty() && !CreateDirectoryW(args.csv.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return CannotWrite(L"CSV folder", args.csv, GetLastError());
  if (!args.csv.empty()) {
    const DWORD attributes = GetFileAttributesW(args.csv.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return CannotWrite(L"CSV folder", args.csv, attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY);
  }
  for (TOutputFile& output : outputs) {
    const DWORD made = Create(output);
    if (made != ERROR_SUCCESS) return CannotWrite(output.what, output.path, made);
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      if (SameFile(outputs[i].handle.get(), outputs[k].handle.get()))
        return Usage(L"the " + std::wstring(outputs[i].what) + L" \"" + outputs[i].path + L"\" is the same file as the " +
                     outputs[k].what + L" \"" + outputs[k].path + L"\"");
    }
  }

  QorSetMessageBoxHook(BoxAsMessage);
  SetDriverLinkMessageBox(DriverLinkMessage);
  QorInitCommonControls();
  QorInitSupportLibrary();
  EnablePrivilege(L"SeLoadDriverPrivilege");  // a failure shows when the driver is loaded
  InitKernelLink(GetCommandLineW());

  auto form = std::make_unique<TMainForm>();
  form->headless = true;
  MainForm = form.get();
  const std::wstring scanTime = NowIso8601();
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

  // One verdict for the report, the JSON and the exit code: the findings'
  // counts, as the conclusion used them.
  const bool analysed = started == 0 && form->concluded;
  int exitCode = kQorScanNoDriverLink;
  if (analysed) {
    switch (QorVerdictOf(form->findings.counts)) {
      case TQorVerdict::Clean: exitCode = kQorScanClean; break;
      case TQorVerdict::Irregular: exitCode = kQorScanIrregular; break;
      case TQorVerdict::Severe: exitCode = kQorScanSevere; break;
    }
  }

  std::string page;
  if (!QorToAnsi(form->html.Page(), page)) return CannotWrite(L"report file", args.report, GetLastError());
  std::size_t next = 0;
  if (const int failed = Fill(outputs[next++], page)) return failed;

  if (!args.json.empty()) {
    TQorScanRecord record;
    record.program = TMainForm::kProductName;
    record.version = kQorProgramVersion;
    record.scanTime = scanTime;
    record.exitCode = exitCode;
    record.analysed = analysed;
    if (analysed) {
      record.findings = form->findings;
      record.summary = form->systemSummary;
    }
    const std::string json = QorFindingsJson(record, &form->dataDrivers, *form);
    if (const int failed = Fill(outputs[next++], json)) return failed;
  }
  if (!args.csv.empty()) {
    TQorCsvTables tables;
    tables.drivers = &form->dataDrivers;
    tables.devices = &form->dataDevices;
    tables.processes = &form->dataProcesses;
    tables.threads = &form->dataThreads;
    tables.files = &form->dataFiles;
    tables.types = &form->dataTypes;
    tables.routines = &form->dataRoutines;
    tables.dpcs = &form->dataDPCs;
    for (const TQorCsvFile& csv : QorCsvFiles(tables)) {
      if (const int failed = Fill(outputs[next++], csv.text)) return failed;
    }
  }
  // The run folder held only the verifier's copies; leave no empty folder.
  RemoveDirectoryW(form->tempDir.c_str());
  return exitCode;
}
