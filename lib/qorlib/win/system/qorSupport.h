// Start-up of the support library: the optional process name entries of
// psapi, the shared redirection guard and the shared object path translators.
// QorInitSupportLibrary runs once at program start, before the main window;
// it may be called again (it does nothing then), and the accessors initialise
// the library themselves when it has not run yet.
#pragma once

#include <windows.h>

#include "qorFSredir.h"
#include "qorObject2File.h"

void QorInitSupportLibrary();

// The library's shared redirection guard; InstallInfFile no longer switches
// it (it may load DLLs), and the tests hold it to that.
TFSRedir& QorSharedRedir();
// The translator behind GetProcessFileName; its drive map is read at its first use.
TQorObject2FilePath& QorSharedPathTranslator();
// The translator of the file object collection and the user-mode file names;
// its drive map is read at start-up.
TQorObject2FilePath& QorFileObjectPathTranslator();

// The user-mode path of a kernel-form path: lower-cased, translated by the
// file object translator, then leading "\" and "?" removed and a path that
// then begins with "system32" put in the Windows folder (a network path
// "\\..." stays as translated). Empty for an empty path.
std::wstring QorUsermodeFileName(const std::wstring& path);

// Process name entries, resolved at start-up; each may be null.
// getProcessImageFileName is taken only from a psapi.dll that is loaded in
// the process; when none is, the library loads psapi from the system folder.
struct TQorPsapiEntries {
  using TGetProcessImageFileNameW = DWORD(WINAPI*)(HANDLE process, LPWSTR buffer, DWORD size);
  using TGetModuleBaseNameW = DWORD(WINAPI*)(HANDLE process, HMODULE module, LPWSTR buffer, DWORD size);
  using TGetModuleFileNameExW = DWORD(WINAPI*)(HANDLE process, HMODULE module, LPWSTR buffer, DWORD size);

  TGetProcessImageFileNameW getProcessImageFileName = nullptr;
  TGetModuleBaseNameW getModuleBaseName = nullptr;
  TGetModuleFileNameExW getModuleFileNameEx = nullptr;
};
const TQorPsapiEntries& QorPsapi();
