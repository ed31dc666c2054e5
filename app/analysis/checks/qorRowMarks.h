// What the checks decided about the rows of the lists, kept beside the
// tables: per list, per row (its record index), the letters in the order
// they appear in the row's "Notes", for a marked row the texts its finding
// names, and for the known drivers the match itself. The collectors record marks while they fill the tables; the
// second reading drops the marks that did not hold; the findings find their
// rows here; the "Notes" texts are written from the marks once, before the
// findings are collected (QorWriteNotes).
#pragma once

#include "qorProcessDetailFacts.h"

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorDB.h"
#include "qorFindingKinds.h"
#include "qorKnownDrivers.h"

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

// The texts a marked row shows that its finding names, recorded by the
// collector with the mark from the values it wrote into the row. Only marked
// rows carry them.
struct TQorProcessRowValues {  // P, N, U, I, C, H
  std::wstring snapshotName;   // "Filename (TOOLHELP)"
  std::wstring kernelPath;     // "Filepath (OBJ)"
  std::wstring usermodeFile;   // "Usermode file"
  std::wstring recordedName;   // "Filenname (PEB)"
  std::wstring processId;      // "PID"
  std::wstring objectAddress;  // "PEPROCESS"
  bool operator==(const TQorProcessRowValues&) const = default;
};
// What the process of a marked row is (the list's columns after
// "Responsible"): the answers and the parent's name ("Parent").
struct TQorProcessDetailValues {  // P, N, U, I, C, H
  TQorProcessDetails details;
  std::wstring parentName;
  bool operator==(const TQorProcessDetailValues&) const = default;
};
struct TQorRoutineRowValues {  // S, R
  std::wstring name;         // "Routine name"
  std::wstring responsible;  // "Responsible"
  bool operator==(const TQorRoutineRowValues&) const = default;
};
struct TQorDriverRowValues {  // E, K
  std::wstring driverFile;  // "Driver file"
  std::wstring objectName;  // "ObjName (OBJ)"
  // The names "Related modules" joins with ";", in their order.
  std::vector<std::wstring> related;
  bool operator==(const TQorDriverRowValues&) const = default;
};
struct TQorObjectTypeRowValues {  // O
  std::wstring name;  // "Object name (OBJ)"
  // The modules "Responsible" joins with ";", in their order.
  std::vector<std::wstring> responsible;
  bool operator==(const TQorObjectTypeRowValues&) const = default;
};
struct TQorFileRowValues {  // F
  std::wstring path;        // "Filename"
  std::wstring objectName;  // "Object name (OBJ)"
  bool operator==(const TQorFileRowValues&) const = default;
};

// The recorded values of one list's marked rows, by row.
template <class T>
class TQorRowValues {
 public:
  void Clear() { rows_.clear(); }
  // Records (or replaces) the values of a row; a row below 0 is never kept.
  void Set(int row, T values) {
    if (row >= 0) rows_[row] = std::move(values);
  }
  // The values of a row; null when none were recorded.
  const T* Find(int row) const {
    const auto at = rows_.find(row);
    return at == rows_.end() ? nullptr : &at->second;
  }
  // The values of a row, or empty ones.
  const T& Of(int row) const {
    static const T kNone{};
    const T* found = Find(row);
    return found ? *found : kNone;
  }
  T& operator[](int row) { return rows_[row]; }
  const std::map<int, T>& rows() const { return rows_; }

 private:
  std::map<int, T> rows_;
};

// The marks of every list (TQorMarkedList); memoryfindings.csv's rows carry
// their letters themselves and have none.
struct TQorRowMarks {
  std::array<TQorListMarks, kQorMarkedLists> lists;
  // L and W, in row order.
  std::vector<TQorKnownDriverMark> knownDrivers;
  // The values of the marked rows their findings name.
  TQorRowValues<TQorProcessRowValues> processValues;
  TQorRowValues<TQorProcessDetailValues> processDetails;
  TQorRowValues<TQorRoutineRowValues> routineValues;
  TQorRowValues<TQorDriverRowValues> driverValues;
  TQorRowValues<TQorObjectTypeRowValues> objectTypeValues;
  TQorRowValues<TQorFileRowValues> fileValues;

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
