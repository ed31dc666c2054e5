#include <gtest/gtest.h>

#include <string>

#include "qorCRC64.h"
#include "qorCodePage.h"
#include "qorFastStrings.h"

namespace {

// Bit-by-bit reference of the same checksum, independent of the table.
std::uint64_t BitwiseCrc(std::string_view s) {
  std::uint64_t r = 0xFFFFFFFFFFFFFFFFull;
  for (unsigned char c : s) {
    r ^= static_cast<std::uint64_t>(c) << 56;
    for (int i = 0; i < 8; ++i) r = (r >> 63) ? (r << 1) ^ 0x42F0E1EBA9EA3693ull : r << 1;
  }
  return r;
}

}  // namespace

TEST(QorCRC64, CatalogueValues) {
  struct Case { std::string text; std::uint64_t want; };
  const Case cases[] = {
      {"", 0xFFFFFFFFFFFFFFFFull},
      {"123456789", 0x9D13A61C0E5B0FF5ull},
      {"abc", 0xFB747EC5060B68FDull},
  };
  for (const auto& c : cases) EXPECT_EQ(QorCRC64(c.text), c.want) << c.text;
}

TEST(QorCRC64, AgreesWithBitwiseReferenceAndContinues) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::string s : {std::string("\\SystemRoot\\system32\\ntoskrnl.exe"), all, std::string(1, '\0')}) {
    EXPECT_EQ(QorCRC64(s), BitwiseCrc(s));
    const size_t half = s.size() / 2;
    EXPECT_EQ(QorCRC64Update(QorCRC64(s.data(), half), s.data() + half, s.size() - half), QorCRC64(s));
  }
  // Every length around the eight-byte steps, from every start offset.
  for (size_t start = 0; start < 8; ++start)
    for (size_t len = 0; len <= 25; ++len) {
      const std::string_view s(all.data() + 100 + start, len);
      EXPECT_EQ(QorCRC64(s), BitwiseCrc(s)) << start << " " << len;
    }
}

TEST(TextKey, LowHalfOfTheChecksumOfTheAnsiForm) {
  std::uint32_t key = 1;
  ASSERT_TRUE(TQorFastStrings::TextKey(L"", key));
  EXPECT_EQ(key, 0u);
  ASSERT_TRUE(TQorFastStrings::TextKey(L"abc", key));
  EXPECT_EQ(key, 0x060B68FDu);
  EXPECT_EQ(key & 0xFFFF, 0x68FDu);
  ASSERT_TRUE(TQorFastStrings::TextKey(L"123456789", key));
  EXPECT_EQ(key, 0x0E5B0FF5u);
}

// Keys of ASCII texts are computed without the conversion; they must equal
// the checksum of the converted form, also for texts longer than the pieces
// the characters are narrowed in and for texts with one character outside
// ASCII at either end.
TEST(TextKey, SameWithAndWithoutConversion) {
  EXPECT_TRUE(QorAnsiKeepsAscii());
  std::wstring longText;
  for (int i = 0; i < 700; ++i) longText.push_back(static_cast<wchar_t>(i % 128));
  const std::wstring cases[] = {
      L"a", L"0x84001234", L"\\SystemRoot\\system32\\drivers\\ntfs.sys", std::wstring(1, L'\0'),
      longText, longText + L"\u00E9", L"\u00E9" + longText, L"caf\u00E9", L"a\u4E00b", L"\u007F\u0080",
  };
  for (const auto& text : cases) {
    std::string ansi;
    ASSERT_TRUE(QorToAnsi(text, ansi));
    std::uint32_t key = 0;
    ASSERT_TRUE(TQorFastStrings::TextKey(text, key));
    EXPECT_EQ(key, static_cast<std::uint32_t>(QorCRC64(ansi))) << text.size();
  }
}

TEST(QorToAnsi, AsciiPassesAndFailureFreeConversionsRoundTrip) {
  std::string ansi = "old";
  ASSERT_TRUE(QorToAnsi(L"", ansi));
  EXPECT_EQ(ansi, "");
  ASSERT_TRUE(QorToAnsi(L"ntoskrnl.exe 0x8A2B3C4D", ansi));
  EXPECT_EQ(ansi, "ntoskrnl.exe 0x8A2B3C4D");
  std::wstring wide = L"old";
  ASSERT_TRUE(QorFromAnsi(ansi, wide));
  EXPECT_EQ(wide, L"ntoskrnl.exe 0x8A2B3C4D");
}

#ifndef _WIN32
// The native build stands in for a Western system (Windows-1252).
TEST(QorToAnsi, Windows1252) {
  struct Case { std::wstring text; std::string want; };
  const Case cases[] = {
      {L"caf\u00E9", "caf\xE9"},
      {L"\u20AC\u0160\u0178", "\x80\x8A\x9F"},
      {L"a\u4E00b", "a?b"},               // not in the code page: default character
      {L"\u0100", "?"},                   // no best-fit look-alike
      {std::wstring(1, L'\0'), std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    std::string got;
    ASSERT_TRUE(QorToAnsi(c.text, got));
    EXPECT_EQ(got, c.want);
  }
  std::wstring back;
  ASSERT_TRUE(QorFromAnsi("\x80\xE9\x81", back));
  EXPECT_EQ(back, L"\u20AC\u00E9\u0081");
}
#endif
