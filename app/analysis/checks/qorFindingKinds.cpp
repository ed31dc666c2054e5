#include "qorFindingKinds.h"

const wchar_t* QorLetterSentence(wchar_t letter) {
  for (const TQorKindEntry& e : kQorFindingKinds)
    if (e.letter == letter && e.sentence) return e.sentence;
  return nullptr;
}
