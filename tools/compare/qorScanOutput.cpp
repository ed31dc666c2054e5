#include "qorScanOutput.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "qorCapture.h"
#include "qorGzip.h"
#include "qorCaptureReplay.h"
#include "qorFindingsOutput.h"
#include "qorToolIo.h"
#include "qorUtf8Text.h"

namespace fs = std::filesystem;
using nlohmann::json;

int TQorCsvList::Column(std::string_view name) const {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return static_cast<int>(i);
  return -1;
}

bool QorParseCsv(std::string_view text, TQorCsvList& list, std::string& error) {
  TQorCsvList read;
  std::vector<std::string> record;
  std::string field;
  std::size_t i = 0, number = 1;
  const std::size_t n = text.size();
  auto endRecord = [&]() -> bool {
    record.push_back(std::move(field));
    field.clear();
    if (number == 1) {
      read.header = std::move(record);
    } else if (record.size() != read.header.size()) {
      error = "record " + std::to_string(number) + " has " + std::to_string(record.size()) +
              " fields, the header " + std::to_string(read.header.size());
      return false;
    } else {
      read.rows.push_back(std::move(record));
    }
    record.clear();
    ++number;
    return true;
  };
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
      record.push_back(std::move(field));
      field.clear();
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
  if (!v.is_structured()) return true;
  if (limit == 0) return false;
  for (const json& e : v)
    if (!Shallow(e, limit - 1)) return false;
  return true;
}

}  // namespace

bool QorParseFindings(const std::string& text, const std::string& file, json& findings, std::string& error) {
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
  findings = std::move(j);
  return true;
}

bool QorLoadLists(const fs::path& folder, std::map<std::string, TQorCsvList>& lists, std::string& error) {
  std::map<std::string, TQorCsvList> read;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return Fail(error, QorToolPathText(folder), "no such folder");
  for (const char* name : kQorListNames) {
    const fs::path file = folder / (std::string(name) + ".csv");
    if (!fs::exists(file, ec)) continue;
    std::string text, why;
    if (!QorToolReadFile(file, text)) return Fail(error, QorToolPathText(file), "cannot be read");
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
    for (TQorCsvFile& csv : QorCsvFiles(replay.CsvTables())) {
      std::string name = QorWideToUtf8(csv.name);
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0) name.resize(name.size() - 4);
      TQorCsvList list;
      if (!QorParseCsv(csv.text, list, why)) return Fail(error, file, "the replayed list " + name + ": " + why);
      read.lists.emplace(name, std::move(list));
    }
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
    fs::path named = input.lexically_normal();
    if (!named.has_filename()) named = named.parent_path();
    read.machineName = QorToolPathText(named.filename());
  } else {
    findingsFile = input;
  }
  std::string text;
  if (!QorToolReadFile(findingsFile, text)) return Fail(error, QorToolPathText(findingsFile), "cannot be read");
  // A capture is compressed as the program writes it, or names its format
  // at its start.
  const std::string_view head(text.data(), std::min<std::size_t>(text.size(), 4096));
  if (listsFolder.empty() && (QorLooksGzipped(head) || head.find("\"kelvaro-capture\"") != std::string_view::npos))
    return LoadCapture(input, std::move(text), out, error);
  read.findingsFile = QorToolPathText(findingsFile);
  if (!QorParseFindings(text, read.findingsFile, read.findings, error)) return false;
  if (listsFolder.empty()) {
    fs::path beside = input;
    beside.replace_filename(QorToolPathText(input.stem()) + "-csv");
    listsFolder = fs::is_directory(beside, ec) ? beside : input.parent_path() / "lists";
    if (!fs::is_directory(listsFolder, ec))
      return Fail(error, read.findingsFile,
                  "no CSV folder beside it (" + QorToolPathText(beside.filename()) + " or lists)");
  }
  read.listsFolder = QorToolPathText(listsFolder);
  if (!QorLoadLists(listsFolder, read.lists, error)) return false;
  out = std::move(read);
  return true;
}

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
