#include "qorNotesText.h"

#include "qorFindingKinds.h"

std::wstring NotesToText(std::wstring_view notes) {
  std::wstring r;
  for (wchar_t c : notes)
    if (const wchar_t* sentence = QorLetterSentence(c)) r += sentence;
  return r;
}
