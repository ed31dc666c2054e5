// Text files as program text: a file's bytes decoded by their byte-order
// mark (UTF-8, or UTF-16 in either byte order), otherwise from the system's
// ANSI code page, and the text cut into lines. Malformed UTF-8 sequences and
// unpaired UTF-16 surrogates read as U+FFFD.
// Portable: no Windows call.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The text of a file's bytes; false, with text untouched, when the bytes
// carry no byte-order mark and the ANSI code page cannot convert them.
bool QorDecodeTextBytes(std::string_view bytes, std::wstring& text);

// Lines end at CR LF, LF or CR; a break at the very end gives no empty line.
std::vector<std::wstring> QorSplitLines(const std::wstring& text);

// The lines of a text file; false, with lines untouched, when the file
// cannot be read or decoded.
bool QorReadTextLines(const std::filesystem::path& path, std::vector<std::wstring>& lines);
