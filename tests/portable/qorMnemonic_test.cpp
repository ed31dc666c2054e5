/*
 * Checks how a shortcut character is taken from a caption, upper-cased or 0 if there is none, and
 * how a typed character finds its caption's index, or -1.
 */
#include <gtest/gtest.h>

#include "qorMnemonic.h"

TEST(Mnemonic, CharacterAfterTheFirstSingleAmpersand) {
  // A doubled ampersand is consumed as a pair: in "&&&Tools" the third one marks the T.
  const struct {
    const wchar_t* caption;
    wchar_t mnemonic;
  } cases[] = {
      {L"&File", L'F'},         {L"&help", L'H'},        {L"E&xit", L'X'},
      {L"Stay &on top", L'O'},  {L"No mnemonic", 0},     {L"", 0},
      {L"&", 0},                {L"Save&", 0},           {L"A&&B", 0},
      {L"A&&B &Copy", L'C'},    {L"&&&Tools", L'T'},     {L"&1 recent", L'1'},
      {L"&a&b", L'A'},          {L"\u00e4&\u00f6l", L'\u00d6'},
  };
  for (const auto& c : cases) EXPECT_EQ(QorMnemonic(c.caption), c.mnemonic) << c.caption;
}

TEST(Mnemonic, FindsTheFirstCaptionInAnyLetterCase) {
  const std::vector<std::wstring> captions = {L"&File", L"&View", L"&Tools", L"&Help", L"&Fonts", L"Plain"};
  EXPECT_EQ(QorFindMnemonic(captions, L'f'), 0);
  EXPECT_EQ(QorFindMnemonic(captions, L'F'), 0);
  EXPECT_EQ(QorFindMnemonic(captions, L'v'), 1);
  EXPECT_EQ(QorFindMnemonic(captions, L'H'), 3);
  EXPECT_EQ(QorFindMnemonic(captions, L'x'), -1);
  EXPECT_EQ(QorFindMnemonic(captions, L'p'), -1);  // no "&" in "Plain"
  // "Plain" has mnemonic 0 as well, so without special treatment this would return 5.
  EXPECT_EQ(QorFindMnemonic(captions, 0), -1);
  EXPECT_EQ(QorFindMnemonic({}, L'f'), -1);
}
