#include "qorScanOutput.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "qorCapture.h"
#include "qorGzip.h"
#include "qorMachineOutput.h"
#include "qorCaptureReplay.h"
#include "qorToolIo.h"
#include "qorUtf8Text.h"

namespace fs = std::filesystem;
using nlohmann::json;

// Exact match; with duplicate names the first column wins. Callers must test for -1 before using
// the result as an index into a row.
int TQorCsvList::Column(std::string_view name) const {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return static_cast<int>(i);
  return -1;
}

namespace {

// What one field's text adds to a list held in memory (QorCsvListCost).
std::uint64_t FieldCost(const std::string& field) {
  return sizeof(std::string) + (field.size() > 15 ? field.size() + 1 : 0);
}

// The records of a CSV text: its line ends outside quotes, and a last
// record without one.
std::size_t CountRecords(std::string_view text) {
  std::size_t records = 0;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    else if (c == '\n' && !quoted) ++records;
  }
  return records + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

}  // namespace

std::uint64_t QorCsvListCost(const TQorCsvList& list) {
  std::uint64_t cost = 0;
  for (const std::string& f : list.header) cost += FieldCost(f);
  for (const std::vector<std::string>& row : list.rows) {
    cost += sizeof(std::vector<std::string>);
    for (const std::string& f : row) cost += FieldCost(f);
  }
  return cost;
}

bool QorParseCsv(std::string_view text, TQorCsvList& list, std::string& error) {
  TQorCsvList read;
  std::vector<std::string> record;
  std::string field;
  std::size_t i = 0, number = 1;
  const std::size_t n = text.size();
  // What the list may take held in memory, and what it takes so far.
  const std::uint64_t bound = kQorCsvCostPerCharacter * n + kQorCsvCostConstant;
  std::uint64_t cost = 0;
  const auto tooCostly = [&](bool atRecord) {
    error = (atRecord ? "record " + std::to_string(number) + ": " : std::string()) +
            "the list would take more than " + std::to_string(kQorCsvCostPerCharacter) +
            " times its size in memory (mostly empty fields): not a list the scan writes";
    return false;
  };
  // A cell's text as QorCsvRecord wrote it: without the apostrophe put in
  // front of what a spreadsheet would take for a formula, its control
  // characters as they were. A record ends as soon as it has more fields
  // than the header, the header at the most fields a list has.
  const auto endField = [&]() -> bool {
    // Most cells are their text: taken over rather than copied.
    if (field.empty() || (field[0] != '\'' && field.find("\\x") == std::string::npos))
      record.push_back(std::move(field));
    else
      record.push_back(QorCsvCellValue(field));
    field.clear();
    cost += FieldCost(record.back());
    if (cost > bound) return tooCostly(true);
    if (number == 1 && record.size() > kQorMaxCsvFields) {
      error = "the header has more than " + std::to_string(kQorMaxCsvFields) + " fields: not a list the scan writes";
      return false;
    }
    if (number > 1 && record.size() > read.header.size()) {
      error = "record " + std::to_string(number) + " has more fields than the header's " +
              std::to_string(read.header.size());
      return false;
    }
    return true;
  };
  auto endRecord = [&]() -> bool {
    if (!endField()) return false;
    if (number == 1) {
      read.header = std::move(record);
      // Room for every record at once, once the list is known to fit in its
      // bound with the fewest characters its records can have.
      const std::size_t records = CountRecords(text);
      if (records > 1) {
        const std::uint64_t least = (records - 1) * (sizeof(std::vector<std::string>) +
                                                     sizeof(std::string) * std::uint64_t{read.header.size()});
        if (cost + least > bound) return tooCostly(false);
        read.rows.reserve(records - 1);
      }
    } else if (record.size() != read.header.size()) {
      error = "record " + std::to_string(number) + " has " + std::to_string(record.size()) +
              " fields, the header " + std::to_string(read.header.size());
      return false;
    } else {
      cost += sizeof(std::vector<std::string>);
      if (cost > bound) return tooCostly(true);
      read.rows.push_back(std::move(record));
    }
    record = std::vector<std::string>();
    record.reserve(read.header.size());
    ++number;
    return true;
  };
  // The header is names of ours: its line end comes within the bound.
  const std::size_t headerEnd = std::min(text.find('\n'), n);
  if (headerEnd > kQorMaxCsvHeaderBytes + 1) {
    error = "the header is longer than " + std::to_string(kQorMaxCsvHeaderBytes) +
            " characters: not a list the scan writes";
    return false;
  }
  while (i < n) {
    if (text[i] == '"') {
      // A quoted field: up to the quote that is not doubled.
      ++i;
      for (;;) {
        if (i >= n) {
          error = "record " + std::to_string(number) + " ends inside a quoted field";
          return false;
        }
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      if (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
        error = "record " + std::to_string(number) + " has text after a quoted field";
        return false;
      }
    } else {
      while (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
        if (text[i] == '"') {
          error = "record " + std::to_string(number) + " has a quote inside an unquoted field";
          return false;
        }
        field += text[i++];
      }
    }
    if (i >= n) break;
    if (text[i] == ',') {
      if (!endField()) return false;
      ++i;
      if (i >= n) break;
      continue;
    }
    // CR LF or LF ends the record.
    if (text[i] == '\r') {
      if (i + 1 >= n || text[i + 1] != '\n') {
        error = "record " + std::to_string(number) + " has a CR without LF outside quotes";
        return false;
      }
      ++i;
    }
    ++i;
    if (!endRecord()) return false;
  }
  // A last record without its line end (a truncated file keeps what it has
  // only when it is whole; a cut inside a field shows as too few fields).
  if (!record.empty() || !field.empty()) {
    if (!endRecord()) return false;
  }
  list = std::move(read);
  return true;
}

// Gives seconds since 1970 in UTC, so times written with different offsets compare directly:
// 05:06:07+01:00 equals 04:06:07Z. Fractions of a second and second 60 are refused. seconds is
// written only on success.
bool QorScanTimeSeconds(std::string_view t, long long& seconds) {
  // YYYY-MM-DDTHH:MM:SS then Z or +HH:MM / -HH:MM.
  const auto digits = [&](std::size_t at, std::size_t n, int& value) {
    if (at + n > t.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      value = value * 10 + (t[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, s;
  // The length test must come first: it covers the direct reads up to t[19], here and below.
  if (t.size() < 20 || !digits(0, 4, y) || t[4] != '-' || !digits(5, 2, mo) || t[7] != '-' || !digits(8, 2, d) ||
      t[10] != 'T' || !digits(11, 2, h) || t[13] != ':' || !digits(14, 2, mi) || t[16] != ':' || !digits(17, 2, s))
    return false;
  int offset = 0;
  if (t.size() == 20 && t[19] == 'Z') {
    offset = 0;
  } else {
    int oh, om;
    // Offsets reach 14 hours either way: +14:00 is 840 minutes and passes, +14:01 is refused.
    if (t.size() != 25 || (t[19] != '+' && t[19] != '-') || !digits(20, 2, oh) || t[22] != ':' || !digits(23, 2, om) ||
        om > 59 || oh * 60 + om > 14 * 60)
      return false;
    offset = (t[19] == '-' ? -1 : 1) * (oh * 60 + om);
  }
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The month is checked before it indexes kDays. 29 February passes in 2000 but not in 2100,
  // which is no leap year.
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0) || h > 23 || mi > 59 ||
      s > 59)
    return false;
  // Days since 1970-01-01 of a proleptic Gregorian date.
  const int yy = y - (mo <= 2 ? 1 : 0);
  // Years are counted from March, so that a leap day is the last day of its year and no month
  // start depends on it. January and February therefore belong to the year before. An era is 400
  // years, or 146097 days, after which the calendar repeats.
  const int era = yy / 400;
  const int yoe = yy - era * 400;
  // Day of the March-based year: 1 March gives 0, 1 January gives (153 * 10 + 2) / 5 = 306.
  const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, yy is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 is 0, as it must be.
  const long long days = static_cast<long long>(era) * 146097 + doe - 719468;
  seconds = days * 86400 + h * 3600 + mi * 60 + s - offset * 60LL;
  return true;
}

// A missing key, a value that is not a text and an empty text all come back as empty, so use it
// only where these need not be told apart.
std::string QorJsonText(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

namespace {

bool Fail(std::string& error, const std::string& file, const std::string& what) {
  error = file + ": " + what;
  return false;
}

// Whether a value nests no deeper than limit (a finding is a few levels
// deep; the readers walk findings recursively).
bool Shallow(const json& v, int limit) {
  // Plain values pass even at limit 0, while an array or object uses up one level even when empty:
  // limit 1 allows [1] but not [[]].
  if (!v.is_structured()) return true;
  if (limit == 0) return false;
  for (const json& e : v)
    if (!Shallow(e, limit - 1)) return false;
  return true;
}

// Whether the JSON text nests its arrays and objects no deeper than limit,
// anywhere; brackets inside strings do not count. Checked before the text
// is parsed, so that no reader (nor a copy of a value) recurses deeper.
bool DepthWithin(std::string_view text, int limit) {
  // The text is not yet known to be JSON. Stray closing brackets may take depth below zero, but
  // the parser then refuses the text at that bracket.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

bool QorParseFindings(const std::string& text, const std::string& file, json& findings, std::string& error) {
  if (text.size() > kQorMaxFindingsBytes)
    return Fail(error, file, "larger than " + std::to_string(kQorMaxFindingsBytes >> 20) +
                                 " MiB, more than any scan writes: refused");
  if (!DepthWithin(text, kQorMaxFindingsDepth))
    return Fail(error, file, "arrays and objects nested deeper than " + std::to_string(kQorMaxFindingsDepth) +
                                 " levels: refused");
  json j;
  try {
    j = json::parse(text);
  } catch (const json::parse_error& e) {
    return Fail(error, file, "not JSON (byte " + std::to_string(e.byte) + ")");
  } catch (const json::exception& e) {
    // A number beyond what the reader holds, for example.
    return Fail(error, file, std::string("not JSON (") + e.what() + ")");
  }
  if (!j.is_object()) return Fail(error, file, "not a JSON object");
  if (QorJsonText(j, "program") != "Kelvaro") return Fail(error, file, "field \"program\" is not \"Kelvaro\"");
  if (!j.contains("formatVersion") || !j["formatVersion"].is_number_integer() || j["formatVersion"].get<long long>() < 1)
    return Fail(error, file, "field \"formatVersion\" is missing or not a positive integer");
  if (!j.contains("scanTime") || !j["scanTime"].is_string())
    return Fail(error, file, "field \"scanTime\" is missing or not a text");
  long long seconds = 0;
  if (!QorScanTimeSeconds(j["scanTime"].get_ref<const std::string&>(), seconds))
    return Fail(error, file, "field \"scanTime\" is not a time such as 2026-12-14T05:06:07+01:00");
  if (!j.contains("verdict") || !(j["verdict"].is_string() || j["verdict"].is_null()))
    return Fail(error, file, "field \"verdict\" is missing or neither a text nor null");
  if (!j.contains("exitCode") || !j["exitCode"].is_number_integer())
    return Fail(error, file, "field \"exitCode\" is missing or not an integer");
  if (j.contains("system") && !(j["system"].is_object() || j["system"].is_null()))
    return Fail(error, file, "field \"system\" is neither an object nor null");
  if (!j.contains("findings") || !j["findings"].is_array())
    return Fail(error, file, "field \"findings\" is missing or not an array");
  const json& list = j["findings"];
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string at = "findings[" + std::to_string(i) + "]";
    if (!list[i].is_object()) return Fail(error, file, "field \"" + at + "\" is not an object");
    for (const char* key : {"kind", "letter"})
      if (!list[i].contains(key) || !list[i][key].is_string() || list[i][key].get<std::string>().empty())
        return Fail(error, file, "field \"" + at + "." + key + "\" is missing or not a text");
    if (!Shallow(list[i], 16)) return Fail(error, file, "field \"" + at + "\" is nested too deeply");
    if (list[i].contains("severe") && !list[i]["severe"].is_boolean())
      return Fail(error, file, "field \"" + at + ".severe\" is not true or false");
  }
  // Up to format version 5 implanted code carried the letter V, which also
  // marks the drivers whose dispatch entry points were overwritten; version 6
  // gives it Y. Findings of both versions are compared by the letter of 6.
  if (j["formatVersion"].get<long long>() <= 5)
    for (json& item : j["findings"])
      if (QorJsonText(item, "kind") == "implantedCode" && QorJsonText(item, "letter") == "V") item["letter"] = "Y";
  findings = std::move(j);
  return true;
}

// Catches a list that was cut at a record's end, which the CSV parser cannot notice. A list that
// was not read counts as 0 rows, so a count of 0 needs no file while a count of 5 does. Lists that
// listRows does not name are not checked.
bool QorCheckListRows(const json& findings, const std::map<std::string, TQorCsvList>& lists, const std::string& file,
                      const std::string& listsAt, std::string& error) {
  const auto it = findings.find("listRows");
  if (it == findings.end()) return true;  // written before the field came
  if (!it->is_object()) return Fail(error, file, "field \"listRows\" is not an object");
  for (const auto& [name, rows] : it->items()) {
    // The parser stores whole numbers from zero up as unsigned, so -1 and 3.0 are both refused.
    if (!rows.is_number_unsigned()) return Fail(error, file, "field \"listRows." + name + "\" is not a count");
    const auto list = lists.find(name);
    const std::size_t held = list == lists.end() ? 0 : list->second.rows.size();
    if (held != rows.get<std::uint64_t>())
      return Fail(error, listsAt + "/" + name + ".csv",
                  std::to_string(held) + " records, but " + file + " field \"listRows." + name + "\" says " +
                      rows.dump() + ": the list is cut short or belongs to another scan");
  }
  return true;
}

bool QorLoadLists(const fs::path& folder, std::map<std::string, TQorCsvList>& lists, std::string& error) {
  std::map<std::string, TQorCsvList> read;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return Fail(error, QorToolPathText(folder), "no such folder");
  for (const char* name : kQorListNames) {
    const fs::path file = folder / (std::string(name) + ".csv");
    // An absent list is no error here; QorCheckListRows refuses it later if the findings count
    // rows for it.
    if (!fs::exists(file, ec)) continue;
    std::string text, why;
    if (!QorToolReadFile(file, text, kQorMaxListBytes, why)) return Fail(error, QorToolPathText(file), why);
    TQorCsvList list;
    if (!QorParseCsv(text, list, why)) return Fail(error, QorToolPathText(file), why);
    read.emplace(name, std::move(list));
  }
  if (read.empty()) return Fail(error, QorToolPathText(folder), "holds none of the list files (drivers.csv, ...)");
  lists = std::move(read);
  return true;
}

namespace {

bool LoadCapture(const fs::path& input, std::string text, TQorScanOutput& out, std::string& error) {
  const std::string file = QorToolPathText(input);
  TQorCapture capture;
  std::string why;
  if (!QorParseCapture(std::move(text), capture, why)) return Fail(error, file, why);
  TQorScanOutput read;
  try {
    TQorReplay replay(capture);
    replay.Run();
    if (!QorParseFindings(replay.FindingsJson(), file, read.findings, error)) return false;
    for (TQorCsvFile& csv : replay.CsvFiles()) {
      std::string name = QorWideToUtf8(csv.name);
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0) name.resize(name.size() - 4);
      TQorCsvList list;
      if (!QorParseCsv(csv.text, list, why)) return Fail(error, file, "the replayed list " + name + ": " + why);
      read.lists.emplace(name, std::move(list));
    }
    if (!QorCheckListRows(read.findings, read.lists, file, file + " (replayed)", error)) return false;
  } catch (const TQorCaptureMissing& e) {
    return Fail(error, file, e.what());
  }
  read.findingsFile = file;
  read.machineName = QorWideToUtf8(capture.machine);
  out = std::move(read);
  return true;
}

}  // namespace

bool QorLoadScanOutput(const fs::path& input, TQorScanOutput& out, std::string& error) {
  std::error_code ec;
  TQorScanOutput read;
  fs::path findingsFile, listsFolder;
  if (fs::is_directory(input, ec)) {
    findingsFile = input / "findings.json";
    listsFolder = input / "lists";
    // The folder's own name, however it was written ("." or "../PC-1/./").
    fs::path named = fs::weakly_canonical(input, ec);
    if (ec) named = fs::absolute(input, ec).lexically_normal();
    // A path ending in a slash has an empty file name; its parent is the same path without the
    // slash, whose last part is the folder's name.
    if (!named.has_filename()) named = named.parent_path();
    read.machineName = QorToolPathText(named.filename());
  } else {
    findingsFile = input;
  }
  std::string text, why;
  // An empty listsFolder means the input was a file, which may be a capture and so gets the
  // capture limit. If it proves to be findings, QorParseFindings still applies the smaller one.
  if (!QorToolReadFile(findingsFile, text, listsFolder.empty() ? kQorMaxCaptureBytes : kQorMaxFindingsBytes, why))
    return Fail(error, QorToolPathText(findingsFile), why);
  // A capture is compressed as the program writes it, or names its format
  // at its start.
  const std::string_view head(text.data(), std::min<std::size_t>(text.size(), 4096));
  // Only a file given directly can be a capture; findings.json inside a folder is always read as
  // findings. head points into text, so it must not be used after the move.
  if (listsFolder.empty() && (QorLooksGzipped(head) || head.find("\"kelvaro-capture\"") != std::string_view::npos))
    return LoadCapture(input, std::move(text), out, error);
  read.findingsFile = QorToolPathText(findingsFile);
  if (!QorParseFindings(text, read.findingsFile, read.findings, error)) return false;
  if (listsFolder.empty()) {
    fs::path beside = input;
    // For PC-1.json this looks for PC-1-csv first and falls back to lists in the same folder.
    beside.replace_filename(QorToolPathText(input.stem()) + "-csv");
    listsFolder = fs::is_directory(beside, ec) ? beside : input.parent_path() / "lists";
    if (!fs::is_directory(listsFolder, ec))
      return Fail(error, read.findingsFile,
                  "no CSV folder beside it (" + QorToolPathText(beside.filename()) + " or lists)");
  }
  read.listsFolder = QorToolPathText(listsFolder);
  if (!QorLoadLists(listsFolder, read.lists, error)) return false;
  if (!QorCheckListRows(read.findings, read.lists, read.findingsFile, read.listsFolder, error)) return false;
  out = std::move(read);
  return true;
}

// Writes key=value lines in a fixed order, so equal systems give equal strings. A missing value
// keeps its line, as in "cpuName=". Without a system object the result is empty, which callers
// must take as unknown, not as a match.
std::string QorMachineFingerprint(const json& findings) {
  const auto it = findings.find("system");
  if (it == findings.end() || !it->is_object()) return {};
  std::string print;
  for (const char* key : {"cpuVendor", "cpuName", "processorType", "processorLevel", "numberOfProcessors",
                          "totalPhysicalMemory", "windowsDir"}) {
    const auto v = it->find(key);
    print += key;
    print += '=';
    if (v != it->end()) print += v->is_string() ? v->get<std::string>() : v->dump();
    print += '\n';
  }
  return print;
}
