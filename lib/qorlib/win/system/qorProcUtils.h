// Starting programs and shell verbs (the driver's INF installation among
// them), keeping windows on top, and process names and the process list.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "qorProcNames.h"  // the portable helpers (ExplorerCommandLine)
#include "qorStringList.h"

// Starts file through the shell (an empty verb is the default verb). With a
// process handle back: waits for the process when asked, then stores its exit
// code (STILL_ACTIVE when it was not waited for and still runs). False when
// the shell could not start it; exitCode is untouched then, and also when the
// shell gave no process handle back.
bool ExecuteFile(const std::wstring& file, const std::wstring& parameters, const std::wstring& verb, int showCmd,
                 bool wait, std::uint32_t& exitCode);
// Opens a file, folder or address with its default verb.
bool ShellOpen(const std::wstring& target);
// Opens the shell's properties sheet of file.
void ShowFileProperties(HWND owner, const std::wstring& file);
// Starts a command line in a normal window (see ExplorerCommandLine for
// opening a folder); true when the program started.
bool RunCommandLine(const std::wstring& commandLine);
// Installs the DefaultInstall section of an INF file through the setup API's
// rundll32 entry (the native one on 64-bit Windows, with redirection left
// on: starting it loads libraries); waits for it. Always true.
bool InstallInfFile(const std::wstring& infPath);
// Puts window on top of all non-topmost windows, or back among them; the
// result of SetWindowPos.
bool SetWindowTopmost(HWND window, bool topmost, bool show);

// The executable of a process: its full path (as a DOS path when the device
// path translates) or its base name; empty when the process cannot be opened
// with full access or its name cannot be read.
std::wstring GetProcessFileName(bool fullPath, std::uint32_t pid);
// Appends the running processes in snapshot order, each with its process id
// as the item value. False, list unchanged, when no snapshot can be taken.
bool GetProcessList(bool fullPath, bool lowerCase, TQorStringList& list);
