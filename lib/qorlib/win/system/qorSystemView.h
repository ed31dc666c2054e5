// What user mode sees of the things a rootkit hides, read from the system:
// the system's list of loaded kernel images, folder listings, direct path
// queries, service keys and the processes running now.
//
// The module list and the folder listings go through a table of entry points,
// the seam where KelvaroSim.exe puts its simulated kernel's answers (as the
// FLTLIB table does for the driver link, driverlink/win/qorFltLib.h); the
// program and the tests use the system's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qorFolderListing.h"
#include "qorLoadedModules.h"

struct TQorSystemViewEntries {
  // The system's list of loaded kernel images; false, out untouched, when it
  // could not be read.
  bool (*LoadedModules)(TQorLoadedModuleList& out);
  // Every entry of a folder but "." and ".."; false, out untouched, when the
  // folder cannot be listed. Redirection is the caller's.
  bool (*ListFolder)(const std::wstring& folder, std::vector<TQorListedFile>& out);
  // The path of the list file of known drivers that adds to the built-in
  // list: "known-drivers.csv" in the program's folder (the simulated
  // machine's scenario may name another file). Null: the system's own.
  std::wstring (*KnownDriverListPath)();
};

// The table in force: the system's own until another is chosen.
const TQorSystemViewEntries& QorSystemView();
// Chooses the table (null restores the system's own). The table must live as
// long as the process asks it.
void QorSetSystemView(const TQorSystemViewEntries* entries);

// The system's own answers:
// - LoadedModules: NtQuerySystemInformation(SystemModuleInformation) from
//   ntdll.dll, looked up at run time. available when the list holds a
//   non-zero base; lowHalves for a 32-bit program on 64-bit Windows.
// - KnownDriverListPath: the folder of the program's own file + the name.
// - ListFolder: FindFirstFileW/FindNextFileW over "\\?\" + folder + "\*", with
//   the long and the short names. Local drive paths only: a folder starting
//   with "\\" (a network path) is not listed.
const TQorSystemViewEntries& QorSystemViewOfWindows();

// Reads an RTL_PROCESS_MODULES buffer of this program's pointer size: the
// modules whose record lies wholly inside size bytes (never more than the
// buffer's count), names from the ANSI code page. available is set when a
// base is not zero. False, out untouched, when the buffer cannot hold its
// count.
bool QorReadProcessModules(const void* buffer, std::size_t size, bool lowHalves, TQorLoadedModuleList& out);

// What GetFileAttributesW finds at path ("\\?\" put before a drive path, so
// that long paths and names ending in a dot or blank are asked as they are).
// Redirection is the caller's.
TQorPathKind QorQueryPathKind(const std::wstring& path);

// Whether HKLM\System\CurrentControlSet\Services\<name> exists: opened for
// reading, or refused with access denied. False for an empty name and for one
// holding "\" (no single key).
bool QorServiceKeyExists(const std::wstring& serviceName);

// The ids of a process snapshot taken now; empty when none can be taken.
std::vector<std::uint32_t> QorProcessIdsNow();
