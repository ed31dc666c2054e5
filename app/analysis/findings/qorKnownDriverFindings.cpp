/*
 * Turns the driver rows that a known-driver match has marked into finding items, and writes such
 * an item as a report section or as JSON fields. Collection copies the matched entry and the
 * hashes into the item's payload, so both writers take them from the item and not from the marks.
 * The registry entry of the kind supplies the letter, the severity and the section's texts. Both
 * writers ignore items of other kinds.
 */
#include "qorKnownDriverFindings.h"

#include <string>

#include "qorHtml.h"
#include "qorMachineOutput.h"

namespace {

// The kinds of this family, in report order.
constexpr TQorFindingKind kKinds[] = {TQorFindingKind::KnownMaliciousDriver, TQorFindingKind::KnownVulnerableDriver};

// Null for a kind outside kKinds, which is how the report writer tells that an item belongs to
// another family.
const TQorKindEntry* SectionOf(TQorFindingKind kind) {
  for (const TQorFindingKind k : kKinds)
    if (k == kind) return &QorKindEntry(kind);
  return nullptr;
}

// "original file name X, file name Y, company Z, version V": the entry's
// texts that are known.
std::wstring EntryFacts(const TQorKnownDriver& e) {
  std::wstring text;
  // The separator goes in only when a text precedes, so empty values leave no stray comma: with
  // just a file name a.sys and a version 1.0 the result is "file name a.sys, version 1.0".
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

void QorCollectKnownDriverFindings(const TQorFindingTables& t, const TQorTextCompare&,
                                   std::vector<TQorFinding>& items) {
  // The marks are dereferenced below, so this test has to come first.
  if (t.drivers == nullptr || t.marks == nullptr) return;
  // The entry is named when the list the collection used is known.
  const bool named = t.knownDrivers && t.knownDrivers->list;
  const TQorListMarks& marked = (*t.marks)[TQorMarkedList::Drivers];
  for (const TQorFindingKind kind : kKinds) {
    // One pass per kind puts malicious drivers first whatever their rows: a vulnerable match in
    // row 2 and a malicious one in row 5 give the items 5, 2.
    const TQorKindEntry& section = QorKindEntry(kind);
    // The collection's matches are in row order.
    for (const TQorKnownDriverMark& match : t.marks->knownDrivers) {
      // A match becomes an item only if its row also carries this kind's letter; the other kind's
      // matches are left to their own pass.
      if (!marked.Has(match.row, section.letter)) continue;
      TQorFinding item;
      item.kind = section.kind;
      item.letter = section.letter;
      item.severe = section.severity == TQorSeverityRule::Always;
      item.counted = true;
      item.modules.push_back(match.driverFile);
      item.marks = {kQorListDrivers, {match.row}};
      TQorKnownDriverItem& payload = item.payload.emplace<TQorKnownDriverItem>();
      payload.sha256 = match.sha256;
      payload.authenticode = match.authenticode;
      if (named) {
        payload.knownDriver = match.entry;
        payload.byAuthenticode = match.byAuthenticode;
      }
      // The payload reference points into the item, so it must not be used after this move.
      items.push_back(std::move(item));
    }
  }
}

void QorWriteKnownDriverFinding(const TQorFinding& item, TQorReportWriter& report, TQorSectionState& state) {
  const TQorKindEntry* section = SectionOf(item.kind);
  if (section == nullptr) return;
  QorBeginFindingSection(*section, report, state);
  const std::wstring module = item.modules.empty() ? std::wstring() : item.modules.front();
  const TQorKnownDriverItem& payload = item.Payload<TQorKnownDriverItem>();
  const TQorKnownDriver& e = payload.knownDriver;
  // The module name's HTML ends with a blank, so the text goes on without one. The parenthesis
  // opened here is closed by the sentence on the hash.
  std::wstring text = L"<li>The driver " + report.GetModuleNameHtml(module) + L"is the entry " +
                      QorHtmlEscape(e.id) + L" of the list (" + (e.malicious ? L"malicious" : L"vulnerable");
  const std::wstring facts = EntryFacts(e);
  if (!facts.empty()) text += L"; " + facts;
  text += payload.byAuthenticode ? L"): the Authenticode hash of its image matches." : L"): the SHA-256 of its file matches.";
  // An unknown value and a known false both add nothing here; the JSON keeps them apart as null
  // and false.
  if (e.loadsDespiteHvci && *e.loadsDespiteHvci) text += L" It loads even where memory integrity is on.";
  report.AddLog(text, true, true);
  QorAddModuleInfo(report, item, 0);
}

void QorWriteKnownDriverFindingJson(TQorJsonWriter& json, const TQorFinding& item, const TQorDb* drivers, IQorReportHost& host) {
  switch (item.kind) {
    case TQorFindingKind::KnownMaliciousDriver:
    case TQorFindingKind::KnownVulnerableDriver: {
      const TQorKnownDriverItem& payload = item.Payload<TQorKnownDriverItem>();
      json.Key("module");
      QorJsonModule(json, QorModuleFactsOf(item, 0, drivers, host));
      json.Key("sha256");
      json.String(payload.sha256);
      json.Key("authenticodeSha256");
      json.String(payload.authenticode);
      json.Key("matchedHash");
      json.String(payload.byAuthenticode ? L"authenticodeSha256" : L"sha256");
      const TQorKnownDriver& e = payload.knownDriver;
      json.Key("listEntry");
      json.BeginObject();
      json.Key("id");
      json.String(e.id);
      json.Key("category");
      json.String(e.malicious ? L"malicious" : L"vulnerable");
      json.Key("originalFileName");
      json.String(e.originalFileName);
      json.Key("fileName");
      json.String(e.fileName);
      json.Key("company");
      json.String(e.company);
      json.Key("fileVersion");
      json.String(e.fileVersion);
      json.Key("loadsDespiteHvci");
      if (e.loadsDespiteHvci)
        json.Bool(*e.loadsDespiteHvci);
      else
        json.Null();
      json.EndObject();
      break;
    }
    default: break;
  }
}

