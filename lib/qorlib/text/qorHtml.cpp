#include "qorHtml.h"

#include <cstdint>

std::wstring QorHtmlEscape(std::wstring_view text) {
  std::wstring r;
  r.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    switch (c) {
      case L'&': r += L"&amp;"; continue;
      case L'<': r += L"&lt;"; continue;
      case L'>': r += L"&gt;"; continue;
      case L'"': r += L"&quot;"; continue;
      case L'\'': r += L"&#39;"; continue;
      default: break;
    }
    std::uint32_t cp = static_cast<std::uint32_t>(c);
    if (cp < 0x80) {
      // Control characters other than tab, CR and LF have no place in a page.
      if (cp < 0x20 && cp != 9 && cp != 10 && cp != 13) cp = 0xFFFD;
      else {
        r.push_back(c);
        continue;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {  // UTF-16 surrogate pair
      const std::uint32_t lo = static_cast<std::uint32_t>(text[i + 1]);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // lone surrogate
    r += L"&#" + std::to_wstring(cp) + L";";
  }
  return r;
}

namespace {

void AppendUtf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::wstring QorUrlEncode(std::wstring_view text) {
  std::string utf8;
  for (size_t i = 0; i < text.size(); ++i) {
    std::uint32_t cp = static_cast<std::uint32_t>(text[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
      const std::uint32_t lo = static_cast<std::uint32_t>(text[i + 1]);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    AppendUtf8(cp, utf8);
  }
  static const wchar_t hex[] = L"0123456789ABCDEF";
  std::wstring r;
  for (unsigned char b : utf8) {
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      r.push_back(static_cast<wchar_t>(b));
    } else {
      r.push_back(L'%');
      r.push_back(hex[b >> 4]);
      r.push_back(hex[b & 15]);
    }
  }
  return r;
}

std::wstring QorHtmlKeepBlanks(std::wstring_view escaped) {
  std::wstring out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != L' ') {
      out += escaped[i];
      continue;
    }
    const bool alone = i > 0 && i + 1 < escaped.size() && escaped[i - 1] != L' ' && escaped[i + 1] != L' ';
    out += alone ? L" " : L"&nbsp;";
  }
  return out;
}
