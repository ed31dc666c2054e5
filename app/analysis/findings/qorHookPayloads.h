// What the items of the kernel's hooks hold of their kind (qorHookFindings):
// the process of a P, N, U, I or C, the routines of an S or R, the victims
// of an E, the object types of an O.
#pragma once

#include "qorRowMarks.h"

#include <string>
#include <vector>

// A process row as the report names it, with the facts its table holds.
struct TQorProcessFacts {
  std::wstring snapshotName;   // "Filename (TOOLHELP)"; "<HIDDEN>" for a hidden process
  std::wstring kernelPath;     // "Filepath (OBJ)"
  std::wstring usermodeFile;   // "Usermode file"
  std::wstring recordedName;   // "Filenname (PEB)"
  std::wstring processId;      // "PID"
  std::wstring objectAddress;  // "PEPROCESS"
  // What the process is: the columns after "Responsible".
  TQorProcessDetailValues details;
};

// Process: the process row.
struct TQorProcessItem {
  TQorProcessFacts process;
};

// A routine behind a system routines item: its name and its flag letter.
struct TQorFlaggedRoutine {
  std::wstring name;
  wchar_t letter = 0;
};

// SystemRoutines: the routines behind the module, in table order.
struct TQorRoutinesItem {
  std::vector<TQorFlaggedRoutine> routines;
};

// DispatchHijack: the modules in "Related modules".
struct TQorDispatchItem {
  std::vector<std::wstring> victims;
};

// ObjectTypes: the type names, in table order.
struct TQorObjectTypesItem {
  std::vector<std::wstring> objectTypes;
};
