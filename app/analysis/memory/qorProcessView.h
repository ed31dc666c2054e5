// One opened process as the scanners see it: its modules, which are the
// images the system maps (Image regions grouped by allocation, each named by
// the file mapped there) matched with the loader's entries at their bases,
// then the entries with no image behind them; its regions sorted for
// look-ups, its threads, and the reading of its bytes within the
// process's and the scan's byte budgets. Names where an address leads: the
// module and offset, or no module, following jumps through executable
// memory that no file backs until they reach a module. A WOW64 process
// holds modules of two widths (the 64-bit ntdll and WOW64 layer beside the
// 32-bit modules): each module is judged by the machine its headers in
// memory name, and its file must be of the same machine.
#pragma once

#include <cstdint>
#include <span>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qorLoaderList.h"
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
  // Takes the lists (cut to the limits above; entries whose size is 0 or
  // whose range wraps are left out), asks the file mapped at each image
  // once, and reads through memory within budget. The modules: the main
  // image first (the loader list's first entry, else the image at the
  // environment block's image base), then the images the system maps in
  // the loader list's order, those no entry names by base, and last the
  // entries with no image at their base. A second entry of one base is
  // left out.
  TQorProcessView(IQorProcessMemory& memory, const TQorLoaderList& loader, std::vector<TQorMemoryRegion> regions,
                  std::vector<TQorMemoryThread> threads, TQorReadBudget& budget, TQorSystemFolders folders = {});

  bool Is64() const { return is64_; }
  const std::vector<TQorMemoryModule>& Modules() const { return modules_; }  // the main image first
  const std::vector<TQorMemoryRegion>& Regions() const { return regions_; }  // sorted by base
  const std::vector<TQorMemoryThread>& Threads() const { return threads_; }
  // How many images the system gave no file name for: those a loader entry
  // names take the entry's path, the others are no module of the list.
  std::size_t UnnamedImages() const { return unnamed_; }

  // Reads out.size() bytes at address; false (a budget reached or memory
  // unreadable) unless all were read. Only the bytes read count against
  // the budget.
  bool Read(std::uint64_t address, std::span<std::uint8_t> out);
  // As Read, but returns how many of the first bytes were read.
  std::size_t ReadPrefix(std::uint64_t address, std::span<std::uint8_t> out);
  bool ReadPointer(std::uint64_t address, bool is64, std::uint64_t& value);
  std::uint64_t BytesRead() const { return bytesRead_; }
  // A budget stopped a read.
  bool CapReached() const { return budget_.processCapReached || budget_.totalCapReached; }

  // A module's file name (lower case), made once.
  const std::wstring& NameOf(const TQorMemoryModule& module) const { return names_[&module - modules_.data()]; }
  // A module's file, asked once per process: the module's path, or
  // for a 32-bit module of a WOW64 process listed in the system folder the
  // same name in the 32-bit one (QorModuleFilePath).
  std::shared_ptr<const TQorModuleFile> FileOf(const TQorMemoryModule& module, TQorModuleFiles& files);
  // The machine (IMAGE_FILE_HEADER.Machine) a module's headers in memory
  // name, read once per module; kQorMachineUnknown when they cannot be read.
  std::uint16_t MachineOf(const TQorMemoryModule& module);
  // Why a module cannot be compared with its file, as the end of a "not
  // checked" text: the file is for another machine than the module in
  // memory, or the code is of a machine the scan cannot decode (only when
  // decode is set). Empty when it can.
  std::wstring NotComparable(const TQorMemoryModule& module, const TQorModuleFile& file, bool decode);
  // The first image the system maps of a file name, or null.
  const TQorMemoryModule* ModuleNamed(const std::wstring& fileName) const;
  // The first image the system maps of a file name whose code has the
  // width is64, or null: a WOW64 process holds a 32-bit and a 64-bit ntdll.dll, and what a
  // 32-bit module imports comes from the 32-bit one.
  const TQorMemoryModule* ModuleNamed(const std::wstring& fileName, bool is64);
  // A module's pointer width: its machine's, else (machine unknown) the
  // process's.
  bool Is64(const TQorMemoryModule& module);

  // The image the system maps that holds address, or null: memory no image
  // backs is no module, whatever a loader entry says of it.
  const TQorMemoryModule* ModuleAt(std::uint64_t address) const;
  // The region holding address, or null.
  const TQorMemoryRegion* RegionAt(std::uint64_t address) const;
  // Where address leads, without following anything.
  TQorCodePlaceInProcess PlaceOf(std::uint64_t address) const;
  // Where address leads once jumps in executable memory that no module
  // holds are followed (at most 4 of them), decoded as code of the width of
  // the module the way started from (is64), not the process's.
  TQorCodePlaceInProcess FinalPlaceOf(std::uint64_t address, bool is64);

 private:
  IQorProcessMemory& memory_;
  bool is64_ = false;
  std::vector<TQorMemoryModule> modules_;
  std::vector<std::size_t> byBase_;  // indices of the mapped modules_ sorted by base
  std::vector<std::wstring> names_;
  std::unordered_map<std::wstring, std::vector<std::size_t>> byName_;  // mapped modules, in order
  std::vector<std::shared_ptr<const TQorModuleFile>> files_;
  std::vector<bool> asked_;
  std::vector<std::int32_t> machines_;  // per module: -1 not read yet, else the machine
  TQorSystemFolders folders_;
  std::vector<TQorMemoryRegion> regions_;
  std::vector<TQorMemoryThread> threads_;
  TQorReadBudget& budget_;
  std::uint64_t bytesRead_ = 0;
  std::size_t unnamed_ = 0;
};

// Whether a PAGE_* protection lets code run.
bool QorProtectExecutes(std::uint32_t protect);
