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
  // Throws TQorProcessBudgetExhausted when the files handed out since
  // StartProcess would hold more than its limit.
  std::shared_ptr<const TQorModuleFile> Get(const std::wstring& path);
  std::uint64_t FilesRead() const { return filesRead_; }
  // A process's scan begins: the files it is handed may hold at most limit
  // bytes (their bytes and parsed tables, each file counted once).
  void StartProcess(std::uint64_t limit) {
    processLimit_ = limit;
    processHeld_ = 0;
    handedOut_.clear();
  }

 private:
  std::shared_ptr<const TQorModuleFile> Find(const std::wstring& path);

  IQorProcessMemorySource& source_;
  std::uint64_t maxFileSize_, maxCached_;
  std::uint64_t cached_ = 0, filesRead_ = 0;
  std::uint64_t processLimit_ = UINT64_MAX, processHeld_ = 0;
  std::unordered_map<const TQorModuleFile*, bool> handedOut_;  // this process's files
  std::unordered_map<std::wstring, std::shared_ptr<const TQorModuleFile>> files_;  // by lower-case path
  std::unordered_map<std::wstring, std::shared_ptr<const TQorModuleFile>> asAsked_;  // by the path as asked
};

// Why a module's file cannot be judged, as the end of a "not checked" text:
// its tables are larger than one file may take (kQorMaxPeTableBytes).
// Empty when it can.
std::wstring QorFileNotJudged(const TQorModuleFile& file);

// Thrown while a process is scanned when the module files it names would
// hold more bytes than one process may: the scan of that process stops
// there, the scan of the others goes on.
struct TQorProcessBudgetExhausted {};

// Whether the first bytes of a file carry a compatibility layer's mark at
// the DOS stub (offset 0x40): mark is "Wine placeholder DLL" or "Wine
// builtin DLL".
bool QorHasDosMark(std::span<const std::uint8_t> head, std::string_view mark);
