#include "qorStrings.h"

#include <algorithm>
#include <unordered_set>

wchar_t QorLowerChar(wchar_t c) {
  const unsigned u = static_cast<unsigned>(c);
  if (u < 0x80) return (u >= 'A' && u <= 'Z') ? static_cast<wchar_t>(u + 32) : c;
  if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return static_cast<wchar_t>(u + 32);
  if (u >= 0x100 && u <= 0x137 && u != 0x130 && u != 0x131) return static_cast<wchar_t>(u | 1);
  if (u >= 0x139 && u <= 0x148) return (u & 1) ? static_cast<wchar_t>(u + 1) : c;
  if (u >= 0x14A && u <= 0x177) return static_cast<wchar_t>(u | 1);
  if (u == 0x178) return static_cast<wchar_t>(0xFF);
  if (u >= 0x179 && u <= 0x17E) return (u & 1) ? static_cast<wchar_t>(u + 1) : c;
  if (u >= 0x391 && u <= 0x3AB && u != 0x3A2) return static_cast<wchar_t>(u + 32);
  if (u == 0x386) return static_cast<wchar_t>(0x3AC);
  if (u >= 0x388 && u <= 0x38A) return static_cast<wchar_t>(u + 37);
  if (u == 0x38C) return static_cast<wchar_t>(0x3CC);
  if (u == 0x38E || u == 0x38F) return static_cast<wchar_t>(u + 63);
  if (u >= 0x400 && u <= 0x40F) return static_cast<wchar_t>(u + 80);
  if (u >= 0x410 && u <= 0x42F) return static_cast<wchar_t>(u + 32);
  if ((u >= 0x460 && u <= 0x481) || (u >= 0x48A && u <= 0x4BF)) return static_cast<wchar_t>(u | 1);
  return c;
}

wchar_t QorUpperChar(wchar_t c) {
  const unsigned u = static_cast<unsigned>(c);
  if (u < 0x80) return (u >= 'a' && u <= 'z') ? static_cast<wchar_t>(u - 32) : c;
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<wchar_t>(u - 32);
  if (u == 0xFF) return static_cast<wchar_t>(0x178);
  if (u >= 0x100 && u <= 0x137 && u != 0x130 && u != 0x131) return static_cast<wchar_t>(u & ~1u);
  if (u >= 0x139 && u <= 0x148) return (u & 1) ? c : static_cast<wchar_t>(u - 1);
  if (u >= 0x14A && u <= 0x177) return static_cast<wchar_t>(u & ~1u);
  if (u >= 0x179 && u <= 0x17E) return (u & 1) ? c : static_cast<wchar_t>(u - 1);
  if (u >= 0x3B1 && u <= 0x3CB && u != 0x3C2) return static_cast<wchar_t>(u - 32);
  if (u == 0x3AC) return static_cast<wchar_t>(0x386);
  if (u >= 0x3AD && u <= 0x3AF) return static_cast<wchar_t>(u - 37);
  if (u == 0x3CC) return static_cast<wchar_t>(0x38C);
  if (u == 0x3CD || u == 0x3CE) return static_cast<wchar_t>(u - 63);
  if (u >= 0x430 && u <= 0x44F) return static_cast<wchar_t>(u - 32);
  if (u >= 0x450 && u <= 0x45F) return static_cast<wchar_t>(u - 80);
  if ((u >= 0x460 && u <= 0x481) || (u >= 0x48A && u <= 0x4BF)) return static_cast<wchar_t>(u & ~1u);
  return c;
}

std::wstring QorLowerCase(std::wstring_view s) {
  std::wstring r(s);
  for (auto& c : r) {
    const unsigned u = static_cast<unsigned>(c);
    if (u < 0x80) {
      if (u - 'A' < 26u) c = static_cast<wchar_t>(u + 32);
    } else {
      c = QorLowerChar(c);
    }
  }
  return r;
}

std::wstring QorUpperCase(std::wstring_view s) {
  std::wstring r(s);
  for (auto& c : r) c = QorUpperChar(c);
  return r;
}

bool QorSameText(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (QorLowerChar(a[i]) != QorLowerChar(b[i])) return false;
  return true;
}

bool QorStartsText(std::wstring_view prefix, std::wstring_view s) {
  return s.size() >= prefix.size() && QorSameText(prefix, s.substr(0, prefix.size()));
}

bool QorContainsText(std::wstring_view s, std::wstring_view part) {
  return QorLowerCase(s).find(QorLowerCase(part)) != std::wstring::npos;
}

namespace {

template <class Append>
void SplitInto(std::wstring_view text, std::wstring_view delimiter, Append append) {
  if (text.empty()) return;
  if (delimiter.empty()) {  // never passed by the program; keep the text whole
    append(text);
    return;
  }
  size_t start = 0;
  size_t pos = 0;
  bool endedOnDelimiter = false;
  while (pos < text.size()) {
    if (text.compare(pos, delimiter.size(), delimiter) == 0 && pos + delimiter.size() <= text.size()) {
      append(text.substr(start, pos - start));
      pos += delimiter.size();
      start = pos;
      endedOnDelimiter = (pos == text.size());
    } else {
      ++pos;
      endedOnDelimiter = false;
    }
  }
  if (!endedOnDelimiter) append(text.substr(start));
}

}  // namespace

void SplitText(std::wstring_view text, std::wstring_view delimiter, std::vector<std::wstring>& target) {
  SplitInto(text, delimiter, [&](std::wstring_view piece) { target.emplace_back(piece); });
}

void SplitText(std::wstring_view text, std::wstring_view delimiter, TQorStringList& target) {
  SplitInto(text, delimiter, [&](std::wstring_view piece) { target.push_back({std::wstring(piece), 0}); });
}

std::wstring JoinText(const std::vector<std::wstring>& list, std::wstring_view separator) {
  // Room for the whole text first: a report of megabytes is not copied
  // again at every doubling.
  size_t length = list.empty() ? 0 : separator.size() * (list.size() - 1);
  for (const std::wstring& item : list) length += item.size();
  std::wstring r;
  r.reserve(length);
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) r += separator;
    r += list[i];
  }
  return r;
}

std::wstring JoinText(const TQorStringList& list, std::wstring_view separator) {
  std::wstring r;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) r += separator;
    r += list[i].text;
  }
  return r;
}

std::wstring PadText(std::wstring_view text, int width) {
  if (width <= 0) return std::wstring(text);
  const size_t w = static_cast<size_t>(width);
  std::wstring r(text.size() > w ? text.substr(0, w - 1) : text);
  r.resize(w, L' ');
  return r;
}

namespace {

template <class List, class TextOf>
void RemoveDuplicatesIn(List& list, TextOf textOf) {
  std::unordered_set<std::wstring> seen;
  List kept;
  kept.reserve(list.size());
  for (auto& item : list)
    if (seen.insert(QorLowerCase(textOf(item))).second) kept.push_back(std::move(item));
  list = std::move(kept);
}

}  // namespace

void RemoveDuplicates(std::vector<std::wstring>& list) {
  RemoveDuplicatesIn(list, [](const std::wstring& s) -> const std::wstring& { return s; });
}

void RemoveDuplicates(TQorStringList& list) {
  RemoveDuplicatesIn(list, [](const TQorStringItem& i) -> const std::wstring& { return i.text; });
}

std::wstring QorAsciiToWide(std::string_view s) {
  std::wstring r;
  r.reserve(s.size());
  for (char c : s) r.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return r;
}

std::wstring QorTrimRight(std::wstring_view s, std::wstring_view chars) {
  size_t n = s.size();
  while (n > 0 && chars.find(s[n - 1]) != std::wstring_view::npos) --n;
  return std::wstring(s.substr(0, n));
}
