#include "qorFsCase.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

struct TPair {
  std::uint16_t unit, upper;
};

constexpr TPair kPairs[] = {
#include "qorFsCaseTable.inc"
};

// Every unit's upper case, made once.
const std::array<std::uint16_t, 0x10000>& Table() {
  static const std::array<std::uint16_t, 0x10000> table = [] {
    std::array<std::uint16_t, 0x10000> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint16_t>(i);
    for (const TPair& p : kPairs) t[p.unit] = p.upper;
    return t;
  }();
  return table;
}

}  // namespace

wchar_t QorFsUpperChar(wchar_t c) {
  const auto u = static_cast<std::uint32_t>(c);
  if (u > 0xFFFF) return c;  // no UTF-16 unit
  return static_cast<wchar_t>(Table()[u]);
}

std::wstring QorFsUpperCase(std::wstring_view s) {
  const auto& table = Table();
  std::wstring r(s);
  for (wchar_t& c : r) {
    const auto u = static_cast<std::uint32_t>(c);
    if (u <= 0xFFFF) c = static_cast<wchar_t>(table[u]);
  }
  return r;
}

std::uint64_t QorFsNameHash(std::wstring_view s) {
  // Four folded units to a word, one multiply per word (the folding's table
  // look-ups are independent, the multiplies the only chain), then the
  // length and a final mix. A unit above 0xFFFF (no UTF-16 unit, only where
  // wchar_t is wider) stays as it is and is mixed in on its own.
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const auto& table = Table();
  const auto fold = [&table](wchar_t c) -> std::uint64_t { return table[static_cast<std::uint16_t>(c)]; };
  const auto wide = [](wchar_t c) {
    const auto u = static_cast<std::uint32_t>(c);
    return u > 0xFFFF;
  };
  std::uint64_t h = 0;
  std::size_t i = 0;
  const std::size_t n = s.size();
  for (; i + 4 <= n; i += 4) {
    const wchar_t a = s[i], b = s[i + 1], c = s[i + 2], d = s[i + 3];
    if (wide(a) || wide(b) || wide(c) || wide(d)) {
      for (std::size_t k = i; k < i + 4; ++k)
        h = (h ^ (wide(s[k]) ? static_cast<std::uint32_t>(s[k]) : fold(s[k]))) * kMul;
      continue;
    }
    h = (h ^ (fold(a) | fold(b) << 16 | fold(c) << 32 | fold(d) << 48)) * kMul;
  }
  std::uint64_t word = 0;
  for (unsigned shift = 0; i < n; ++i, shift += 16) {
    if (wide(s[i])) {
      h = (h ^ static_cast<std::uint32_t>(s[i])) * kMul;
      continue;
    }
    word |= fold(s[i]) << shift;
  }
  h = (h ^ word ^ (static_cast<std::uint64_t>(n) << 56)) * kMul;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

int QorFsCompareNames(std::wstring_view a, std::wstring_view b) {
  const auto& table = Table();
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<std::uint32_t>(a[i]), y = static_cast<std::uint32_t>(b[i]);
    const std::uint32_t fx = x <= 0xFFFF ? table[x] : x, fy = y <= 0xFFFF ? table[y] : y;
    if (fx != fy) return fx < fy ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool QorFsSameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (QorFsUpperChar(a[i]) != QorFsUpperChar(b[i])) return false;
  return true;
}
