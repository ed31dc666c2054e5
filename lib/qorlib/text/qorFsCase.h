// Names compared as the file system compares them: each UTF-16 unit turned
// to its upper case through the whole Unicode table (one unit to one unit,
// as NTFS's own table does; surrogates and letters whose upper case is
// longer stay as they are). The same table in every build.
#pragma once

#include <string>
#include <string_view>

wchar_t QorFsUpperChar(wchar_t c);
std::wstring QorFsUpperCase(std::wstring_view s);
bool QorFsSameName(std::wstring_view a, std::wstring_view b);
