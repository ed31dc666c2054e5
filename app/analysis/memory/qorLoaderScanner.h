// The loader's lists against what the system maps: an entry that names
// another file than the one mapped at its base, an image with code that no
// entry names, an entry whose base holds no image. The spellings of one
// path are matched first (case, "\\?\" prefixes, the 32-bit folder a WOW64
// process's entries name as the system folder, Wine's builtin folder and
// its side-by-side DLLs listed in WinSxS and mapped from the system folder,
// the main image under the path it was started from), and what cannot be told
// apart without the file system (8.3 short names, devices without a drive
// letter) is not reported.
#pragma once

#include "qorLoaderList.h"
#include "qorMemoryScan.h"
#include "qorProcessView.h"

// At most this many disagreements are kept of one process.
inline constexpr std::size_t kQorMaxLoaderMismatches = 256;

void QorScanLoaderLists(TQorProcessView& view, const TQorLoaderList& loader, const TQorSystemFolders& folders,
                        TQorProcessMemoryReport& report);

// Whether a loader entry's path and the mapped file's name one file (wow64:
// the module is a 32-bit one of a WOW64 process).
bool QorSameModuleFile(const std::wstring& listed, const std::wstring& mapped, bool wow64,
                       const TQorSystemFolders& folders);
