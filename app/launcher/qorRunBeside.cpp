#include "qorRunBeside.h"

#include "qorHandle.h"

std::wstring QorArgumentsAfterName(const wchar_t* line) {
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

const wchar_t* QorLoaderFailure(DWORD exitCode) {
  switch (exitCode) {
    case 0xC0000135u: return L"a DLL it needs was not found";             // STATUS_DLL_NOT_FOUND
    case 0xC0000139u: return L"a DLL it needs lacks a function";          // STATUS_ENTRYPOINT_NOT_FOUND
    case 0xC000007Bu: return L"a DLL it needs is for another processor";  // STATUS_INVALID_IMAGE_FORMAT
    case 0xC0000142u: return L"a DLL it needs could not start";           // STATUS_DLL_INIT_FAILED
    default: return nullptr;
  }
}

namespace {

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

}  // namespace

std::wstring QorOwnProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  // Paths are at most 32767 characters long.
  while (path.size() <= 32768) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
  return std::wstring();
}

std::wstring QorLaunchErrorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  TQorLocal owner(text);
  std::wstring s(text ? text : L"", text ? n : 0);
  while (!s.empty() && (s.back() == L'\r' || s.back() == L'\n' || s.back() == L' ' || s.back() == L'.')) s.pop_back();
  return s;
}

void QorWriteStandardError(const std::wstring& text) {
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

bool QorRunInMyPlace(const std::wstring& program, DWORD& exitCode, DWORD& error) {
  std::wstring command = L"\"" + program + L"\"" + QorArgumentsAfterName(GetCommandLineW());

  // The window state this program was started with (a shortcut's "Run:
  // Minimized", for one) reaches the program that shows the window.
  STARTUPINFOW mine{};
  mine.cb = sizeof(mine);
  GetStartupInfoW(&mine);
  TQorHandle in, out, err;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES | (mine.dwFlags & STARTF_USESHOWWINDOW);
  si.wShowWindow = mine.wShowWindow;
  si.hStdInput = ForChild(STD_INPUT_HANDLE, in);
  si.hStdOutput = ForChild(STD_OUTPUT_HANDLE, out);
  si.hStdError = ForChild(STD_ERROR_HANDLE, err);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    error = GetLastError();
    return false;
  }
  const TQorHandle process(pi.hProcess);
  const TQorHandle thread(pi.hThread);
  // The copies are the child's now; ours go.
  in.reset();
  out.reset();
  err.reset();
  // Started, it ran in this one's place: when its end cannot be awaited the
  // exit code is the launcher's "cannot start", never a second run here.
  DWORD code = kQorCannotStart;
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &code))
    code = kQorCannotStart;
  exitCode = code;
  return true;
}
