/*
 * Checks TQorDb, a table of wide strings kept as named fields by numbered records, through its
 * public calls. Each test builds its own tables, fills them with Add (new record) and SetRec
 * (change a cell, creating the field if its name is new), then reads back by name or by index.
 * Error paths matter as much as results: the tests pin down which bad indexes throw, which are
 * ignored and which give -1 or an empty string. The out-of-memory test also changes state outside
 * its table, namely the handler and g_oomCallers.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qorDB.h"
#include "qorErrors.h"
#include "qorOutOfMemory.h"

namespace {

using TTexts = std::vector<std::wstring>;

// A table of n records with fields "Name" (r0, r1, ...) and "Notes" ("").
void Fill(TQorDb& db, int n) {
  for (int i = 0; i < n; ++i) {
    // Add comes first because SetRec needs the record it returns. On the first pass there is a
    // moment with one record and only the "Name" field, which a concurrent reader can observe.
    const int r = db.Add(L"Name", L"r" + std::to_wstring(i));
    db.SetRec(r, L"Notes", L"");
  }
}

TTexts Column(const TQorDb& db, int field) {
  TTexts r;
  db.GetValues(field, r);
  return r;
}

// The handler has no way to carry captured state, so the names go into a global; a test that
// counts them must clear it first.
std::vector<std::wstring> g_oomCallers;
void RecordOom(const std::wstring& caller) { g_oomCallers.push_back(caller); }

}  // namespace

TEST(TQorDb, SetRecOnEmptyTableCreatesFieldOnly) {
  TQorDb db;
  // Record 0 does not exist yet, so the value is dropped, but the field is created all the same.
  db.SetRec(0, L"Notes", L"E");
  EXPECT_EQ(db.Count(), 0);
  EXPECT_EQ(db.FieldCount(), 1);
  EXPECT_EQ(db.GetField(0), L"Notes");
}

TEST(TQorDb, FillingAsTheCollectorsDo) {
  TQorDb db;
  EXPECT_EQ(db.Add(L"Driver file", L"a.sys"), 0);
  db.SetRec(0, L"Usermode file", L"C:\\a.sys");
  EXPECT_EQ(db.Add(L"Driver file", L"b.sys"), 1);
  EXPECT_EQ(db.Get(1, L"usermode FILE"), L"");
  EXPECT_EQ(db.Get(0, L"USERMODE FILE"), L"C:\\a.sys");
  db.SetRec(1, L"Notes", L"E");  // a field first named late is "" for earlier records
  EXPECT_EQ(db.Get(0, L"Notes"), L"");
  EXPECT_EQ(db.Get(1, 2), L"E");
  TTexts fields;
  db.GetFields(fields);
  EXPECT_EQ(fields, (TTexts{L"Driver file", L"Usermode file", L"Notes"}));
  EXPECT_EQ(db.Count(), 2);
  // Fields are joined by one space each, so the empty middle field leaves two spaces between
  // "b.sys" and "E".
  EXPECT_EQ(db.GetRecordAsStr(1), L"b.sys  E");
  // The list form of Get appends to what the caller passes in, hence the surviving "kept".
  TTexts values{L"kept"};
  db.Get(0, values);
  EXPECT_EQ(values, (TTexts{L"kept", L"a.sys", L"C:\\a.sys", L""}));
}

TEST(TQorDb, FieldNamesFoldAsciiLettersOnly) {
  TQorDb db;
  db.Add(L"Driver file", L"x");
  db.Add(L"Dr\u00EFver", L"y");
  struct Case { const wchar_t* name; bool exists; };
  // The accented letter matches only in the exact case it was stored with, while the plain letters
  // around it fold. Spaces are significant at both ends.
  const Case cases[] = {
      {L"Driver file", true}, {L"DRIVER FILE", true}, {L"driver file", true},
      {L" Driver file", false}, {L"Driver file ", false}, {L"Driver_file", false},
      {L"DR\u00CFVER", false}, {L"dr\u00EFVER", true}, {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(db.FieldExists(c.name), c.exists) << c.name;
  EXPECT_EQ(db.Get(0, L"no such field"), L"");
  EXPECT_EQ(db.Get(99, L"no such field"), L"");  // no field: the record is not looked at
  TTexts none;
  db.GetValues(L"no such field", none);
  EXPECT_TRUE(none.empty());
}

// Look-ups that follow the order of the fields, and the same once a name is
// there twice (where the first of them must win): extra values given to Add
// create "field<n>" without looking for it, and SetFields takes names as given.
TEST(TQorDb, FieldLookupInWritingOrderAndWithRepeatedNames) {
  TQorDb db;
  for (int i = 0; i < 3; ++i) {
    const int r = db.Add(L"A", L"a" + std::to_wstring(i));
    db.SetRec(r, L"field1", L"f" + std::to_wstring(i));
  }
  EXPECT_EQ(db.Get(2, L"FIELD1"), L"f2");
  EXPECT_EQ(db.Get(2, L"a"), L"a2");
  // Three values meet two fields, so one field is added. Its number is the field count at that
  // moment minus one, 2 - 1 = 1, which repeats the existing "field1".
  TTexts contents{L"x", L"y", L"z"};
  EXPECT_EQ(db.Add(contents), 3);
  TTexts fields;
  db.GetFields(fields);
  ASSERT_EQ(fields, (TTexts{L"A", L"field1", L"field1"}));
  // Asked twice, so that an answer depending on the previous look-up would show up.
  for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(db.Get(3, L"field1"), L"y");
  db.SetRec(3, L"Field1", L"changed");
  EXPECT_EQ(db.Get(3, 1), L"changed");
  EXPECT_EQ(db.Get(3, 2), L"z");

  db.SetFields(TTexts{L"One", L"Two", L"Three", L"one"});
  for (const wchar_t* name : {L"Three", L"ONE", L"Two", L"Three", L"one"})
    EXPECT_EQ(db.FieldIndex(name), name[0] == L'T' ? (name[1] == L'w' ? 1 : 2) : 0) << name;
  // The new names replace the old ones by position, so position 3 must now answer to "Four" and no
  // longer be hidden behind the first "One".
  db.SetFields(TTexts{L"One", L"Two", L"Three", L"Four"});
  for (const wchar_t* name : {L"Three", L"four", L"one", L"Four", L"Two"})
    EXPECT_EQ(db.Get(3, name), db.Get(3, db.FieldIndex(name))) << name;
  EXPECT_EQ(db.FieldIndex(L"FOUR"), 3);
}

TEST(TQorDb, FindByValue) {
  TQorDb db;
  for (const wchar_t* s : {L"a.sys", L"b.sys", L"A.SYS", L"c.sys"}) db.Add(L"Driver file", s);
  struct Case { const wchar_t* field; const wchar_t* value; int start; int want; };
  // The start index is inclusive: "c.sys" sits at 3 and is found from 3 but not from 4. Values
  // fold case like names, so "A.SYS" from 0 gives record 0, and "a.sys" from 1 skips to record 2.
  // A start past the end is simply not found.
  const Case cases[] = {
      {L"Driver file", L"A.SYS", 0, 0}, {L"driver FILE", L"a.sys", 1, 2}, {L"Driver file", L"a.sy", 0, -1},
      {L"Driver file", L" a.sys", 0, -1}, {L"Driver file", L"c.sys", 3, 3}, {L"Driver file", L"c.sys", 4, -1},
      {L"Driver file", L"a.sys", 100, -1}, {L"Other", L"", 0, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(db.Find(c.field, c.value, c.start), c.want) << c.value << " " << c.start;
  EXPECT_EQ(db.IndexOf(L"Driver file", L"B.Sys"), 1);
  EXPECT_EQ(db.Find(0, L"c.SYS"), 3);
  EXPECT_EQ(db.IndexOf(0, L"x"), -1);
  // Find answers -1 for a field index out of range, where Get throws.
  EXPECT_EQ(db.Find(1, L"a.sys"), -1);
  EXPECT_EQ(db.Find(-1, L"a.sys"), -1);
  EXPECT_THROW(db.Find(L"Driver file", L"a.sys", -1), EQorListIndexError);
  TQorDb empty;
  EXPECT_EQ(empty.Find(0, L""), -1);
}

TEST(TQorDb, FindByFieldsAndValues) {
  TQorDb db;
  db.Add(L"Name", L"a");
  db.SetRec(0, L"Pid", L"4");
  db.Add(L"Name", L"b");
  db.SetRec(1, L"Pid", L"8");
  db.Add(L"Name", L"B");
  db.SetRec(2, L"Pid", L"12");
  EXPECT_EQ(db.Find(TTexts{L"name", L"PID"}, TTexts{L"B", L"12"}), 2);
  EXPECT_EQ(db.Find(TTexts{L"Name"}, TTexts{L"b"}), 1);
  EXPECT_EQ(db.Find(TTexts{L"Name", L"Missing"}, TTexts{L"a", L""}), 0);  // unknown field reads ""
  EXPECT_EQ(db.Find(TTexts{L"Missing"}, TTexts{L"x"}), -1);
  // With no conditions, the first record matches.
  EXPECT_EQ(db.Find(TTexts{}, TTexts{}), 0);
  // A negative record is just no match, whereas an index equal to Count, as in the call with 3,
  // throws.
  EXPECT_FALSE(db.IsMatching(-1, TTexts{}, TTexts{}));
  EXPECT_TRUE(db.IsMatching(1, TTexts{L"Pid"}, TTexts{L"8"}));
  EXPECT_THROW(db.IsMatching(3, TTexts{}, TTexts{}), EQorListIndexError);
  // No Name equals "zzz", yet the call still throws: a mismatch in the first pair does not hide
  // the missing second value.
  EXPECT_THROW(db.Find(TTexts{L"Name", L"Pid"}, TTexts{L"zzz"}), EQorListIndexError);
}

TEST(TQorDb, HexadecimalReading) {
  struct Case { const wchar_t* text; std::int32_t asInt; std::uint32_t asUlong; };
  // Up to eight hexadecimal digits are read after leading zeros, so twelve characters ending in 1
  // give 1 while nine significant digits fail. Unreadable text gives all bits set, which a caller
  // cannot tell from a real "FFFFFFFF".
  const Case cases[] = {
      {L"FFFFFFFF", -1, 4294967295u},   {L"7FFFFFFF", INT_MAX, 0x7FFFFFFFu},
      {L"80000000", INT_MIN, 0x80000000u}, {L"1F", 31, 31},
      {L"0001F", 31, 31},               {L"1f", 31, 31},
      {L"000000000001", 1, 1},          {L"0", 0, 0},
      {L"0x10", -1, 0xFFFFFFFFu},       {L"", -1, 0xFFFFFFFFu},
      {L"1 ", -1, 0xFFFFFFFFu},         {L" 1", -1, 0xFFFFFFFFu},
      {L"123456789", -1, 0xFFFFFFFFu},  {L"0x0000FFFF'00000000", -1, 0xFFFFFFFFu},
      {L"-1", -1, 0xFFFFFFFFu},         {L"G", -1, 0xFFFFFFFFu},
  };
  TQorDb db;
  for (const auto& c : cases) db.Add(L"Value", c.text);
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    EXPECT_EQ(db.GetAsInt(i, L"value"), cases[i].asInt) << cases[i].text;
    EXPECT_EQ(db.GetAsInt(i, 0), cases[i].asInt) << cases[i].text;
    EXPECT_EQ(db.GetAsULONG(i, L"VALUE"), cases[i].asUlong) << cases[i].text;
    EXPECT_EQ(db.GetAsULONG(i, 0), cases[i].asUlong) << cases[i].text;
  }
  EXPECT_EQ(db.GetAsInt(0, L"missing"), -1);
}

TEST(TQorDb, DeleteListedRecords) {
  struct Case { std::vector<int> list; TTexts left; };
  // Indexes refer to the table as it was before the call, in any order and with repeats: {3, 1, 3}
  // removes r1 and r3 only.
  const Case cases[] = {
      {{3, 1, 3}, {L"r0", L"r2", L"r4"}},
      {{}, {L"r0", L"r1", L"r2", L"r3", L"r4"}},
      {{4, 5, 100}, {L"r0", L"r1", L"r2", L"r3"}},  // at or past Count: ignored
      {{0, 1, 2, 3, 4}, {}},
  };
  for (const auto& c : cases) {
    TQorDb db;
    Fill(db, 5);
    db.SetRec(2, L"Notes", L"E");
    db.Delete(c.list);
    EXPECT_EQ(Column(db, 0), c.left);
    EXPECT_EQ(Column(db, 1).size(), c.left.size());
    const int e = db.Find(L"Name", L"r2", 0);
    if (e >= 0) {
      EXPECT_EQ(db.Get(e, L"Notes"), L"E");  // later fields move with their record
    }
  }
}

TEST(TQorDb, DeleteListWithNegativeIndexChangesNothing) {
  TQorDb db;
  Fill(db, 3);
  // The valid 1 stands before the bad -1, so this also shows that record 1 is neither removed nor
  // overwritten with the marker before the throw.
  EXPECT_THROW(db.Delete(std::vector<int>{1, -1}), EQorListIndexError);
  EXPECT_EQ(Column(db, 0), (TTexts{L"r0", L"r1", L"r2"}));
}

TEST(TQorDb, DeleteListRemovesRecordsAlreadyHoldingTheMarker) {
  TQorDb db;
  Fill(db, 4);
  // Deletion by list removes records whose first field holds the marker, listed or not. Here r0
  // goes because it is listed and the last record because of its text.
  db.SetRec(3, 0, TQorDb::kDeletedMarker);
  db.Delete(std::vector<int>{0});
  EXPECT_EQ(Column(db, 0), (TTexts{L"r1", L"r2"}));
  db.SetRec(0, 0, L"___###deleted###___");  // other case: not the marker
  db.Delete(std::vector<int>{1});
  EXPECT_EQ(Column(db, 0), (TTexts{L"___###deleted###___"}));
  // An empty list still purges.
  db.Add(L"Name", L"kept");
  db.SetRec(0, 0, TQorDb::kDeletedMarker);
  db.Delete(std::vector<int>{});
  EXPECT_EQ(Column(db, 0), (TTexts{L"kept"}));

  // Without any field there is nowhere to put a marker, so the call creates a field named "delete"
  // and still leaves no records.
  TQorDb noFields;
  noFields.Delete(std::vector<int>{0});
  EXPECT_EQ(noFields.FieldCount(), 1);
  EXPECT_EQ(noFields.GetField(0), L"delete");
  EXPECT_EQ(noFields.Count(), 0);
}

TEST(TQorDb, DeleteOneAndRange) {
  TQorDb db;
  Fill(db, 6);
  // The arguments are first and last, both inclusive; a first beyond the last removes nothing.
  db.Delete(4, 3);
  EXPECT_EQ(db.Count(), 6);
  db.Delete(1, 2);
  db.Delete(0);
  EXPECT_EQ(Column(db, 0), (TTexts{L"r3", L"r4", L"r5"}));
  // Record 3 does not exist, and records 1 and 2 must survive: the range fails as a whole.
  EXPECT_THROW(db.Delete(1, 3), EQorListIndexError);
  EXPECT_THROW(db.Delete(3), EQorListIndexError);
  EXPECT_EQ(Column(db, 0), (TTexts{L"r3", L"r4", L"r5"}));
  EXPECT_EQ(Column(db, 1).size(), 3u);
}

TEST(TQorDb, AddFromValueList) {
  TQorDb db;
  TTexts empty;
  EXPECT_EQ(db.Add(empty), -1);
  EXPECT_EQ(db.FieldCount(), 0);

  db.SetFields(TTexts{L"A", L"B", L"C"});
  // A short list is padded with empty strings in the caller's own vector, up to the field count.
  TTexts two{L"1", L"2"};
  EXPECT_EQ(db.Add(two), 0);
  EXPECT_EQ(two, (TTexts{L"1", L"2", L""}));
  EXPECT_EQ(db.GetRecordAsStr(0), L"1 2 ");

  // Two extra values add two fields, numbered 3 - 1 = 2 and then 4 - 1 = 3. On the blank table
  // below the same rule starts at 0 - 1, giving "field-1".
  TTexts five{L"a", L"b", L"c", L"d", L"e"};
  EXPECT_EQ(db.Add(five), 1);
  TTexts fields;
  db.GetFields(fields);
  EXPECT_EQ(fields, (TTexts{L"A", L"B", L"C", L"field2", L"field3"}));
  EXPECT_EQ(db.Get(0, L"field3"), L"");
  EXPECT_EQ(db.Get(1, 4), L"e");

  TQorDb blank;
  TTexts values{L"x", L"y"};
  EXPECT_EQ(blank.Add(values), 0);
  fields.clear();
  blank.GetFields(fields);
  EXPECT_EQ(fields, (TTexts{L"field-1", L"field0"}));
}

TEST(TQorDb, SetFieldsRenamesByPosition) {
  TQorDb db;
  Fill(db, 2);
  db.SetRec(1, L"Extra", L"x");
  // Fewer names than columns drops the surplus column with its data. When the table later grows
  // again, the third column starts out empty and the old "x" does not return.
  db.SetFields(TTexts{L"First", L"Second"});
  EXPECT_EQ(db.FieldCount(), 2);
  EXPECT_EQ(db.Get(1, L"first"), L"r1");
  EXPECT_FALSE(db.FieldExists(L"Extra"));
  EXPECT_THROW(db.Get(1, 2), EQorListIndexError);
  db.SetFields(TTexts{L"One", L"Two", L"Three", L"One"});
  EXPECT_EQ(db.Count(), 2);
  EXPECT_EQ(db.Get(1, L"One"), L"r1");  // a repeated name finds the first
  EXPECT_EQ(db.Get(1, L"Three"), L"");
  db.Clear();
  EXPECT_EQ(db.FieldCount(), 0);
  EXPECT_EQ(db.Count(), 0);
  EXPECT_EQ(db.Get(0, 0), L"");  // no fields at all
}

TEST(TQorDb, IndexErrors) {
  TQorDb db;
  Fill(db, 2);
  // With two records and two fields the highest valid index is 1 for both, so 2 is the nearest
  // failing value.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"Get by name", [&] { db.Get(2, L"Name"); }},
      {"Get by index", [&] { db.Get(-1, 0); }},
      {"Get field index", [&] { db.Get(0, 2); }},
      {"Get list", [&] { TTexts t; db.Get(2, t); }},
      {"GetAsInt", [&] { db.GetAsInt(5, L"Name"); }},
      {"GetAsULONG", [&] { db.GetAsULONG(0, 7); }},
      {"GetRecordAsStr", [&] { db.GetRecordAsStr(2); }},
      {"GetValues", [&] { TTexts t; db.GetValues(2, t); }},
      {"GetField", [&] { db.GetField(2); }},
      {"SetRec negative", [&] { db.SetRec(-1, L"Name", L"x"); }},
      {"SetRec field", [&] { db.SetRec(0, 5, L"x"); }},
      {"Delete", [&] { db.Delete(-1); }},
  };
  for (const auto& [name, call] : calls) EXPECT_THROW(call(), EQorListIndexError) << name;
  db.SetRec(2, L"Name", L"ignored");  // past the last record: nothing
  db.SetRec(7, 1, L"ignored");
  EXPECT_EQ(Column(db, 0), (TTexts{L"r0", L"r1"}));
  EXPECT_EQ(db.Count(), 2);
}

TEST(TQorDb, LockIsReentrantAndReleasedOnErrors) {
  TQorDb db;
  db.Lock();
  db.Lock();
  EXPECT_EQ(db.Add(L"Name", L"a"), 0);
  // The throwing call must give up only its own hold on the lock, since the two UnLock calls below
  // still have to pair with the two Lock calls above.
  EXPECT_THROW(db.Get(5, 0), EQorListIndexError);
  db.UnLock();
  db.UnLock();
  EXPECT_THROW(db.GetField(9), EQorListIndexError);
  // Another thread gets the table: nothing is left locked.
  int seen = -1;
  // A second thread is needed because the lock is reentrant: this thread would get in even with a
  // hold left over. A leftover hold would make join wait forever.
  std::thread other([&] { seen = db.Add(L"Name", L"b"); });
  other.join();
  EXPECT_EQ(seen, 1);
}

TEST(TQorDb, FillWhileAnotherThreadReads) {
  TQorDb db;
  constexpr int kRecords = 2000;
  std::thread writer([&] { Fill(db, kRecords); });
  int lastCount = 0;
  while (lastCount < kRecords) {
    // The lock spans Count and Get so that n - 1 is still the last record when it is read.
    db.Lock();
    const int n = db.Count();
    // Skips the moment when the first record exists but "Notes" does not.
    if (n > 0 && db.FieldCount() == 2) {
      EXPECT_EQ(db.Get(n - 1, L"Name"), L"r" + std::to_wstring(n - 1));
    }
    db.UnLock();
    // EXPECT rather than ASSERT: returning early would destroy a thread not yet joined, which
    // terminates the program.
    EXPECT_GE(n, lastCount);
    lastCount = n;
  }
  writer.join();
  EXPECT_EQ(db.Count(), kRecords);
}

TEST(TQorDb, FailedAppendKeepsColumnsEven) {
  TQorDb db;
  Fill(db, 2);
  db.SetRec(0, L"Third", L"t");
  g_oomCallers.clear();
  QorSetOutOfMemoryHandler(RecordOom);
  // The number is how many appends succeed before the one that fails. Columns already extended
  // must be cut back, or their lengths would differ and later records would mix values.
  QorFastStringsInjectFailure(2);  // the third column's append fails
  EXPECT_EQ(db.Add(L"Name", L"new"), -1);
  TTexts values{L"x", L"y", L"z"};
  QorFastStringsInjectFailure(1);  // the second column's append fails
  EXPECT_EQ(db.Add(values), -1);
  QorSetOutOfMemoryHandler(nullptr);
  EXPECT_EQ(g_oomCallers.size(), 2u);
  EXPECT_EQ(db.Count(), 2);
  for (int f = 0; f < 3; ++f) EXPECT_EQ(Column(db, f).size(), 2u) << f;
  // The injected failure is used up by one append, so this Add succeeds and takes index 2, as if
  // the failed ones had never happened.
  EXPECT_EQ(db.Add(L"Name", L"r2"), 2);
  EXPECT_EQ(db.GetRecordAsStr(2), L"r2  ");
}

TEST(TQorDb, ValuesWithEqualKeysReadBackExactly) {
  TQorDb db;
  // The texts differ only in their last character, so overwriting one must not disturb the other,
  // and Find has to tell them apart by the full text.
  db.Add(L"Name", L"x\u4E00");
  db.Add(L"Name", L"x\u4E01");
  db.SetRec(0, L"Name", L"x\u4E02");
  EXPECT_EQ(Column(db, 0), (TTexts{L"x\u4E02", L"x\u4E01"}));
  EXPECT_EQ(db.Find(L"Name", L"x\u4E01", 0), 1);
}
