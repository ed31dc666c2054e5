// What the items of the memory scan hold of their kind (qorMemoryFindings).
#pragma once

#include <cstdint>
#include <string>

#include "qorMemoryEvidence.h"
#include "qorMemoryScan.h"

// PatchedExport, RedirectedImport, ImplantedCode, ImageDiffersFromFile,
// LoaderListDisagrees: the
// process, and the scan's own record of what it found there (the one of its
// kind).
struct TQorMemoryFinding {
  std::uint32_t processId = 0;
  std::wstring processName;
  TQorPatchedExport patchedExport;        // PatchedExport
  TQorRedirectedImport redirectedImport;  // RedirectedImport
  TQorImplantedRegion implant;            // ImplantedCode
  TQorDifferingImage image;               // ImageDiffersFromFile
  TQorLoaderMismatch loaderMismatch;      // LoaderListDisagrees
  // PatchedExport and RedirectedImport that lead into a module: the
  // "Signature" text of that module's file ("" when it lies in no module).
  std::wstring targetSignature;
  // ImplantedCode and ImageDiffersFromFile, when the memory evidence was
  // taken: the dumps of this finding, written or not (qorMemoryEvidence).
  std::vector<TQorMemoryDump> dumps;
};
