/*
 * Turns the raw bytes of a file into lines of program text. QorReadTextLines loads the whole file,
 * QorDecodeTextBytes picks a decoder from the first bytes, and QorSplitLines cuts the decoded
 * text. Each step builds its result in a local value and hands it on only after success, so a
 * failure halfway never leaves partial output with the caller.
 */
#include "qorTextDecode.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <utility>

#include "qorCodePage.h"
#include "qorUtf8Text.h"

namespace {

// UTF-8 to program text; malformed sequences become U+FFFD.
std::wstring DecodeUtf8(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many continuation bytes follow; -1 marks a byte that cannot start a
    // sequence, such as 0x80 or 0xFF.
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    // The whole sequence must lie inside s, so the loop below cannot read past its end.
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < s.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest code point each length may carry. C0 AF decodes to 0x2F, below 0x80, and is refused
    // as overlong. Testing ok first keeps extra = -1 from being used as an index.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[static_cast<size_t>(extra)] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      QorAppendCodePoint(out, cp);
      i += static_cast<size_t>(extra) + 1;
    } else {
      out.push_back(static_cast<wchar_t>(0xFFFD));
      // Only one byte is skipped, so a valid character right after a broken one is still found. E2
      // 82 at the end of the text gives two U+FFFD.
      ++i;
    }
  }
  return out;
}

// UTF-16 (either byte order) to program text; unpaired surrogates become U+FFFD.
std::wstring DecodeUtf16(std::string_view s, bool bigEndian) {
  std::wstring out;
  out.reserve(s.size() / 2);
  auto unit = [&](size_t i) -> char32_t {
    const auto lo = static_cast<unsigned char>(s[bigEndian ? i + 1 : i]);
    const auto hi = static_cast<unsigned char>(s[bigEndian ? i : i + 1]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  size_t i = 0;
  // Needs two bytes for a unit: a single odd byte at the end is dropped.
  while (i + 1 < s.size()) {
    char32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && unit(i) >= 0xDC00 && unit(i) <= 0xDFFF) {
      // D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = U+1F600.
      QorAppendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i) - 0xDC00));
      i += 2;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(0xFFFD));
    } else {
      out.push_back(static_cast<wchar_t>(u));
    }
  }
  return out;
}

}  // namespace

std::vector<std::wstring> QorSplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\r' && text[i] != L'\n') continue;
    lines.emplace_back(text, start, i - start);
    // CR LF counts as one break; without this step every such line would be followed by an empty
    // one.
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text, start, std::wstring::npos);
  return lines;
}


bool QorDecodeTextBytes(std::string_view bytes, std::wstring& text) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    text = DecodeUtf8(bytes.substr(3));
  } else if (bytes.substr(0, 2) == "\xFF\xFE") {
    text = DecodeUtf16(bytes.substr(2), false);
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    text = DecodeUtf16(bytes.substr(2), true);
  } else {
    // Decoded into a separate string, as a failed conversion must not touch text.
    std::wstring ansi;
    if (!QorFromAnsi(bytes, ansi)) return false;
    text = std::move(ansi);
  }
  return true;
}

bool QorReadTextLines(const std::filesystem::path& path, std::vector<std::wstring>& lines) {
  try {
    // Binary mode, since newline translation on Windows would damage UTF-16 bytes and hide the
    // original line ends.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    std::wstring text;
    if (!QorDecodeTextBytes(bytes, text)) return false;
    lines = QorSplitLines(text);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}
