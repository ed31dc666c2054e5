/*
 * Finds and makes harmless two kinds of misleading characters in names: direction controls, which
 * are spelled out as visible escapes, and look-alike letters, which are folded to lower-case
 * Latin. Folding and detection of look-alikes both go through one lookup, so they agree on what
 * counts as one. Nothing here keeps state between calls.
 */
#include "qorNameFolding.h"

#include <algorithm>
#include <iterator>

#include "qorStrings.h"

namespace {

struct TLookAlike {
  wchar_t letter;
  wchar_t latin;  // the lower-case Latin letter it looks like
};

// Cyrillic and Greek letters that are drawn like a Latin letter in the
// usual fonts of file names, upper and lower case, sorted by code.
constexpr TLookAlike kLookAlikes[] = {
    {L'\u0391', L'a'}, {L'\u0392', L'b'}, {L'\u0395', L'e'}, {L'\u0396', L'z'}, {L'\u0397', L'h'},
    {L'\u0399', L'i'}, {L'\u039A', L'k'}, {L'\u039C', L'm'}, {L'\u039D', L'n'}, {L'\u039F', L'o'},
    {L'\u03A1', L'p'}, {L'\u03A4', L't'}, {L'\u03A5', L'y'}, {L'\u03A7', L'x'}, {L'\u03B1', L'a'},
    {L'\u03B9', L'i'}, {L'\u03BA', L'k'}, {L'\u03BD', L'v'}, {L'\u03BF', L'o'}, {L'\u03C1', L'p'},
    {L'\u03C5', L'u'}, {L'\u03C7', L'x'}, {L'\u0405', L's'}, {L'\u0406', L'i'}, {L'\u0408', L'j'},
    {L'\u0410', L'a'}, {L'\u0412', L'b'}, {L'\u0415', L'e'}, {L'\u041A', L'k'}, {L'\u041C', L'm'},
    {L'\u041D', L'h'}, {L'\u041E', L'o'}, {L'\u0420', L'p'}, {L'\u0421', L'c'}, {L'\u0422', L't'},
    {L'\u0423', L'y'}, {L'\u0425', L'x'}, {L'\u0430', L'a'}, {L'\u0435', L'e'}, {L'\u043E', L'o'},
    {L'\u0440', L'p'}, {L'\u0441', L'c'}, {L'\u0443', L'y'}, {L'\u0445', L'x'}, {L'\u0455', L's'},
    {L'\u0456', L'i'}, {L'\u0458', L'j'}, {L'\u04AE', L'y'}, {L'\u04BB', L'h'}, {L'\u04C0', L'l'},
    {L'\u04CF', L'l'}, {L'\u0501', L'd'}, {L'\u051B', L'q'}, {L'\u051D', L'w'},
};

// The Latin letter c imitates; 0 when it is no look-alike.
wchar_t LatinOf(wchar_t c) {
  // The fullwidth forms lie in the order of ASCII 0x21 to 0x7E, so an offset replaces table
  // entries: U+FF21 gives 0x41, "A", lowered to "a". Digits and punctuation in this range count as
  // look-alikes too.
  if (c >= L'\uFF01' && c <= L'\uFF5E') return QorLowerChar(static_cast<wchar_t>(c - 0xFF01 + 0x21));
  const auto end = std::end(kLookAlikes);
  // The binary search relies on the table ascending by letter; an entry added out of order could
  // be missed or hide others.
  const auto at = std::lower_bound(std::begin(kLookAlikes), end, c,
                                   [](const TLookAlike& e, wchar_t x) { return e.letter < x; });
  // The search stops at the first letter not below c, which may be a different one, hence the
  // equality test.
  return at != end && at->letter == c ? at->latin : 0;
}

}  // namespace

bool QorIsBidiControl(wchar_t c) {
  return (c >= L'\u202A' && c <= L'\u202E') || (c >= L'\u2066' && c <= L'\u2069') || c == L'\u200E' ||
         c == L'\u200F' || c == L'\u061C';
}

bool QorHasBidiControl(std::wstring_view text) { return std::any_of(text.begin(), text.end(), QorIsBidiControl); }

std::wstring QorShowBidiControls(std::wstring_view text) {
  if (!QorHasBidiControl(text)) return std::wstring(text);
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring shown;
  shown.reserve(text.size() + 16);
  for (const wchar_t c : text) {
    if (!QorIsBidiControl(c)) {
      shown += c;
      continue;
    }
    const unsigned u = static_cast<unsigned>(c);
    shown += L"\\u";
    // Four digits are enough because every control lies below U+10000; U+202E gives 2, 0, 2, E.
    for (int shift = 12; shift >= 0; shift -= 4) shown += kHex[(u >> shift) & 0xF];
  }
  return shown;
}

std::wstring QorFoldConfusables(std::wstring_view text) {
  std::wstring folded;
  folded.reserve(text.size());
  for (const wchar_t c : text) {
    // Looked up before lowering, since case matters: U+039D imitates N and gives "n", but its
    // lower case U+03BD gives "v".
    const wchar_t latin = LatinOf(c);
    folded += latin != 0 ? latin : QorLowerChar(c);
  }
  return folded;
}

bool QorHasConfusable(std::wstring_view text) {
  return std::any_of(text.begin(), text.end(), [](wchar_t c) { return LatinOf(c) != 0; });
}
