#include "qorHandOver.h"

#include <windows.h>

#include <cwchar>

#include "qorProgramWidth.h"
#include "qorRunBeside.h"

namespace {

std::wstring& Reason() {
  static std::wstring reason;
  return reason;
}

#if !defined(_WIN64)
// What the system says about this process's width. Both calls are looked up
// at run time: IsWow64Process2 came with Windows 10 1511, IsWow64Process
// with XP SP2; where one is missing or fails it counts as absent.
TQorWidthAnswers AskProcessWidth() {
  TQorWidthAnswers answers;
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return answers;
  using TIsWow64Process2 = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  using TIsWow64Process = BOOL(WINAPI*)(HANDLE, BOOL*);
  const auto wow64Process2 =
      reinterpret_cast<TIsWow64Process2>(reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process2")));
  USHORT process = 0, native = 0;
  if (wow64Process2 && wow64Process2(GetCurrentProcess(), &process, &native)) {
    answers.haveWow64Process2 = true;
    answers.processMachine = process;
    answers.nativeMachine = native;
  }
  const auto wow64Process =
      reinterpret_cast<TIsWow64Process>(reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")));
  BOOL wow64 = FALSE;
  if (wow64Process && wow64Process(GetCurrentProcess(), &wow64)) {
    answers.haveWow64Process = true;
    answers.wow64 = wow64 != FALSE;
  }
  return answers;
}

std::wstring FileNameOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}
#endif

}  // namespace

bool QorHandOverToWiderProgram(int& exitCode) {
#if defined(_WIN64)
  // The 64-bit program reads every process itself.
  (void)exitCode;
  return false;
#else
  if (QorChooseProgram(AskProcessWidth()) != TQorProgramChoice::HandOver) return false;
  const std::wstring own = QorOwnProgramPath();
  if (own.empty()) return false;
  const std::wstring wider = QorWiderProgramPath(own);
  const std::wstring name = FileNameOf(wider);
  const DWORD attributes = GetFileAttributesW(wider.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    Reason() = L"The 64-bit program \"" + name + L"\", which reads them, is not in this program's folder.";
    return false;
  }
  // The loader of the 64-bit program shows no box of its own when a DLL it
  // needs is missing: it ends, and this program runs in its place.
  const UINT errorMode = SetErrorMode(0);
  SetErrorMode(errorMode | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  DWORD code = 0, error = 0;
  const bool ran = QorRunInMyPlace(wider, code, error);
  SetErrorMode(errorMode);
  if (!ran) {
    Reason() = L"The 64-bit program \"" + name + L"\", which reads them, could not be started: " +
               QorLaunchErrorText(error) + L" (" + std::to_wstring(error) + L").";
    return false;
  }
  if (const wchar_t* failure = QorLoaderFailure(code)) {
    wchar_t hex[16] = {};
    swprintf(hex, 16, L"0x%08lX", static_cast<unsigned long>(code));
    Reason() = L"The 64-bit program \"" + name + L"\", which reads them, could not be started: " + failure +
               L" (" + hex + L").";
    return false;
  }
  exitCode = static_cast<int>(code);
  return true;
#endif
}

const std::wstring& QorWiderProgramNotRunReason() { return Reason(); }
