/*
 * Turns the processes that some user-mode process lists show and others miss into severe findings,
 * writes them to the report and the JSON, and words what an analysis without the driver covers.
 * QorCollectUsermodeFindings joins each hidden process with its marked row of the process table
 * and stores the result in the item's payload. Both item writers work from that payload, so they
 * need items whose payload is a TQorHiddenFromViewItem. The notes and the conclusion texts come
 * straight from the run and from the constants here, which are joined without added spaces or
 * punctuation.
 */
#include "qorUsermodeFindings.h"

#include <algorithm>
#include <unordered_map>

#include "qorHtml.h"
#include "qorMachineOutput.h"
#include "qorStrings.h"

namespace {

// The conclusion's paragraph about the kernel's lists, in three pieces
// around why the driver was not used.
const wchar_t kNotReadHead[] =
    L"<b>The kernel's lists were not read</b><br><br>This analysis ran without Kelvaro's driver, because ";
const wchar_t kChosen[] = L"you chose the analysis without driver";
// Used after "because" in the conclusion and as the start of QorDriverNotStartedLine, so it has to
// read well in both places and carries no full stop.
const wchar_t kNotStarted[] = L"Kelvaro's driver could not be started";
// Continues the reason's sentence, hence the leading colon; the trailing space separates it from
// whatever piece follows.
const wchar_t kNotReadBody[] =
    L": it covers only what programs can see, namely the loaded drivers named by the "
    L"system's module list (compared with the list of known drivers) and the running processes (their names, files, "
    L"the system's different process lists, and what their memory holds). Drivers and processes hidden in the "
    L"kernel, intercepted system services and kernel routines, hijacked dispatch entry points and object type "
    L"callouts, code outside every module and hidden files cannot be detected this way. ";
const wchar_t kNotReadEnd[] = L"Run \"Analyze\" with the driver for the complete analysis. ";

// QorUsermodeCleanSentence cuts this text at the first full stop followed by a space, so an
// abbreviation with one in the first sentence would shorten the verdict.
const wchar_t kClean[] =
    L"No irregularities have been detected in what programs can see of your system. The kernel's lists were not "
    L"read, so this is no statement about the kernel: a rootkit that hides in the kernel cannot have been detected "
    L"by this analysis. ";

std::wstring Sources(const std::vector<TQorProcessSource>& sources) {
  std::vector<std::wstring> texts;
  for (const TQorProcessSource source : sources) texts.push_back(QorProcessSourceText(source));
  if (texts.empty()) return std::wstring();
  if (texts.size() == 1) return texts.front();
  std::wstring joined;
  // Stops before the last source, which follows "and": three sources A, B, C give "A, B and C",
  // two give "A and B".
  for (std::size_t i = 0; i + 1 < texts.size(); ++i) joined += (i ? L", " : L"") + texts[i];
  return joined + L" and " + texts.back();
}

}  // namespace

void QorCollectUsermodeFindings(const TQorFindingTables& tables, const TQorTextCompare&,
                                std::vector<TQorFinding>& items) {
  if (!tables.usermode || !tables.usermode->ran) return;
  // A copy, because the tables are const and the sort reorders the list.
  std::vector<TQorProcessMissing> hidden = tables.usermode->processViews.hidden;
  // Sorted while the ids are still numbers: 9 comes before 10, which as text would be reversed.
  std::sort(hidden.begin(), hidden.end(),
            [](const TQorProcessMissing& a, const TQorProcessMissing& b) { return a.processId < b.processId; });
  // The rows the collection marked, by the process id they show (the first
  // row of an id).
  std::unordered_map<std::wstring, int> rowOf;
  // Without a process table the count is 0, so no marked row passes the test below and the items
  // carry no row.
  const int count = tables.processes ? tables.processes->Count() : 0;
  if (tables.marks)
    for (const auto& [row, values] : tables.marks->processValues.rows())
      if (row < count) rowOf.emplace(values.processId, row);
  for (const TQorProcessMissing& m : hidden) {
    TQorFinding item;
    item.kind = TQorFindingKind::HiddenFromView;
    item.letter = kQorLetterHiddenFromView;
    item.severe = true;
    item.counted = true;
    TQorHiddenFromViewItem& payload = item.payload.emplace<TQorHiddenFromViewItem>();
    // The id becomes decimal text because rowOf is keyed by the text the table shows; the lookup
    // matches only identical text.
    payload.process.processId = std::to_wstring(m.processId);
    payload.process.snapshotName = m.name;
    const auto row = rowOf.find(payload.process.processId);
    // A match implies that tables.marks is set, since rowOf is filled from it alone. Without a
    // match the item keeps just its id and snapshot name, with no file, details or marks.
    if (row != rowOf.end()) {
      payload.process.usermodeFile = tables.marks->processValues.Of(row->second).usermodeFile;
      payload.process.details = tables.marks->processDetails.Of(row->second);
      item.marks = {kQorListProcesses, {row->second}};
    }
    payload.shownBy = m.shownBy;
    payload.missedBy = m.missedBy;
    items.push_back(std::move(item));
  }
}

void QorWriteUsermodeFinding(const TQorFinding& item, TQorReportWriter& report, TQorSectionState& state) {
  QorBeginFindingSection(QorKindEntry(item.kind), report, state);
  const TQorHiddenFromViewItem& payload = item.Payload<TQorHiddenFromViewItem>();
  const std::wstring shown = QorProcessShownName(payload.process.snapshotName, payload.process.usermodeFile);
  // GetModuleNameHtml already returns HTML, so the name is not escaped again, unlike the id and
  // the sources.
  const std::wstring name = shown.empty() ? std::wstring(L"without a name") : report.GetModuleNameHtml(shown);
  report.AddLog(L"<li>The process " + name + L" (process id " + QorHtmlEscape(payload.process.processId) +
                    L") is shown by " + QorHtmlEscape(Sources(payload.shownBy)) + L" but missed by " +
                    QorHtmlEscape(Sources(payload.missedBy)) + L".",
                true, true);
  QorAddProcessInfo(report, item);
}

void QorWriteUsermodeFindingJson(TQorJsonWriter& json, const TQorFinding& item, const TQorDb* drivers, IQorReportHost& host) {
  switch (item.kind) {
    case TQorFindingKind::HiddenFromView: {
      const TQorHiddenFromViewItem& payload = item.Payload<TQorHiddenFromViewItem>();
      const TQorProcessFacts& p = payload.process;
      json.Key("process");
      json.BeginObject();
      json.Key("processId");
      QorJsonProcessId(json, p.processId);
      json.Key("name");
      json.String(p.snapshotName);
      json.Key("usermodeFile");
      json.String(p.usermodeFile);
      // Facts already gathered for the item are preferred; the host is asked only when
      // item.facts.asked is not set.
      QorJsonVersionTexts(json, item.facts.asked ? item.facts.processVersion : host.FileVersionTexts(p.usermodeFile));
      json.Key("fileExists");
      // An empty path yields false at once, without consulting the facts or the host.
      json.Bool(!p.usermodeFile.empty() &&
                (item.facts.asked ? item.facts.processFileExists : host.FileExists(p.usermodeFile)));
      QorJsonProcessDetails(json, p.details);
      json.EndObject();
      QorJsonSourceKeys(json, "shownBy", payload.shownBy);
      QorJsonSourceKeys(json, "missedBy", payload.missedBy);
      break;
    }
    default: break;
  }
}

void QorWriteUsermodeNotes(const TQorUsermodeRun& run, TQorReportWriter& report, bool separator) {
  const TQorProcessViews& views = run.processViews;
  // Returns before the separator is written, so no rule stands above an empty block. A new kind of
  // note below needs its condition here too.
  if (run.moduleListRead && views.notRead.empty() && views.dropped == 0) return;
  if (separator) report.AddLog(L"<hr>", true, true);
  if (!run.moduleListRead)
    report.AddLog(L"<li>Not checked: the loaded drivers, because the system's module list could not be read.", true,
                  true);
  for (const TQorProcessSource source : views.notRead)
    report.AddLog(L"<li>Not checked: whether processes hide from " + QorHtmlEscape(QorProcessSourceText(source)) +
                      L", because it could not be read.",
                  true, true);
  // The count picks the wording: 1 gives "1 process was", 3 gives "3 processes were".
  if (views.dropped != 0)
    report.AddLog(L"<li>" + std::to_wstring(views.dropped) +
                      (views.dropped == 1 ? L" process was" : L" processes were") +
                      L" missing from a process list in one reading only and not in the other: such a process "
                      L"started or ended while the lists were read, and has not been counted.",
                  true, true);
}

std::wstring QorUsermodeConclusionHtml(const TQorUsermodeRun& run) {
  // An unset driverLink stands for the user's choice; QorKernelNotReadKey draws the same
  // distinction and must stay in step.
  if (!run.driverLink) return std::wstring(kNotReadHead) + kChosen + kNotReadBody + kNotReadEnd;
  // The reason in a sentence of its own, before the way to the complete
  // analysis.
  return std::wstring(kNotReadHead) + kNotStarted + kNotReadBody +
         QorHtmlEscape(QorDriverLinkReasonText(*run.driverLink)) + L" " + kNotReadEnd;
}

std::wstring QorKernelNotReadKey(const TQorUsermodeRun& run) {
  return run.driverLink ? QorLinkReasonOf(*run.driverLink).key : run.reason;
}

std::wstring QorDriverLinkReasonText(const TQorLinkStart& start) {
  const TQorLinkReason reason = QorLinkReasonOf(start);
  std::wstring text = reason.sentence;
  // Appended only when there is a code: code 5 adds " Error code 5: ", its meaning and a full
  // stop. The result is plain text, so the conclusion escapes it before placing it in HTML.
  if (!reason.code.empty()) text += L" Error code " + reason.code + L": " + reason.meaning + L".";
  return text;
}

std::wstring QorDriverNotStartedLine(const TQorLinkStart& start) {
  return std::wstring(kNotStarted) + L". " + QorDriverLinkReasonText(start);
}

std::wstring QorUsermodeCleanSentence() {
  const std::wstring paragraph = kClean;
  // find returns the position of the full stop, and the 1 added keeps it while dropping the space.
  // Were there no match, npos + 1 would wrap to 0 and the sentence would be empty.
  return paragraph.substr(0, paragraph.find(L". ") + 1);
}

std::wstring QorUsermodeCleanParagraph() { return kClean; }

std::wstring QorUsermodeScopeSentence() { return L"The kernel's lists were not read (analysis without driver)."; }
