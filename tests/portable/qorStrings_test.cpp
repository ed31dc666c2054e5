/*
 * Checks the text helpers for columns, lists and case folding. Splitting and joining use the same
 * idea of a separator, and removing duplicates depends on comparison without case.
 */
#include <gtest/gtest.h>

#include "qorStrings.h"

// Text that is too long is cut to width - 1 and closed with a blank, so columns stay apart:
// "abcdef" in 4 gives "abc ". A width of zero or less leaves the text alone.
TEST(PadText, FitsColumn) {
  struct Case { const wchar_t* text; int width; const wchar_t* want; };
  const Case cases[] = {
      {L"abcdef", 4, L"abc "}, {L"abcd", 4, L"abcd"}, {L"ab", 4, L"ab  "},
      {L"abc", 0, L"abc"},     {L"abc", -3, L"abc"},  {L"", 2, L"  "},
      {L"abc", 1, L" "},
  };
  for (const auto& c : cases) EXPECT_EQ(PadText(c.text, c.width), c.want) << c.text << " " << c.width;
}

// The delimiter ends a piece, so a trailing one adds no empty piece: "a;b;" gives two, ";" gives
// one empty piece.
TEST(SplitText, Pieces) {
  struct Case { const wchar_t* text; const wchar_t* delim; std::vector<std::wstring> want; };
  const Case cases[] = {
      {L"a;b;", L";", {L"a", L"b"}},
      {L"", L";", {}},
      {L"a;;b", L";", {L"a", L"", L"b"}},
      {L";a", L";", {L"", L"a"}},
      {L"abc", L";", {L"abc"}},
      {L"a--b-", L"--", {L"a", L"b-"}},
      {L";", L";", {L""}},
  };
  for (const auto& c : cases) {
    // Shows that SplitText appends and does not clear the list.
    std::vector<std::wstring> got{L"kept"};
    SplitText(c.text, c.delim, got);
    std::vector<std::wstring> want{L"kept"};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(got, want) << c.text;
  }
}

TEST(JoinText, Separators) {
  EXPECT_EQ(JoinText(std::vector<std::wstring>{}, L" "), L"");
  EXPECT_EQ(JoinText(std::vector<std::wstring>{L"a"}, L" "), L"a");
  EXPECT_EQ(JoinText(std::vector<std::wstring>{L"a", L"", L"c"}, L";"), L"a;;c");
}

TEST(RemoveDuplicates, KeepsFirstOccurrenceIgnoringCase) {
  std::vector<std::wstring> list{L"B", L"a", L"b", L"A"};
  RemoveDuplicates(list);
  EXPECT_EQ(list, (std::vector<std::wstring>{L"B", L"a"}));

  // Only the text decides; the number of the first entry survives.
  TQorStringList items{{L"x", 1}, {L"X", 2}, {L"y", 3}};
  RemoveDuplicates(items);
  EXPECT_EQ(items, (TQorStringList{{L"x", 1}, {L"y", 3}}));
}

TEST(CaseFolding, LatinGreekCyrillic) {
  EXPECT_EQ(QorLowerCase(L"\\Device\\HarddiskVolume2"), L"\\device\\harddiskvolume2");
  // U+00D7 is a sign among the letters and must not be shifted with them.
  EXPECT_EQ(QorLowerCase(L"\u00C4\u00D6\u00DC\u00D7"), L"\u00E4\u00F6\u00FC\u00D7");
  EXPECT_EQ(QorUpperCase(L"\u00E4\u00FF\u00F7"), L"\u00C4\u0178\u00F7");
  EXPECT_EQ(QorLowerCase(L"\u0394\u0416\u0150"), L"\u03B4\u0436\u0151");
  EXPECT_TRUE(QorSameText(L"NTOSKRNL.EXE", L"ntoskrnl.exe"));
  EXPECT_FALSE(QorSameText(L"ntoskrnl.exe", L"ntoskrnl.ex"));
  EXPECT_TRUE(QorStartsText(L"nt", L"NtClose"));
  EXPECT_TRUE(QorContainsText(L"Out Of Memory here", L"out of memory"));
  // Going to upper case and back must end at the same lower-case letter for each character below
  // 0x500.
  for (wchar_t c = 0; c < 0x500; ++c) EXPECT_EQ(QorLowerChar(QorUpperChar(QorLowerChar(c))), QorLowerChar(c)) << int(c);
}
