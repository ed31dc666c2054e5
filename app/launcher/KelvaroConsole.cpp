// Kelvaro.com (and KelvaroSim.com): the console launcher of the window
// program beside it. Kelvaro.exe is a window program: started from a
// console it returns at once, before the scan has even begun, and the
// console's exit code is not the scan's. cmd.exe prefers Kelvaro.com to
// Kelvaro.exe for the bare name "Kelvaro", and this console program runs
// the .exe of the same name beside it with the same arguments, hands it its
// standard input, output and error, waits for it and ends with its exit
// code. Without the program beside it: a line on standard error and 70.
//
// The command line is passed on as typed: only the program's own name at its
// start is replaced by the quoted path of the .exe, so quoting and blanks in
// the arguments reach the program unchanged. Ctrl+C ends the waiting, not
// the program it started.
//
// Started with arguments (a scan, a capture, the usage: runs without a
// window) it first turns off the system's boxes for critical errors and
// faults, which the program inherits: a program that cannot start because a
// DLL beside it is missing then ends without the loader's box, and this
// launcher says so on standard error and ends with 70.
#include <windows.h>

#include <cwchar>
#include <string>

#include "qorRunBeside.h"

namespace {

bool HasArguments(const std::wstring& arguments) {
  return arguments.find_first_not_of(L" \t") != std::wstring::npos;
}

}  // namespace

int wmain() {
  std::wstring program = QorOwnProgramPath();
  // This program's own path with ".exe" in place of its extension.
  const std::size_t dot = program.rfind(L'.');
  const std::size_t slash = program.find_last_of(L"\\/");
  if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) program.resize(dot);
  program += L".exe";
  if (HasArguments(QorArgumentsAfterName(GetCommandLineW())))
    SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

  DWORD exitCode = kQorCannotStart, error = 0;
  if (!QorRunInMyPlace(program, exitCode, error)) {
    QorWriteStandardError(L"Kelvaro: cannot start \"" + program + L"\": " + QorLaunchErrorText(error) + L" (" +
                          std::to_wstring(error) + L")\n");
    return static_cast<int>(kQorCannotStart);
  }
  if (const wchar_t* failure = QorLoaderFailure(exitCode)) {
    wchar_t code[16] = {};
    swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(exitCode));
    QorWriteStandardError(L"Kelvaro: cannot start \"" + program + L"\": " + failure + L" (" + code +
                          L"); the DLLs delivered with it must be in its folder\n");
    return static_cast<int>(kQorCannotStart);
  }
  return static_cast<int>(exitCode);
}
