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

// Whether QorToAnsi turns every character U+0000 to U+007F into the byte of
// the same value, so that a text of those characters alone needs no
// conversion. True for Windows-1252, the other single-byte ANSI code pages,
// the double-byte ones and UTF-8; checked once against the system's
// conversion on Windows.
bool QorAnsiKeepsAscii() noexcept;

// Converts text in the ANSI code page to program text (the reverse of
// QorToAnsi). On failure returns false and leaves text untouched.
bool QorFromAnsi(std::string_view ansi, std::wstring& text);
