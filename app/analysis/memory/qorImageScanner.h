// Images that differ from their file: every module's mapped headers
// compared with its file's (the image base the loader writes left out) and
// its executable sections compared with its file's once relocated, leaving
// out what the loader writes by rule and the export starts the patched
// exports check compares; the main image's memory must be an image the
// loader mapped from its file, and its file must be the one the process
// was started from.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// The bytes the loader puts in a file's executable sections for a base,
// made once per file and base for the whole scan (the system's DLLs lie at
// the same base in every process until a restart) and kept within a bound:
// a section larger than kMaxSection is made piece by piece each time.
class TQorCodeImages {
 public:
  static constexpr std::uint64_t kMaxSection = 16ull << 20;
  static constexpr std::uint64_t kMaxHeld = 256ull << 20;
  // The bytes of file's section index (of its section table) at base, its
  // first size bytes; null when not kept.
  const std::vector<std::uint8_t>* Of(const std::shared_ptr<const TQorModuleFile>& file, std::uint64_t base,
                                      std::size_t index, std::uint64_t size);

 private:
  struct TEntry {
    std::shared_ptr<const TQorModuleFile> file;
    std::map<std::size_t, std::vector<std::uint8_t>> sections;
  };
  std::map<std::pair<const TQorModuleFile*, std::uint64_t>, TEntry> entries_;
  std::uint64_t held_ = 0;
};

void QorScanImages(TQorProcessView& view, TQorModuleFiles& files, TQorCodeImages& code, const std::wstring& startedFrom,
                   TQorMainImage main, TQorProcessMemoryReport& report);
