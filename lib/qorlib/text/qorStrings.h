// Text helpers shared by every part of the program: case folding, list
// splitting and joining, padding for aligned columns, duplicate removal.
// All text is UTF-16 (std::wstring) inside the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qorStringList.h"

// Lower-/upper-cases one character: ASCII, Latin-1, Latin Extended-A, Greek
// and Cyrillic. The same table in every build, so judgements made on folded
// names agree between the Windows program and the native tests.
wchar_t QorLowerChar(wchar_t c);
wchar_t QorUpperChar(wchar_t c);
std::wstring QorLowerCase(std::wstring_view s);
std::wstring QorUpperCase(std::wstring_view s);
bool QorSameText(std::wstring_view a, std::wstring_view b);  // equal without regard to case
bool QorStartsText(std::wstring_view prefix, std::wstring_view s);  // case-insensitive
bool QorContainsText(std::wstring_view s, std::wstring_view part);  // case-insensitive

// Appends the pieces of text between occurrences of delimiter to target.
// A trailing delimiter gives no empty last piece; an empty text appends nothing.
void SplitText(std::wstring_view text, std::wstring_view delimiter, std::vector<std::wstring>& target);
void SplitText(std::wstring_view text, std::wstring_view delimiter, TQorStringList& target);

// The items in order with separator between consecutive items.
std::wstring JoinText(const std::vector<std::wstring>& list, std::wstring_view separator);
std::wstring JoinText(const TQorStringList& list, std::wstring_view separator);

// Fits text to a column of width characters: a longer text is cut to
// width - 1 characters and one blank, a shorter one padded with blanks.
// A width of 0 or less returns the text unchanged.
std::wstring PadText(std::wstring_view text, int width);

// Removes every item whose text (without regard to case) occurs earlier.
void RemoveDuplicates(std::vector<std::wstring>& list);
void RemoveDuplicates(TQorStringList& list);

// Narrow <-> wide for ASCII texts the program writes itself (never for names
// from the examined system; those go through the code page conversion).
std::wstring QorAsciiToWide(std::string_view s);

// Trims trailing characters contained in chars.
std::wstring QorTrimRight(std::wstring_view s, std::wstring_view chars);
