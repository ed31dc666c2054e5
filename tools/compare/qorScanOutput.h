// One scan's output as the comparison and the fleet database read it: the
// findings JSON (docs/machine-output.md) and the CSV lists beside it, or a
// capture (docs/capture.md) replayed into the same two. Findings are kept as
// JSON and list rows as texts by column name, so that kinds, letters, fields
// and columns this reader does not know pass through unchanged.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One CSV list: the header's field names and the records.
struct TQorCsvList {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  // The column of a field name; -1 when the header has none.
  int Column(std::string_view name) const;
};

// The eight lists by their file name without ".csv".
inline constexpr const char* kQorListNames[] = {"drivers", "devices",     "processes", "threads",
                                                "files",   "objecttypes", "routines",  "dpcs"};

struct TQorScanOutput {
  std::string findingsFile;     // where the findings came from (a file or a capture), for messages
  std::string listsFolder;      // where the lists came from ("" for a capture)
  std::string machineName;      // the capture's computer name or the fleet folder's name; "" when unknown
  nlohmann::json findings;      // the whole findings object
  std::map<std::string, TQorCsvList> lists;  // a list file that is absent is missing here
};

// RFC 4180 as the scan writes it (CR LF or LF between records). On damage
// returns false with error naming the record (1 = the header) and leaves
// list untouched. An empty text is an empty list.
bool QorParseCsv(std::string_view text, TQorCsvList& list, std::string& error);

// Reads and checks a findings text: JSON, an object of program "Kelvaro" with
// an integer formatVersion, a scanTime text, a verdict (text or null), an
// integer exitCode and a findings array whose entries have the texts kind
// and letter. error names file and field; findings is untouched on failure.
bool QorParseFindings(const std::string& text, const std::string& file, nlohmann::json& findings, std::string& error);

// OLD/NEW as the tools take them:
//  - a folder as the fleet job writes it: findings.json and lists/ in it
//    (machineName: the folder's name);
//  - a findings file: its CSV folder is "<name>-csv" beside it (as the demo
//    writes them) or "lists" beside it (as the fleet job does);
//  - a capture: replayed with the program's own analysis.
// On failure returns false with error naming the file and the field.
bool QorLoadScanOutput(const std::filesystem::path& input, TQorScanOutput& out, std::string& error);

// The lists of a CSV folder: each of the eight files that exists is read.
bool QorLoadLists(const std::filesystem::path& folder, std::map<std::string, TQorCsvList>& lists, std::string& error);

// The system fields that tell one machine from another.
std::string QorMachineFingerprint(const nlohmann::json& findings);
// Text of a JSON string field, "" when absent or not a string.
std::string QorJsonText(const nlohmann::json& object, const char* key);
