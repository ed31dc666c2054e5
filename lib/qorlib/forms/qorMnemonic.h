// Keyboard mnemonics of menu and button captions: the character after a
// single "&" ("&&" stands for a literal ampersand).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The mnemonic of caption in upper case, or 0 when it has none. The first
// single "&" counts; a "&" at the very end marks nothing.
wchar_t QorMnemonic(std::wstring_view caption);

// Index of the first caption whose mnemonic is key (any letter case), or -1.
// key 0 matches nothing.
int QorFindMnemonic(const std::vector<std::wstring>& captions, wchar_t key);
