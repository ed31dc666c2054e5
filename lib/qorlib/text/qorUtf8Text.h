// UTF-8 (JSON text) to UTF-16 code units and back, for names in scenarios
// and captures. Portable.
#pragma once

#include <string>

// Malformed sequences read as U+FFFD.
std::wstring QorUtf8ToWide(const std::string& s);
// A lone surrogate is written as its 3-byte form (not valid UTF-8; callers
// that must write valid UTF-8 check first).
std::string QorWideToUtf8(const std::wstring& s);

// Appends one Unicode code point as program text: a surrogate pair where
// wchar_t is 16 bits and cp is above U+FFFF, else one unit as it is.
void QorAppendCodePoint(std::wstring& out, char32_t cp);
