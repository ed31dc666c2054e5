// TQorDb: the in-memory record table into which each kernel list is turned.
// Named text fields in order of first use, records of text values, 0-based
// record and field indexes. Every column is a TQorFastStrings.
//
// Field names are looked up with the ASCII letters A to Z folded to lower
// case and nothing else changed ("Driver file" and "DRIVER FILE" are one
// field, " Driver file" another). Value searches fold the same way.
//
// Every public operation holds the table's lock, which is re-entrant for the
// thread holding it; Lock/UnLock keep it across several operations. A record
// or field index outside the table raises EQorListIndexError; the lock is
// released on every way out. Value lists are plain vectors of texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qorFastStrings.h"

class TQorDb {
 public:
  // Written into the first field of the records that Delete(list) removes.
  static constexpr std::wstring_view kDeletedMarker = L"___###DELETED###___";

  TQorDb();
  TQorDb(const TQorDb&) = delete;
  TQorDb& operator=(const TQorDb&) = delete;
  virtual ~TQorDb();

  // No fields, no records.
  virtual void Clear();

  int Count() const;       // records: the length of the first column, 0 without fields
  int FieldCount() const;

  // Appends a record whose field fieldname is str and every other field "";
  // creates the field first if needed. Returns the new record's index, or -1
  // when memory ran out (the table is then as before, apart from a newly
  // created field).
  int Add(std::wstring_view fieldname, std::wstring_view str);
  // Appends a record from values in field order. A shorter contents is
  // padded with "" (the caller's list grows); extra values create fields
  // "field<n>". -1 when both the field list and contents are empty.
  int Add(std::vector<std::wstring>& contents);

  // Writes into an existing record; an index at or past Count writes
  // nothing. The by-name form creates the field even then. A negative index
  // or a field index outside the table raises EQorListIndexError.
  void SetRec(int index, std::wstring_view fieldname, std::wstring_view str);
  void SetRec(int index, int fieldIndex, std::wstring_view str);

  // "" when no field has that name (the record index is then not checked).
  std::wstring Get(int index, std::wstring_view fieldname) const;
  // "" when the table has no fields at all.
  std::wstring Get(int index, int fieldIndex) const;
  // Appends the record's values in field order.
  void Get(int index, std::vector<std::wstring>& output) const;

  // The value read as 1 to 8 hexadecimal digits without prefix; -1
  // (0xFFFFFFFF) when it is not such a number.
  std::int32_t GetAsInt(int index, std::wstring_view fieldName) const;
  std::int32_t GetAsInt(int index, int fieldIndex) const;
  std::uint32_t GetAsULONG(int index, std::wstring_view fieldName) const;
  std::uint32_t GetAsULONG(int index, int fieldIndex) const;

  // The record's values joined by one blank.
  std::wstring GetRecordAsStr(int index) const;

  // Appends a whole column in record order; a name no field has appends nothing.
  void GetValues(int fieldIndex, std::vector<std::wstring>& output) const;
  void GetValues(std::wstring_view fieldName, std::vector<std::wstring>& output) const;

  std::wstring GetField(int index) const;
  void GetFields(std::vector<std::wstring>& fieldList) const;
  // Renames the fields by position; surplus columns are dropped, missing
  // ones created empty. Repeated names are kept (lookups find the first).
  void SetFields(const std::vector<std::wstring>& fieldList);
  bool FieldExists(std::wstring_view str) const;
  // Field index of a name, -1 when no field has it.
  int FieldIndex(std::wstring_view fieldname) const;

  // First record at or after startIndex whose value equals value with the
  // ASCII letters folded, or -1. A negative startIndex raises EQorListIndexError.
  int Find(std::wstring_view fieldname, std::wstring_view value, int startIndex) const;
  int Find(int fieldIndex, std::wstring_view value) const;
  // First record for which IsMatching holds, or -1.
  int Find(const std::vector<std::wstring>& fieldNames, const std::vector<std::wstring>& values) const;
  int IndexOf(std::wstring_view fieldname, std::wstring_view value) const;
  int IndexOf(int fieldIndex, std::wstring_view value) const;

  // Whether record index has, for every position k, the value values[k] in
  // the field named fieldNames[k] (folded comparison; an unknown field reads
  // as ""). False for index -1. values must be at least as long as fieldNames.
  bool IsMatching(int index, const std::vector<std::wstring>& fieldNames,
                  const std::vector<std::wstring>& values) const;

  void Delete(int index);
  // Records startIndex to endIndex inclusive; nothing when endIndex < startIndex.
  void Delete(int startIndex, int endIndex);
  // Removes all listed records at once: indexes refer to the table before
  // the call, in any order, repeats allowed; those at or past Count are
  // ignored, a negative one raises EQorListIndexError before anything changes.
  // The listed records are marked with kDeletedMarker in their first field,
  // then every record whose first field holds the marker is removed.
  void Delete(const std::vector<int>& list);

  void Lock() const;
  void UnLock() const;

 private:
  bool FieldNameIs(std::size_t i, std::wstring_view fieldname) const;
  int FindFieldLocked(std::wstring_view fieldname) const;
  int AddFieldLocked(std::wstring_view fieldname);  // new field index, -1 out of memory
  void CheckRecord(int index) const;
  void CheckField(int fieldIndex) const;
  int CountLocked() const;
  std::wstring ValueLocked(int index, int fieldIndex) const;
  void SetRecLocked(int index, int fieldIndex, std::wstring_view str);
  int FindLocked(int fieldIndex, std::wstring_view value, int startIndex) const;
  bool IsMatchingLocked(int index, const std::vector<std::wstring>& fieldNames,
                        const std::vector<std::wstring>& values) const;
  void RemoveMarkedLocked();

  mutable std::recursive_mutex section_;
  std::vector<std::unique_ptr<TQorFastStrings>> dataLists_;
  std::vector<std::wstring> fields_;
  std::vector<std::wstring> lowFields_;
  mutable std::size_t lastField_ = 0;  // the field found last, where the next look-up starts
  bool repeatedNames_ = false;    // some name is in lowFields_ more than once
};

// Reads 1 to 8 hexadecimal digits (either case, leading zeros allowed, no
// prefix, nothing else) into value; false when text is not such a number.
bool QorParseHex32(std::wstring_view text, std::uint32_t& value);

// Holds a table's lock for a scope (nothing for a null table). The lock is
// re-entrant, so the table's own operations inside take it again at once.
class TQorDbLock {
 public:
  explicit TQorDbLock(const TQorDb* db) : db_(db) {
    if (db_) db_->Lock();
  }
  ~TQorDbLock() {
    if (db_) db_->UnLock();
  }
  TQorDbLock(const TQorDbLock&) = delete;
  TQorDbLock& operator=(const TQorDbLock&) = delete;

 private:
  const TQorDb* db_;
};
