// TQorFsStringList: the string list behind a table view's sort order. Its
// comparison is ordinal with the ASCII letters folded: UTF-16 units are
// compared by value after mapping a to z onto A to Z, and a text that is a
// prefix of another sorts first. Each entry carries one object value (the
// table view attaches a record index).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// <0, 0 or >0 as a sorts before, with or after b.
int QorFsCompareText(std::wstring_view a, std::wstring_view b) noexcept;

class TQorFsStringList {
 public:
  struct TItem {
    std::wstring text;
    std::int64_t object = 0;
  };

  int Count() const noexcept { return static_cast<int>(items_.size()); }
  void Clear() noexcept;
  void Reserve(int count);

  // Appends; returns the new entry's index. Adding clears the sorted state.
  int Add(std::wstring text, std::int64_t object = 0);
  int AddObject(std::wstring text, std::int64_t object) { return Add(std::move(text), object); }

  // EQorListIndexError outside the list.
  const std::wstring& Get(int index) const;
  std::int64_t GetObject(int index) const;
  void PutObject(int index, std::int64_t object);
  void Exchange(int index1, int index2);
  void Delete(int index);

  // Sorts by the comparison above; entries with equal texts keep their order.
  void Sort();
  bool Sorted() const noexcept { return sorted_; }

  // Index of an entry equal to text under the comparison, or -1: a binary
  // search while the list is sorted, a scan from the start otherwise. With
  // equal entries the sorted search finds the first of them.
  int IndexOf(std::wstring_view text) const;

  const std::vector<TItem>& Items() const noexcept { return items_; }

 private:
  void CheckIndex(int index) const;

  std::vector<TItem> items_;
  bool sorted_ = false;
};
