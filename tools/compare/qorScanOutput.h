// One scan's output as the comparison and the fleet database read it: the
// findings JSON (docs/machine-output.md) and the CSV lists beside it, or a
// capture (docs/capture.md) replayed into the same two. Findings are kept as
// JSON and list rows as texts by column name, so that kinds, letters, fields
// and columns this reader does not know pass through unchanged.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the readers accept. A scan with every kernel list full (4,096
// drivers, devices, DPCs, processes and object types, 65,536 threads and open
// files) writes a findings JSON and lists far smaller than these; a larger
// file is refused with a message naming the limit (docs/machine-output.md).
inline constexpr std::uint64_t kQorMaxFindingsBytes = 128ull << 20;  // a findings JSON
inline constexpr std::uint64_t kQorMaxListBytes = 256ull << 20;      // one CSV list
inline constexpr std::uint64_t kQorMaxCaptureBytes = 1024ull << 20;  // a capture as a file (compressed or not)
// Arrays and objects within each other, anywhere in a findings JSON: the
// scan writes at most 6 (a routine of a hooking module); a finding itself
// may nest 16 levels (QorParseFindings).
inline constexpr int kQorMaxFindingsDepth = 64;

// What one CSV list may hold beyond its size: the widest list the scan
// writes (drivers.csv) has 55 fields in a header of 931 characters; and the
// texts of a list once read (QorCsvListCost) hold at most 16 times its
// characters and 16 MiB: the scan's lists take 2 to 8 times theirs (a row
// of a process the scan could not read, 15 to 20: the constant holds tens
// of thousands of them), a list of mostly empty fields up to 50 (docs/fleet.md).
inline constexpr std::size_t kQorMaxCsvFields = 256;
inline constexpr std::size_t kQorMaxCsvHeaderBytes = 16384;
inline constexpr std::uint64_t kQorCsvCostPerCharacter = 16;
inline constexpr std::uint64_t kQorCsvCostConstant = 16u << 20;

// One CSV list: the header's field names and the records.
struct TQorCsvList {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  // The column of a field name; -1 when the header has none.
  int Column(std::string_view name) const;
};

// The lists by their file name without ".csv": the eight of the kernel's
// lists, the two of the memory scan and the list of signatures (which the
// comparison does not compare, but whose records listRows counts). A file
// that is missing is a list not written, as in folders of older scans.
inline constexpr const char* kQorListNames[] = {"drivers",  "devices",  "processes", "threads",
                                                "files",    "objecttypes", "routines", "dpcs",
                                                "memoryscan", "memoryfindings", "signatures"};

struct TQorScanOutput {
  std::string findingsFile;     // where the findings came from (a file or a capture), for messages
  std::string listsFolder;      // where the lists came from ("" for a capture)
  std::string machineName;      // the capture's computer name or the fleet folder's name; "" when unknown
  nlohmann::json findings;      // the whole findings object
  std::map<std::string, TQorCsvList> lists;  // a list file that is absent is missing here
};

// RFC 4180 as the scan writes it (CR LF or LF between records), each cell's
// text as QorCsvCellValue gives it back. On damage returns false with error
// naming the record (1 = the header) and leaves list untouched; so it does
// where the header is wider or longer than the bounds above, a record has
// more fields than the header, or the list would take more memory than its
// bound (QorCsvListCost). An empty text is an empty list.
bool QorParseCsv(std::string_view text, TQorCsvList& list, std::string& error);
// The bytes the texts of a list take as it is held: a text object for each
// field, its characters beyond what one holds in itself, a vector for each
// record.
std::uint64_t QorCsvListCost(const TQorCsvList& list);

// Reads and checks a findings text: JSON, an object of program "Kelvaro" with
// an integer formatVersion, a scanTime (a time, QorScanTimeSeconds), a verdict (text or null), an
// integer exitCode and a findings array whose entries have the texts kind
// and letter. A text longer than kQorMaxFindingsBytes or nested deeper than
// kQorMaxFindingsDepth is refused before it is parsed. error names file and
// field; findings is untouched on failure. Implanted code of format version
// 5 and before (letter "V") reads with its letter of version 6 ("Y").
bool QorParseFindings(const std::string& text, const std::string& file, nlohmann::json& findings, std::string& error);

// OLD/NEW as the tools take them:
//  - a folder as the fleet job writes it: findings.json and lists/ in it
//    (machineName: the folder's name);
//  - a findings file: its CSV folder is "<name>-csv" beside it (as the demo
//    writes them) or "lists" beside it (as the fleet job does);
//  - a capture: replayed with the program's own analysis.
// On failure returns false with error naming the file and the field.
bool QorLoadScanOutput(const std::filesystem::path& input, TQorScanOutput& out, std::string& error);

// The findings' "listRows" (when it is there) against the lists read: each
// list it names must hold that many records (an absent file none), so that
// a list cut at a record boundary, or one of another scan, is refused.
// error names the list file (listsAt/NAME.csv) and the field.
bool QorCheckListRows(const nlohmann::json& findings, const std::map<std::string, TQorCsvList>& lists,
                      const std::string& file, const std::string& listsAt, std::string& error);

// The lists of a CSV folder: each of the eight files that exists is read.
bool QorLoadLists(const std::filesystem::path& folder, std::map<std::string, TQorCsvList>& lists, std::string& error);

// A scan time as the scan writes it, "2026-12-14T05:06:07+01:00" (or with
// "Z"), as seconds since 1970-01-01 UTC; false when the text is not such a
// time (a date that does not exist, an hour past 23, an offset beyond 14
// hours).
bool QorScanTimeSeconds(std::string_view text, long long& seconds);

// The system fields that tell one machine from another.
std::string QorMachineFingerprint(const nlohmann::json& findings);
// Text of a JSON string field, "" when absent or not a string.
std::string QorJsonText(const nlohmann::json& object, const char* key);
