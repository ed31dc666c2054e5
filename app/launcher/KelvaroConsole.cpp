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
#include <windows.h>

#include <string>

#include "qorRunBeside.h"

int wmain() {
  std::wstring program = QorOwnProgramPath();
  // This program's own path with ".exe" in place of its extension.
  const std::size_t dot = program.rfind(L'.');
  const std::size_t slash = program.find_last_of(L"\\/");
  if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) program.resize(dot);
  program += L".exe";

  DWORD exitCode = kQorCannotStart, error = 0;
  if (!QorRunInMyPlace(program, exitCode, error)) {
    QorWriteStandardError(L"Kelvaro: cannot start \"" + program + L"\": " + QorLaunchErrorText(error) + L" (" +
                          std::to_wstring(error) + L")\n");
    return static_cast<int>(kQorCannotStart);
  }
  return static_cast<int>(exitCode);
}
