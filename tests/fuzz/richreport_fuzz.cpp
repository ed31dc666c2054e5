// Feeds arbitrary text (two bytes a character) to the reader of the report's
// mark-up and checks what the rich view would get: plain characters without
// controls other than line breaks, rules without text, and links only to web
// addresses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qorRichReport.h"
#include "qorWebLinks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring html;
  for (std::size_t i = 0; i + 1 < size; i += 2) html.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));

  std::size_t total = 0;
  for (const TQorRichRun& run : QorRichReportRuns(html)) {
    if (run.rule && !run.text.empty()) std::abort();
    if (!run.rule && run.text.empty()) std::abort();
    if (!run.link.empty() && !QorIsWebAddress(run.link)) std::abort();
    if (run.points < 8 || run.points > 36) std::abort();
    for (wchar_t c : run.text) {
      if ((c < 0x20 && c != L'\r') || c == 0x7F) std::abort();
    }
    total += run.text.size();
  }
  // No piece of mark-up gives more characters than twice its own length (a
  // list item "<li>" gives a line break, two blanks, a bullet and a blank).
  if (total > 2 * html.size()) std::abort();
  return 0;
}
