// System facts and rights: versions and WOW64, standard folders, names,
// error texts, privileges, the administrator test, page buffers for the
// large kernel replies, the application-wide wait cursor, and loading of
// optional system libraries from the system folder only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "qorWinVer.h"

bool GetOSVersionInfo(TQorOSVersion& out);
bool IsWinXPOrLater();
bool IsVistaOrLater(bool orLater);
bool IsWow64();  // throws EQorError("IsWow64: bad process handle") when the query fails

// True when the program runs on 64-bit Windows: a 64-bit build always does;
// a 32-bit build does when IsWinXPOrLater and then IsWow64 say so.
bool IsWindows64();

// Whether path names an existing file (not a folder); false for an empty
// path. Redirection is the caller's.
bool QorFileExists(const std::wstring& path);

std::wstring GetWindowsDir();
std::wstring GetSystemDir();
std::wstring GetTempDir();
std::wstring GetLocalComputerName();
std::wstring GetLocalUserName();

std::wstring GetSystemErrorText(std::uint32_t code);

// The user's locale order without regard to case (<0, 0, >0); an ordinal
// order when the system cannot compare.
int QorCompareUserText(const std::wstring& a, const std::wstring& b);

struct TQorNativeSystemValues {
  std::uint32_t oemId = 0;
  std::uint32_t processorArchitecture = 0;
  std::uint32_t pageSize = 0;
  std::uint64_t activeProcessorMask = 0;
  std::uint32_t numberOfProcessors = 0;
  std::uint32_t processorType = 0;
  std::uint32_t allocationGranularity = 0;
  std::uint32_t processorLevel = 0;
  std::uint32_t processorRevision = 0;
  std::uint64_t minimumApplicationAddress = 0;
  std::uint64_t maximumApplicationAddress = 0;
};
TQorNativeSystemValues GetNativeSystemValues();

std::uint32_t EnablePrivilege(const std::wstring& privilegeName);
bool IsAdministrator();  // throws EQorOSError when the SID or group query fails

// Committed, zero-filled, read-write pages of at least size bytes (at least 1),
// tracked in a locked registry; FreePageBuffer ignores addresses it did not hand out.
void* AllocPageBuffer(std::int64_t size);
void FreePageBuffer(void* address);
std::size_t PageBufferCount();  // blocks handed out and not yet released

int BeginWaitCursor();
void EndWaitCursor();
void ResetWaitCursor();
bool IsWaitCursorShown();  // window procedures answer WM_SETCURSOR with the hourglass then

// Loads an optional system library by its full path in the system folder,
// never through the search path (which includes the program's folder and the
// current directory). Returns null when it cannot be loaded.
HMODULE LoadSystemLibrary(const wchar_t* fileName);

// Writes text to the process's standard error: as text to a console, as
// UTF-8 into a file or a pipe; nothing when there is no such handle.
void QorWriteStdErr(const std::wstring& text);
// The same for standard output.
void QorWriteStdOut(const std::wstring& text);
