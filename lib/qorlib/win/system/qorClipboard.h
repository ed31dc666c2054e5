// Plain text on the clipboard.
#pragma once

#include <windows.h>

#include <string>

// Replaces the clipboard's contents with text (CF_UNICODETEXT); false when
// the clipboard could not be opened or the memory not had.
bool QorSetClipboardText(HWND owner, const std::wstring& text);
// The clipboard's text, "" when it holds none.
std::wstring QorGetClipboardText(HWND owner);
