// Images that differ from their file: every module's mapped headers
// compared with its file's (the image base the loader writes left out); the
// main image's memory must be an image the loader mapped, its code must
// equal its file's once relocated, and its file must be the one the process
// was started from.
#pragma once

#include <string>

#include "qorModuleFiles.h"
#include "qorProcessView.h"

void QorScanImages(TQorProcessView& view, TQorModuleFiles& files, const std::wstring& startedFrom,
                   TQorProcessMemoryReport& report);
