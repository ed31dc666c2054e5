// A sorted list of names without duplicates, for the modules to blame that
// the object type collection and the findings gather.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Case-insensitive comparison in the user's order (<0, 0, >0); the program
// passes the system's locale comparison, tests an ordinal one.
using TQorTextCompare = std::function<int(const std::wstring&, const std::wstring&)>;

// The lower-case ordinal comparison used when none is given.
int QorCompareLowerCase(const std::wstring& a, const std::wstring& b);

// A text that compares equal to one already there is not added, and the
// first spelling stays.
class TQorSortedNames {
 public:
  explicit TQorSortedNames(const TQorTextCompare& compare);

  void Add(const std::wstring& text);
  void Clear() { items_.clear(); }
  bool empty() const { return items_.empty(); }
  const std::vector<std::wstring>& items() const { return items_; }

 private:
  TQorTextCompare compare_;
  std::vector<std::wstring> items_;
};
