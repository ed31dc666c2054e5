#include "qorKnownDriverFindings.h"

#include <string>

#include "qorHidingFindings.h"
#include "qorHtml.h"

namespace {

using TSection = TQorFindingSection;

const TSection kSections[] = {
    {TQorFindingKind::KnownMaliciousDriver, kQorLetterKnownMalicious, true,
     L"<b>Known malicious drivers are loaded</b><br><br>One or more loaded drivers are files that a public list of "
     L"known malicious drivers names by their hash. Such a driver was made to attack Windows: it gives whoever loads "
     L"it the run of the kernel, to switch off security software, to hide other malware or to take the system over. "
     L"This is a typical sign of malware at work. Find out which software installed the driver (its service key and "
     L"its folder may tell) and remove it, and have the system examined with an offline scanner or by a specialist; "
     L"do not trust it with sensitive data until then. "},
    {TQorFindingKind::KnownVulnerableDriver, kQorLetterKnownVulnerable, false,
     L"<b>Known vulnerable drivers are loaded</b><br><br>One or more loaded drivers are files that a public list of "
     L"vulnerable drivers names by their hash. They are legitimate, signed drivers, often of hardware, overclocking, "
     L"backup or diagnostics tools, with a flaw that lets any program running as administrator reach the kernel "
     L"through them; attackers bring such drivers along to switch off security software or to hide. This is not "
     L"necessarily the work of malware, but you should find out which software installed the driver and remove it "
     L"or update it to a version without the flaw, and switch on the system's vulnerable driver blocklist where "
     L"Windows offers it (Windows Security, Device security, Core isolation). "},
};

const TSection* SectionOf(TQorFindingKind kind) {
  for (const TSection& s : kSections)
    if (s.kind == kind) return &s;
  return nullptr;
}

// "original file name X, file name Y, company Z, version V": the entry's
// texts that are known.
std::wstring EntryFacts(const TQorKnownDriver& e) {
  std::wstring text;
  const auto add = [&text](const wchar_t* label, const std::wstring& value) {
    if (value.empty()) return;
    text += text.empty() ? L"" : L", ";
    text += std::wstring(label) + L" " + QorHtmlEscape(value);
  };
  add(L"original file name", e.originalFileName);
  add(L"file name", e.fileName);
  add(L"company", e.company);
  add(L"version", e.fileVersion);
  return text;
}

}  // namespace

void QorCollectKnownDriverFindings(const TQorFindingTables& t, std::vector<TQorFinding>& items) {
  if (t.drivers == nullptr || t.marks == nullptr) return;
  // The entry is named when the list the collection used is known.
  const bool named = t.knownDrivers && t.knownDrivers->list;
  const TQorListMarks& marked = (*t.marks)[TQorMarkedList::Drivers];
  for (const TSection& section : kSections) {
    // The collection's matches are in row order.
    for (const TQorKnownDriverMark& match : t.marks->knownDrivers) {
      if (!marked.Has(match.row, section.letter)) continue;
      TQorFinding item;
      item.kind = section.kind;
      item.letter = section.letter;
      item.severe = section.severe;
      item.counted = true;
      item.modules.push_back(match.driverFile);
      item.sha256 = match.sha256;
      item.authenticode = match.authenticode;
      if (named) {
        item.knownDriver = match.entry;
        item.byAuthenticode = match.byAuthenticode;
      }
      items.push_back(std::move(item));
    }
  }
}

bool QorWriteKnownDriverFinding(const TQorFinding& item, TQorReportWriter& report, bool& separator,
                                const TQorFindingKind*& heading) {
  const TSection* section = SectionOf(item.kind);
  if (section == nullptr) return false;
  QorBeginFindingSection(*section, report, separator, heading);
  const std::wstring module = item.modules.empty() ? std::wstring() : item.modules.front();
  const TQorKnownDriver& e = item.knownDriver;
  std::wstring text = L"<li>The driver " + report.GetModuleNameHtml(module) + L"is the entry " +
                      QorHtmlEscape(e.id) + L" of the list (" + (e.malicious ? L"malicious" : L"vulnerable");
  const std::wstring facts = EntryFacts(e);
  if (!facts.empty()) text += L"; " + facts;
  text += item.byAuthenticode ? L"): the Authenticode hash of its image matches." : L"): the SHA-256 of its file matches.";
  if (e.loadsDespiteHvci && *e.loadsDespiteHvci) text += L" It loads even where memory integrity is on.";
  report.AddLog(text, true, true);
  report.AddModuleInfo(module);
  return true;
}
