/*
 * Checks how table records become list rows, detail lines and clipboard text. Values that start
 * with "[] " lose this marker and gain a module name in parentheses, and note letters become
 * sentences; the row kind decides which columns are converted. Records go into a TQorDb and are
 * read through a TQorDbView, while the module lookup is passed in as a function, so a fixed one
 * serves here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorDB.h"
#include "qorDBView.h"
#include "qorListRows.h"

namespace {

using TTexts = std::vector<std::wstring>;

// Two modules: a.sys at 0x1000..0x1FFF, nt.exe in the upper half.
std::wstring Modules(std::uint64_t address) {
  // The ranges exclude their end: 0x1FFF is still in a.sys, 0x2000 is in no module and gives the
  // empty name.
  if (address >= 0x1000 && address < 0x2000) return L"a.sys";
  if (address >= 0xFFFFF80002A00000ull && address < 0xFFFFF80002B00000ull) return L"nt.exe";
  return L"";
}

// The view is given the address of db, so db is declared first: it is built before the view and
// destroyed after it.
struct TTable {
  TQorDb db;
  TQorDbView view;
  explicit TTable(const TTexts& fields) {
    view.SetData(&db);
    view.SetFields(fields);
  }
  int Add(TTexts values) { return view.Add(values); }
};

TQorListItem Show(TTable& t, int record, TQorRowKind kind) {
  TQorListItem item;
  // A stale sub-item is planted so that the comparisons in the tests fail if QorShowRecord appends
  // to old contents instead of replacing them.
  item.subItems = {L"left over"};
  QorShowRecord(item, t.view, record, kind, Modules);
  return item;
}

TEST(ListRows, DriverRowResolvesMarkedAddressesAndExplainsNotes) {
  TTable t({L"Driver file", L"Entry", L"Size", L"Notes", L"Related modules"});
  // The first field becomes the caption, so each later field sits one place lower in subItems.
  // Entry and Size hold the same number, but only the marked one gets a module name.
  t.Add({L"\\SystemRoot\\a.sys", L"[] 0x00001010", L"0x00001010", L"E", L"[] 0x00001000"});
  const TQorListItem item = Show(t, 0, TQorRowKind::Generic);
  EXPECT_EQ(item.caption, L"\\SystemRoot\\a.sys");
  EXPECT_EQ(item.subItems, (TTexts{L"0x00001010  (a.sys)", L"0x00001010",
                                  L"This module is overwriting dispatch entry points of other drivers. ",
                                  L"0x00001000  (a.sys)"}));
  EXPECT_TRUE(QorIsFlaggedItem(item));
}

// Record 2 is shown in all three kinds: AddressCaption converts caption and value, Generic only
// the value, Plain neither. Its note letter is expanded each time.
TEST(ListRows, CaptionsByKind) {
  TTable t({L"Address", L"Value", L"Notes", L"Responsible"});
  t.Add({L"[] 0x00000000", L"[] 0x00001004", L"", L"[] 0x00001004"});
  t.Add({L"NtOpenProcess", L"[] 0xFFFFF800'02A5C000", L"YZ", L"nt.exe"});
  t.Add({L"[] 0x00001004", L"[] 0x00001004", L"P", L"x"});
  struct TCase {
    int record;
    TQorRowKind kind;
    const wchar_t* caption;
    const wchar_t* value;
    bool flagged;
  } cases[] = {
      // a thread's start address 0: the plain address text, no module
      {0, TQorRowKind::AddressCaption, L"0x00000000", L"0x00001004  (a.sys)", false},
      // a routine name carries no marker; letters without a sentence are not flagged
      {1, TQorRowKind::AddressCaption, L"NtOpenProcess", L"0xFFFFF800'02A5C000  (nt.exe)", false},
      {2, TQorRowKind::AddressCaption, L"0x00001004  (a.sys)", L"0x00001004  (a.sys)", true},
      {2, TQorRowKind::Generic, L"[] 0x00001004", L"0x00001004  (a.sys)", true},
      // file objects: nothing converted but "Notes"
      {2, TQorRowKind::Plain, L"[] 0x00001004", L"[] 0x00001004", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.record);
    const TQorListItem item = Show(t, c.record, c.kind);
    EXPECT_EQ(item.caption, c.caption);
    // Must stop the test here if the row is too short, since the next check indexes into it.
    ASSERT_EQ(item.subItems.size(), 3u);
    EXPECT_EQ(item.subItems[0], c.value);
    EXPECT_EQ(QorIsFlaggedItem(item), c.flagged);
  }
  EXPECT_EQ(Show(t, 2, TQorRowKind::Plain).subItems[1], L"This process is hidden. ");
  EXPECT_EQ(Show(t, 2, TQorRowKind::Generic).subItems[1], L"This process is hidden. ");
}

// The flag is read from the shown row, where the notes are the last sub-item but one in these
// tables. A single sub-item therefore cannot be flagged, and an empty last one does not matter.
TEST(ListRows, FlaggedNeedsTheNotesColumn) {
  TQorListItem item;
  item.subItems = {L"x"};
  EXPECT_FALSE(QorIsFlaggedItem(item));
  item.subItems = {L"sentence", L""};
  EXPECT_TRUE(QorIsFlaggedItem(item));
}

// The lists whose "Notes" is their last column: a record with a letter is
// marked; one without, or an index outside the table, is not.
TEST(ListRows, RecordsWithNotes) {
  // Notes come last here, not last but one, so the record itself is asked instead of the shown
  // row. Index 2 is one past the end.
  TTable t({L"Object name (OBJ)", L"Filename", L"Notes"});
  t.Add({L"\\Device\\HarddiskVolume1\\a", L"C:\\a", L"F"});
  t.Add({L"\\Device\\HarddiskVolume1\\b", L"C:\\b", L""});
  EXPECT_TRUE(QorRecordHasNotes(t.view, 0));
  EXPECT_FALSE(QorRecordHasNotes(t.view, 1));
  EXPECT_FALSE(QorRecordHasNotes(t.view, 2));
  EXPECT_FALSE(QorRecordHasNotes(t.view, -1));
}

// Empty parentheses tell an unknown address from address 0, which gets none.
TEST(ListRows, DetailsValueTexts) {
  const struct {
    const wchar_t* value;
    const wchar_t* shown;
  } cases[] = {
      {L"[] 0xFFFFF800'02A5C000", L"0xFFFFF800'02A5C000  (nt.exe)"},
      {L"[] 0x00001FFF", L"0x00001FFF  (a.sys)"},
      {L"[] 0x00000000", L"0x00000000"},
      {L"[] 0x00009000", L"0x00009000  ()"},  // an address no module holds
      {L"[]", L"[]"},                          // the marker alone
      {L"[] text", L"text"},                   // not an address: no module
      {L"0x00001010", L"0x00001010"},          // unmarked
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(QorDetailsValueText(c.value, Modules), c.shown) << c.value;
}

TEST(ListRows, DetailsLinesAndClipboardText) {
  TTable t({L"Service name", L"Entry"});
  t.Add({L"beep", L"[] 0x00001004"});
  const auto lines = QorDetailsLines(t.view, 0, Modules);
  // Guards the access to lines[1]; the first field counts as a line too, unlike in a row, where it
  // is the caption.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].first, L"Entry");
  EXPECT_EQ(lines[1].second, L"0x00001004  (a.sys)");

  const std::wstring longName(40, L'n');
  const std::wstring text = QorDetailsCopyText({{L"Service name", L"beep"}, {longName, L"v"}});
  // The 12 characters of "Service name" plus 21 blanks make 33, the first length above 32. The
  // 40-character name is already longer, so its value follows without a gap.
  EXPECT_EQ(text, L"Service name" + std::wstring(21, L' ') + L"beep\r\n" + longName + L"v\r\n");
  EXPECT_EQ(QorDetailsCopyText({}), L"");
  // Padded until longer than 32 characters: a caption of 32 gets one blank,
  // one of 33 or more none.
  const struct {
    std::size_t length;
    std::size_t blanks;
  } boundary[] = {{31, 2}, {32, 1}, {33, 0}, {34, 0}};
  for (const auto& b : boundary) {
    const std::wstring caption(b.length, L'c');
    EXPECT_EQ(QorDetailsCopyText({{caption, L"v"}}), caption + std::wstring(b.blanks, L' ') + L"v\r\n") << b.length;
  }
}

}  // namespace
