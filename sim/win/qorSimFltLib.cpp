/*
 * Leads the program's Filter Manager calls, and part of its view of the system from user mode,
 * into one simulated kernel shared by the whole process. Two constant tables hold small adapters
 * that translate between Windows types and the kernel's plain ones; folder listings, and the
 * known-driver path when the scenario names none, come from the real system view.
 * QorSimUseScenario installs both tables and then loads a scenario, and InitKernelLink does so for
 * the file the command line names. The kernel takes its live processes from a snapshot of the
 * running system.
 */
#include "qorSimFltLib.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>

#include "qorHandle.h"
#include "qorSysUtils.h"

namespace {

// The kernel's interface holds handles as plain integers; this pair converts both ways, and the
// argument's type picks the direction.
std::uintptr_t H(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); }
HANDLE H(std::uintptr_t v) { return reinterpret_cast<HANDLE>(v); }

HRESULT WINAPI SimFilterLoad(LPCWSTR name) { return QorSimKernelInstance().FilterLoad(name ? name : L""); }
HRESULT WINAPI SimFilterUnload(LPCWSTR name) { return QorSimKernelInstance().FilterUnload(name ? name : L""); }

// A null result pointer is refused before the kernel is asked, so no handle is made that the
// caller could not receive. The caller's variable is written on S_OK only.
HRESULT WINAPI SimFilterCreate(LPCWSTR name, HANDLE* filter) {
  if (!filter) return E_POINTER;
  std::uintptr_t h = 0;
  HRESULT hr = QorSimKernelInstance().FilterCreate(name ? name : L"", h);
  if (hr == S_OK) *filter = H(h);
  return hr;
}

HRESULT WINAPI SimFilterClose(HANDLE h) { return QorSimKernelInstance().FilterClose(H(h)); }

// The options, the connection context with its size and the security attributes are ignored; only
// the port name reaches the kernel.
HRESULT WINAPI SimFilterConnect(LPCWSTR portName, DWORD, LPCVOID, WORD, LPSECURITY_ATTRIBUTES, HANDLE* port) {
  if (!port) return E_POINTER;
  std::uintptr_t h = 0;
  HRESULT hr = QorSimKernelInstance().FilterConnectCommunicationPort(portName ? portName : L"", h);
  if (hr == S_OK) *port = H(h);
  return hr;
}

HRESULT WINAPI SimFilterSend(HANDLE port, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) {
  std::uint32_t n = 0;
  HRESULT hr = QorSimKernelInstance().FilterSendMessage(H(port), in, inSize, out, outSize, n);
  // The returned length is optional for the caller, and reads 0 after a failed call.
  if (returned) *returned = hr == S_OK ? n : 0;
  return hr;
}

HRESULT WINAPI SimFilterAttach(LPCWSTR filterName, LPCWSTR volumeName, LPCWSTR instanceName, DWORD createdBytes,
                               LPWSTR createdName) {
  // A null instance name is passed on as it is, because FilterAttach allows it to be left out; the
  // other two names become empty strings.
  return QorSimKernelInstance().FilterAttach(filterName ? filterName : L"", volumeName ? volumeName : L"",
                                             instanceName, createdBytes, createdName);
}

// Filled by position, so the order must match the fields of TQorFltLibEntries. Load and unload
// have the same signature, and swapping them would still compile.
const TQorFltLibEntries kSimEntries = {SimFilterLoad,    SimFilterUnload, SimFilterCreate, SimFilterClose,
                                       SimFilterConnect, SimFilterSend,   SimFilterAttach};

bool SimLoadedModules(TQorLoadedModuleList& out) {
  std::optional<TQorLoadedModuleList> list = QorSimKernelInstance().LoadedModules();
  if (!list) return false;
  out = std::move(*list);
  return true;
}

// What the system lists, less what the simulated filter hides.
bool SimListFolder(const std::wstring& folder, std::vector<TQorListedFile>& out) {
  // Gathered in a local list so that out stays untouched when the folder cannot be listed.
  std::vector<TQorListedFile> listed;
  if (!QorSystemViewOfWindows().ListFolder(folder, listed)) return false;
  const TQorSimKernel& kernel = QorSimKernelInstance();
  listed.erase(std::remove_if(listed.begin(), listed.end(),
                              [&](const TQorListedFile& entry) {
                                // An entry goes when either its long or its 8.3 name is hidden, so
                                // a scenario may name a file by either form.
                                return kernel.HidesFile(folder, entry.name) ||
                                       (!entry.shortName.empty() && kernel.HidesFile(folder, entry.shortName));
                              }),
               listed.end());
  out.swap(listed);
  return true;
}

// The scenario's list file, else the one beside the program.
std::wstring SimKnownDriverListPath() {
  const std::optional<std::filesystem::path> list = QorSimKernelInstance().KnownDriverList();
  if (list) return list->wstring();
  return QorSystemViewOfWindows().KnownDriverListPath();
}

const TQorSystemViewEntries kSimView = {SimLoadedModules, SimListFolder, SimKnownDriverListPath};

// "C:\dir\x.exe" -> "\Device\HarddiskVolume1\dir\x.exe", the form in which
// the kernel holds image paths; "\??\C:\..." when the drive has no device.
std::wstring KernelForm(const std::wstring& path) {
  // A name without a drive, such as a bare "System", is returned unchanged.
  if (path.size() < 2 || path[1] != L':') return path;
  wchar_t drive[3] = {path[0], L':', 0};
  wchar_t device[MAX_PATH] = {};
  if (QueryDosDeviceW(drive, device, MAX_PATH) && device[0] == L'\\' && wcsncmp(device, L"\\??\\", 4) != 0)
    return device + path.substr(2);
  return L"\\??\\" + path;
}

// "/scan" in any letter case: the headless scan, followed by its report file.
// The headless runs: the scan and the capture, each followed by its file.
bool IsScanSwitch(const wchar_t* arg) { return lstrcmpiW(arg, L"/scan") == 0 || lstrcmpiW(arg, L"/capture") == 0; }

// A headless run is asked for by its switch as the first parameter.
bool IsScanCommandLine(const wchar_t* commandLine) {
  if (!commandLine) return false;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine, &argc);
  if (!argv) return false;
  // CommandLineToArgvW returns a single block to be released with LocalFree; the argv strings are
  // valid only while owner holds it.
  TQorLocal owner(argv);
  return argc > 1 && IsScanSwitch(argv[1]);
}

// Keeps the trailing separator, so a relative name can be appended directly; empty when the path
// has none.
std::wstring ProgramFolder() {
  wchar_t buf[MAX_PATH * 2] = {};
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 2);
  std::wstring p(buf, n);
  auto s = p.find_last_of(L"\\/");
  return s == std::wstring::npos ? std::wstring() : p.substr(0, s + 1);
}

}  // namespace

TQorSimKernel& QorSimKernelInstance() {
  static TQorSimKernel* kernel = [] {
    auto* k = new TQorSimKernel;  // outlives every handle the program may still close at exit
    k->SetLiveSnapshot(QorSimLiveSnapshot);
    return k;
  }();
  return *kernel;
}

const TQorFltLibEntries& QorSimFltLibEntries() { return kSimEntries; }

const TQorSystemViewEntries& QorSimSystemViewEntries() { return kSimView; }

// Returns an empty list when the snapshot fails. A process that cannot be opened or queried keeps
// its bare file name instead of a full path.
std::vector<TQorSimLiveProcess> QorSimLiveSnapshot() {
  std::vector<TQorSimLiveProcess> out;
  TQorFileHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return out;
  PROCESSENTRY32W pe{};
  // Process32FirstW fails unless the size is set beforehand.
  pe.dwSize = sizeof pe;
  for (BOOL ok = Process32FirstW(snap.get(), &pe); ok; ok = Process32NextW(snap.get(), &pe)) {
    std::wstring path = pe.szExeFile;
    TQorHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID));
    if (process) {
      wchar_t buf[MAX_PATH * 2] = {};
      DWORD size = MAX_PATH * 2;
      if (QueryFullProcessImageNameW(process.get(), 0, buf, &size)) path = KernelForm(std::wstring(buf, size));
    }
    out.push_back({pe.th32ProcessID, path});
  }
  return out;
}

bool QorSimUseScenario(const std::wstring& file, std::wstring& error) {
  TQorSimScenario s;
  // Both tables go in before the load, so after a failure calls still reach the simulator, then
  // without a scenario, and not the real Filter Manager.
  QorSetFltLib(&kSimEntries);
  QorSetSystemView(&kSimView);
  if (!QorLoadScenario(std::filesystem::path(file), s, error)) {
    QorSimKernelInstance().ClearScenario();
    return false;
  }
  QorSimKernelInstance().SetScenario(std::move(s));
  return true;
}

std::wstring QorSimScenarioFromCommandLine(const wchar_t* commandLine) {
  std::wstring file = ProgramFolder() + L"scenarios\\demo.json";
  if (!commandLine) return file;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine, &argc);
  if (!argv) return file;
  TQorLocal owner(argv);
  // Index 0 is the program itself. For "KelvaroSim.exe /scan out.txt my.json" the switch also
  // skips out.txt, and my.json is returned.
  for (int i = 1; i < argc; ++i) {
    if (IsScanSwitch(argv[i]) || lstrcmpiW(argv[i], L"/json") == 0 || lstrcmpiW(argv[i], L"/csv") == 0) {
      ++i;  // the report file, the JSON file or the CSV folder, not a scenario
      continue;
    }
    if (argv[i][0] == L'/' || argv[i][0] == L'-') continue;  // the program's own switches
    return argv[i];
  }
  return file;
}

// On failure the user is told why before false is returned: by a message box, or on standard error
// for a headless run, where a box would wait for someone to close it.
bool InitKernelLink(const wchar_t* commandLine) {
  std::wstring error;
  if (QorSimUseScenario(QorSimScenarioFromCommandLine(commandLine), error)) return true;
  const std::wstring text = L"The simulated kernel cannot use its scenario.\n\n" + error;
  // The headless scan shows no box: the text goes to its standard error.
  if (IsScanCommandLine(commandLine)) {
    QorWriteStdErr(L"KelvaroSim: " + text + L"\n");
  } else {
    MessageBoxW(nullptr, text.c_str(), L"KelvaroSim", MB_OK | MB_ICONERROR);
  }
  return false;
}
