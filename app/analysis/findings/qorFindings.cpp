/*
 * Turns the tables an analysis has filled into one list of findings, and that list into report
 * sections, a verdict, the conclusion and pieces of JSON. The families in kFamilies append their
 * items in report order; then driver signatures are joined in and the counted items are summed.
 * The questions about files go to the report's host in a separate pass that stores the answers in
 * the list, so the report and the JSON can show the same ones. Sections are written through the
 * family that owns the item's kind, while the verdict and the conclusion work from the counts
 * alone.
 */
#include "qorFindings.h"

#include <set>
#include <utility>
#include <vector>

#include "qorHidingFindings.h"
#include "qorHookFindings.h"
#include "qorKnownDriverFindings.h"
#include "qorMemoryFindings.h"
#include "qorUsermodeFindings.h"
#include "qorHtml.h"
#include "qorSortedNames.h"
#include "qorMachineOutput.h"
#include "qorStrings.h"

namespace {

// Written as markup, and speaks of "the lists below" and "the conclusion below": it has to stand
// before both the list items and the conclusion.
const wchar_t kFullListsHeading[] =
    L"<b>Some kernel lists may be incomplete</b><br><br>For the lists below the driver reported as many entries as "
    L"Kelvaro can receive in one answer, or more. Only the entries received have been analyzed: a hidden process, "
    L"driver or file among the others cannot have been detected, and the conclusion below covers only what has been "
    L"analyzed. Very busy systems can have this many entries; it is not in itself a sign of malware. ";

// QorVerdictSentence takes the text up to the first ". " of this paragraph and of the two verdict
// paragraphs below as a sentence of its own, so the first sentence of each must make sense alone.
const wchar_t kNoIrregularities[] =
    L"No irregularities have been detected. Note that although this software does a thorough check on a number of "
    L"techniques, it cannot be regarded as a guarantee that your system is not compromised. ";

const wchar_t kSevereVerdict[] =
    L"Irregularites have been detected which are typically the work of malware. We suggest that you locate the above "
    L"mentioned files and do a search on them with Google for finding solutions to the detected problems. Possibly a "
    L"virus scanner may be able to remove these problems but you can be only completely sure about a clean system if "
    L"you format your harddrive and reinstall Windows from the original CD. ";

const wchar_t kVerdict[] =
    L"Irregularities have been detected on your system which indicate your system is possibly compromised by malware "
    L"but it may also be that these are caused by a legitimate product. If you do not know what these files are "
    L"about it is suggested that you locate the above mentioned files and do a search on their filenames with "
    L"Google. This may help you find out whether the reported issues are the work of a legitimate product that you "
    L"have installed deliberately or the work of a rootkit of other malware. ";

const wchar_t kAntivirus[] =
    L"As always, we suggest you use a good antivirus scanner which does not make use of any controversial techniques "
    L"and always practice caution when downloading files and opening email attachments. ";

const wchar_t kDistinction[] =
    L"Note that is is not always possible to make a clear distinction between malware and legitimate products. This "
    L"is because certain legitimate products resort to aggressive controversial techniques as an anti-piracy "
    L"measure, to avoid debugging or for anti-competitive purposes. Antivirus or other security software may be "
    L"making use of rootkit-like techniques in an attempt to hide itself from malware. Worse, such products may be "
    L"involved in a controversial race along the lines of \"defeat evil with its own weapons\". ";

// The families in the report's order.
const TQorFindingFamilyUnit kFamilies[] = {
    {TQorFindingFamily::KernelHooks, QorCollectHookFindings, QorWriteHookFinding, QorWriteHookFindingJson},
    {TQorFindingFamily::Hiding, QorCollectHidingFindings, QorWriteHidingFinding, QorWriteHidingFindingJson},
    {TQorFindingFamily::KnownDrivers, QorCollectKnownDriverFindings, QorWriteKnownDriverFinding,
     QorWriteKnownDriverFindingJson},
    {TQorFindingFamily::Usermode, QorCollectUsermodeFindings, QorWriteUsermodeFinding, QorWriteUsermodeFindingJson},
    {TQorFindingFamily::Memory, QorCollectMemoryFindings, QorWriteMemoryFinding, QorWriteMemoryFindingJson},
};

// The driver list's part of what the writers show: each item's modules'
// "Signature" (where a row names the module), and the files of
// signatures.csv with their "Signature".
void ReadDriverRows(const TQorDb* drivers, TQorFindingList& findings) {
  // moduleSignatures gets one entry per name of QorModulesWithInfo, in the same order, even where
  // no row is found. QorAskFindingFacts reads it by that index, so skipping a name here would
  // shift the signatures onto the wrong modules.
  for (TQorFinding& item : findings.items) {
    for (const std::wstring& name : QorModulesWithInfo(item)) {
      // The placeholder becomes an empty name here just as in QorAskFindingFacts and
      // QorModuleFacts, so that all three look a module up under the same key.
      const std::wstring file = name == L"<not found>" ? std::wstring() : name;
      const int row = drivers == nullptr ? -1 : drivers->Find(L"Driver file", file, 0);
      // No row and a row with an empty "Signature" are kept apart: the first gives nullopt, the
      // second an empty text. QorAskFindingFacts asks for the signature's source in the second
      // case but not in the first.
      item.moduleSignatures.push_back(row >= 0 ? std::optional<std::wstring>(drivers->Get(row, L"Signature"))
                                               : std::nullopt);
    }
  }
  // Paths already added, in lower case: "C:\A.sys" and "c:\a.SYS" make one row, spelled as the
  // first of them. Empty paths are dropped.
  std::set<std::wstring> seen;
  const auto add = [&](const std::wstring& file, const std::wstring& signature) {
    if (file.empty() || !seen.insert(QorLowerCase(file)).second) return;
    TQorSignatureRow row;
    row.file = file;
    row.signature = signature;
    findings.signatureRows.push_back(std::move(row));
  };
  // A drivers table without the "Usermode file" column adds no rows. One without "Signature" still
  // adds its files, with an empty signature.
  if (drivers != nullptr && drivers->FieldExists(L"Usermode file")) {
    const bool withSignature = drivers->FieldExists(L"Signature");
    for (int row = 0; row < drivers->Count(); ++row)
      add(drivers->Get(row, L"Usermode file"), withSignature ? drivers->Get(row, L"Signature") : std::wstring());
  }
  // Runs after the drivers on purpose of order: as the first entry of a path wins, a module that
  // is also in the drivers list keeps the signature given there.
  for (const TQorFinding& item : findings.items)
    if (const TQorCodePlaceInProcess* target = QorMemoryTargetModule(item))
      add(target->modulePath, QorMemoryTargetSignature(item));
}

}  // namespace

// Finds the collectors and writers of a family. A family missing from kFamilies gets the first
// entry, the kernel hooks, so that the reference is valid; a new family therefore needs its own
// entry, or its items go to the hook writers.
const TQorFindingFamilyUnit& QorFindingFamily(TQorFindingFamily family) {
  for (const TQorFindingFamilyUnit& unit : kFamilies)
    if (unit.family == family) return unit;
  return kFamilies[0];
}

// Called per item, it writes a heading only when the kind differs from that of the item before.
// Kinds A, A, B give heading A, a rule, then heading B; an A after that would get its heading
// again. The state keeps a pointer to section, so the entry must outlive the state.
void QorBeginFindingSection(const TQorKindEntry& section, TQorReportWriter& report, TQorSectionState& state) {
  if (state.heading != nullptr && state.heading->kind == section.kind) return;
  if (state.separator) report.AddLog(L"<hr>", true, true);
  state.separator = true;
  report.AddLog(section.heading, true, true);
  state.heading = &section;
}

// Collects without asking the host anything: the result has factsAsked unset until
// QorAskFindingFacts runs. Parts of tables that are absent leave their fields in the list at the
// defaults.
TQorFindingList QorCollectFindings(const TQorFindingTables& tables, const TQorTextCompare& compare) {
  TQorFindingList findings;
  std::vector<TQorFinding>& items = findings.items;

  // Each family's items in the report's order: the kernel's hooks, what
  // hides in the kernel, known drivers, processes hidden from a user-mode
  // view, what the memory scan found.
  for (const TQorFindingFamilyUnit& family : kFamilies) family.collect(tables, compare, items);
  if (tables.fullLists) findings.fullLists = *tables.fullLists;
  if (tables.usermode) findings.usermode = *tables.usermode;
  if (tables.hiding) {
    findings.hidingKernelRead = tables.hiding->kernelRead;
    findings.hidingChecks = tables.hiding->checks;
  }
  // memoryAsked tells a scan that was not asked for from one that ran and found nothing; the
  // memory notes receive it next to the summary.
  if (tables.memory) {
    findings.memoryAsked = true;
    findings.memoryScan = QorMemoryScanSummaryOf(tables.memory->scan);
  }
  // Needs both the record and its list: without a loaded list the summary stays at its default.
  // The values below are assigned by position, so they must follow the order of the members.
  if (tables.knownDrivers && tables.knownDrivers->list) {
    const TQorKnownDriverListInUse& use = *tables.knownDrivers;
    findings.knownDriverList = {true, QorKnownDriverFileState(use), use.builtinEntries, use.fileEntries,
                                use.list->Count()};
  }

  // Has to come after the families have run, since it goes through the items they appended.
  ReadDriverRows(tables.drivers, findings);

  // Items not counted stay in the list and get their section, but do not touch the verdict. Of
  // three items, one counted, one counted and severe, one severe but not counted, the counts are 2
  // irregularities and 1 severe; severe can thus never exceed the total.
  for (const TQorFinding& item : items) {
    if (!item.counted) continue;
    ++findings.counts.irregularities;
    if (item.severe) ++findings.counts.severeIrregularities;
  }
  return findings;
}

// The names whose information block the item's kind calls for. Their order and number are the
// index shared by moduleSignatures, facts.modules and QorAddModuleInfo, so a change here reaches
// all of them. Kinds with a process block or none give an empty list.
std::vector<std::wstring> QorModulesWithInfo(const TQorFinding& item) {
  switch (QorKindEntry(item.kind).info) {
    case TQorInfoBlock::Modules: return item.modules;
    // One name even when the item has no module: the empty name still gets its entry in the facts,
    // as an unknown module.
    case TQorInfoBlock::Module: return {item.modules.empty() ? std::wstring() : item.modules.front()};
    default: return {};
  }
}

// Fills the answers in place, once per list: later calls return at once, so whoever writes second
// shows what the first one showed and the files are not read again.
void QorAskFindingFacts(TQorFindingList& findings, IQorReportHost& host) {
  if (findings.factsAsked) return;
  for (TQorFinding& item : findings.items) {
    TQorFindingFacts facts;
    // Marks the item itself, not just the list: QorAddModuleInfo, QorAddProcessInfo and
    // QorModuleFactsOf see single items and decide by this flag whether to use the stored answers.
    facts.asked = true;
    const std::vector<std::wstring> modules = QorModulesWithInfo(item);
    for (std::size_t m = 0; m < modules.size(); ++m) {
      // The same questions as the report's information block.
      TQorModuleFacts module;
      module.fileName = modules[m] == L"<not found>" ? std::wstring() : modules[m];
      module.usermodeFile = host.DriverUsermodeFile(module.fileName);
      // Without a user-mode file there is nothing to query; the entry is still stored with its
      // name, which keeps the index in step.
      if (module.usermodeFile) {
        module.version = host.FileVersionTexts(*module.usermodeFile);
        module.fileExists = host.FileExists(*module.usermodeFile);
        // The signature comes from the driver row read at collection, not from a new check. The
        // bounds test covers an item whose moduleSignatures were not filled.
        if (m < item.moduleSignatures.size() && item.moduleSignatures[m]) {
          module.signature = *item.moduleSignatures[m];
          module.signatureSource = host.SignatureSource(*module.usermodeFile);
        }
      }
      facts.modules.push_back(std::move(module));
    }
    // The process's name and path were stored in the payload at collection; what is asked here is
    // its file's version texts and whether the file is there.
    if (QorKindEntry(item.kind).info == TQorInfoBlock::Process) {
      const TQorProcessFacts& process = QorProcessOf(item);
      facts.processVersion = host.FileVersionTexts(process.usermodeFile);
      facts.processFileExists = host.FileExists(process.usermodeFile);
    }
    if (const TQorCodePlaceInProcess* target = QorMemoryTargetModule(item))
      facts.targetSignatureSource = host.SignatureSource(target->modulePath);
    item.facts = std::move(facts);
  }
  // Splits the host's one text into two columns: "embedded" goes to signedThrough as it is, while
  // "catalog: x.cat" gives signedThrough "catalog" and catalog "x.cat". With other answers both
  // fields stay as they were. The space after the colon belongs to the prefix, or it would end up
  // in the catalog's name.
  static const std::wstring kCatalog = L"catalog: ";
  for (TQorSignatureRow& row : findings.signatureRows) {
    const std::wstring source = host.SignatureSource(row.file);
    if (source == L"embedded") {
      row.signedThrough = source;
    } else if (source.compare(0, kCatalog.size(), kCatalog) == 0) {
      row.signedThrough = L"catalog";
      row.catalog = source.substr(kCatalog.size());
    }
  }
  // Set last, after the items and the signature rows are both complete.
  findings.factsAsked = true;
}

// For callers that need the answers without writing the report first, as the sections would
// otherwise ask for them.
TQorFindingList QorCollectFindings(const TQorFindingTables& tables, const TQorTextCompare& compare,
                                   IQorReportHost& host) {
  TQorFindingList findings = QorCollectFindings(tables, compare);
  QorAskFindingFacts(findings, host);
  return findings;
}

// Uses the stored answers when the item has them, and otherwise leaves the look-up to the report
// writer. An index past the end gives the block of an empty name.
void QorAddModuleInfo(TQorReportWriter& report, const TQorFinding& item, std::size_t index) {
  if (item.facts.asked && index < item.facts.modules.size()) {
    const TQorModuleFacts& m = item.facts.modules[index];
    report.AddModuleInfo(m.fileName, m.usermodeFile, m.version, m.fileExists);
    return;
  }
  const std::vector<std::wstring> modules = QorModulesWithInfo(item);
  report.AddModuleInfo(index < modules.size() ? modules[index] : std::wstring());
}

// Reads the process from whichever payload the item holds. Payload types without a member named
// process give a shared empty one, static because a reference is returned. The lambda's explicit
// return type matters: deduced, it would return a copy and the reference would dangle.
const TQorProcessFacts& QorProcessOf(const TQorFinding& item) {
  static const TQorProcessFacts kNone;
  return std::visit(
      [](const auto& payload) -> const TQorProcessFacts& {
        if constexpr (requires { payload.process; })
          return payload.process;
        else
          return kNone;
      },
      item.payload);
}

void QorAddProcessInfo(TQorReportWriter& report, const TQorFinding& item) {
  const TQorProcessFacts& process = QorProcessOf(item);
  // What the process is, where it could be read: enough to find it again
  // (its start time and parent) and to look its file up (its hash).
  const TQorProcessDetails& d = process.details.details;
  std::wstring parent;
  // With id 812 and a known name this reads "name.exe (process id 812)", without a name "process
  // id 812". No parent id leaves the text empty, which is not the same as id 0.
  if (d.parentId)
    parent = process.details.parentName.empty()
                 ? L"process id " + std::to_wstring(*d.parentId)
                 : process.details.parentName + L" (process id " + std::to_wstring(*d.parentId) + L")";
  // The number in the cut mark repeats kQorMaxCommandLine as text; the two have to be changed
  // together.
  const TQorReportWriter::TDetailLines more = {
      {L"command line: ", d.commandLineCut ? d.commandLine + L" [cut at 32767 characters]" : d.commandLine},
      {L"parent: ", parent},
      {L"user: ", d.user},
      {L"started (UTC): ", d.startTime},
      {L"SHA-256: ", d.sha256},
      {L"signature: ", d.signature}};
  if (item.facts.asked)
    report.AddProcessInfo(process.snapshotName, process.usermodeFile, item.facts.processVersion,
                          item.facts.processFileExists, more);
  else
    report.AddProcessInfo(process.snapshotName, process.usermodeFile, more);
}

// The snapshot's name wins. Without one, "C:\Tools\a.exe" gives "a.exe", a path without a slash is
// shown whole, and two empty inputs give an empty name.
std::wstring QorProcessShownName(const std::wstring& name, const std::wstring& imagePath) {
  if (!name.empty()) return name;
  const std::size_t slash = imagePath.find_last_of(L"\\/");
  return slash == std::wstring::npos ? imagePath : imagePath.substr(slash + 1);
}

// The name goes into the attribute without escaping, so it is meant for fixed names such as the
// kQorAnchor constants, not for texts of the examined system.
std::wstring QorAnchorHtml(const wchar_t* name) { return L"<a name=\"" + std::wstring(name) + L"\"></a>"; }

// Makes sure the answers are stored in the caller's list before writing. The as_const picks the
// overload below; without it this function would call itself without end.
void QorWriteFindingSections(TQorFindingList& findings, TQorReportWriter& report, bool anchors) {
  QorAskFindingFacts(findings, report.host());
  QorWriteFindingSections(std::as_const(findings), report, anchors);
}

// Leaves the list untouched, so it also takes one whose facts were never asked; the blocks then
// fall back to the report writer's own look-ups.
void QorWriteFindingSections(const TQorFindingList& findings, TQorReportWriter& report, bool anchors) {
  TQorSectionState state;
  bool first = true, firstSevere = true;
  for (const TQorFinding& item : findings.items) {
    // Each anchor is written once, before the first item and before the first severe one. If the
    // first item is severe, both stand in front of it.
    if (anchors && first) report.AddMarkup(QorAnchorHtml(kQorAnchorIrregularities));
    if (anchors && firstSevere && item.severe) report.AddMarkup(QorAnchorHtml(kQorAnchorSevere));
    first = false;
    firstSevere = firstSevere && !item.severe;
    // The kind selects the family and the family its writer. The shared state carries the last
    // heading and the separator from item to item, across families too.
    QorFindingFamily(QorKindEntry(item.kind).family).writeSection(item, report, state);
  }
  // An alias, not a copy: the notes below go on from what the sections left, so a rule is drawn
  // only if something was written before it.
  bool& separator = state.separator;
  // Lists cut at their buffer's capacity: a paragraph of its own after the
  // sections; nothing counted.
  if (!findings.fullLists.empty()) {
    if (separator) report.AddLog(L"<hr>", true, true);
    report.AddLog(kFullListsHeading, true, true);
    for (const TQorFullList& list : findings.fullLists) {
      const std::wstring reported = std::to_wstring(list.reported);
      const std::wstring capacity = std::to_wstring(list.capacity);
      // More than the capacity means entries were surely left out; exactly the capacity leaves it
      // open. With room for 1000, a report of 1200 says the first 1000 were analyzed, and a report
      // of 1000 says there may be more.
      report.AddLog(std::wstring(L"<li>") + QorFullListTitle(list.code) + L": the driver reported " + reported +
                        (list.reported > list.capacity
                             ? L" entries; the first " + capacity + L" have been analyzed, the others have not."
                             : L" entries, as many as one answer can hold; there may be more, which have not been "
                               L"analyzed."),
                    true, true);
    }
  }
  // The checks for hidden things that could not judge, and the items that
  // only one of the two readings showed.
  QorWriteHidingChecks(findings, report, separator);
  // What the scan without the driver could not check.
  if (findings.usermode.ran) QorWriteUsermodeNotes(findings.usermode, report, separator);
  // What the memory scan could not read, in lines of their own.
  const TQorUsermodeRun& u = findings.usermode;
  // True when the scan without the driver ran and left a gap: the module list unread, a process
  // view not read, or entries dropped.
  const bool usermodeNotes =
      u.ran && !(u.moduleListRead && u.processViews.notRead.empty() && u.processViews.dropped == 0);
  // The paragraph on full lists does not set separator, so its presence is added to the condition
  // here, as is that of the user-mode gaps.
  QorWriteMemoryNotes(findings.memoryScan, findings.memoryAsked, report,
                      separator || !findings.fullLists.empty() || usermodeNotes);
  report.AddLog(L"<br><br>", true, true);
}

// Collects, asks the host and writes in one call. The list is discarded afterwards and counts is
// replaced, not added to.
void QorWriteFindings(const TQorFindingTables& tables, TQorReportWriter& report, TQorFindingCounts& counts,
                      const TQorTextCompare& compare) {
  TQorFindingList findings = QorCollectFindings(tables, compare);
  QorWriteFindingSections(findings, report);
  counts = findings.counts;
}

// One severe item is enough: 5 irregularities with 1 severe give Severe, 5 with none give
// Irregular. Zero irregularities are Clean before the severe count is looked at.
TQorVerdict QorVerdictOf(const TQorFindingCounts& counts) {
  if (counts.irregularities == 0) return TQorVerdict::Clean;
  return counts.severeIrregularities >= 1 ? TQorVerdict::Severe : TQorVerdict::Irregular;
}

std::wstring QorVerdictSentence(TQorVerdict verdict) {
  const std::wstring paragraph = verdict == TQorVerdict::Clean    ? kNoIrregularities
                                 : verdict == TQorVerdict::Severe ? kSevereVerdict
                                                                  : kVerdict;
  // The cut keeps the full stop and drops the space: "No irregularities have been detected. Note
  // that..." becomes "No irregularities have been detected." An abbreviation followed by a space
  // in the first sentence would end it too early.
  const std::size_t end = paragraph.find(L". ");
  return end == std::wstring::npos ? paragraph : paragraph.substr(0, end + 1);
}

// Narrows the sentence to what a scan without the driver can claim: a clean result gets a wording
// of its own, other verdicts keep theirs and have the scope added. A run with the driver gets the
// plain sentence.
std::wstring QorVerdictSentence(TQorVerdict verdict, const TQorUsermodeRun& usermode) {
  if (!usermode.ran) return QorVerdictSentence(verdict);
  if (verdict == TQorVerdict::Clean) return QorUsermodeCleanSentence();
  return QorVerdictSentence(verdict) + L" " + QorUsermodeScopeSentence();
}

// Adds what the memory scan missed to the sentence of the overload above. The coverage text
// depends on whether the verdict is clean; when it is empty, no trailing space is left.
std::wstring QorVerdictSentence(TQorVerdict verdict, const TQorUsermodeRun& usermode,
                                const TQorMemoryScanSummary& memory) {
  const std::wstring coverage = QorMemoryCoverageSentence(memory, verdict == TQorVerdict::Clean);
  return QorVerdictSentence(verdict, usermode) + (coverage.empty() ? L"" : L" " + coverage);
}

std::wstring QorSystemSummaryHtml(const TQorSystemSummary& s) {
  // The values come from the examined system: escaped like every other
  // system text in the report.
  const auto n = [](std::uint64_t v) { return std::to_wstring(v); };
  const auto t = [](const std::wstring& v) { return QorHtmlEscape(v); };
  // Numbers go through n and texts through t; a new text field has to do the same, because the
  // result is written to the report as markup.
  std::wstring html = L"<br>About your system:<br><br>Windows version: " + t(s.windowsVersionStr) + L" " +
                      t(s.ServicePacktitleStr) + L", " + n(s.WindowsVersionMajor) + L"." + n(s.WindowsVersionMinor) +
                      L", build: " + n(s.WindowsBuild);
  html += L"<br>Windows dir: " + t(s.windowsDir);
  html += L"<br>CPU: " + t(s.cpuVendor) + L" " + t(s.cpuName) + L" " + t(s.cpuManufacturer) + n(s.processorType) +
          L", level: " + n(s.processorLevel);
  html += L"<br>" + n(s.numberOfProcessors) + L" logical processors, active mask: " + n(s.activeProcessorMask);
  html += L"<br>RAM: " + n(s.totalPhys) + L" total";
  html += L"<br><br>Report generated on " + t(s.generatedOn);
  html += L"<br><br>";
  return html;
}

// The pointers are optional parts: a null known, usermode or memory leaves its paragraphs out. A
// usermode run that did not take place counts as none, and the wording for an analysis with the
// driver is used.
void QorWriteConclusion(const TQorFindingCounts& counts, const TQorSystemSummary& summary, TQorReportWriter& report,
                        const TQorKnownDriverListInUse* known, const TQorUsermodeRun* usermode,
                        const TQorMemoryScanSummary* memory) {
  report.AddHeading(L"Conclusion");
  const bool withoutDriver = usermode && usermode->ran;
  if (withoutDriver) report.AddLog(QorUsermodeConclusionHtml(*usermode), true, true);
  const TQorVerdict verdict = QorVerdictOf(counts);
  // The driverless wording replaces the clean paragraph alone, because that is the one claiming
  // that nothing was found; the other two stand as they are, below the scope text written above.
  switch (verdict) {
    case TQorVerdict::Clean:
      report.AddLog(withoutDriver ? QorUsermodeCleanParagraph() : std::wstring(kNoIrregularities), true, true);
      break;
    case TQorVerdict::Severe: report.AddLog(kSevereVerdict, true, true); break;
    case TQorVerdict::Irregular: report.AddLog(kVerdict, true, true); break;
  }
  // What the verdict covers when the memory scan missed processes or parts
  // of them: a sentence of its own, right after the verdict.
  if (memory) {
    const std::wstring coverage = QorMemoryCoverageSentence(*memory, verdict == TQorVerdict::Clean);
    // Escaped here because the coverage is plain text that QorVerdictSentence also uses, unlike
    // the paragraphs around it, which are passed on as markup.
    if (!coverage.empty()) report.AddLog(QorHtmlEscape(coverage), true, true);
  }
  report.AddLog(kAntivirus, true, true);
  report.AddLog(kDistinction, true, true);
  if (known) {
    const std::wstring list = QorKnownDriverListHtml(*known);
    if (!list.empty()) report.AddLog(list, true, true);
  }
  report.AddLog(QorSystemSummaryHtml(summary), true, true);
}

// Writes its keys into the object the caller has open and opens none itself; QorJsonProcessDetails
// below works the same way.
void QorJsonVersionTexts(TQorJsonWriter& json, const TQorFileVersionTexts& texts) {
  json.Key("product");
  json.String(texts.product);
  json.Key("company");
  json.String(texts.company);
  json.Key("description");
  json.String(texts.description);
}

// An empty name and a missing user-mode file are written as null, not as empty texts.
void QorJsonModule(TQorJsonWriter& json, const TQorModuleFacts& facts) {
  json.BeginObject();
  json.Key("fileName");
  if (facts.fileName.empty())
    json.Null();
  else
    json.String(facts.fileName);
  json.Key("usermodeFile");
  if (facts.usermodeFile)
    json.String(*facts.usermodeFile);
  else
    json.Null();
  // Without a user-mode file these keys are left out altogether, so a reader must not count on
  // them being there.
  if (facts.usermodeFile) {
    QorJsonVersionTexts(json, facts.version);
    json.Key("fileExists");
    json.Bool(facts.fileExists);
    json.Key("signature");
    json.String(facts.signature);
    json.Key("signatureSource");
    json.String(facts.signatureSource);
  }
  json.EndObject();
}

void QorJsonTexts(TQorJsonWriter& json, const std::vector<std::wstring>& texts) {
  json.BeginArray();
  for (const std::wstring& text : texts) json.String(text);
  json.EndArray();
}

// Turns the decimal text of an id into a number, or null when it is none that fits 32 bits.
// "4294967295" passes; "4294967296" also has ten digits but fails the range test; an empty text
// and "12a" give null.
void QorJsonProcessId(TQorJsonWriter& json, const std::wstring& decimal) {
  std::uint64_t value = 0;
  // Ten digits are the most a 32-bit number needs. They also fit the 64-bit value, so the range
  // test below sees the true number; longer texts are refused already, whatever the loop computes.
  bool ok = !decimal.empty() && decimal.size() <= 10;
  for (const wchar_t c : decimal) {
    if (c < L'0' || c > L'9') {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  if (ok && value <= 0xFFFFFFFFull)
    json.UInt(value);
  else
    json.Null();
}

// The keys are written even when nothing could be read: texts are then empty, and a missing parent
// id is null so that it is not taken for id 0.
void QorJsonProcessDetails(TQorJsonWriter& json, const TQorProcessDetailValues& values) {
  const TQorProcessDetails& d = values.details;
  json.Key("sha256");
  json.String(d.sha256);
  json.Key("signature");
  json.String(d.signature);
  json.Key("commandLine");
  json.String(d.commandLine);
  json.Key("commandLineCut");
  json.Bool(d.commandLineCut);
  json.Key("parentId");
  if (d.parentId)
    json.UInt(*d.parentId);
  else
    json.Null();
  json.Key("parentName");
  json.String(values.parentName);
  json.Key("user");
  json.String(d.user);
  json.Key("startTime");
  json.String(d.startTime);
}

void QorJsonSourceKeys(TQorJsonWriter& json, const char* key, const std::vector<TQorProcessSource>& sources) {
  json.Key(key);
  json.BeginArray();
  for (const TQorProcessSource source : sources) {
    const std::string name = QorProcessSourceKey(source);
    // Widens the key character by character, which is right for plain ASCII keys only.
    json.String(std::wstring(name.begin(), name.end()));
  }
  json.EndArray();
}


// Asks the host afresh and takes the signature from the drivers table, for a module whose answers
// are not stored. Without a user-mode file just the name is filled; without a table or a matching
// row the signature and its source stay empty.
TQorModuleFacts QorModuleFacts(const std::wstring& moduleName, const TQorDb* drivers, IQorReportHost& host) {
  // The same look-ups as the report's information block.
  TQorModuleFacts facts;
  facts.fileName = moduleName == L"<not found>" ? std::wstring() : moduleName;
  facts.usermodeFile = host.DriverUsermodeFile(facts.fileName);
  if (!facts.usermodeFile) return facts;
  facts.version = host.FileVersionTexts(*facts.usermodeFile);
  facts.fileExists = host.FileExists(*facts.usermodeFile);
  const int row = drivers == nullptr ? -1 : drivers->Find(L"Driver file", facts.fileName, 0);
  if (row >= 0) {
    facts.signature = drivers->Get(row, L"Signature");
    facts.signatureSource = host.SignatureSource(*facts.usermodeFile);
  }
  return facts;
}

// Prefers the answers stored with the item, so the JSON agrees with the report; drivers and host
// are used only when there are none at that index.
TQorModuleFacts QorModuleFactsOf(const TQorFinding& item, std::size_t index, const TQorDb* drivers,
                                 IQorReportHost& host) {
  if (item.facts.asked && index < item.facts.modules.size()) return item.facts.modules[index];
  const std::vector<std::wstring> modules = QorModulesWithInfo(item);
  return QorModuleFacts(index < modules.size() ? modules[index] : std::wstring(), drivers, host);
}
