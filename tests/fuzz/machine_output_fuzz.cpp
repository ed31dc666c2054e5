// Feeds arbitrary UTF-16 units (as the system's names may hold them) to the
// JSON and CSV writers: the JSON must always parse, to the UTF-8 of the text,
// and the CSV record must always split back into the fields it was made of.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qorMachineOutput.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// nlohmann's dump refuses invalid UTF-8 (strict error handler).
bool ValidUtf8(const std::string& s) {
  try {
    (void)nlohmann::json(s).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

// RFC 4180 reading of one record ended by CR LF.
std::vector<std::string> ReadRecord(const std::string& text) {
  std::vector<std::string> fields(1);
  std::size_t i = 0;
  bool quoted = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\r' && i + 2 == text.size() && text[i + 1] == '\n') {
      return fields;
    } else {
      fields.back() += c;
    }
  }
  Check(false);  // no record end
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  for (std::size_t i = 0; i + 1 < size; i += 2) text += static_cast<wchar_t>(data[i] | (data[i + 1] << 8));

  const std::string utf8 = QorToUtf8(text);
  Check(ValidUtf8(utf8));
  const nlohmann::json parsed = nlohmann::json::parse(QorJsonString(text), nullptr, false);
  Check(parsed.is_string() && parsed.get<std::string>() == utf8);

  // The text's ";" units separate the fields of one CSV record.
  std::vector<std::wstring> fields(1);
  for (wchar_t c : text) {
    if (c == L';') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  std::vector<std::string> expected;
  for (const std::wstring& f : fields) expected.push_back(QorToUtf8(f));
  // Cells a spreadsheet would run carry an apostrophe in front; reading
  // takes it away again.
  const std::string record = QorCsvRecord(fields);
  // No control character but the record's own CR LF at its end: a terminal
  // shows the list as it is.
  for (std::size_t i = 0; i + 2 < record.size(); ++i) {
    const auto c = static_cast<unsigned char>(record[i]);
    Check(c >= 0x20 && c != 0x7F);
    Check(!(c == 0xC2 && static_cast<unsigned char>(record[i + 1]) < 0xA0));
  }
  std::vector<std::string> read = ReadRecord(record);
  for (std::string& cell : read) {
    Check(cell.empty() || std::string_view("=+-@\t\r").find(cell[0]) == std::string_view::npos);
    cell = std::string(QorCsvCellValue(cell));
  }
  Check(read == expected);
  return 0;
}
