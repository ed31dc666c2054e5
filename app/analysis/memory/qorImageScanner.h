// Images that differ from their file: every module's mapped headers
// compared with its file's (the image base the loader writes left out) and
// its executable sections compared with its file's once relocated, leaving
// out what the loader writes by rule and the export starts the patched
// exports check compares; the main image's memory must be an image the
// loader mapped from its file, and its file must be the one the process
// was started from.
#pragma once

#include <string>

#include "qorModuleFiles.h"
#include "qorProcessView.h"

// How the main image in memory stands to its file.
enum class TQorMainImage : std::uint8_t {
  ItsFile,     // an image whose headers lay out the file's sections (or nothing to compare with)
  NotImage,    // its memory is no image the loader mapped
  OtherImage,  // its headers in memory lay out another image than its file
};

// Looks at the main image's region and headers (a few bytes, read once).
// Its imports and code are judged from its file only when ItsFile.
TQorMainImage QorMainImageOf(TQorProcessView& view, TQorModuleFiles& files);

void QorScanImages(TQorProcessView& view, TQorModuleFiles& files, const std::wstring& startedFrom, TQorMainImage main,
                   TQorProcessMemoryReport& report);
