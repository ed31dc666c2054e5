// The checks for what hides in the kernel: code outside every loaded module,
// drivers missing from the kernel's driver list or from the system's module
// list, drivers without a service key, processes unlinked from the kernel's
// process list and files hidden from folder listings. The collectors call
// them while they fill their tables and write the letters below into the
// rows' "Notes"; the findings read the letters back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qorHidingFacts.h"
#include "qorKelvaroReplies.h"
#include "qorModules.h"

// The letters of these checks.
inline constexpr wchar_t kQorLetterOutsideModules = L'X';  // code in no loaded module (drivers, object types, devices, DPCs)
inline constexpr wchar_t kQorLetterHiddenDriver = L'D';    // device of a driver object missing from the driver list
inline constexpr wchar_t kQorLetterUnlistedDriver = L'M';  // driver missing from the system's module list
inline constexpr wchar_t kQorLetterNoServiceKey = L'K';    // driver loaded without a service key
inline constexpr wchar_t kQorLetterUnlinkedProcess = L'T'; // thread of a process missing from the process list
inline constexpr wchar_t kQorLetterHiddenFile = L'F';      // file hidden from its folder's listing

// Which module holds an address, answered from the module table's ranges
// (not from its cache). A table that is empty or not in force judges
// nothing: without a driver list there is nothing to compare with.
class TQorModuleRanges {
 public:
  explicit TQorModuleRanges(const TQorModuleTable& modules);
  bool Holds(std::uint64_t address) const;
  // Code outside every module: a non-zero address that no module holds,
  // while the table holds any module at all.
  bool Outside(std::uint64_t address) const { return judges_ && address != 0 && !Holds(address); }

 private:
  struct TRange {
    std::uint64_t start, end;
  };
  std::vector<TRange> ranges_;           // by start
  std::vector<std::uint64_t> reach_;     // reach_[k]: the largest end among ranges_[0..k]
  bool judges_ = false;
};

// The driver's entry points that are code, with their column names:
// DriverEntry, DriverUnload, DriverStartIO and the 27 dispatch slots (the
// fast I/O table is data).
std::vector<std::pair<std::wstring_view, std::uint64_t>> QorDriverCodeEntries(const TQorDriverRecord& driver);

// For each driver record: whether its image base is missing from the
// system's module list. Records without a base, and every record while the
// list is not available, are not missing. With the list's low halves only,
// the low halves are compared.
std::vector<bool> QorDriversMissingFromList(const std::vector<TQorDriverRecord>& drivers,
                                            const TQorLoadedModuleList& list);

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

// Appends letter to notes unless it is there already.
void QorAddLetter(std::wstring& notes, wchar_t letter);
