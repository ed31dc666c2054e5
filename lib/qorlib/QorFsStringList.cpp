/*
 * Keeps texts, each with a 64-bit object, in a vector, together with a flag that says whether the
 * vector is in comparison order. Sort sets the flag, and IndexOf reads it to choose between binary
 * search and a linear scan. Both searches and the sort share one comparison, so they agree on
 * order and equality, and both return the first of several equal texts. A change that can disturb
 * the order must clear the flag, or the binary search misses entries.
 */
#include "QorFsStringList.h"

#include <algorithm>

#include "qorErrors.h"

namespace {

// Folds ASCII letters only, so "é" and "É" stay different. Folding upwards puts "_" (0x5F) after
// the letters: "ab" sorts before "a_".
inline std::uint32_t FoldUpper(wchar_t c) {
  const auto u = static_cast<std::uint32_t>(c);
  return (u >= 'a' && u <= 'z') ? u - 32 : u;
}

// Where wchar_t holds whole code points, order them as their UTF-16 units
// would: supplementary characters (surrogates D800-DFFF) sort between
// U+D7FF and U+E000.
inline std::uint32_t Utf16Rank(std::uint32_t u) {
  if constexpr (sizeof(wchar_t) == 4) {
    // The shift lifts U+E000 to 0x20E000, above the highest code point 0x10FFFF, so supplementary
    // characters rank below it.
    if (u >= 0xE000 && u <= 0xFFFF) return u + 0x200000;
  }
  return u;
}

}  // namespace

int QorFsCompareText(std::wstring_view a, std::wstring_view b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const std::uint32_t x = FoldUpper(a[i]);
    const std::uint32_t y = FoldUpper(b[i]);
    if (x != y) return Utf16Rank(x) < Utf16Rank(y) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

void TQorFsStringList::Clear() noexcept {
  items_.clear();
  sorted_ = false;
}

void TQorFsStringList::Reserve(int count) {
  if (count > 0) items_.reserve(static_cast<size_t>(count));
}

int TQorFsStringList::Add(std::wstring text, std::int64_t object) {
  items_.push_back(TItem{std::move(text), object});
  sorted_ = false;
  return Count() - 1;
}

void TQorFsStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EQorListIndexError(index);
}

const std::wstring& TQorFsStringList::Get(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].text;
}

std::int64_t TQorFsStringList::GetObject(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].object;
}

void TQorFsStringList::PutObject(int index, std::int64_t object) {
  CheckIndex(index);
  items_[static_cast<size_t>(index)].object = object;
}

void TQorFsStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
  sorted_ = false;
}

void TQorFsStringList::Delete(int index) {
  CheckIndex(index);
  // Removing an entry cannot disturb the order of the rest, so sorted_ keeps its value.
  items_.erase(items_.begin() + index);
}

void TQorFsStringList::Sort() {
  // Sort positions rather than entries, ties broken by position (so equal
  // texts keep their order), then move each entry once into place.
  std::vector<std::uint32_t> order(items_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  // The comparison reads items_ through the positions, so no entry may move until the sort is
  // finished. "b", "A", "a" gives the order 1, 2, 0.
  std::sort(order.begin(), order.end(), [this](std::uint32_t x, std::uint32_t y) {
    const int c = QorFsCompareText(items_[x].text, items_[y].text);
    return c != 0 ? c < 0 : x < y;
  });
  std::vector<TItem> sorted;
  sorted.reserve(items_.size());
  for (const std::uint32_t i : order) sorted.push_back(std::move(items_[i]));
  items_.swap(sorted);
  sorted_ = true;
}

int TQorFsStringList::IndexOf(std::wstring_view text) const {
  if (sorted_) {
    auto it = std::lower_bound(items_.begin(), items_.end(), text,
                               [](const TItem& x, std::wstring_view t) { return QorFsCompareText(x.text, t) < 0; });
    // lower_bound may stop at a greater text, so equality is tested again.
    return (it != items_.end() && QorFsCompareText(it->text, text) == 0) ? static_cast<int>(it - items_.begin()) : -1;
  }
  for (size_t i = 0; i < items_.size(); ++i)
    if (QorFsCompareText(items_[i].text, text) == 0) return static_cast<int>(i);
  return -1;
}
