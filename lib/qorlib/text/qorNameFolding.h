// Names that deceive the reader: characters that turn the direction of the
// text around them ("a\u202Efdp.exe" reads "aexe.pdf"), and letters of other
// scripts that look like Latin ones ("svch\u043Est.exe" with a Cyrillic o).
// The program writes the first kind visibly wherever it shows a name, and
// compares names with the second kind folded to the Latin letters they
// imitate.
#pragma once

#include <string>
#include <string_view>

// The direction controls: U+202A to U+202E (embeddings, overrides), U+2066
// to U+2069 (isolates), U+200E and U+200F (marks), U+061C (Arabic letter mark).
bool QorIsBidiControl(wchar_t c);
bool QorHasBidiControl(std::wstring_view text);
// The text with each direction control written as the six characters
// "\u" and its four upper-case hexadecimal digits ("\u202E"); other
// characters as they are.
std::wstring QorShowBidiControls(std::wstring_view text);

// The text in lower case with every look-alike folded to the Latin letter it
// imitates: the Cyrillic and Greek letters listed in docs/usermode.md and
// the fullwidth forms of ASCII (U+FF01 to U+FF5E); other characters lower
// case as QorLowerCase gives them.
std::wstring QorFoldConfusables(std::wstring_view text);
// Whether the text holds a look-alike that QorFoldConfusables folds.
bool QorHasConfusable(std::wstring_view text);
