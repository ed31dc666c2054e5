// The scan of processes' memory: for every process that can be opened, the
// exports of its modules patched to transfer control elsewhere, the import
// entries of every module that lead outside the module exporting the name,
// executable memory no image backs that holds a PE image or where a thread
// started, and images (headers, any module's code) that differ from their
// file. What it keeps
// of each process (TQorProcessMemoryReport) is what a capture records: the
// findings are judged from it alone, never from the memory itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qorProcessMemoryFacts.h"

// Where an address leads: the module that holds it and the offset in it,
// or no module (then privateExecutable tells whether it is executable
// memory of the process alone).
struct TQorCodePlaceInProcess {
  std::uint64_t address = 0;
  std::wstring module;      // the module's file name; empty: no module holds the address
  std::wstring modulePath;  // the module list's path
  std::uint64_t offset = 0;
  bool privateExecutable = false;
  bool operator==(const TQorCodePlaceInProcess&) const = default;
};

// How changed bytes transfer control.
enum class TQorTransfer : std::uint8_t {
  Jump,        // jmp rel8/rel32, jmp [address]
  Call,        // call rel32, call [address]
  PushReturn,  // push imm32; ret
  MoveJump,    // mov reg, imm; jmp reg (or call reg)
  Breakpoint,  // int3 with no debugger attached
  Unknown,     // the bytes differ, but where they lead could not be established
};

// One hop of the way patched code leads: where its code starts, and
// whether code other than pure transfers ran there (a relay that only
// jumps on is none).
struct TQorPathHop {
  TQorCodePlaceInProcess place;
  bool ranCode = false;
  bool operator==(const TQorPathHop&) const = default;
};

// The most hops a path holds.
inline constexpr std::size_t kQorMaxPathHops = 8;
// The most names an export's address carries that are kept beside its
// first.
inline constexpr std::size_t kQorMaxOtherNames = 16;

// An export of a system DLL whose first bytes differ from the file's: they
// transfer control, or where they lead could not be established (Unknown).
struct TQorPatchedExport {
  std::wstring module;      // "ntdll.dll"
  std::wstring modulePath;
  std::wstring function;    // the export's name, or "#ordinal"
  // The other names of exports at the same address, by name (the Nt name
  // is the first, function, for ntdll.dll); at most kQorMaxOtherNames.
  std::vector<std::wstring> otherNames;
  std::uint64_t address = 0;
  TQorTransfer transfer = TQorTransfer::Jump;
  // Where the changed bytes lead; targetKnown false when the destination is
  // read from memory that could not be read (jmp [address]) or is none
  // (int3). finalTarget: where it leads once jumps through memory without
  // a file are followed (equal to target when there are none).
  bool targetKnown = false;
  TQorCodePlaceInProcess target;
  TQorCodePlaceInProcess finalTarget;
  std::vector<std::uint8_t> memoryBytes;  // the export's first bytes in memory (at most 16)
  std::vector<std::uint8_t> fileBytes;    // the same bytes of the file, relocated
  // The hops the code was followed through, the export's own first (at
  // most kQorMaxPathHops); empty in captures made before paths were kept.
  std::vector<TQorPathHop> path;
  // Where a later reading found the same patch leading, when elsewhere
  // (its target; at most one): a hook whose trampoline moves.
  std::vector<TQorCodePlaceInProcess> laterTargets;
  bool operator==(const TQorPatchedExport&) const = default;
};

// An entry of a module's import address table that does not lead to the
// module that exports its name.
struct TQorRedirectedImport {
  std::wstring importedFrom;  // the DLL name the import table gives (may be an API set)
  std::wstring function;      // the name, or "#ordinal"
  std::uint64_t slot = 0;     // the address of the entry
  TQorCodePlaceInProcess target;
  TQorCodePlaceInProcess finalTarget;
  // The module whose table holds the entry; empty: the main image.
  std::wstring importer;
  std::wstring importerPath;
  bool operator==(const TQorRedirectedImport&) const = default;
};

// One region of an implant's allocation: where, how large, its protection.
struct TQorAllocationRegion {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::uint32_t protect = 0;
  bool operator==(const TQorAllocationRegion&) const = default;
};

// The regions of one allocation an implant item names, at most.
inline constexpr std::size_t kQorMaxAllocationRegions = 64;

// Executable memory no image file backs that holds a PE image or where a
// thread of the process started.
struct TQorImplantedRegion {
  std::uint64_t base = 0;  // the allocation's base
  std::uint64_t size = 0;  // the executable part's size
  std::uint32_t protect = 0;
  TQorRegionKind kind = TQorRegionKind::Private;
  bool peHeader = false;  // a valid DOS and PE header at the start of a region of the allocation
  std::vector<TQorMemoryThread> threads;  // the threads started in it
  // The whole allocation: its size from base to the end of its last region,
  // and its regions in order (at most kQorMaxAllocationRegions; empty in a
  // record of an older capture).
  std::uint64_t allocationSize = 0;
  std::vector<TQorAllocationRegion> allocationRegions;
  bool operator==(const TQorImplantedRegion&) const = default;
};

// How a module differs from its file.
enum class TQorImageDifference : std::uint8_t {
  NotImage,       // the main image's memory is not an image the loader mapped
  Headers,        // the mapped headers differ from the file's (beyond what the loader writes)
  Code,           // a module's code differs from the file's beyond relocation and what the loader writes
  FileGone,       // the module list's file does not exist or cannot be read
  NotStartedFrom, // the main image's file is not the one the process was started from
};

struct TQorDifferingImage {
  std::wstring module;
  std::wstring modulePath;
  std::uint64_t base = 0;
  TQorImageDifference what = TQorImageDifference::Headers;
  std::uint64_t differingBytes = 0;  // Headers, Code: how many bytes differ
  std::wstring startedFrom;          // NotStartedFrom: the path the system names
  // Code: where the first changed byte lies (0: not known, a record of an
  // older capture), the export at or before it in its section (empty:
  // none) and the section, and the offset from that export, else from the
  // section's start.
  std::uint64_t firstChanged = 0;
  std::wstring changedExport;
  std::wstring changedSection;
  std::uint64_t changedOffset = 0;
  // Code: whether the instruction at the first changed byte transfers
  // control, how and where to (as for a patched export).
  bool transfers = false;
  TQorTransfer transfer = TQorTransfer::Jump;
  bool targetKnown = false;
  TQorCodePlaceInProcess target;
  TQorCodePlaceInProcess finalTarget;
  bool operator==(const TQorDifferingImage&) const = default;
};

// How the loader's lists and the images the system maps disagree.
enum class TQorLoaderDisagreement : std::uint8_t {
  OtherFile,  // an entry names another file than the one mapped at its base
  NotListed,  // an image the system maps, with code, that no entry names (unlinked from the lists)
  NoImage,    // an entry whose base holds no image the system maps
};

struct TQorLoaderMismatch {
  std::wstring module;  // the file name (the mapped file's; for NoImage the entry's)
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  TQorLoaderDisagreement what = TQorLoaderDisagreement::OtherFile;
  std::wstring listedPath;  // OtherFile, NoImage: the path the entry names
  std::wstring mappedPath;  // OtherFile, NotListed: the file the system maps there
  // OtherFile: the entry names another file name, not only another folder;
  // NoImage: executable memory of the process alone lies at its base.
  bool strong = false;
  bool operator==(const TQorLoaderMismatch&) const = default;
};

// What one process gave.
struct TQorProcessMemoryReport {
  std::uint32_t processId = 0;
  std::wstring name;
  TQorMemoryOpen opened = TQorMemoryOpen::Opened;  // only Opened was scanned
  bool is64 = false;
  std::uint32_t modules = 0, regions = 0, threads = 0;
  std::uint64_t bytesRead = 0;
  // This process's cap or the total cap stopped the reading: what was not
  // read was not judged.
  bool capReached = false;
  // What could not be judged in this process, one short text each ("module
  // list unreadable", "file of ntdll.dll unreadable", ...).
  std::vector<std::wstring> notChecked;
  std::vector<TQorPatchedExport> patchedExports;
  std::vector<TQorRedirectedImport> redirectedImports;
  std::vector<TQorImplantedRegion> implants;
  std::vector<TQorDifferingImage> differingImages;
  std::vector<TQorLoaderMismatch> loaderMismatches;
  bool operator==(const TQorProcessMemoryReport&) const = default;
};

struct TQorMemoryScanLimits {
  // Every module's code is compared, and a large program's modules hold
  // more than 64 MiB of it; it is read in pieces of 64 KiB, never kept.
  std::uint64_t bytesPerProcess = 256ull << 20;
  std::uint64_t bytesInTotal = 8ull << 30;
  std::uint64_t moduleFileSize = 256ull << 20;  // larger module files are not read
  // What the module files of one process may hold while it is scanned
  // (their bytes and parsed tables): beyond it the process's scan stops.
  std::uint64_t fileBytesPerProcess = 512ull << 20;
};

// The "not checked" texts one process keeps: the capture's reader takes no
// more. Beyond it the last text says how many more there were.
inline constexpr std::size_t kQorMaxNotChecked = 256;
// The longest "not checked" text one process keeps, in characters (the
// longest path the system takes): the capture's reader takes no longer.
// A text names a module or a path read from the process, which the process
// may have made longer: such a text is cut, ending "...".
inline constexpr std::size_t kQorMaxNotCheckedChars = 32767;

struct TQorMemoryScan {
  bool ran = false;
  std::vector<TQorProcessMemoryReport> processes;  // in the order of the targets, those not opened too
  std::uint64_t bytesRead = 0;
  bool totalCapReached = false;
  // Why the processes wider than the program (TQorMemoryOpen::Wider) were
  // not read by a program that can read them, as a sentence: the 32-bit
  // program's 64-bit partner is missing or did not start. Empty: no reason
  // is known (a scan by the 64-bit program, a capture that holds none).
  std::wstring widerNotReadReason;
  bool operator==(const TQorMemoryScan&) const = default;
};

// Scans every target of source within limits.
// progress (may be empty): told the processes done of all, 0 of all before
// the first and once after each.
TQorMemoryScan QorScanProcessMemory(IQorProcessMemorySource& source, const TQorMemoryScanLimits& limits = {},
                                    const std::function<void(std::size_t done, std::size_t total)>& progress = {});

// Keeps at most kQorMaxNotChecked texts: beyond it the last one kept says
// "... and N more parts that could not be checked"; a text longer than
// kQorMaxNotCheckedChars is cut to that length.
void QorCapNotChecked(std::vector<std::wstring>& texts);

// text's first keep characters and "...", where it is longer than keep; it
// is not cut after the first half of a UTF-16 pair.
std::wstring QorCutText(const std::wstring& text, std::size_t keep);

// The file name of a path (after the last '\' or '/'), lower case.
std::wstring QorModuleFileName(const std::wstring& path);
