/*
 * Checks the ordering rules of QorFsCompareText and the behavior of the list whose sort and search
 * depend on them. The comparison is pinned down first by a table of pairs; the sort is then held
 * against fixed results and against std::stable_sort using that same comparison. Each entry
 * carries an integer object, which the sort tests set to the insertion index, so a row still tells
 * where it came from after sorting. The last tests cover lookup before and after sorting, and
 * index checking.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QorFsStringList.h"
#include "qorErrors.h"

namespace {
// Reduces a result to -1, 0 or 1, so the table fixes only the sign of a comparison, not its size:
// -32 gives 0 - 1 = -1.
int Sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

TEST(QorFsCompareText, OrdinalWithAsciiLettersFolded) {
  struct Case { std::wstring a, b; int want; };
  const Case cases[] = {
      {L"abc", L"ABC", 0},
      {L"a", L"B", -1},
      {L"ab", L"abc", -1},     // prefix first
      {L"", L"a", -1},
      {L"10", L"9", -1},       // characters, not numbers
      {L"_", L"a", 1},         // '_' (0x5F) after the letters folded to upper case
      {L"[", L"z", 1},
      {L"@", L"a", -1},
      {L"\u00E9", L"\u00C9", 1},  // no folding outside ASCII
      {L"0x0000FFFF", L"0x0000ffff", 0},
      // UTF-16 unit order: a supplementary character (surrogates) before U+E000.
      {L"\U00010000", L"\uE000", -1},
      {L"\uD7FF", L"\U00010000", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(QorFsCompareText(c.a, c.b)), c.want) << static_cast<int>(&c - cases);
    // Swapped arguments must give the opposite sign; a comparison that broke this would not be a
    // valid order for sorting.
    EXPECT_EQ(Sign(QorFsCompareText(c.b, c.a)), -c.want) << static_cast<int>(&c - cases);
  }
}

TEST(TQorFsStringList, SortKeepsEqualEntriesInOrderAndCarriesObjects) {
  TQorFsStringList list;
  const std::vector<std::wstring> texts{L"b", L"A", L"a", L"10", L"9", L"B", L""};
  for (size_t i = 0; i < texts.size(); ++i) list.Add(texts[i], static_cast<std::int64_t>(i));
  EXPECT_FALSE(list.Sorted());
  list.Sort();
  EXPECT_TRUE(list.Sorted());
  std::vector<std::wstring> gotTexts;
  std::vector<std::int64_t> gotObjects;
  for (int i = 0; i < list.Count(); ++i) {
    gotTexts.push_back(list.Get(i));
    gotObjects.push_back(list.GetObject(i));
  }
  // "A" was added before "a" and "b" before "B"; each pair compares equal, so it keeps that order,
  // with objects 1, 2 and 0, 5.
  EXPECT_EQ(gotTexts, (std::vector<std::wstring>{L"", L"10", L"9", L"A", L"a", L"b", L"B"}));
  EXPECT_EQ(gotObjects, (std::vector<std::int64_t>{6, 3, 4, 1, 2, 0, 5}));
}

// Sort works on byte keys; its order must be that of a stable sort with the
// comparison itself, whatever the characters: long common prefixes, texts
// that are prefixes of others, units past 0xFF, supplementary characters
// (equal keys, told apart by the comparison), U+E000 and up, NUL.
TEST(TQorFsStringList, SortAgreesWithStableSortByTheComparison) {
  const std::vector<std::vector<std::wstring>> lists{
      {L"0x84001230", L"0X84001230", L"0x8400123", L"0x840012301", L"0x84001229", L"", L"0x8400123g",
       L"0x8400123G", L"0x8400123_", L"0x8400123A"},
      {L"b\u0100", L"B\u00FF", L"b", L"\u0100", L"\u00E9t\u00E9", L"\u00C9T\u00C9", L"z", L"Z\u0101x",
       L"Z\u0101", L"\uFFFF", L"\uE000a"},
      {L"x\U00010001b", L"x\U00010000c", L"X\U00010000B", L"x\U00010000", L"x\uE000", L"x\uD7FF", L"x",
       L"\U0010FFFF", L"\U00010000", L"\uE000", L"x\U00010000b"},
      {std::wstring(L"a\0b", 3), L"a", std::wstring(L"a\0", 2), L"A", L"a\u0001", L"abcdefghijklmnopq",
       L"ABCDEFGHIJKLMNOPQ", L"abcdefghijklmnopr", L"abcdefgh", L"ABCDEFGHI"},
  };
  for (const auto& texts : lists) {
    TQorFsStringList list;
    for (size_t i = 0; i < texts.size(); ++i) list.Add(texts[i], static_cast<std::int64_t>(i));
    // Row numbers are sorted instead of the texts, so the expected result can be compared with the
    // objects.
    std::vector<size_t> want(texts.size());
    for (size_t i = 0; i < want.size(); ++i) want[i] = i;
    std::stable_sort(want.begin(), want.end(),
                     [&](size_t x, size_t y) { return QorFsCompareText(texts[x], texts[y]) < 0; });
    list.Sort();
    // Stops the test on a wrong count, because the loop below uses the list's rows to index want.
    ASSERT_EQ(list.Count(), static_cast<int>(texts.size()));
    for (int r = 0; r < list.Count(); ++r) {
      const size_t w = want[static_cast<size_t>(r)];
      EXPECT_EQ(list.GetObject(r), static_cast<std::int64_t>(w)) << "list " << &texts - lists.data() << " row " << r;
      EXPECT_EQ(list.Get(r), texts[w]);
    }
  }
}

TEST(TQorFsStringList, IndexOfSortedAndUnsorted) {
  TQorFsStringList list;
  for (const wchar_t* s : {L"delta", L"Alpha", L"charlie", L"alpha", L"bravo"}) list.Add(s);
  EXPECT_EQ(list.IndexOf(L"ALPHA"), 1);  // scan: first equal entry
  EXPECT_EQ(list.IndexOf(L"echo"), -1);
  list.Sort();
  // The sorted order is Alpha, alpha, bravo, charlie, delta, which gives the indexes 0, 2 and 4
  // expected here.
  EXPECT_EQ(list.IndexOf(L"ALPHA"), 0);  // binary search: first of the equal entries
  EXPECT_EQ(list.IndexOf(L"Bravo"), 2);
  EXPECT_EQ(list.IndexOf(L"DELTA"), 4);
  EXPECT_EQ(list.IndexOf(L"delt"), -1);
  EXPECT_EQ(list.IndexOf(L"zulu"), -1);
  // Add appends at index 5 and ends the sorted state; the lookup below must find the entry there
  // although it is out of order.
  list.Add(L"aaa");
  EXPECT_FALSE(list.Sorted());
  EXPECT_EQ(list.IndexOf(L"AAA"), 5);
}

TEST(TQorFsStringList, IndexErrors) {
  TQorFsStringList list;
  list.Add(L"a", 7);
  list.Add(L"b", 8);
  // Text and object move together: "b" comes to row 0 and object 7 to row 1.
  list.Exchange(0, 1);
  EXPECT_EQ(list.Get(0), L"b");
  EXPECT_EQ(list.GetObject(1), 7);
  // With two entries, 2 is the first index past the end.
  EXPECT_THROW(list.Get(2), EQorListIndexError);
  EXPECT_THROW(list.GetObject(-1), EQorListIndexError);
  EXPECT_THROW(list.Exchange(0, 2), EQorListIndexError);
  EXPECT_THROW(list.Delete(2), EQorListIndexError);
  list.Delete(0);
  EXPECT_EQ(list.Count(), 1);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}
