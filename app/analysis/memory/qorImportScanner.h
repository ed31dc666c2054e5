// Redirected imports: each entry of every module's import address table,
// named by the file's import table, is read from memory and must lead into
// the module that exports its name, after that module's forwarders (and for
// an API set name, the forwarders of the DLLs that carry the set) are
// followed.
#pragma once

#include "qorModuleFiles.h"
#include "qorProcessView.h"

// mainFromFile false: the main image in memory is not its file's, and its
// imports are not judged.
void QorScanImports(TQorProcessView& view, TQorModuleFiles& files, bool mainFromFile, TQorProcessMemoryReport& report);
