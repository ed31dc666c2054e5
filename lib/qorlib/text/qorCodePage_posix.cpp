#include <cstdint>
#include <new>
#include <stdexcept>

#include "qorCodePage.h"

namespace {

// Windows-1252 bytes 0x80..0x9F and the characters they stand for; the five
// unassigned bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) are never produced.
struct TCp1252Extra {
  char32_t ch;
  unsigned char byte;
};
constexpr TCp1252Extra kCp1252Extras[] = {
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
    {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
    {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
    {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
    {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
};

char ToCp1252(wchar_t c) {
  const auto u = static_cast<std::uint32_t>(c);
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<char>(u);
  for (const auto& e : kCp1252Extras)
    if (e.ch == u) return static_cast<char>(e.byte);
  return '?';
}

}  // namespace

bool QorToAnsi(std::wstring_view text, std::string& ansi) {
  try {
    // resize keeps ansi as it was when it throws; nothing below can fail.
    ansi.resize(text.size());
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) ansi[i] = ToCp1252(text[i]);
  return true;
}

bool QorAnsiKeepsAscii() noexcept { return true; }  // ToCp1252 passes U+0000..U+007F through

bool QorFromAnsi(std::string_view ansi, std::wstring& text) {
  try {
    text.resize(ansi.size());
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  for (size_t i = 0; i < ansi.size(); ++i) {
    const auto b = static_cast<unsigned char>(ansi[i]);
    wchar_t c = static_cast<wchar_t>(b);  // unassigned bytes stand for the control character of that value
    if (b >= 0x80 && b <= 0x9F)
      for (const auto& e : kCp1252Extras)
        if (e.byte == b) c = static_cast<wchar_t>(e.ch);
    text[i] = c;
  }
  return true;
}
