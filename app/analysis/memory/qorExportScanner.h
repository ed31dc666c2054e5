// Patched exports: the first bytes of each exported function of every
// module in a process compared with the same bytes of the module's file,
// relocated to where the module is loaded; every difference is a patched
// export, its code followed (qorPatchAnalyzer) to where it leads, or named
// with its destination not established.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qorModuleFiles.h"
#include "qorProcessView.h"

// Whether a module's file name (lower case) is one of the system DLLs whose
// exports are compared.
bool QorIsWatchedSystemDll(const std::wstring& fileName);

class TQorExportScanner {
 public:
  explicit TQorExportScanner(TQorModuleFiles& files) : files_(files) {}
  void Scan(TQorProcessView& view, bool debuggerAttached, TQorProcessMemoryReport& report);

  // The first bytes of an export compared (fewer when the next export or
  // the end of the code follows sooner).
  static constexpr std::uint32_t kWindow = 16;

  // An export's first bytes: where, how many, and its names (every export
  // at that address: name first, the others in otherNames).
  struct TWindow {
    std::uint32_t rva = 0;
    std::uint32_t length = 0;
    std::string name;
    std::vector<std::string> otherNames;
  };

 private:
  // A file's export windows and, for the base it was last loaded at, the
  // bytes the loader puts there (the system DLLs are loaded at the same
  // base in every process until the system restarts).
  struct TEntry {
    std::shared_ptr<const TQorModuleFile> file;
    std::vector<TWindow> windows;
    std::uint64_t base = 0;
    bool loaded = false;
    std::vector<std::uint8_t> image;  // the windows' bytes one after the other
    std::vector<std::uint8_t> known;  // 1 where the image's bytes could be made
  };
  TEntry& EntryOf(const std::shared_ptr<const TQorModuleFile>& file, std::uint64_t base, bool ntFirst);
  void ScanModule(TQorProcessView& view, const TQorMemoryModule& module, const TQorModuleFile& file,
                  const TEntry& entry, bool debuggerAttached, TQorProcessMemoryReport& report);

  TQorModuleFiles& files_;
  std::unordered_map<const TQorModuleFile*, TEntry> windows_;
  std::uint64_t held_ = 0;  // the bytes of the files windows_ holds
  static constexpr std::uint64_t kMaxHeld = 256ull << 20;
};

// The export windows of a file's code exports, sorted by rva (exported for
// the tests). The names of one address are sorted by name; with ntFirst
// (ntdll.dll) a name that starts with "Nt" comes first.
std::vector<TQorExportScanner::TWindow> QorExportWindows(const TQorModuleFile& file, bool ntFirst = false);
