#include "QorFsStringList.h"

#include <algorithm>
#include <cstring>

#include "qorErrors.h"

namespace {

inline std::uint32_t FoldUpper(wchar_t c) {
  const auto u = static_cast<std::uint32_t>(c);
  return (u >= 'a' && u <= 'z') ? u - 32 : u;
}

// Where wchar_t holds whole code points, order them as their UTF-16 units
// would: supplementary characters (surrogates D800-DFFF) sort between
// U+D7FF and U+E000.
inline std::uint32_t Utf16Rank(std::uint32_t u) {
  if constexpr (sizeof(wchar_t) == 4) {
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
  items_.erase(items_.begin() + index);
}

namespace {

// Sort keys: each text becomes a string of bytes that memcmp orders as the
// comparison orders the texts. A folded unit becomes one byte when every
// folded unit of the list is below 0x100, otherwise two (high byte first).
// Where wchar_t holds whole code points, the units that stand for a UTF-16
// surrogate pair (and lone surrogates and values past U+10FFFF) all become
// 0xD800 and end the key: their order among themselves is left to the full
// comparison, which runs only when two keys are equal and one of them ended
// that way.
constexpr std::uint32_t kCollapsed = 0xD800;

inline std::uint32_t KeyUnit(wchar_t c, bool& collapsed) {
  const std::uint32_t u = FoldUpper(c);
  if constexpr (sizeof(wchar_t) == 4) {
    if (u >= 0xD800 && !(u >= 0xE000 && u <= 0xFFFF)) {
      collapsed = true;
      return kCollapsed;
    }
  }
  return u;
}

struct TSortKey {
  std::uint64_t head;   // eight key bytes from the depth being sorted, zero-padded, as a big-endian number
  std::uint32_t offset; // the key in the byte buffer
  std::uint32_t length; // key bytes
  std::uint32_t index;  // the entry
  std::uint32_t inexact;
};

// Sorts keys[lo, hi), which agree in their first depth bytes, eight bytes at
// a time: by the next eight bytes; among keys equal so far, one that ends
// within those bytes comes before one that goes on, shorter before longer,
// and keys that go on are sorted by their following bytes the same way.
// Bytes that every key of a range shares are skipped first, so long common
// folders and address prefixes cost one pass rather than a comparison each.
template <class FullCompare>
void SortKeys(std::vector<TSortKey>& keys, std::size_t lo, std::size_t hi, std::size_t depth, const unsigned char* base,
              const FullCompare& fullCompare) {
  while (hi - lo > 1) {
    std::size_t common = keys[lo].length - depth;
    for (std::size_t i = lo + 1; i < hi && common > 0; ++i) {
      common = std::min<std::size_t>(common, keys[i].length - depth);
      const unsigned char* a = base + keys[lo].offset + depth;
      const unsigned char* b = base + keys[i].offset + depth;
      std::size_t k = 0;
      while (k < common && a[k] == b[k]) ++k;
      common = k;
    }
    depth += common;
    for (std::size_t i = lo; i < hi; ++i) {
      TSortKey& key = keys[i];
      std::uint64_t head = 0;
      for (std::size_t k = depth; k < depth + 8; ++k) head = (head << 8) | (k < key.length ? base[key.offset + k] : 0u);
      key.head = head;
    }
    const std::size_t next = depth + 8;
    std::sort(keys.begin() + static_cast<std::ptrdiff_t>(lo), keys.begin() + static_cast<std::ptrdiff_t>(hi),
              [](const TSortKey& x, const TSortKey& y) { return x.head < y.head; });
    // Within each run of equal heads: the keys that end within these bytes
    // first, shorter before longer (equal texts by position), then the keys
    // that go on.
    for (std::size_t i = lo; i < hi;) {
      std::size_t j = i + 1;
      while (j < hi && keys[j].head == keys[i].head) ++j;
      if (j - i > 1) {
        const auto first = keys.begin() + static_cast<std::ptrdiff_t>(i);
        const auto ended = std::partition(first, keys.begin() + static_cast<std::ptrdiff_t>(j),
                                          [next](const TSortKey& k) { return k.length <= next; });
        std::sort(first, ended, [&fullCompare](const TSortKey& x, const TSortKey& y) {
          if (x.length != y.length) return x.length < y.length;
          if (x.inexact | y.inexact) {
            const int c = fullCompare(x.index, y.index);
            if (c != 0) return c < 0;
          }
          return x.index < y.index;
        });
      }
      i = j;
    }
    // Runs of keys that agree in these bytes and go on: each sorted further.
    // The largest run is taken in this loop rather than by a call.
    std::size_t bestLo = 0, bestHi = 0;
    for (std::size_t i = lo; i < hi;) {
      std::size_t j = i + 1;
      while (j < hi && keys[j].head == keys[i].head) ++j;
      std::size_t first = i;
      while (first < j && keys[first].length <= next) ++first;
      if (j - first > 1) {
        if (j - first > bestHi - bestLo) {
          if (bestHi - bestLo > 1) SortKeys(keys, bestLo, bestHi, next, base, fullCompare);
          bestLo = first;
          bestHi = j;
        } else {
          SortKeys(keys, first, j, next, base, fullCompare);
        }
      }
      i = j;
    }
    lo = bestLo;
    hi = bestHi;
    depth = next;
  }
}

}  // namespace

void TQorFsStringList::Sort() {
  const size_t n = items_.size();
  // First pass: the width of a key unit and room for all keys. Folding only
  // lowers a-z, so the units as they stand decide the width; a key that
  // collapses ends early and takes less than its text's length.
  std::uint32_t widest = 0;
  size_t units = 0;
  for (const TItem& item : items_) {
    for (const wchar_t c : item.text) widest |= static_cast<std::uint32_t>(c);
    units += item.text.size();
  }
  const size_t width = widest < 0x100 ? 1 : 2;
  std::vector<unsigned char> bytes(units * width);
  std::vector<TSortKey> keys(n);
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t start = at;
    bool collapsed = false;
    for (const wchar_t c : items_[i].text) {
      const std::uint32_t u = KeyUnit(c, collapsed);
      if (width == 2) bytes[at++] = static_cast<unsigned char>(u >> 8);
      bytes[at++] = static_cast<unsigned char>(u);
      if (collapsed) break;
    }
    keys[i] = TSortKey{0, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(at - start),
                       static_cast<std::uint32_t>(i), collapsed ? 1u : 0u};
  }
  const unsigned char* base = bytes.data();
  // Ties broken by position, so equal texts keep their order.
  SortKeys(keys, 0, n, 0, base, [this](std::uint32_t x, std::uint32_t y) {
    return QorFsCompareText(items_[x].text, items_[y].text);
  });
  // Move each entry once into place.
  std::vector<TItem> sorted;
  sorted.reserve(n);
  for (const TSortKey& k : keys) sorted.push_back(std::move(items_[k.index]));
  items_.swap(sorted);
  sorted_ = true;
}

int TQorFsStringList::IndexOf(std::wstring_view text) const {
  if (sorted_) {
    auto it = std::lower_bound(items_.begin(), items_.end(), text,
                               [](const TItem& x, std::wstring_view t) { return QorFsCompareText(x.text, t) < 0; });
    return (it != items_.end() && QorFsCompareText(it->text, text) == 0) ? static_cast<int>(it - items_.begin()) : -1;
  }
  for (size_t i = 0; i < items_.size(); ++i)
    if (QorFsCompareText(items_[i].text, text) == 0) return static_cast<int>(i);
  return -1;
}
