// kelvaro-compare's and kelvaro-fleet's readers on arbitrary bytes: a CSV
// list and a findings text parse or are refused with a message (nesting
// beyond the limit, a scan time that is no time), and what parses is
// compared with itself and written as text, JSON and page without a crash;
// the page never holds the input's mark-up, the text no control character
// but its line ends, and a list written again as CSV reads back the same
// (apostrophes put in front of cells a spreadsheet would run and taken away).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qorMachineOutput.h"
#include "qorScanCompare.h"
#include "qorToolIo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  TQorScanOutput scan;
  scan.findingsFile = "findings.json";
  scan.listsFolder = "lists";
  std::string error;
  if (data[0] & 1) {
    if (!QorParseFindings(text, "findings.json", scan.findings, error)) {
      if (error.empty()) std::abort();
      return 0;
    }
  } else {
    TQorCsvList list;
    if (!QorParseCsv(text, list, error)) {
      if (error.empty()) std::abort();
      return 0;
    }
    for (const auto& row : list.rows)
      if (row.size() != list.header.size()) std::abort();
    if (!list.header.empty()) {
      std::string again = QorCsvRecordUtf8(list.header);
      for (const auto& row : list.rows) again += QorCsvRecordUtf8(row);
      TQorCsvList back;
      // What is written again reads back the same, unless its escapes (four
      // characters for one) take it past a bound the list read kept within.
      error.clear();
      if (!QorParseCsv(again, back, error)) {
        if (error.empty()) std::abort();
      } else if (back.header != list.header || back.rows != list.rows) {
        std::abort();
      }
    }
    scan.findings = {{"findings", nlohmann::json::array()}};
    scan.lists.emplace(data[0] & 2 ? "drivers" : "routines", std::move(list));
  }
  TQorComparison c;
  if (!QorCompareScans(scan, scan, c, error)) return 0;
  if (c.ExitCode() != 0) std::abort();  // nothing is new against itself
  long long seconds = 0;
  QorScanTimeSeconds(text, seconds);
  for (const char ch : QorComparisonText(c))
    if ((static_cast<unsigned char>(ch) < 0x20 && ch != '\n') || ch == 0x7F) std::abort();
  QorComparisonJson(c);
  const std::string page = QorComparisonHtml(c);
  if (page.find("<script") != std::string::npos) std::abort();
  return 0;
}
