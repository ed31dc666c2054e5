// The checks for what hides in the kernel: code outside every loaded module,
// drivers missing from the kernel's driver list or from the system's module
// list, drivers without a service key, processes unlinked from the kernel's
// process list and files hidden from folder listings. The collectors call
// them while they fill their tables and mark the rows with their letters
// (qorFindingKinds) in the row marks (qorRowMarks.h); the findings find the
// marked rows there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qorFindingKinds.h"
#include "qorHidingFacts.h"
#include "qorKelvaroReplies.h"
#include "qorModules.h"

// Whether an address is canonical on a 64-bit system: its upper 17 bits
// are all 0 or all 1 (a 32-bit system's addresses all are). Any other value
// cannot be an address the processor runs: it is unreadable, not code.
bool QorCanonicalAddress(std::uint64_t address);

// Which module holds an address, answered from ranges [start, end) (not
// from the module table's cache). Ranges that are empty, or not in force,
// judge nothing: without a driver list there is nothing to compare with.
class TQorModuleRanges {
 public:
  struct TRange {
    std::uint64_t start, end;
  };
  // Nothing judged.
  TQorModuleRanges() = default;
  // The module table's own ranges: each image as large as its driver object
  // says. Used only where no list of loaded modules is at hand.
  explicit TQorModuleRanges(const TQorModuleTable& modules);
  // Ranges given; judges says whether they may be compared with.
  TQorModuleRanges(std::vector<TRange> ranges, bool judges);
  bool Holds(std::uint64_t address) const;
  // Code outside every module: a non-zero, canonical address that no module
  // holds, while there are ranges to judge with.
  bool Outside(std::uint64_t address) const {
    return judges_ && address != 0 && QorCanonicalAddress(address) && !Holds(address);
  }
  bool judges() const { return judges_; }

 private:
  void Index();
  std::vector<TRange> ranges_;           // by start
  std::vector<std::uint64_t> reach_;     // reach_[k]: the largest end among ranges_[0..k]
  bool judges_ = false;
};

// The driver's entry points that are code, with their column names:
// DriverEntry, DriverUnload, DriverStartIO and the 27 dispatch slots (the
// fast I/O table is data).
std::vector<std::pair<std::wstring_view, std::uint64_t>> QorDriverCodeEntries(const TQorDriverRecord& driver);

// Whether the system's module list was read: it holds entries (with their
// bases, or with zero bases where the system withholds them).
inline bool QorModuleListRead(const TQorLoadedModuleList& list) { return list.available || !list.modules.empty(); }

// For each driver record: whether its image is missing from the system's
// module list. Records without a base, and every record while the list was
// not read, are not missing. Compared by base; with the list's low halves
// only, the low halves are compared, and a low half of 0 (which the list
// cannot tell from no base) by the image's path or file name; where the
// list holds no base at all (the system withholds them), by path or file
// name, without regard to case.
std::vector<bool> QorDriversMissingFromList(const std::vector<TQorDriverRecord>& drivers,
                                            const TQorLoadedModuleList& list);

// The ranges for the check for code outside every module: each list entry
// with a full base as the list gives it, and each driver record whose image
// the list holds (by base, low half, or path and name as above) from its
// base over the size the list gives, never over the size its driver object
// claims. A driver record the list lacks keeps its own range: it is missing
// from the list (QorDriversMissingFromList), which is reported on its own.
// Judges nothing when the list was not read or the driver list is empty.
TQorModuleRanges QorConfirmedRanges(const std::vector<TQorDriverRecord>& drivers, const TQorLoadedModuleList& list);

// The file checks of the files list: a path worth asking about is a file on
// a drive ("X:\..."), not a stream ("name:stream"), not the volume itself
// and not NTFS's own metadata ("$..." at the volume's root, anything below
// "\$Extend"). Splits it into its folder and file name.
bool QorHiddenFileCandidate(const std::wstring& path, std::wstring& folder, std::wstring& name);
// The same without copies: the position of the separator before the file
// name, or npos when the path is not asked about. The folder is the text
// before it ("X:\" itself for a file at the root).
std::size_t QorHiddenFileSeparator(std::wstring_view path);

// Every process object of the kernel's process list, whatever its exit
// status: a thread of a process that has ended still belongs to a listed
// process.
using TQorProcessObjects = std::unordered_set<std::uint64_t>;

