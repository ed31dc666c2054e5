// The machine-readable output: UTF-8 of system texts, JSON strings and the
// JSON writer, CSV records and tables.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "qorDB.h"
#include "qorMachineOutput.h"

namespace {

// Pins the exact bytes of the UTF-8, JSON and CSV output by comparing whole results with expected
// strings, so that a changed separator, escape or line end fails here. The JSON is also read back
// with nlohmann's parser and the CSV cells with their own reader, which checks the escaping in
// both directions. Units builds texts from numbers, because a lone surrogate cannot be written as
// a universal character name and a wide literal turned into a wstring ends at its first NUL.
std::wstring Units(std::initializer_list<unsigned> units) {
  std::wstring text;
  for (unsigned u : units) text += static_cast<wchar_t>(u);
  return text;
}

TEST(MachineOutput, Utf8OfSystemTexts) {
  struct TCase {
    const char* what;
    std::wstring text;
    std::string utf8;
  };
  // A surrogate without its partner becomes one U+FFFD (EF BF BD), and the search for a pair
  // starts afresh after it. Of D83D D83D DE00 the first unit is replaced and the other two join:
  // 0x10000 + (0x3D << 10) + 0x200 = U+1F600. Pairs are joined where wchar_t has 32 bits, too.
  const TCase cases[] = {
      {"ASCII", L"ntoskrnl.exe", "ntoskrnl.exe"},
      {"Latin-1 and euro", Units({0xE9, 0x20AC}), "\xC3\xA9\xE2\x82\xAC"},
      {"surrogate pair", Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {"lone high surrogate", Units({'a', 0xD800, 'b'}), "a\xEF\xBF\xBD" "b"},
      {"lone low surrogate", Units({0xDC00}), "\xEF\xBF\xBD"},
      {"high surrogate at the end", Units({'x', 0xDBFF}), "x\xEF\xBF\xBD"},
      {"two high surrogates then a low", Units({0xD83D, 0xD83D, 0xDE00}), "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"reversed pair", Units({0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"NUL kept", Units({'a', 0, 'b'}), std::string("a\0b", 3)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QorToUtf8(c.text), c.utf8);
  }
  // With a 16-bit wchar_t the cast in Units would cut 0x1F600 to 0xF600 and 0x110000 to 0, so
  // these two cases need the wider type.
  if (sizeof(wchar_t) == 4) {
    // Where wchar_t holds whole characters: as they are, and beyond U+10FFFF replaced.
    EXPECT_EQ(QorToUtf8(Units({0x1F600})), "\xF0\x9F\x98\x80");
    EXPECT_EQ(QorToUtf8(Units({0x110000})), "\xEF\xBF\xBD");
  }
}

TEST(MachineOutput, JsonStringEscapes) {
  struct TCase {
    std::wstring text;
    std::string json;
  };
  const TCase cases[] = {
      {L"plain", "\"plain\""},
      {L"say \"hi\"", "\"say \\\"hi\\\"\""},
      {L"C:\\Windows\\", "\"C:\\\\Windows\\\\\""},
      {L"a\nb\rc\td\be\ff", "\"a\\nb\\rc\\td\\be\\ff\""},
      {Units({1, 0x1F, 0x7F}), "\"\\u0001\\u001f\x7F\""},
      {Units({0}), "\"\\u0000\""},
      {L"</script>", "\"</script>\""},
      {Units({0xD83D, 0xDE00, 0xD800}), "\"\xF0\x9F\x98\x80\xEF\xBF\xBD\""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(QorJsonString(c.text), c.json);
    // A standard parser reads the text back (the lone surrogate as U+FFFD).
    EXPECT_EQ(nlohmann::json::parse(c.json).get<std::string>(), QorToUtf8(c.text));
  }
}

TEST(MachineOutput, JsonWriterLayout) {
  TQorJsonWriter json;
  json.BeginObject();
  json.Key("name");
  json.String(L"x,\"y\"");
  json.Key("list");
  json.BeginArray();
  json.Int(-3);
  // This is 2^64 - 1. A way through a signed type or a double would change it, so it is checked in
  // the text and again after parsing.
  json.UInt(18446744073709551615ull);
  json.Bool(true);
  json.Null();
  json.EndArray();
  json.Key("empty");
  json.BeginObject();
  json.EndObject();
  json.Key("none");
  json.BeginArray();
  json.EndArray();
  json.EndObject();
  EXPECT_EQ(json.text(),
            "{\n"
            "  \"name\": \"x,\\\"y\\\"\",\n"
            "  \"list\": [\n"
            "    -3,\n"
            "    18446744073709551615,\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"none\": []\n"
            "}\n");
  const nlohmann::json parsed = nlohmann::json::parse(json.text());
  EXPECT_EQ(parsed["list"][1].get<std::uint64_t>(), 18446744073709551615ull);
}

TEST(MachineOutput, CsvQuoting) {
  struct TCase {
    const char* what;
    std::vector<std::wstring> fields;
    std::string csv;
  };
  const TCase cases[] = {
      {"plain", {L"a", L"b c", L""}, "a,b c,\r\n"},
      {"comma", {L"x,y"}, "\"x,y\"\r\n"},
      {"quotes doubled", {L"say \"hi\"", L"\""}, "\"say \"\"hi\"\"\",\"\"\"\"\r\n"},
      // Line breaks and every other control character written visibly (no
      // field needs quotes for them any more); a backslash before what
      // reads as such an escape as \x5C, any other as it is.
      {"line breaks", {L"one\ntwo", L"cr\r", L"\r\n"}, "one\\x0Atwo,cr\\x0D,\\x0D\\x0A\r\n"},
      {"controls", {L"a\x1B[31mred\x07", std::wstring(L"nul\0,", 5) + L"\x7F\x85\x9F\xA0"},
       "a\\x1B[31mred\\x07,\"nul\\x00,\\x7F\\x85\\x9F\xC2\xA0\"\r\n"},
      {"backslashes", {L"C:\\x64\\x6\\xyz\\\\x1B\\x5c\\x9f\\xA0"},
       "C:\\x64\\x6\\xyz\\\\x5Cx1B\\x5Cx5c\\x5Cx9f\\xA0\r\n"},
      {"non-ANSI as UTF-8", {Units({0x4E2D, 0xD83D, 0xDE00})}, "\xE4\xB8\xAD\xF0\x9F\x98\x80\r\n"},
      // Direction controls written as \u and four digits; a backslash
      // before what reads as one as \x5C.
      {"direction controls", {Units({'a', 0x202E}) + L"fdp.exe", Units({0x200F, 0x061C, 0x2069}), L"\\u202E\\u0041"},
       "a\\u202Efdp.exe,\\u200F\\u061C\\u2069,\\x5Cu202E\\u0041\r\n"},
      {"lone surrogate", {Units({0xDC01, ','})}, "\"\xEF\xBF\xBD,\"\r\n"},
      {"no fields", {}, "\r\n"},
      // What a spreadsheet would run is not a formula any more; an
      // apostrophe of the text's own is kept by a second one.
      {"formulas", {L"=cmd|' /C calc'!A0", L"+1", L"-2+3", L"@SUM(A1)", L"\tx", L"\r=1", L"'quoted", L"a=b", L"'"},
       "'=cmd|' /C calc'!A0,'+1,'-2+3,'@SUM(A1),\\x09x,\\x0D=1,''quoted,a=b,''\r\n"},
      {"formula with a comma", {L"=HYPERLINK(\"http://x\",\"y\")"}, "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QorCsvRecord(c.fields), c.csv);
  }
}

// Every text comes back exactly from its cell.
TEST(MachineOutput, CsvCellsComeBack) {
  for (const std::string text : {"", "=1", "''", "'", "'=1", "-", "plain", "@", "\t", "x'", "\x1B]0;x\x07",
                                 "\r\n", "\\x1B", "\\\\x1b", "\\x4", "C:\\x64\\", "\xC2\x85", "\x7F", "\\X1B", "\\x5C\\",
                                 "\xE2\x80\xAE", "\\u202E", "\\u202e\xD8\x9C", "\\u0041", "\\u202"})
    EXPECT_EQ(QorCsvCellValue(QorCsvCellText(text)), text) << text;
}

TEST(MachineOutput, CsvTableHeaderThenRowsInOrder) {
  TQorDb db;
  EXPECT_EQ(QorCsvTable(db), "");  // a table that never got a field
  int row = db.Add(L"Driver file", L"b.sys");
  // The two rows set different columns. The header holds both, and a cell that a row never set
  // comes out empty, as at the end of "b.sys,E,".
  db.SetRec(row, L"Notes", L"E");
  row = db.Add(L"Driver file", L"a,\"1\".sys");
  db.SetRec(row, L"Related modules", L"x.sys;y.sys");
  EXPECT_EQ(QorCsvTable(db),
            "Driver file,Notes,Related modules\r\n"
            "b.sys,E,\r\n"
            "\"a,\"\"1\"\".sys\",,x.sys;y.sys\r\n");
}

}  // namespace
