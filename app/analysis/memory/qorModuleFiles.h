// The files of the modules the scan compares memory with, each read once for
// the whole scan and kept with its layout (the same system DLLs are loaded
// in every process). The cache holds at most a bounded number of bytes;
// beyond it, the files read earlier are let go.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qorPeLayout.h"
#include "qorProcessMemoryFacts.h"

struct TQorModuleFile {
  std::vector<std::uint8_t> bytes;
  TQorPeFileLayout layout;
  // The DOS stub carries the compatibility layer's mark of a placeholder
  // file ("Wine placeholder DLL"): no image to compare with.
  bool placeholder = false;
  explicit TQorModuleFile(std::vector<std::uint8_t> b);
  bool ImageBytes(std::uint32_t rva, std::span<std::uint8_t> out, std::uint64_t loadBase) const {
    return layout.ImageBytes(bytes, rva, out, loadBase);
  }
};

class TQorModuleFiles {
 public:
  TQorModuleFiles(IQorProcessMemorySource& source, std::uint64_t maxFileSize, std::uint64_t maxCached)
      : source_(source), maxFileSize_(maxFileSize), maxCached_(maxCached) {}
  // The file at path (null: it cannot be read or is no PE image).
  std::shared_ptr<const TQorModuleFile> Get(const std::wstring& path);
  std::uint64_t FilesRead() const { return filesRead_; }

 private:
  IQorProcessMemorySource& source_;
  std::uint64_t maxFileSize_, maxCached_;
  std::uint64_t cached_ = 0, filesRead_ = 0;
  std::unordered_map<std::wstring, std::shared_ptr<const TQorModuleFile>> files_;  // by lower-case path
  std::unordered_map<std::wstring, std::shared_ptr<const TQorModuleFile>> asAsked_;  // by the path as asked
};

// Whether the first bytes of a file carry a compatibility layer's mark at
// the DOS stub (offset 0x40): mark is "Wine placeholder DLL" or "Wine
// builtin DLL".
bool QorHasDosMark(std::span<const std::uint8_t> head, std::string_view mark);
