// Machine-readable output beside the HTML report: texts as UTF-8, a small
// JSON writer, and CSV records (RFC 4180) of a record table.
//
// Texts come from the examined system and may hold anything a UTF-16 name
// can: a surrogate pair becomes its one character; a surrogate without its
// partner (and, where wchar_t is 32 bits wide, any value beyond U+10FFFF)
// is written as U+FFFD, so the output is always valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TQorDb;

// UTF-8 of a UTF-16 (or, with 32-bit wchar_t, UTF-32) text, as described above.
std::string QorToUtf8(std::wstring_view text);

// A JSON string literal of the text: quotes, backslash and the control
// characters U+0000 to U+001F escaped, everything else as UTF-8.
std::string QorJsonString(std::wstring_view text);

// Writes one JSON value, indented by two blanks per level. The caller keeps
// the structure balanced: inside an object every value follows a Key.
class TQorJsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view name);  // an ASCII name of ours
  void String(std::wstring_view text);
  void Int(std::int64_t value);
  void UInt(std::uint64_t value);
  void Bool(bool value);
  void Null();

  // The text, ending with a line break once the outermost value is closed.
  const std::string& text() const { return text_; }

 private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);

  struct TLevel {
    bool empty = true;
  };
  std::string text_;
  std::vector<TLevel> levels_;
  bool afterKey_ = false;
};

// A cell's text as a CSV file holds it. Its control characters (U+0000 to
// U+001F, CR, LF and tab among them, U+007F, U+0080 to U+009F) are written
// visibly as \xNN, the code point's two hexadecimal digits (ESC as \x1B,
// U+0085 as \x85), so that no list shown in a terminal runs what a name
// holds; a backslash that is followed by "x" and the two hexadecimal digits
// of such a character or of a backslash (5C) is written \x5C, so that the
// escapes read back exactly (other backslashes stay: C:\x64\ is written as
// it is). Then a text that a spreadsheet would take for
// a formula (it begins with "=", "+", "-", "@", a tab or CR) gets an
// apostrophe in front, and so does a text that begins with an apostrophe, so
// that QorCsvCellValue gives back exactly the text (docs/machine-output.md).
std::string QorCsvCellText(std::string text);
// The text of a cell as read from a CSV file of ours: one leading apostrophe
// taken away and every \xNN of a control character or a backslash read back
// as its character.
std::string QorCsvCellValue(std::string_view cell);

// One CSV record: fields separated by ",", each field as QorCsvCellText makes
// it, quoted (with its quotes doubled) when it holds a comma or a quote, the
// record ended by CR LF.
std::string QorCsvRecord(const std::vector<std::wstring>& fields);
// The same of UTF-8 texts.
std::string QorCsvRecordUtf8(const std::vector<std::string>& fields);

// A record table as CSV: the header of its field names in field order, then
// one record per row in row order. A table without fields gives no text.
std::string QorCsvTable(const TQorDb& db);
