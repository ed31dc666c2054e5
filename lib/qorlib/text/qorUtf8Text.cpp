/*
 * Converts between UTF-8 bytes and UTF-16 code units and appends single code points to wide text.
 * Decoding runs through one template that hands each unit to a callback, so the same walk serves
 * for counting and for writing. Encoding joins surrogate pairs before it chooses the byte length.
 */
#include "qorUtf8Text.h"

#include <cstdint>

namespace {

// The code units of s, each handed to emit: malformed sequences become
// U+FFFD, characters beyond the first plane a pair of surrogates.
template <class Emit>
void Utf8Units(const std::string& s, Emit emit) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // These defaults stand for a byte that cannot lead a sequence, such as 0x80 or 0xFF: one
    // U+FFFD, and reading resumes at the next byte.
    std::uint32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    }
    if (len > 1) {
      // A sequence cut off by the end of the text gives a single U+FFFD for all its remaining
      // bytes, and nothing is read past the end.
      if (i + len > s.size()) {
        cp = 0xFFFD;
        len = s.size() - i;
      } else {
        // Each further byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
        for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      }
    }
    i += len;
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      // U+1F600 leaves 0xF600, whose upper and lower ten bits give D83D and DE00.
      cp -= 0x10000;
      emit(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      emit(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      emit(static_cast<wchar_t>(cp > 0x10FFFF ? 0xFFFD : cp));
    }
  }
}

}  // namespace

std::wstring QorUtf8ToWide(const std::string& s) {
  // Counted first and made the right size at once: a text of characters of
  // three bytes would otherwise keep room for three times its length.
  std::size_t units = 0;
  // Both passes must walk the same text with the same decoder, or the count would not match the
  // units written.
  Utf8Units(s, [&units](wchar_t) { ++units; });
  std::wstring out;
  out.reserve(units);
  Utf8Units(s, [&out](wchar_t unit) { out.push_back(unit); });
  return out;
}

std::string QorWideToUtf8(const std::wstring& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t cp = static_cast<std::uint32_t>(s[i]) & 0xFFFF;
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size()) {
      std::uint32_t lo = static_cast<std::uint32_t>(s[i + 1]) & 0xFFFF;
      if (lo >= 0xDC00 && lo < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        // The low surrogate is already part of cp; without this step it would be written again by
        // itself.
        ++i;
      }
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // The shift binds tighter than the bitwise or: U+00E9 gives C3 A9.
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

void QorAppendCodePoint(std::wstring& out, char32_t cp) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<wchar_t>(cp));
}
