/*
 * Finds a caption's mnemonic in one pass and matches keys against it in upper case.
 */
#include "qorMnemonic.h"

#include "qorStrings.h"

wchar_t QorMnemonic(std::wstring_view caption) {
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != L'&') continue;
    if (caption[i + 1] == L'&') {
      // Stepping over both characters makes "A&&&B" yield B.
      ++i;  // a literal ampersand
      continue;
    }
    return QorUpperChar(caption[i + 1]);
  }
  return 0;
}

int QorFindMnemonic(const std::vector<std::wstring>& captions, wchar_t key) {
  // Captions without a mnemonic yield 0, which must not count as a match.
  if (key == 0) return -1;
  const wchar_t wanted = QorUpperChar(key);
  for (size_t i = 0; i < captions.size(); ++i) {
    if (QorMnemonic(captions[i]) == wanted) return static_cast<int>(i);
  }
  return -1;
}
