// Names compared as the file system compares them: each UTF-16 unit turned
// to its upper case through the whole Unicode table (one unit to one unit,
// as NTFS's own table does; surrogates and letters whose upper case is
// longer stay as they are). The same table in every build.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

wchar_t QorFsUpperChar(wchar_t c);
std::wstring QorFsUpperCase(std::wstring_view s);
// A hash of the folded name (its upper-cased units, four to a word), made
// without a copy: equal for names QorFsSameName calls the same.
std::uint64_t QorFsNameHash(std::wstring_view s);
// The folded names compared unit by unit (shorter first where one is the
// start of the other): below 0, 0 or above 0. 0 exactly when QorFsSameName.
int QorFsCompareNames(std::wstring_view a, std::wstring_view b);
bool QorFsSameName(std::wstring_view a, std::wstring_view b);
