// What the checks decided about the rows of the lists, kept beside the
// tables: per list, per row (its record index), the letters in the order
// they appear in the row's "Notes", and for the known drivers the match
// itself. The collectors record marks while they fill the tables; the
// second reading drops the marks that did not hold; the findings find their
// rows here; the "Notes" texts are written from the marks once, before the
// findings are collected (QorWriteNotes).
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qorDB.h"
#include "qorKnownDrivers.h"

// The lists whose rows carry letters.
enum class TQorMarkedList { Drivers, Devices, Processes, Threads, Files, ObjectTypes, Routines, DPCs };
inline constexpr std::size_t kQorMarkedLists = 8;

// The marks of one list. A row below 0 (a row the table could not take) is
// never marked.
class TQorListMarks {
 public:
  void Clear() { rows_.clear(); }
  // Appends letter unless the row has it already.
  void Add(int row, wchar_t letter);
  // Appends the letters as they are, in their order.
  void Append(int row, std::wstring_view letters);
  // The row's letters become this one alone.
  void Replace(int row, wchar_t letter);
  // Takes letter from the row (nothing when it has none).
  void Remove(int row, wchar_t letter);
  bool Has(int row, wchar_t letter) const;
  // The row's letters in their order ("" unmarked).
  std::wstring_view Letters(int row) const;
  // The rows with letter, in ascending order.
  std::vector<int> Rows(wchar_t letter) const;
  // Every marked row with its letters, in ascending row order.
  const std::map<int, std::wstring>& rows() const { return rows_; }
  bool operator==(const TQorListMarks&) const = default;

 private:
  std::map<int, std::wstring> rows_;
};

// A driver row whose file the list of known drivers names (L or W): its
// "Driver file", the list's entry, which hash matched, and the file's two
// hashes as the row shows them.
struct TQorKnownDriverMark {
  int row = -1;
  std::wstring driverFile;
  TQorKnownDriver entry;
  bool byAuthenticode = false;
  std::wstring sha256;
  std::wstring authenticode;
};

struct TQorRowMarks {
  std::array<TQorListMarks, kQorMarkedLists> lists;
  // L and W, in row order.
  std::vector<TQorKnownDriverMark> knownDrivers;

  TQorListMarks& operator[](TQorMarkedList list) { return lists[static_cast<std::size_t>(list)]; }
  const TQorListMarks& operator[](TQorMarkedList list) const { return lists[static_cast<std::size_t>(list)]; }
};

// The tables whose "Notes" the marks are written into (null: none).
struct TQorNotesTables {
  std::array<TQorDb*, kQorMarkedLists> tables{};
  TQorDb*& operator[](TQorMarkedList list) { return tables[static_cast<std::size_t>(list)]; }
};

// Writes each marked row's letters into the "Notes" of its table, the one
// place they are written; a row the table does not hold is skipped.
void QorWriteNotes(const TQorListMarks& marks, TQorDb& table);
void QorWriteNotes(const TQorRowMarks& marks, const TQorNotesTables& tables);
