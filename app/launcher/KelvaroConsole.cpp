// Kelvaro.com (and KelvaroSim.com): the console launcher of the window
// program beside it. Kelvaro.exe is a window program: started from a
// console it returns at once, before the scan has even begun, and the
// console's exit code is not the scan's. cmd.exe prefers Kelvaro.com to
// Kelvaro.exe for the bare name "Kelvaro", and this console program runs
// the .exe of the same name beside it with the same arguments, hands it its
// standard input, output and error, waits for it and ends with its exit
// code. Without the program beside it: a line on standard error and 70.
//
// Started with arguments (a scan, a capture, the usage: runs without a
// window) it first turns off the system's boxes for critical errors and
// faults, which the program inherits: a program that cannot start because a
// DLL beside it is missing then ends without the loader's box, and this
// launcher says so on standard error and ends with 70.
//
// The command line is passed on as typed: only the program's own name at its
// start is replaced by the quoted path of the .exe, so quoting and blanks in
// the arguments reach the program unchanged. Ctrl+C ends the waiting, not
// the program it started.
#include <windows.h>

#include <cwchar>
#include <string>

#include "qorHandle.h"

namespace {

constexpr int kCannotStart = 70;

void WriteError(const std::wstring& text) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (!err || err == INVALID_HANDLE_VALUE) return;
  DWORD written = 0, mode = 0;
  if (GetConsoleMode(err, &mode)) {
    WriteConsoleW(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  if (size <= 0) return;
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
  WriteFile(err, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

std::wstring SystemErrorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  TQorLocal owner(text);
  std::wstring s(text ? text : L"", n);
  while (!s.empty() && (s.back() == L'\r' || s.back() == L'\n' || s.back() == L' ' || s.back() == L'.')) s.pop_back();
  return s;
}

// This program's own path with ".exe" in place of its extension.
std::wstring ProgramBeside() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t dot = path.rfind(L'.');
  const std::size_t slash = path.find_last_of(L"\\/");
  if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) path.resize(dot);
  return path + L".exe";
}

// The command line after the program's name, as the system parses that name
// (in quotes up to the next quote, else up to the first blank or tab).
std::wstring Arguments(const wchar_t* line) {
  const wchar_t* p = line;
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  return p;
}

// A standard handle as the child gets it. A console's handles are passed as
// they are (the program finds its way to the console); any other handle is
// passed as an inheritable copy, whatever its own inheritance.
HANDLE ForChild(DWORD which, TQorHandle& copy) {
  const HANDLE h = GetStdHandle(which);
  if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) return h;
  HANDLE dup = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS)) return h;
  copy.reset(dup);
  return dup;
}

// The loader's failures, by the exit code they leave: the program never
// ran. Null for any other exit code.
const wchar_t* LoaderFailure(DWORD exitCode) {
  switch (exitCode) {
    case 0xC0000135u: return L"a DLL it needs was not found";             // STATUS_DLL_NOT_FOUND
    case 0xC0000139u: return L"a DLL it needs lacks a function";          // STATUS_ENTRYPOINT_NOT_FOUND
    case 0xC000007Bu: return L"a DLL it needs is for another processor";  // STATUS_INVALID_IMAGE_FORMAT
    case 0xC0000142u: return L"a DLL it needs could not start";           // STATUS_DLL_INIT_FAILED
    default: return nullptr;
  }
}

bool HasArguments(const std::wstring& arguments) {
  return arguments.find_first_not_of(L" \t") != std::wstring::npos;
}

}  // namespace

int wmain() {
  const std::wstring program = ProgramBeside();
  const std::wstring arguments = Arguments(GetCommandLineW());
  std::wstring command = L"\"" + program + L"\"" + arguments;
  if (HasArguments(arguments))
    SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

  TQorHandle in, out, err;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ForChild(STD_INPUT_HANDLE, in);
  si.hStdOutput = ForChild(STD_OUTPUT_HANDLE, out);
  si.hStdError = ForChild(STD_ERROR_HANDLE, err);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    const DWORD code = GetLastError();
    WriteError(L"Kelvaro: cannot start \"" + program + L"\": " + SystemErrorText(code) + L" (" +
               std::to_wstring(code) + L")\n");
    return kCannotStart;
  }
  const TQorHandle process(pi.hProcess);
  const TQorHandle thread(pi.hThread);
  // The copies are the child's now; ours go.
  in.reset();
  out.reset();
  err.reset();
  DWORD exitCode = kCannotStart;
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &exitCode))
    exitCode = kCannotStart;
  if (const wchar_t* failure = LoaderFailure(exitCode)) {
    wchar_t code[16] = {};
    swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(exitCode));
    WriteError(L"Kelvaro: cannot start \"" + program + L"\": " + failure + L" (" + code +
               L"); the DLLs delivered with it must be in its folder\n");
    return kCannotStart;
  }
  return static_cast<int>(exitCode);
}
