/*
 * Stores records column by column: each field has one string column, and a record is the set of
 * entries at the same index in all of them. Public operations take the re-entrant lock themselves
 * or through the method they call, and the helpers ending in Locked rely on it being held already.
 * Names become column indexes through FindFieldLocked, which compares folded names and remembers
 * its last hit, so even a look-up writes shared state. Adding, deleting and renaming must leave
 * all columns equally long, because the first one alone answers for the record count.
 */
#include "qorDB.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "qorErrors.h"
#include "qorOutOfMemory.h"
#include "qorStrings.h"

namespace {

using TGuard = std::lock_guard<std::recursive_mutex>;

// Works on code values and not on a locale: A (65) becomes a (97), while a letter such as Ä stays
// as it is. The result has the same length as the input, which FieldNameIs relies on.
inline wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

std::wstring FoldName(std::wstring_view name) {
  std::wstring r(name);
  for (auto& c : r) c = FoldAscii(c);
  return r;
}

}  // namespace

// Builds the number from the left, four bits a digit: for 1F, v is 1 and then 1 * 16 + 15 = 31. A
// digit is tested before it is used, so a sign, a blank or an x makes the whole text fail.
bool QorParseHex32(std::wstring_view text, std::uint32_t& value) {
  if (text.empty()) return false;
  std::uint32_t v = 0;
  int significant = 0;
  for (const wchar_t c : text) {
    unsigned d;
    if (c >= L'0' && c <= L'9')
      d = static_cast<unsigned>(c - L'0');
    else if (c >= L'a' && c <= L'f')
      d = static_cast<unsigned>(c - L'a' + 10);
    else if (c >= L'A' && c <= L'F')
      d = static_cast<unsigned>(c - L'A' + 10);
    else
      return false;
    // Leading zeros do not count towards the eight digits: 0000000012 gives 18, while 100000000
    // has nine that count and fails before the shift could lose its top bits. A text of zeros
    // never gets in here and gives 0.
    if (significant > 0 || d != 0) {
      if (++significant > 8) return false;
      v = (v << 4) | d;
    }
  }
  // Written on success alone; after a failure the caller's variable still has its old content.
  value = v;
  return true;
}

TQorDb::TQorDb() = default;

TQorDb::~TQorDb() = default;

void TQorDb::Lock() const { section_.lock(); }

void TQorDb::UnLock() const { section_.unlock(); }

void TQorDb::Clear() {
  TGuard guard(section_);
  dataLists_.clear();
  fields_.clear();
  lowFields_.clear();
  lastField_ = 0;
  repeatedNames_ = false;
}

// The first column speaks for all of them, which holds as long as each change to the table treats
// every column alike.
int TQorDb::CountLocked() const { return dataLists_.empty() ? 0 : dataLists_.front()->Count(); }

int TQorDb::Count() const {
  TGuard guard(section_);
  return CountLocked();
}

int TQorDb::FieldCount() const {
  TGuard guard(section_);
  return static_cast<int>(fields_.size());
}

// Expects i to be a valid field index. Folding keeps the length, so names of different lengths
// cannot match and are turned away first.
bool TQorDb::FieldNameIs(std::size_t i, std::wstring_view fieldname) const {
  const std::wstring& low = lowFields_[i];
  if (low.size() != fieldname.size()) return false;
  // Callers mostly spell a name as it was created: one plain comparison.
  if (fields_[i] == fieldname) return true;
  // The stored name was folded when the field was made, so just the caller's text is folded here.
  size_t k = 0;
  while (k < low.size() && FoldAscii(fieldname[k]) == low[k]) ++k;
  return k == low.size();
}

int TQorDb::FindFieldLocked(std::wstring_view fieldname) const {
  // Writers name the fields of a record in the same order every time, so
  // the field after the last one found is tried first. With repeated names
  // the first of them must win, so then the list is searched in order.
  const size_t n = lowFields_.size();
  // The guess wraps round: with three fields and lastField_ at 2, field 0 is tried next, which
  // suits a writer starting a new record. Without the test for n, an empty table would read
  // lowFields_[0].
  if (!repeatedNames_ && n > 0) {
    const size_t next = lastField_ + 1 < n ? lastField_ + 1 : 0;
    if (FieldNameIs(next, fieldname)) {
      lastField_ = next;
      return static_cast<int>(next);
    }
  }
  // A wrong guess costs one extra comparison; the scan then starts at 0, so the lowest matching
  // index wins.
  for (size_t i = 0; i < n; ++i)
    if (FieldNameIs(i, fieldname)) {
      lastField_ = i;
      return static_cast<int>(i);
    }
  return -1;
}

int TQorDb::FieldIndex(std::wstring_view fieldname) const {
  TGuard guard(section_);
  return FindFieldLocked(fieldname);
}

bool TQorDb::FieldExists(std::wstring_view str) const { return FieldIndex(str) >= 0; }

// Appends a field with a new column holding "" for every existing record.
// All allocation happens before the table changes.
int TQorDb::AddFieldLocked(std::wstring_view fieldname) {
  // The three lists must grow together. Space for one more entry is reserved in each before the
  // first push_back, and the entries are moved in, so no push_back has to allocate and none can
  // fail halfway through.
  try {
    std::wstring name(fieldname);
    std::wstring low = FoldName(fieldname);
    // Matters to callers that do not look the name up first, such as the Add that makes up field
    // names. Once set, the flag stays on through later additions.
    const bool repeated = repeatedNames_ || FindFieldLocked(fieldname) >= 0;
    auto column = std::make_unique<TQorFastStrings>();
    // A failure reported by return value is turned into an exception, so that it ends in the same
    // report and -1 as the other allocation failures.
    if (!column->AddEmpty(CountLocked())) throw std::bad_alloc();
    fields_.reserve(fields_.size() + 1);
    lowFields_.reserve(lowFields_.size() + 1);
    dataLists_.reserve(dataLists_.size() + 1);
    fields_.push_back(std::move(name));
    lowFields_.push_back(std::move(low));
    dataLists_.push_back(std::move(column));
    repeatedNames_ = repeated;
    return static_cast<int>(fields_.size() - 1);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  QorReportOutOfMemory(L"TQorDb.AddField");
  return -1;
}

void TQorDb::CheckRecord(int index) const {
  if (index < 0 || index >= CountLocked()) throw EQorListIndexError(index);
}

void TQorDb::CheckField(int fieldIndex) const {
  if (fieldIndex < 0 || fieldIndex >= static_cast<int>(fields_.size())) throw EQorListIndexError(fieldIndex);
}

// Checks the field index, because it is used to index dataLists_ directly. The record index goes
// on to the column as it is.
std::wstring TQorDb::ValueLocked(int index, int fieldIndex) const {
  CheckField(fieldIndex);
  return dataLists_[static_cast<size_t>(fieldIndex)]->Get(index);
}

int TQorDb::Add(std::wstring_view fieldname, std::wstring_view str) {
  TGuard guard(section_);
  int f = FindFieldLocked(fieldname);
  // The field has to exist before the loop below, so that its column gets an entry for the new
  // record too.
  if (f < 0) f = AddFieldLocked(fieldname);
  if (f < 0) return -1;
  int result = -1;
  // Each column takes one entry, str or an empty text. Since the columns are equally long, the
  // index returned by the last one is the index of the record.
  for (size_t j = 0; j < dataLists_.size(); ++j) {
    result = dataLists_[j]->Add(static_cast<int>(j) == f ? str : std::wstring_view());
    if (result < 0) {
      // Keep every column the same length: take back what went in already.
      for (size_t k = 0; k < j; ++k) dataLists_[k]->Delete(dataLists_[k]->Count() - 1);
      return -1;
    }
  }
  return result;
}

int TQorDb::Add(std::vector<std::wstring>& contents) {
  TGuard guard(section_);
  // An empty contents is refused just when there are no fields either; with fields present it is
  // padded and adds a record of empty texts.
  if (fields_.empty() && contents.empty()) return -1;
  while (contents.size() < fields_.size()) contents.emplace_back();
  // The number is the field count before the addition less one: a table with two fields gets
  // field1, then field2. After both loops contents and fields_ have equal sizes, so contents[j]
  // below is in range. Fields made before a failure stay.
  while (contents.size() > fields_.size())
    if (AddFieldLocked(L"field" + std::to_wstring(static_cast<int>(fields_.size()) - 1)) < 0) return -1;
  int result = -1;
  for (size_t j = 0; j < dataLists_.size(); ++j) {
    result = dataLists_[j]->Add(contents[j]);
    if (result < 0) {
      // Columns 0 to j - 1 have taken their entry already; dropping their last one brings them
      // back level with column j.
      for (size_t k = 0; k < j; ++k) dataLists_[k]->Delete(dataLists_[k]->Count() - 1);
      return -1;
    }
  }
  return result;
}

void TQorDb::SetRecLocked(int index, int fieldIndex, std::wstring_view str) {
  CheckField(fieldIndex);
  if (index < 0) throw EQorListIndexError(index);
  TQorFastStrings& column = *dataLists_[static_cast<size_t>(fieldIndex)];
  // An index past the end is passed over without an error; Delete with a list counts on this for
  // indexes that are too high.
  if (index < column.Count()) column.Put(index, str);
}

void TQorDb::SetRec(int index, std::wstring_view fieldname, std::wstring_view str) {
  TGuard guard(section_);
  int f = FindFieldLocked(fieldname);
  if (f < 0) f = AddFieldLocked(fieldname);
  if (f < 0) return;
  SetRecLocked(index, f, str);
}

void TQorDb::SetRec(int index, int fieldIndex, std::wstring_view str) {
  TGuard guard(section_);
  SetRecLocked(index, fieldIndex, str);
}

std::wstring TQorDb::Get(int index, std::wstring_view fieldname) const {
  TGuard guard(section_);
  const int f = FindFieldLocked(fieldname);
  if (f < 0) return {};
  return ValueLocked(index, f);
}

std::wstring TQorDb::Get(int index, int fieldIndex) const {
  TGuard guard(section_);
  if (fields_.empty()) return {};
  return ValueLocked(index, fieldIndex);
}

void TQorDb::Get(int index, std::vector<std::wstring>& output) const {
  TGuard guard(section_);
  // Without fields the count is 0, so every index is refused here, whereas the forms that read one
  // value return an empty text then.
  CheckRecord(index);
  // Values are gathered in a local list first, so an exception while reading leaves output as it
  // was.
  std::vector<std::wstring> values;
  values.reserve(dataLists_.size());
  for (const auto& column : dataLists_) values.emplace_back(column->Get(index));
  output.insert(output.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
}

// Reinterprets the 32 bits as signed: 80000000 becomes -2147483648. A stored FFFFFFFF gives -1,
// the same as a text that is no number, so callers cannot tell these two apart.
std::int32_t TQorDb::GetAsInt(int index, std::wstring_view fieldName) const {
  return static_cast<std::int32_t>(GetAsULONG(index, fieldName));
}

std::int32_t TQorDb::GetAsInt(int index, int fieldIndex) const {
  return static_cast<std::int32_t>(GetAsULONG(index, fieldIndex));
}

// Takes no lock itself: Get returns a copy made under the lock, and the parsing works on that
// copy.
std::uint32_t TQorDb::GetAsULONG(int index, std::wstring_view fieldName) const {
  std::uint32_t v = 0;
  return QorParseHex32(Get(index, fieldName), v) ? v : 0xFFFFFFFFu;
}

std::uint32_t TQorDb::GetAsULONG(int index, int fieldIndex) const {
  std::uint32_t v = 0;
  return QorParseHex32(Get(index, fieldIndex), v) ? v : 0xFFFFFFFFu;
}

std::wstring TQorDb::GetRecordAsStr(int index) const {
  std::vector<std::wstring> values;
  Get(index, values);
  return JoinText(values, L" ");
}

void TQorDb::GetValues(int fieldIndex, std::vector<std::wstring>& output) const {
  TGuard guard(section_);
  CheckField(fieldIndex);
  std::vector<std::wstring> values;
  dataLists_[static_cast<size_t>(fieldIndex)]->GetStrings(values);
  output.insert(output.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
}

void TQorDb::GetValues(std::wstring_view fieldName, std::vector<std::wstring>& output) const {
  TGuard guard(section_);
  const int f = FindFieldLocked(fieldName);
  // Calls the public form with the lock still held, which the re-entrant mutex permits; the index
  // f therefore cannot go stale between look-up and use.
  if (f >= 0) GetValues(f, output);
}

std::wstring TQorDb::GetField(int index) const {
  TGuard guard(section_);
  CheckField(index);
  return fields_[static_cast<size_t>(index)];
}

void TQorDb::GetFields(std::vector<std::wstring>& fieldList) const {
  TGuard guard(section_);
  fieldList.insert(fieldList.end(), fields_.begin(), fields_.end());
}

void TQorDb::SetFields(const std::vector<std::wstring>& fieldList) {
  TGuard guard(section_);
  // Whatever may run out of memory is done on local lists first. From the resize on, the steps
  // just move, swap or drop what exists, so a failure leaves the old fields and columns in place.
  try {
    std::vector<std::wstring> names(fieldList);
    std::vector<std::wstring> lows;
    lows.reserve(names.size());
    for (const auto& n : names) lows.push_back(FoldName(n));
    // Sorting puts equal folded names side by side: Name and NAME both become name and are found
    // as neighbours. The views point into lows and are not used after the swap.
    std::vector<std::wstring_view> sorted(lows.begin(), lows.end());
    std::sort(sorted.begin(), sorted.end());
    const bool repeated = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
    // Columns keep their values by position; surplus ones go, missing ones
    // come empty.
    std::vector<std::unique_ptr<TQorFastStrings>> added;
    const int count = CountLocked();
    // Builds the columns that are lacking: with two columns and four names it makes numbers 2 and
    // 3, each filled up to the present record count.
    for (size_t j = dataLists_.size(); j < names.size(); ++j) {
      added.push_back(std::make_unique<TQorFastStrings>());
      if (!added.back()->AddEmpty(count)) throw std::bad_alloc();
    }
    dataLists_.reserve(names.size());
    if (dataLists_.size() > names.size()) dataLists_.resize(names.size());
    for (auto& column : added) dataLists_.push_back(std::move(column));
    fields_.swap(names);
    lowFields_.swap(lows);
    lastField_ = 0;
    repeatedNames_ = repeated;
    return;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  QorReportOutOfMemory(L"TQorDb.SetFields");
}

int TQorDb::FindLocked(int fieldIndex, std::wstring_view value, int startIndex) const {
  return dataLists_[static_cast<size_t>(fieldIndex)]->IndexOfCaseInsensitive(value, startIndex);
}

int TQorDb::Find(std::wstring_view fieldname, std::wstring_view value, int startIndex) const {
  TGuard guard(section_);
  // Comes before the name look-up, so a negative start raises the error even if the field does not
  // exist.
  if (startIndex < 0) throw EQorListIndexError(startIndex);
  const int f = FindFieldLocked(fieldname);
  return f < 0 ? -1 : FindLocked(f, value, startIndex);
}

int TQorDb::Find(int fieldIndex, std::wstring_view value) const {
  TGuard guard(section_);
  // Unlike Get and SetRec, a field index outside the table is not an error here but simply finds
  // nothing.
  if (fieldIndex < 0 || fieldIndex >= static_cast<int>(fields_.size())) return -1;
  return FindLocked(fieldIndex, value, 0);
}

int TQorDb::IndexOf(std::wstring_view fieldname, std::wstring_view value) const { return Find(fieldname, value, 0); }

int TQorDb::IndexOf(int fieldIndex, std::wstring_view value) const { return Find(fieldIndex, value); }

bool TQorDb::IsMatchingLocked(int index, const std::vector<std::wstring>& fieldNames,
                              const std::vector<std::wstring>& values) const {
  // Lets a caller pass on the -1 of a failed Find; other negative indexes raise the error in
  // CheckRecord.
  if (index == -1) return false;
  CheckRecord(index);
  // Keeps values[k] in range below. Surplus values are ignored, and with no field names at all the
  // loop does not run and the record matches.
  if (values.size() < fieldNames.size()) throw EQorListIndexError(static_cast<std::int64_t>(values.size()));
  for (size_t k = 0; k < fieldNames.size(); ++k) {
    const int f = FindFieldLocked(fieldNames[k]);
    // An unknown field can match nothing but an empty wanted value; a known one is compared with
    // the letters folded.
    if (f < 0 ? !values[k].empty() : !dataLists_[static_cast<size_t>(f)]->ItemEquals(index, values[k], false))
      return false;
  }
  return true;
}

bool TQorDb::IsMatching(int index, const std::vector<std::wstring>& fieldNames,
                        const std::vector<std::wstring>& values) const {
  TGuard guard(section_);
  return IsMatchingLocked(index, fieldNames, values);
}

int TQorDb::Find(const std::vector<std::wstring>& fieldNames, const std::vector<std::wstring>& values) const {
  TGuard guard(section_);
  const int n = CountLocked();
  for (int i = 0; i < n; ++i)
    if (IsMatchingLocked(i, fieldNames, values)) return i;
  return -1;
}

void TQorDb::Delete(int index) {
  TGuard guard(section_);
  CheckRecord(index);
  for (auto& column : dataLists_) column->Delete(index);
}

void TQorDb::Delete(int startIndex, int endIndex) {
  TGuard guard(section_);
  if (endIndex < startIndex) return;
  // Both ends are checked before the first column is touched, so an index error cannot leave the
  // columns with different lengths.
  CheckRecord(startIndex);
  CheckRecord(endIndex);
  for (auto& column : dataLists_) column->Delete(startIndex, endIndex);
}

void TQorDb::Delete(const std::vector<int>& list) {
  TGuard guard(section_);
  // Checked first, so that a bad index leaves no marked record behind.
  for (const int index : list)
    if (index < 0) throw EQorListIndexError(index);
  // An empty list marks nothing, but the purge runs all the same: records
  // that already held the marker go.
  if (!list.empty()) {
    int first = 0;
    // A table without fields has no records, so the marking below writes nothing, but the new
    // field stays in the table.
    if (fields_.empty()) first = AddFieldLocked(L"delete");
    if (first < 0) return;
    // Marking moves no record, so the indexes stay valid in any order, and a repeated one just
    // writes the marker again.
    for (const int index : list) SetRecLocked(index, first, kDeletedMarker);
  }
  RemoveMarkedLocked();
}

// Removes, from every column, the records whose first field holds the
// marker (exact comparison), in one pass.
void TQorDb::RemoveMarkedLocked() {
  if (dataLists_.empty()) return;
  const TQorFastStrings& first = *dataLists_.front();
  const int n = first.Count();
  std::vector<std::uint8_t> marks;
  // The fallback deletes one record at a time and searches again from i, not i + 1, because the
  // record after the deleted one has moved into its place.
  try {
    marks.assign(static_cast<size_t>(n), 0);
  } catch (const std::bad_alloc&) {
    // Without room for the marks, purge record by record.
    for (int i = first.IndexOfCaseSensitive(kDeletedMarker, 0); i >= 0;
         i = first.IndexOfCaseSensitive(kDeletedMarker, i))
      for (auto& column : dataLists_) column->Delete(i);
    return;
  }
  bool any = false;
  for (int i = 0; i < n; ++i)
    if (first.ItemEquals(i, kDeletedMarker, true)) {
      marks[static_cast<size_t>(i)] = 1;
      any = true;
    }
  if (!any) return;
  // The marks are complete before any column changes, and all columns get the same ones: 0, 1, 0
  // takes entry 1 out of each, so the records stay aligned.
  for (auto& column : dataLists_) column->DeleteMarked(marks);
}
