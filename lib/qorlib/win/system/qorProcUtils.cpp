#include "qorProcUtils.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <vector>

#include "qorHandle.h"
#include "qorSupport.h"
#include "qorSysUtils.h"

namespace {

const wchar_t* OrNull(const std::wstring& s) { return s.empty() ? nullptr : s.c_str(); }

std::wstring BufferText(const wchar_t* buffer, std::size_t capacity) {
  return std::wstring(buffer, std::find(buffer, buffer + capacity, L'\0'));
}

// Whether this is a 32-bit process on 64-bit Windows (IsWow64Process is
// looked up: XP before SP2 lacks it).
bool RunsUnderWow64() {
  using TIsWow64 = BOOL(WINAPI*)(HANDLE, PBOOL);
  HMODULE kernel = GetModuleHandleW(L"kernel32");
  auto isWow64 = kernel ? reinterpret_cast<TIsWow64>(reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")))
                        : nullptr;
  BOOL wow64 = FALSE;
  return isWow64 && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

// The native rundll32: under WOW64 reached through the Sysnative alias of
// the system folder, which needs no switching off of redirection (where the
// alias is missing, on 64-bit XP and Server 2003 without its update, the
// folder's own rundll32 is taken).
std::wstring NativeRundll32() {
  if (RunsUnderWow64()) {
    const std::wstring native = GetWindowsDir() + L"\\Sysnative\\rundll32.exe";
    if (GetFileAttributesW(native.c_str()) != INVALID_FILE_ATTRIBUTES) return native;
  }
  return GetSystemDir() + L"\\rundll32.exe";
}

// The value of PROCESS_ALL_ACCESS on Vista and later.
constexpr DWORD kProcessAllAccess = 0x1FFFFF;

}  // namespace

bool ExecuteFile(const std::wstring& file, const std::wstring& parameters, const std::wstring& verb, int showCmd,
                 bool wait, std::uint32_t& exitCode) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_DDEWAIT | SEE_MASK_DOENVSUBST | SEE_MASK_FLAG_NO_UI;
  info.hwnd = nullptr;
  info.lpFile = file.c_str();
  info.lpParameters = OrNull(parameters);
  info.lpVerb = OrNull(verb);
  info.lpDirectory = nullptr;
  info.nShow = showCmd;
  if (!ShellExecuteExW(&info)) return false;
  // No process handle comes back when the shell handed the file to a program
  // that was already running.
  TQorHandle process(info.hProcess);
  if (process) {
    if (wait) WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.get(), &code)) exitCode = code;
  }
  return true;
}

bool ShellOpen(const std::wstring& target) {
  std::uint32_t exitCode = 0;
  return ExecuteFile(target, std::wstring(), std::wstring(), SW_SHOW, false, exitCode);
}

void ShowFileProperties(HWND owner, const std::wstring& file) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_INVOKEIDLIST;
  info.hwnd = owner;
  info.lpVerb = L"properties";
  info.lpFile = file.c_str();
  info.nShow = SW_SHOW;
  ShellExecuteExW(&info);
}

bool RunCommandLine(const std::wstring& commandLine) {
  // CreateProcessW rather than an ANSI call, so that folder names outside the
  // ANSI code page reach the program intact. CreateProcessW may write to the
  // command line buffer.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &pi))
    return false;
  TQorHandle process(pi.hProcess);
  TQorHandle thread(pi.hThread);
  return true;
}

bool InstallInfFile(const std::wstring& infPath) {
  // On 64-bit Windows the native rundll32 and setup library must do the
  // installation, not their 32-bit copies in SysWOW64. Redirection stays on:
  // ShellExecuteEx loads libraries.
  // The setup API's entry takes everything after the mode as the INF path, so
  // the path goes unquoted, blanks and all.
  std::uint32_t exitCode = 0;
  ExecuteFile(NativeRundll32(), L"SETUPAPI.Dll,InstallHinfSection DefaultInstall 132 " + infPath, std::wstring(),
              SW_HIDE, true, exitCode);
  return true;
}

bool SetWindowTopmost(HWND window, bool topmost, bool show) {
  const UINT flags = SWP_NOSIZE | SWP_NOMOVE | (show ? SWP_SHOWWINDOW : SWP_NOREDRAW);
  return SetWindowPos(window, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, flags) != FALSE;
}

std::wstring GetProcessFileName(bool fullPath, std::uint32_t pid) {
  TQorHandle process(OpenProcess(kProcessAllAccess, FALSE, pid));
  if (!process) return std::wstring();
  const TQorPsapiEntries& psapi = QorPsapi();
  std::vector<wchar_t> buffer(4160, L'\0');
  if (!fullPath) {
    if (!psapi.getModuleBaseName || psapi.getModuleBaseName(process.get(), nullptr, buffer.data(), 260) == 0)
      return std::wstring();
    return BufferText(buffer.data(), buffer.size());
  }
  if (psapi.getProcessImageFileName) {
    if (psapi.getProcessImageFileName(process.get(), buffer.data(), 4160) == 0) return std::wstring();
    // A device path; when no rule translates it, it is shown as it is.
    bool isFile = false;
    return QorSharedPathTranslator().ObjectPath2FilePath(BufferText(buffer.data(), buffer.size()), isFile);
  }
  if (!psapi.getModuleFileNameEx || psapi.getModuleFileNameEx(process.get(), nullptr, buffer.data(), 4160) == 0)
    return std::wstring();
  return BufferText(buffer.data(), buffer.size());
}

bool GetProcessList(bool fullPath, bool lowerCase, TQorStringList& list) {
  TQorFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    const std::uint32_t pid = entry.th32ProcessID;
    std::wstring name = ProcessListName(
        pid, [&] { return GetProcessFileName(fullPath, pid); }, BufferText(entry.szExeFile, MAX_PATH), lowerCase);
    list.push_back({std::move(name), pid});
  }
  return true;
}
