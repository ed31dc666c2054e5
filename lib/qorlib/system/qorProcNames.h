// Pure helpers behind program launching and the process list: the command
// line that opens a folder in the shell's explorer, and the naming rule of
// process list entries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The command line that opens folder in the shell's explorer:
// explorer "<folder>", so that a folder with blanks stays one argument.
// Trailing backslashes are dropped (a drive root keeps its one backslash) and
// quotes, which no file name contains, are left out, so the folder cannot end
// the quoted argument early. With a Windows folder the program is named by its
// full path, so that no explorer.exe in the program's or the current folder is
// started instead.
std::wstring ExplorerCommandLine(std::wstring_view folder, std::wstring_view windowsDir = {});

// The text of a process list entry: "System Idle Process" for process 0
// (fileName is not asked then), otherwise fileName() and, when that is empty,
// the snapshot's executable name; lower-cased when asked.
std::wstring ProcessListName(std::uint32_t pid, const std::function<std::wstring()>& fileName,
                             std::wstring_view exeName, bool lowerCase);
