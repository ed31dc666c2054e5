// Conversion of program text to the system's ANSI code page: the form in
// which report and export files are written and over which the column keys
// of the record tables are computed.
#pragma once

#include <string>
#include <string_view>

// Converts text to the ANSI code page. Characters the code page cannot
// represent become its default character ('?'); no best-fit substitution.
// On failure returns false and leaves ansi untouched.
// Windows: the system's ANSI code page. Elsewhere: Windows-1252, the ANSI
// code page of Western systems, so that native runs compute the same keys.
bool QorToAnsi(std::wstring_view text, std::string& ansi);

// Converts text in the ANSI code page to program text (the reverse of
// QorToAnsi). On failure returns false and leaves text untouched.
bool QorFromAnsi(std::string_view ansi, std::wstring& text);
