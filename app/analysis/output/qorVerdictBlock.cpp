#include "qorVerdictBlock.h"

#include <vector>

#include "qorHtml.h"
#include "qorMemoryFindings.h"
#include "qorStrings.h"
#include "qorUsermodeFindings.h"

namespace {

const wchar_t kText[] = L"<font face=\"Segoe UI,  Arial\" size=\"2\" color=\"000000\">";

std::wstring Count(std::size_t n, const wchar_t* one, const wchar_t* many) {
  return std::to_wstring(n) + L" " + (n == 1 ? one : many);
}

// The text, linked to a place of the report.
std::wstring Linked(const std::wstring& text, const wchar_t* anchor) {
  return L"<a href=\"#" + std::wstring(anchor) + L"\">" + text + L"</a>";
}

std::wstring CountsHtml(const TQorFindingCounts& counts) {
  if (counts.irregularities <= 0) return L"No irregularities.";
  const auto all = static_cast<std::size_t>(counts.irregularities);
  const auto severe = static_cast<std::size_t>(counts.severeIrregularities < 0 ? 0 : counts.severeIrregularities);
  std::wstring html = Linked(Count(all, L"irregularity", L"irregularities"), kQorAnchorIrregularities) + L", ";
  html += severe == 0 ? std::wstring(L"none of them severe")
                      : Linked(std::to_wstring(severe) + (severe == 1 && all == 1 ? L" severe" : L" of them severe"),
                               kQorAnchorSevere);
  return html + L".";
}

// Whether the kernel's lists were read, and why not.
std::wstring KernelHtml(const TQorFindingList& findings) {
  const TQorUsermodeRun& u = findings.usermode;
  if (!u.ran) {
    std::wstring html = L"The kernel's lists: read by the driver.";
    if (!findings.fullLists.empty())
      html += L" " + Count(findings.fullLists.size(), L"list", L"lists") +
              L" may be incomplete (as many entries as one answer can hold).";
    return html;
  }
  const std::wstring why = u.driverLink ? QorDriverNotStartedLine(*u.driverLink)
                                        : std::wstring(L"The analysis without driver was chosen.");
  return L"The kernel's lists: not read. " + QorHtmlEscape(why) + L" (" +
         Linked(L"what this means", kQorAnchorConclusion) + L")";
}

// What the memory scan read: processes read, not read and stopped by a
// limit, and the modules of those read.
std::wstring MemoryHtml(const TQorFindingList& findings, const TQorModuleCoverage& modules) {
  if (!findings.memoryAsked) return std::wstring();
  const TQorMemoryScanSummary& s = findings.memoryScan;
  if (!s.ran) return L"The memory of processes: not scanned.";
  const std::size_t total = QorMemoryProcessesTotal(s);
  const std::size_t notRead = total - s.scanned;
  std::wstring html = L"The memory of processes: " + std::to_wstring(s.scanned) + L" of " +
                      Count(total, L"process", L"processes") + L" read, with " +
                      Count(modules.modulesRead, L"module", L"modules");
  std::vector<std::wstring> more;
  if (notRead != 0) more.push_back(Linked(std::to_wstring(notRead) + L" not read", kQorAnchorConclusion));
  if (!s.capped.empty())
    more.push_back(Linked(std::to_wstring(s.capped.size()) + L" stopped by a limit on the bytes read",
                          kQorAnchorConclusion));
  if (s.totalCapReached) more.push_back(Linked(L"the scan stopped at its total limit", kQorAnchorConclusion));
  if (!s.notChecked.empty())
    more.push_back(std::to_wstring(s.notChecked.size()) + L" with parts not checked");
  if (!more.empty()) html += L"; " + JoinText(more, L", ");
  return html + L".";
}

}  // namespace

TQorModuleCoverage QorModuleCoverageOf(const TQorMemoryScan& scan) {
  TQorModuleCoverage coverage;
  for (const TQorProcessMemoryReport& p : scan.processes)
    if (p.opened == TQorMemoryOpen::Opened) coverage.modulesRead += p.modules;
  return coverage;
}

std::wstring QorVerdictBlockHtml(const TQorFindingList& findings, const TQorModuleCoverage& modules) {
  const std::wstring sentence = QorVerdictSentence(QorVerdictOf(findings.counts), findings.usermode);
  std::wstring html = std::wstring(kText) + L"<b>Verdict:</b> " + QorHtmlEscape(sentence) + L"<br>" +
                      CountsHtml(findings.counts) + L"<br>" + KernelHtml(findings);
  const std::wstring memory = MemoryHtml(findings, modules);
  if (!memory.empty()) html += L"<br>" + memory;
  return html + L"</font><br><br>";
}

std::wstring QorVerdictCountsText(const TQorFindingCounts& counts) {
  if (counts.irregularities <= 0) return L"No irregularities.";
  const auto all = static_cast<std::size_t>(counts.irregularities);
  const auto severe = static_cast<std::size_t>(counts.severeIrregularities < 0 ? 0 : counts.severeIrregularities);
  return Count(all, L"irregularity", L"irregularities") + L", " +
         (severe == 0 ? std::wstring(L"none of them severe")
                      : std::to_wstring(severe) + (severe == 1 && all == 1 ? L" severe" : L" of them severe")) +
         L".";
}

std::wstring QorVerdictBoxText(const TQorFindingList& findings) {
  std::wstring text = QorVerdictSentence(QorVerdictOf(findings.counts), findings.usermode) + L"\n" +
                      QorVerdictCountsText(findings.counts);
  return text;
}

std::wstring QorVerdictStatusText(const TQorFindingList& findings) {
  return L"Status: Ready - " + QorVerdictCountsText(findings.counts) + L" " +
         QorVerdictSentence(QorVerdictOf(findings.counts), findings.usermode);
}
