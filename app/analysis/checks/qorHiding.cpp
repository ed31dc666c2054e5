#include "qorHiding.h"

#include <algorithm>
#include <unordered_set>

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

}  // namespace

TQorModuleRanges::TQorModuleRanges(const TQorModuleTable& modules) {
  judges_ = modules.addrResolutionSupported() && !modules.entries().empty();
  ranges_.reserve(modules.entries().size());
  for (const TQorModuleEntry& e : modules.entries()) {
    // An end that wrapped past 2^64 holds nothing, as in the module look-up.
    if (e.startAddr < e.endAddr) ranges_.push_back({e.startAddr, e.endAddr});
  }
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

std::vector<bool> QorDriversMissingFromList(const std::vector<TQorDriverRecord>& drivers,
                                            const TQorLoadedModuleList& list) {
  std::vector<bool> missing(drivers.size(), false);
  if (!list.available) return missing;
  const std::uint64_t mask = list.lowHalves ? 0xFFFFFFFFull : ~0ull;
  std::unordered_set<std::uint64_t> bases;
  bases.reserve(list.modules.size());
  for (const TQorLoadedModule& m : list.modules)
    if (m.imageBase != 0) bases.insert(m.imageBase & mask);
  for (std::size_t i = 0; i < drivers.size(); ++i) {
    const std::uint64_t base = drivers[i].imageBase;
    missing[i] = base != 0 && bases.count(base & mask) == 0;
  }
  return missing;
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
  // NTFS keeps its own files at the root under names beginning with "$",
  // and the journal and the other extensions below "\$Extend"; none of them
  // is ever listed.
  if (rest.find(L"\\\\") != npos) return npos;
  const std::size_t firstSep = rest.find(L'\\');
  if (firstSep == npos && rest.front() == L'$') return npos;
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

void QorAddLetter(std::wstring& notes, wchar_t letter) {
  if (notes.find(letter) == std::wstring::npos) notes += letter;
}
