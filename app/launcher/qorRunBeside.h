// Starting another program of the delivery in this one's place: the
// console launcher (Kelvaro.com starts Kelvaro.exe) and the 32-bit program's
// hand-over to the 64-bit one (Kelvaro.exe starts Kelvaro64.exe) share it.
#pragma once

#include <windows.h>

#include <string>

// The exit code of a launcher whose program cannot be started (or whose end
// cannot be awaited).
constexpr DWORD kQorCannotStart = 70;

// This program's own path; empty when the system does not give it.
std::wstring QorOwnProgramPath();

// The command line after the program's name, as the system parses that name
// (in quotes up to the next quote, else up to the first blank or tab).
std::wstring QorArgumentsAfterName(const wchar_t* line);

// The loader's failures, by the exit code they leave: the program never
// ran. Null for any other exit code.
const wchar_t* QorLoaderFailure(DWORD exitCode);

// The system's text for an error code, without its line end and full stop.
std::wstring QorLaunchErrorText(DWORD code);

// Writes text on standard error: to a console as it is, to a file or pipe
// as UTF-8. Nothing when there is no standard error.
void QorWriteStandardError(const std::wstring& text);

// Runs program with this process's command line after its own name, as
// typed (quoting and blanks reach it unchanged), its standard input, output
// and error and its start-up window state, and waits for it to end.
// True: it was started, exitCode holds its exit code (kQorCannotStart when
// its end could not be awaited). False: it could not be
// started, error holds the system's code (exitCode untouched).
bool QorRunInMyPlace(const std::wstring& program, DWORD& exitCode, DWORD& error);
