// The loader's lists against what the system maps: an entry that names
// another file than the one mapped at its base, an image with code that no
// entry names, an entry whose base holds no image. The spellings of one
// path are matched first (case, "\\?\" prefixes, the 32-bit folder a WOW64
// process's entries name as the system folder, Wine's builtin folder and
// its side-by-side DLLs listed in WinSxS and mapped from the system folder,
// the main image under the path it was started from); an entry naming the
// same file name elsewhere, or an 8.3 short name, is one file with the
// mapped one when both files hold the same bytes (a substituted drive, a
// network drive, a junction), and a device without a drive letter is not
// reported.
#pragma once

#include "qorLoaderList.h"
#include "qorMemoryScan.h"
#include "qorModuleFiles.h"
#include "qorProcessView.h"

// At most this many disagreements are kept of one process.
inline constexpr std::size_t kQorMaxLoaderMismatches = 256;
// At most this many entries of one process have their file's bytes
// compared with the mapped file's.
inline constexpr std::size_t kQorMaxLoaderFileCompares = 16;

void QorScanLoaderLists(TQorProcessView& view, const TQorLoaderList& loader, TQorModuleFiles& files,
                        const TQorSystemFolders& folders, TQorProcessMemoryReport& report);

// Whether a loader entry's path and the mapped file's name one file (wow64:
// the module is a 32-bit one of a WOW64 process).
bool QorSameModuleFile(const std::wstring& listed, const std::wstring& mapped, bool wow64,
                       const TQorSystemFolders& folders);
