// What the program can read of other processes' memory: the processes to
// look at, and for each one opened where its loader's lists lie, the file
// mapped at each image, its memory regions, its threads and the bytes at an
// address; the module files on disk. The program
// answers from the system (app/sources), tests and benchmarks from tables.
// Everything answered may be crafted by the process read or change while it
// is read: the scanners bound every size and count they take from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What backs a committed region.
enum class TQorRegionKind : std::uint8_t {
  Image,    // an image file mapped by the loader (MEM_IMAGE)
  Mapped,   // a mapped view of a file or of shared memory (MEM_MAPPED)
  Private,  // memory of the process alone (MEM_PRIVATE)
};

// One committed region (VirtualQueryEx). Addresses are 64-bit values
// whatever the process's width.
struct TQorMemoryRegion {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::uint64_t allocationBase = 0;
  std::uint32_t protect = 0;  // the PAGE_* value of the region now
  TQorRegionKind kind = TQorRegionKind::Private;
  bool operator==(const TQorMemoryRegion&) const = default;
};

// One module of a process: an image the system maps (the Image regions of
// one allocation) or an entry of the loader's lists, or both where an entry
// names the image mapped at its base. The first is the main image.
struct TQorMemoryModule {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  // The full path of its file: the file the system maps there, or for an
  // entry with no image behind it the path the entry names.
  std::wstring path;
  // The path the loader's entry names; empty when no entry names it.
  std::wstring listedPath;
  bool mapped = false;  // an image the system maps at base
  bool listed = false;  // a loader entry names base
  bool operator==(const TQorMemoryModule&) const = default;
};

// Where the process's loader keeps its module lists: the addresses of its
// process environment blocks (0: none). A 64-bit process has one of 64 bits;
// a 32-bit process on a 64-bit system (WOW64) has its own of 32 bits and the
// WOW64 layer's of 64 bits, which only a 64-bit program can read.
struct TQorLoaderRoots {
  std::uint64_t peb64 = 0;
  std::uint64_t peb32 = 0;
  bool operator==(const TQorLoaderRoots&) const = default;
};

// One thread and the address it was started at (its Win32 start address).
struct TQorMemoryThread {
  std::uint32_t threadId = 0;
  bool startKnown = false;
  std::uint64_t startAddress = 0;
  bool operator==(const TQorMemoryThread&) const = default;
};

// One process opened for reading.
class IQorProcessMemory {
 public:
  virtual ~IQorProcessMemory() = default;
  // Pointers of the process are 8 bytes (else 4).
  virtual bool Is64() = 0;
  // A debugger is attached to the process (its breakpoints are no hooks).
  virtual bool DebuggerAttached() = 0;
  // The addresses the loader's lists are read from (QorReadLoaderLists);
  // nullopt: they could not be asked.
  virtual std::optional<TQorLoaderRoots> LoaderRoots() = 0;
  // The full path of the file the system maps at an allocation of Image (or
  // Mapped) regions, as a drive path where the device has a drive letter;
  // empty when it cannot be asked. At most 32,767 characters.
  virtual std::wstring MappedFileName(std::uint64_t allocationBase) = 0;
  // nullopt: the list could not be read.
  virtual std::optional<std::vector<TQorMemoryRegion>> Regions() = 0;
  virtual std::optional<std::vector<TQorMemoryThread>> Threads() = 0;
  // Copies the bytes at address into out and returns how many of the first
  // bytes could be read (0: none). Never more than out.size().
  virtual std::size_t Read(std::uint64_t address, std::span<std::uint8_t> out) = 0;
};

// A process to look at.
struct TQorMemoryTarget {
  std::uint32_t processId = 0;
  std::wstring name;  // the file name the process list gives
  bool operator==(const TQorMemoryTarget&) const = default;
};

// Why a process was or was not read.
enum class TQorMemoryOpen : std::uint8_t {
  Opened,
  Denied,  // the system refused to open it for reading
  Gone,    // it ended before it could be opened
  Wider,   // its pointers are wider than the program's: a 32-bit program cannot read a 64-bit process
  OtherMachine,  // its code is of a machine the scan cannot decode (ARM64, ARM64EC, ARM32)
};

// The system's folders as the program names them (QorModuleFilePath).
struct TQorSystemFolders {
  std::wstring system;  // GetSystemDirectory: "C:\Windows\system32"
  std::wstring wow64;   // GetSystemWow64Directory: "C:\Windows\SysWOW64"; empty on 32-bit Windows
  bool operator==(const TQorSystemFolders&) const = default;
};

class IQorProcessMemorySource {
 public:
  virtual ~IQorProcessMemorySource() = default;
  // The processes running now (the program's own included).
  virtual std::vector<TQorMemoryTarget> MemoryTargets() = 0;
  // Opens one process for reading; null with why set when it cannot.
  virtual std::unique_ptr<IQorProcessMemory> OpenMemory(std::uint32_t processId, TQorMemoryOpen& why) = 0;
  // The whole file at a module's path (the mapped file's), at most maxSize
  // bytes; false (out untouched) when it cannot be read or is larger.
  virtual bool ModuleFile(const std::wstring& path, std::vector<std::uint8_t>& out, std::uint64_t maxSize) = 0;
  // The full path of the file the process was started from as the system
  // names it; empty when it cannot be asked.
  virtual std::wstring StartedFrom(std::uint32_t processId) = 0;
  // The system folder and the 32-bit one of a 64-bit system, as the system
  // names them (empty: not asked; the modules' files are read as listed).
  virtual TQorSystemFolders SystemFolders() { return {}; }
};
