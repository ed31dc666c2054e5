#include "qorHookFindings.h"

#include <string>
#include <utility>
#include <vector>

#include "qorHtml.h"
#include "qorMachineOutput.h"
#include "qorNameFolding.h"
#include "qorSortedNames.h"
#include "qorStrings.h"

namespace {

int RowCount(const TQorDb* db) { return db == nullptr ? 0 : db->Count(); }

// The marks the checks left on one list's rows (none without a record).
const TQorListMarks& MarksOf(const TQorFindingTables& tables, TQorMarkedList list) {
  static const TQorListMarks kNone;
  return tables.marks ? (*tables.marks)[list] : kNone;
}

// The values the collector recorded for a marked row (empty ones without a
// record).
template <class T>
const T& ValuesOf(const TQorFindingTables& tables, TQorRowValues<T> TQorRowMarks::*values, int row) {
  static const T kNone{};
  return tables.marks ? ((*tables.marks).*values).Of(row) : kNone;
}

// The entries of texts joined by ";", without empty ones.
std::vector<std::wstring> Entries(const std::vector<std::wstring>& texts) {
  std::vector<std::wstring> entries, parts;
  for (const std::wstring& text : texts) {
    SplitText(text, L";", parts);
    for (std::wstring& part : parts)
      if (!part.empty()) entries.push_back(std::move(part));
  }
  return entries;
}

// The U item of a process whose file name holds characters that turn the
// direction of the text (shown as \u202E and the like in the name before it).
const wchar_t kTurnedNameItem[] =
    L" has characters in its file name that reverse the direction of the text around them, so that the name "
    L"reads as another one, such as a document's. This is a typical sign of malware at work.";

}  // namespace

// The rows are found by the checks' marks; a family's reading of its lists is
// this one function.
void QorCollectHookFindings(const TQorFindingTables& tables, const TQorTextCompare& compare,
                            std::vector<TQorFinding>& items) {
  // Processes: one pass per letter; a process with several letters is listed
  // under each of them.
  const TQorDb* processes = tables.processes;
  for (const TQorKindEntry& section : QorFindingKinds()) {
    if (section.kind != TQorFindingKind::Process) continue;
    for (int i = 0; i < RowCount(processes); ++i) {
      if (!MarksOf(tables, TQorMarkedList::Processes).Has(i, section.letter)) continue;
      TQorFinding item;
      item.kind = TQorFindingKind::Process;
      item.letter = section.letter;
      item.severe = section.severity == TQorSeverityRule::Always;
      item.counted = true;
      const TQorProcessRowValues& row = ValuesOf(tables, &TQorRowMarks::processValues, i);
      TQorProcessItem& payload = item.payload.emplace<TQorProcessItem>();
      payload.process.snapshotName = row.snapshotName;
      payload.process.kernelPath = row.kernelPath;
      payload.process.usermodeFile = row.usermodeFile;
      payload.process.recordedName = row.recordedName;
      payload.process.processId = row.processId;
      payload.process.objectAddress = row.objectAddress;
      payload.process.details = ValuesOf(tables, &TQorRowMarks::processDetails, i);
      item.marks = {kQorListProcesses, {i}};
      items.push_back(std::move(item));
    }
  }

  // System routines: each responsible module once, however many routines
  // it intercepts; the routines stay with their module.
  constexpr wchar_t kS = kQorLetterServiceTableHook, kR = kQorLetterRoutineChanged;
  TQorSortedNames sorted(compare);
  struct TRoutineRow {
    std::wstring responsible;
    TQorFlaggedRoutine routine;
    int row = -1;
  };
  std::vector<TRoutineRow> flagged;
  const TQorDb* routines = tables.routines;
  for (int i = 0; i < RowCount(routines); ++i) {
    const TQorListMarks& marked = MarksOf(tables, TQorMarkedList::Routines);
    if (!marked.Has(i, kS) && !marked.Has(i, kR)) continue;
    const TQorRoutineRowValues& values = ValuesOf(tables, &TQorRowMarks::routineValues, i);
    TRoutineRow row{values.responsible, {values.name, marked.Has(i, kS) ? kS : kR}, i};
    sorted.Add(row.responsible);
    flagged.push_back(std::move(row));
  }
  for (const std::wstring& module : sorted.items()) {
    TQorFinding item;
    item.kind = TQorFindingKind::SystemRoutines;
    item.letter = kR;
    item.counted = true;
    item.modules.push_back(module);
    item.marks.list = kQorListRoutines;
    TQorRoutinesItem& payload = item.payload.emplace<TQorRoutinesItem>();
    for (const TRoutineRow& row : flagged) {
      if (compare ? compare(row.responsible, module) != 0 : QorCompareLowerCase(row.responsible, module) != 0)
        continue;
      payload.routines.push_back(row.routine);
      item.marks.rows.push_back(row.row);
      if (row.routine.letter == kS) item.letter = kS;
    }
    items.push_back(std::move(item));
  }

  // Drivers that overwrite other drivers' dispatch entry points: one
  // irregularity for the whole section.
  const TQorDb* drivers = tables.drivers;
  bool firstDriver = true;
  for (int i = 0; i < RowCount(drivers); ++i) {
    if (!MarksOf(tables, TQorMarkedList::Drivers).Has(i, kQorLetterDispatchHijack)) continue;
    TQorFinding item;
    item.kind = TQorFindingKind::DispatchHijack;
    item.letter = kQorLetterDispatchHijack;
    item.counted = firstDriver;
    firstDriver = false;
    const TQorDriverRowValues& values = ValuesOf(tables, &TQorRowMarks::driverValues, i);
    item.modules.push_back(values.driverFile);
    item.marks = {kQorListDrivers, {i}};
    item.payload.emplace<TQorDispatchItem>().victims = Entries(values.related);
    items.push_back(std::move(item));
  }

  // Object types: one item for all flagged types. "Responsible" names every
  // module to blame for a type, joined by ";": each distinct module once.
  sorted.Clear();
  TQorFinding typesItem;
  typesItem.kind = TQorFindingKind::ObjectTypes;
  typesItem.letter = kQorLetterObjectTypes;
  typesItem.severe = QorKindEntry(TQorFindingKind::ObjectTypes).severity == TQorSeverityRule::Always;
  typesItem.counted = true;
  typesItem.marks.list = kQorListObjectTypes;
  TQorObjectTypesItem& payload = typesItem.payload.emplace<TQorObjectTypesItem>();
  const TQorDb* types = tables.types;
  for (int i = 0; i < RowCount(types); ++i) {
    if (!MarksOf(tables, TQorMarkedList::ObjectTypes).Has(i, kQorLetterObjectTypes)) continue;
    const TQorObjectTypeRowValues& values = ValuesOf(tables, &TQorRowMarks::objectTypeValues, i);
    payload.objectTypes.push_back(values.name);
    typesItem.marks.rows.push_back(i);
    bool any = false;
    for (const std::wstring& module : Entries(values.responsible)) {
      sorted.Add(module);
      any = true;
    }
    // A flagged type without a module name still gets the block that says
    // the module could not be found.
    if (!any) sorted.Add(std::wstring());
  }
  if (!payload.objectTypes.empty()) {
    typesItem.modules = sorted.items();
    items.push_back(std::move(typesItem));
  }
}

void QorWriteHookFinding(const TQorFinding& item, TQorReportWriter& report, TQorSectionState& state) {
  switch (item.kind) {
  case TQorFindingKind::Process: {
    const TQorKindEntry* section = QorKindEntry(TQorFindingKind::Process, item.letter);
    if (section == nullptr) break;
    // The process sections begin without a rule: they come first.
    state.separator = true;
    if (state.heading != section) {
      report.AddLog(section->heading, true, true);
      state.heading = section;
    }
    // The name's bold ends with a blank; the process id follows it where
    // the row gives one.
    const TQorProcessFacts& process = item.Payload<TQorProcessItem>().process;
    const std::wstring id = process.processId.empty() ? std::wstring()
                                                      : L"(process id " + QorHtmlEscape(process.processId) + L")";
    // A name that turns the direction of its text reads as another name:
    // its U item says so in a sentence of its own.
    const bool turned = item.letter == L'U' && QorHasBidiControl(process.snapshotName);
    report.AddLog(L"<li>The process " + report.GetModuleNameHtml(process.snapshotName) + id +
                      (turned ? std::wstring(kTurnedNameItem) : std::wstring(section->item)),
                  true, true);
    QorAddProcessInfo(report, item);
    break;
  }
  case TQorFindingKind::SystemRoutines: {
    QorBeginFindingSection(QorKindEntry(item.kind), report, state);
    const std::wstring module = item.modules.empty() ? std::wstring() : item.modules.front();
    report.AddLog(L"<li>The module " + report.GetModuleNameHtml(module) +
                      L"is hooking the kernel to intercept base system services.",
                  true, true);
    QorAddModuleInfo(report, item, 0);
    break;
  }
  case TQorFindingKind::DispatchHijack: {
    if (state.separator) report.AddLog(L"<hr>", true, true);
    const std::wstring driverFile = item.modules.empty() ? std::wstring() : item.modules.front();
    // A rule before every item, the heading before the first.
    if (state.heading == nullptr || state.heading->kind != item.kind) {
      report.AddLog(QorKindEntry(item.kind).heading, true, true);
      state.heading = &QorKindEntry(item.kind);
    }
    report.AddLog(L"<li>Module " + report.GetModuleNameHtml(driverFile), false, false);
    report.AddLog(QorKindEntry(item.kind).item, true, true);
    QorAddModuleInfo(report, item, 0);
    state.separator = true;
    break;
  }
  case TQorFindingKind::ObjectTypes: {
    QorBeginFindingSection(QorKindEntry(item.kind), report, state);
    const std::vector<std::wstring>& types = item.Payload<TQorObjectTypesItem>().objectTypes;
    std::vector<std::wstring> shown;
    shown.reserve(types.size());
    for (const std::wstring& name : types) shown.push_back(QorHtmlEscape(name));
    report.AddLog(L"<li>Object type callouts have been hijacked for the following objects: " +
                      JoinText(shown, L", ") + L"." + L"<br>",
                  true, true);
    for (std::size_t m = 0; m < item.modules.size(); ++m) QorAddModuleInfo(report, item, m);
    break;
  }
    default: break;
  }
}

void QorWriteHookFindingJson(TQorJsonWriter& json, const TQorFinding& item, const TQorDb* drivers, IQorReportHost& host) {
  switch (item.kind) {
    case TQorFindingKind::Process: {
      const TQorProcessFacts& p = item.Payload<TQorProcessItem>().process;
      json.Key("process");
      json.BeginObject();
      json.Key("snapshotName");
      json.String(p.snapshotName);
      json.Key("kernelPath");
      json.String(p.kernelPath);
      json.Key("usermodeFile");
      json.String(p.usermodeFile);
      json.Key("recordedName");
      json.String(p.recordedName);
      json.Key("processId");
      QorJsonProcessId(json, p.processId);
      json.Key("objectAddress");
      json.String(p.objectAddress);
      QorJsonVersionTexts(json, item.facts.asked ? item.facts.processVersion : host.FileVersionTexts(p.usermodeFile));
      json.Key("fileExists");
      json.Bool(item.facts.asked ? item.facts.processFileExists : host.FileExists(p.usermodeFile));
      QorJsonProcessDetails(json, p.details);
      json.EndObject();
      break;
    }
    case TQorFindingKind::SystemRoutines:
      json.Key("module");
      QorJsonModule(json, QorModuleFactsOf(item, 0, drivers, host));
      json.Key("routines");
      json.BeginArray();
      for (const TQorFlaggedRoutine& r : item.Payload<TQorRoutinesItem>().routines) {
        json.BeginObject();
        json.Key("name");
        json.String(r.name);
        json.Key("letter");
        json.String(std::wstring(1, r.letter));
        json.EndObject();
      }
      json.EndArray();
      break;
    case TQorFindingKind::DispatchHijack:
      json.Key("module");
      QorJsonModule(json, QorModuleFactsOf(item, 0, drivers, host));
      json.Key("victims");
      QorJsonTexts(json, item.Payload<TQorDispatchItem>().victims);
      break;
    case TQorFindingKind::ObjectTypes:
      json.Key("objectTypes");
      QorJsonTexts(json, item.Payload<TQorObjectTypesItem>().objectTypes);
      json.Key("modules");
      json.BeginArray();
      for (std::size_t m = 0; m < item.modules.size(); ++m) QorJsonModule(json, QorModuleFactsOf(item, m, drivers, host));
      json.EndArray();
      break;
    default: break;
  }
}
