#include "qorHiding.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "qorStrings.h"

namespace {

const std::wstring_view kEntryNames[3] = {L"DriverEntry", L"DriverUnload", L"DriverStartIO"};


bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool SameLetters(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i], y = b[i];
    if (x >= L'A' && x <= L'Z') x = static_cast<wchar_t>(x - L'A' + L'a');
    if (y >= L'A' && y <= L'Z') y = static_cast<wchar_t>(y - L'A' + L'a');
    if (x != y) return false;
  }
  return true;
}

// The names of NTFS's own files at a volume's root.
bool IsNtfsMetadataName(std::wstring_view name) {
  static const std::wstring_view kNames[] = {L"$MFT",    L"$MFTMirr", L"$LogFile", L"$Volume", L"$AttrDef",
                                             L"$Bitmap", L"$Boot",    L"$BadClus", L"$Secure", L"$UpCase",
                                             L"$Extend", L"$Quota",   L"$ObjId",   L"$Reparse"};
  for (const std::wstring_view known : kNames)
    if (SameLetters(name, known)) return true;
  return false;
}

}  // namespace

bool QorCanonicalAddress(std::uint64_t address) {
  const std::uint64_t top = address >> 47;  // the upper 17 bits
  return top == 0 || top == 0x1FFFF;
}

TQorModuleRanges::TQorModuleRanges(const TQorModuleTable& modules) {
  judges_ = modules.addrResolutionSupported() && !modules.entries().empty();
  ranges_.reserve(modules.entries().size());
  for (const TQorModuleEntry& e : modules.entries()) {
    // An end that wrapped past 2^64 holds nothing, as in the module look-up.
    if (e.startAddr < e.endAddr) ranges_.push_back({e.startAddr, e.endAddr});
  }
  Index();
}

TQorModuleRanges::TQorModuleRanges(std::vector<TRange> ranges, bool judges) : judges_(judges) {
  for (const TRange& r : ranges)
    if (r.start < r.end) ranges_.push_back(r);
  Index();
}

void TQorModuleRanges::Index() {
  std::sort(ranges_.begin(), ranges_.end(), [](const TRange& a, const TRange& b) { return a.start < b.start; });
  reach_.reserve(ranges_.size());
  std::uint64_t reach = 0;
  for (const TRange& r : ranges_) {
    reach = std::max(reach, r.end);
    reach_.push_back(reach);
  }
}

bool TQorModuleRanges::Holds(std::uint64_t address) const {
  // The ranges that start at or below the address: one of them holds it
  // exactly when the largest of their ends lies above it.
  const auto after = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                                      [](std::uint64_t a, const TRange& r) { return a < r.start; });
  if (after == ranges_.begin()) return false;
  return reach_[static_cast<std::size_t>(after - ranges_.begin()) - 1] > address;
}

std::vector<std::pair<std::wstring_view, std::uint64_t>> QorDriverCodeEntries(const TQorDriverRecord& d) {
  std::vector<std::pair<std::wstring_view, std::uint64_t>> entries;
  entries.reserve(3 + kQorDispatchSlots);
  entries.emplace_back(kEntryNames[0], d.driverEntry);
  entries.emplace_back(kEntryNames[1], d.driverUnload);
  entries.emplace_back(kEntryNames[2], d.driverStartIo);
  for (std::size_t k = 0; k < kQorDispatchSlots; ++k) entries.emplace_back(kQorDispatchSlotNames[k], d.dispatch[k]);
  return entries;
}

namespace {

constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

std::wstring FileNameOf(std::wstring_view path) {
  const std::size_t sep = path.find_last_of(L"\\:");
  return std::wstring(sep == std::wstring_view::npos ? path : path.substr(sep + 1));
}

// The system's module list indexed for the driver records: by base (or its
// low half), by path and by file name (both in lower case).
class TListIndex {
 public:
  explicit TListIndex(const TQorLoadedModuleList& list) : list_(list) {
    const std::size_t n = list.modules.size();
    byBase_.reserve(n);
    byPath_.reserve(n);
    byName_.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      const TQorLoadedModule& m = list.modules[k];
      if (m.imageBase != 0) byBase_.emplace(m.imageBase & Mask(), k);
      byPath_.emplace(QorLowerCase(m.name), k);
      byName_.emplace(QorLowerCase(FileNameOf(m.name)), k);
    }
  }
  // The list entry of a driver record's image, or kNoEntry.
  std::size_t Find(const TQorDriverRecord& d) const {
    const std::uint64_t base = d.imageBase & Mask();
    // A base the list gives is compared as it is; a low half of 0 looks in
    // the list like no base, and without bases there is only the name.
    if (list_.available && base != 0) {
      const auto at = byBase_.find(base);
      return at == byBase_.end() ? kNoEntry : at->second;
    }
    if (d.imagePath.empty()) return kNoEntry;
    const auto path = byPath_.find(QorLowerCase(d.imagePath));
    if (path != byPath_.end()) return path->second;
    const auto name = byName_.find(QorLowerCase(FileNameOf(d.imagePath)));
    return name == byName_.end() ? kNoEntry : name->second;
  }

 private:
  std::uint64_t Mask() const { return list_.lowHalves ? 0xFFFFFFFFull : ~0ull; }
  const TQorLoadedModuleList& list_;
  std::unordered_map<std::uint64_t, std::size_t> byBase_;
  std::unordered_map<std::wstring, std::size_t> byPath_, byName_;
};

}  // namespace

std::vector<bool> QorDriversMissingFromList(const std::vector<TQorDriverRecord>& drivers,
                                            const TQorLoadedModuleList& list) {
  std::vector<bool> missing(drivers.size(), false);
  if (!QorModuleListRead(list)) return missing;
  const TListIndex index(list);
  for (std::size_t i = 0; i < drivers.size(); ++i)
    missing[i] = drivers[i].imageBase != 0 && index.Find(drivers[i]) == kNoEntry;
  return missing;
}

TQorModuleRanges QorConfirmedRanges(const std::vector<TQorDriverRecord>& drivers, const TQorLoadedModuleList& list) {
  if (!QorModuleListRead(list) || drivers.empty()) return TQorModuleRanges();
  std::vector<TQorModuleRanges::TRange> ranges;
  ranges.reserve(drivers.size() + list.modules.size());
  if (list.available && !list.lowHalves) {
    for (const TQorLoadedModule& m : list.modules)
      if (m.imageBase != 0) ranges.push_back({m.imageBase, m.imageBase + m.imageSize});
  }
  const TListIndex index(list);
  for (const TQorDriverRecord& d : drivers) {
    if (d.imageBase == 0) continue;
    const std::size_t k = index.Find(d);
    ranges.push_back({d.imageBase, d.imageBase + (k != kNoEntry ? list.modules[k].imageSize : d.imageSize)});
  }
  return TQorModuleRanges(std::move(ranges), true);
}

std::size_t QorHiddenFileSeparator(std::wstring_view path) {
  constexpr std::size_t npos = std::wstring_view::npos;
  // "X:\" and at least one character of a name below it.
  if (path.size() < 4 || !IsDriveLetter(path[0]) || path[1] != L':' || path[2] != L'\\') return npos;
  // A second colon names a stream of a file (or is no file name at all).
  if (path.find(L':', 2) != npos) return npos;
  const std::size_t sep = path.find_last_of(L'\\');
  if (sep + 1 >= path.size()) return npos;  // a folder, or the volume itself
  const std::wstring_view rest = path.substr(3);
  // NTFS keeps its own files at a volume's root under the names below, and
  // the journal and the other extensions below "\$Extend"; none of them is
  // ever listed. Any other name, "$" or not, and these names anywhere else
  // are files like all others.
  if (rest.find(L"\\\\") != npos) return npos;
  const std::size_t firstSep = rest.find(L'\\');
  if (firstSep == npos && IsNtfsMetadataName(rest)) return npos;
  if (firstSep != npos && SameLetters(rest.substr(0, firstSep), L"$Extend")) return npos;
  return sep;
}

bool QorHiddenFileCandidate(const std::wstring& path, std::wstring& folder, std::wstring& name) {
  const std::size_t sep = QorHiddenFileSeparator(path);
  if (sep == std::wstring_view::npos) return false;
  folder = path.substr(0, sep == 2 ? 3 : sep);
  name = path.substr(sep + 1);
  return true;
}
