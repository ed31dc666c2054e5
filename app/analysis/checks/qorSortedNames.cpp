/*
 * Keeps names sorted at every insertion, so one binary search finds both the place for a new name
 * and a duplicate.
 */
#include "qorSortedNames.h"

#include <algorithm>

#include "qorStrings.h"

int QorCompareLowerCase(const std::wstring& a, const std::wstring& b) {
  return QorLowerCase(a).compare(QorLowerCase(b));
}

TQorSortedNames::TQorSortedNames(const TQorTextCompare& compare)
    : compare_(compare ? compare : TQorTextCompare(QorCompareLowerCase)) {}

void TQorSortedNames::Add(const std::wstring& text) {
  const auto pos = std::lower_bound(items_.begin(), items_.end(), text,
                                    [this](const std::wstring& a, const std::wstring& b) { return compare_(a, b) < 0; });
  // lower_bound stops at the first item not below text, so an equal one can only stand here.
  if (pos != items_.end() && compare_(*pos, text) == 0) return;
  items_.insert(pos, text);
}
