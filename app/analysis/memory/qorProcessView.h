// One opened process as the scanners see it: its modules and regions sorted
// for look-ups, its threads, and the reading of its bytes within the
// process's and the scan's byte budgets. Names where an address leads: the
// module and offset, or no module, following jumps through executable
// memory that no file backs until they reach a module.
#pragma once

#include <cstdint>
#include <span>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qorMemoryScan.h"
#include "qorModuleFiles.h"

// The bytes a scan may still read.
struct TQorReadBudget {
  std::uint64_t processLeft = 0;
  std::uint64_t totalLeft = 0;
  bool processCapReached = false;
  bool totalCapReached = false;
};

// Limits on what one process's lists may hold.
inline constexpr std::size_t kQorMaxProcessModules = 8192;
inline constexpr std::size_t kQorMaxProcessRegions = 1u << 20;
inline constexpr std::size_t kQorMaxProcessThreads = 1u << 16;

class TQorProcessView {
 public:
  // Takes the lists (cut to the limits above; modules whose size is 0 or
  // whose range wraps are left out) and reads through memory within budget.
  TQorProcessView(IQorProcessMemory& memory, std::vector<TQorMemoryModule> modules,
                  std::vector<TQorMemoryRegion> regions, std::vector<TQorMemoryThread> threads,
                  TQorReadBudget& budget);

  bool Is64() const { return is64_; }
  const std::vector<TQorMemoryModule>& Modules() const { return modules_; }  // the main image first
  const std::vector<TQorMemoryRegion>& Regions() const { return regions_; }  // sorted by base
  const std::vector<TQorMemoryThread>& Threads() const { return threads_; }

  // Reads out.size() bytes at address; false (a budget reached or memory
  // unreadable) unless all were read. The bytes count against the budget
  // whether or not they could be read.
  bool Read(std::uint64_t address, std::span<std::uint8_t> out);
  // As Read, but returns how many of the first bytes were read.
  std::size_t ReadPrefix(std::uint64_t address, std::span<std::uint8_t> out);
  bool ReadPointer(std::uint64_t address, bool is64, std::uint64_t& value);
  std::uint64_t BytesRead() const { return bytesRead_; }
  // A budget stopped a read.
  bool CapReached() const { return budget_.processCapReached || budget_.totalCapReached; }

  // A module's file name (lower case), made once.
  const std::wstring& NameOf(const TQorMemoryModule& module) const { return names_[&module - modules_.data()]; }
  // A module's file, asked once per process.
  std::shared_ptr<const TQorModuleFile> FileOf(const TQorMemoryModule& module, TQorModuleFiles& files);
  // The first module of a file name, or null.
  const TQorMemoryModule* ModuleNamed(const std::wstring& fileName) const;

  // The module holding address, or null.
  const TQorMemoryModule* ModuleAt(std::uint64_t address) const;
  // The region holding address, or null.
  const TQorMemoryRegion* RegionAt(std::uint64_t address) const;
  // Where address leads, without following anything.
  TQorCodePlaceInProcess PlaceOf(std::uint64_t address) const;
  // Where address leads once jumps in executable memory that no module
  // holds are followed (at most 4 of them).
  TQorCodePlaceInProcess FinalPlaceOf(std::uint64_t address);

 private:
  IQorProcessMemory& memory_;
  bool is64_ = false;
  std::vector<TQorMemoryModule> modules_;
  std::vector<std::size_t> byBase_;  // indices of modules_ sorted by base
  std::vector<std::wstring> names_;
  std::unordered_map<std::wstring, std::size_t> byName_;
  std::vector<std::shared_ptr<const TQorModuleFile>> files_;
  std::vector<bool> asked_;
  std::vector<TQorMemoryRegion> regions_;
  std::vector<TQorMemoryThread> threads_;
  TQorReadBudget& budget_;
  std::uint64_t bytesRead_ = 0;
};

// Whether a PAGE_* protection lets code run.
bool QorProtectExecutes(std::uint32_t protect);
