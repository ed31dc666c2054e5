// Executable image helpers: the export list of a PE file and the system
// service numbers of the system's ntdll.dll.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qorFSredir.h"
#include "qorStringList.h"

// Reads a whole file (opened with CreateFileW, shared for reading, writing
// and deletion) into out; out is left untouched on failure. Files larger than
// 1 GiB are refused.
bool QorReadWholeFile(const std::wstring& fileName, std::vector<std::uint8_t>& out);

// Replaces the list with the export names of the PE file in export table
// order, each with its relative virtual address as the item value. Returns
// false, leaving the list as it was, when the file does not exist, cannot be
// read, is not a valid PE image or its export table is damaged.
bool GetPeExportList(const std::wstring& fileName, TQorStringList& list);

// Appends the names exported by the system folder's ntdll.dll, each with the
// service number its stub in the loaded copy of ntdll loads (0 for a routine
// that is no service stub). With servicesOnly only names with a non-zero
// number are appended. Appends nothing when the module or the file cannot be
// read.
void GetNtServiceNumbers(TQorStringList& list, bool servicesOnly);

// The name lists of the routine check, read from the system folder with
// WOW64 file-system redirection switched off by redir around the reading:
// the exports of the kernel image (ntkrnlpa.exe when that file exists, else
// ntoskrnl.exe) with their relative virtual addresses, the service stubs of
// ntdll.dll with their numbers, and the exports of hal.dll. A file that
// cannot be read leaves its list empty.
void ReadRoutineNameLists(TFSRedir& redir, TQorStringList& kernel, TQorStringList& services, TQorStringList& hal);
