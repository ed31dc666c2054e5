#include "qorMachineOutput.h"

#include "qorNameFolding.h"

#include <type_traits>

#include "qorDB.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsHigh(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Calls emit with every character of the text, pairs joined and strays
// replaced.
template <typename TEmit>
void ForEachCharacter(std::wstring_view text, TEmit emit) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
    if (IsHigh(c) && i + 1 < text.size()) {
      const auto next = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i + 1]));
      if (IsLow(next)) {
        emit(0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    emit(IsHigh(c) || IsLow(c) || c > 0x10FFFF ? kReplacement : c);
  }
}

}  // namespace

std::string QorToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachCharacter(text, [&out](char32_t c) { AppendUtf8(out, c); });
  return out;
}

std::string QorJsonString(std::wstring_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  out.reserve(text.size() + 2);
  ForEachCharacter(text, [&out](char32_t c) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\b': out += "\\b"; break;
      case U'\f': out += "\\f"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          AppendUtf8(out, c);
        }
    }
  });
  out += '"';
  return out;
}

void TQorJsonWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  if (!levels_.back().empty) text_ += ',';
  levels_.back().empty = false;
  text_ += '\n';
  text_.append(levels_.size() * 2, ' ');
}

void TQorJsonWriter::Open(char bracket) {
  BeforeValue();
  text_ += bracket;
  levels_.push_back({});
}

void TQorJsonWriter::Close(char bracket) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) {
    text_ += '\n';
    text_.append(levels_.size() * 2, ' ');
  }
  text_ += bracket;
  if (levels_.empty()) text_ += '\n';
}

void TQorJsonWriter::BeginObject() { Open('{'); }
void TQorJsonWriter::EndObject() { Close('}'); }
void TQorJsonWriter::BeginArray() { Open('['); }
void TQorJsonWriter::EndArray() { Close(']'); }

void TQorJsonWriter::Key(std::string_view name) {
  BeforeValue();
  text_ += '"';
  text_ += name;
  text_ += "\": ";
  afterKey_ = true;
}

void TQorJsonWriter::String(std::wstring_view text) {
  BeforeValue();
  text_ += QorJsonString(text);
}

void TQorJsonWriter::Int(std::int64_t value) {
  BeforeValue();
  text_ += std::to_string(value);
}

void TQorJsonWriter::UInt(std::uint64_t value) {
  BeforeValue();
  text_ += std::to_string(value);
}

void TQorJsonWriter::Bool(bool value) {
  BeforeValue();
  text_ += value ? "true" : "false";
}

void TQorJsonWriter::Null() {
  BeforeValue();
  text_ += "null";
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A character the lists write as \xNN: a control character, or the
// backslash that begins such an escape.
bool Escaped(unsigned value) { return value < 0x20 || value == 0x7F || (value >= 0x80 && value < 0xA0) || value == 0x5C; }

// "\x" and the two hexadecimal digits of an escaped character at text[at]:
// "\x64" (as in C:\x64\) is no escape and stays as it is.
bool EscapeAt(std::string_view text, std::size_t at) {
  if (!(at + 3 < text.size() && text[at] == '\\' && text[at + 1] == 'x')) return false;
  const int high = HexDigit(text[at + 2]), low = HexDigit(text[at + 3]);
  return high >= 0 && low >= 0 && Escaped(static_cast<unsigned>(high << 4 | low));
}

// A direction control (qorNameFolding) in UTF-8 at text[at]: its length,
// with its code point in value; 0 when there is none.
std::size_t BidiAt(std::string_view text, std::size_t at, unsigned& value) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  if (at + 1 < text.size() && b(0) == 0xD8 && b(1) == 0x9C) {
    value = 0x061C;
    return 2;
  }
  if (at + 2 < text.size() && b(0) == 0xE2 && (b(1) == 0x80 || b(1) == 0x81) && (b(2) & 0xC0) == 0x80) {
    const unsigned v = 0x2000u | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    if (QorIsBidiControl(static_cast<wchar_t>(v))) {
      value = v;
      return 3;
    }
  }
  return 0;
}

// "\u" and the four hexadecimal digits of a direction control at text[at]
// (as the lists write one): its code point, else 0.
unsigned BidiEscapeAt(std::string_view text, std::size_t at) {
  if (!(at + 5 < text.size() && text[at] == '\\' && text[at + 1] == 'u')) return 0;
  unsigned value = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const int d = HexDigit(text[at + k]);
    if (d < 0) return 0;
    value = value << 4 | static_cast<unsigned>(d);
  }
  return QorIsBidiControl(static_cast<wchar_t>(value)) ? value : 0;
}

void AppendEscape(std::string& out, unsigned value) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[value >> 4];
  out += kHex[value & 15];
}

}  // namespace

std::string QorCsvCellText(std::string text) {
  // The text as UTF-8: C0 controls and DEL are single bytes, C1 controls
  // the two bytes C2 80 to C2 9F.
  bool plain = true;
  for (std::size_t i = 0; i < text.size() && plain; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    plain = c >= 0x20 && c != 0x7F && !(c == 0xC2 && i + 1 < text.size() &&
                                         static_cast<unsigned char>(text[i + 1]) < 0xA0) &&
            !EscapeAt(text, i) && !BidiEscapeAt(text, i);
    unsigned bidi = 0;
    plain = plain && BidiAt(text, i, bidi) == 0;
  }
  if (!plain) {
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      unsigned bidi = 0;
      if (const std::size_t length = BidiAt(text, i, bidi); length != 0) {
        // A direction control is written visibly ("\u202E"): a list read
        // in a viewer would turn the cells around it.
        static const char kHex[] = "0123456789ABCDEF";
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(bidi >> shift) & 0xF];
        i += length - 1;
      } else if (c < 0x20 || c == 0x7F) {
        AppendEscape(out, c);
      } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(text[i + 1]) < 0xA0) {
        AppendEscape(out, static_cast<unsigned char>(text[++i]));
      } else if (EscapeAt(text, i) || BidiEscapeAt(text, i) != 0) {
        AppendEscape(out, '\\');
      } else {
        out += text[i];
      }
    }
    text = std::move(out);
  }
  if (!text.empty() && std::string_view("=+-@\t\r'").find(text[0]) != std::string_view::npos) text.insert(0, 1, '\'');
  return text;
}

std::string QorCsvCellValue(std::string_view cell) {
  if (!cell.empty() && cell[0] == '\'') cell.remove_prefix(1);
  if (cell.find("\\x") == std::string_view::npos && cell.find("\\u") == std::string_view::npos)
    return std::string(cell);
  std::string out;
  out.reserve(cell.size());
  for (std::size_t i = 0; i < cell.size(); ++i) {
    if (const unsigned bidi = BidiEscapeAt(cell, i); bidi != 0) {
      // A direction control as UTF-8 again (U+061C takes two bytes, the
      // others three).
      if (bidi < 0x800) {
        out += static_cast<char>(0xC0 | bidi >> 6);
      } else {
        out += static_cast<char>(0xE0 | bidi >> 12);
        out += static_cast<char>(0x80 | ((bidi >> 6) & 0x3F));
      }
      out += static_cast<char>(0x80 | (bidi & 0x3F));
      i += 5;
      continue;
    }
    if (!EscapeAt(cell, i)) {
      out += cell[i];
      continue;
    }
    const unsigned value = static_cast<unsigned>(HexDigit(cell[i + 2]) << 4 | HexDigit(cell[i + 3]));
    // U+0080 and above as UTF-8, as the text was.
    if (value >= 0x80) {
      out += static_cast<char>(0xC0 | value >> 6);
      out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
      out += static_cast<char>(value);
    }
    i += 3;
  }
  return out;
}

std::string QorCsvRecordUtf8(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k > 0) out += ',';
    const std::string value = QorCsvCellText(fields[k]);
    if (value.find_first_of(",\"") == std::string::npos) {
      out += value;
      continue;
    }
    out += '"';
    for (char c : value) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += "\r\n";
  return out;
}

std::string QorCsvRecord(const std::vector<std::wstring>& fields) {
  std::vector<std::string> utf8;
  utf8.reserve(fields.size());
  for (const std::wstring& f : fields) utf8.push_back(QorToUtf8(f));
  return QorCsvRecordUtf8(utf8);
}

std::string QorCsvTable(const TQorDb& db) {
  std::vector<std::wstring> fields;
  db.GetFields(fields);
  if (fields.empty()) return {};
  std::string out = QorCsvRecord(fields);
  std::vector<std::wstring> values;
  for (int row = 0; row < db.Count(); ++row) {
    values.clear();
    for (int f = 0; f < static_cast<int>(fields.size()); ++f) values.push_back(db.Get(row, f));
    out += QorCsvRecord(values);
  }
  return out;
}
