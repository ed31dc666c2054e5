// kelvaro-compare's and kelvaro-fleet's readers on arbitrary bytes: a CSV
// list and a findings text parse or are refused with a message, and what
// parses is compared with itself and written as text, JSON and page without
// a crash; the page never holds the input's mark-up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qorScanCompare.h"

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
    scan.findings = {{"findings", nlohmann::json::array()}};
    scan.lists.emplace(data[0] & 2 ? "drivers" : "routines", std::move(list));
  }
  TQorComparison c;
  if (!QorCompareScans(scan, scan, c, error)) return 0;
  if (c.ExitCode() != 0) std::abort();  // nothing is new against itself
  QorComparisonText(c);
  QorComparisonJson(c);
  const std::string page = QorComparisonHtml(c);
  if (page.find("<script") != std::string::npos) std::abort();
  return 0;
}
