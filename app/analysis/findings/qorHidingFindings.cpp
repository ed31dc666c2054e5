/*
 * Turns what the checks for hidden things found into findings, and writes those as report sections
 * and JSON fields. The collector takes four kinds from the hiding view and two, missing service
 * keys and hidden files, from the row marks, and appends them in report order. Each item gets a
 * common header and a payload of its kind. Both writers switch on the kind and read that same
 * payload back, so a change to a payload's fields touches the collector and both writers. The
 * summary of the checks works on the check states instead of the items.
 */
#include "qorHidingFindings.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "qorHiding.h"
#include "qorHidingView.h"
#include "qorHtml.h"
#include "qorMachineOutput.h"
#include "qorKelvaroReplies.h"
#include "qorFsCase.h"
#include "qorStrings.h"

namespace {

// The kinds of this family, in report order.
constexpr TQorFindingKind kKinds[] = {TQorFindingKind::OutsideModules,  TQorFindingKind::HiddenDriverObject,
                                      TQorFindingKind::UnlistedDriver,  TQorFindingKind::NoServiceKey,
                                      TQorFindingKind::UnlinkedProcess, TQorFindingKind::HiddenFile};

// Looks the kind up in kKinds first, so a kind of another family gives null instead of its
// registry entry. Item then leaves the letter and severity at their defaults, and the section
// writer writes nothing.
const TQorKindEntry* SectionOf(TQorFindingKind kind) {
  for (const TQorFindingKind k : kKinds)
    if (k == kind) return &QorKindEntry(kind);
  return nullptr;
}

// The rows of the table that the marks give the letter, in the table's
// order (none without the table or the marks).
std::vector<int> FlaggedRows(const TQorDb* db, const TQorRowMarks* marks, TQorMarkedList list, wchar_t letter) {
  std::vector<int> rows;
  if (db == nullptr || marks == nullptr) return rows;
  const int count = db->Count();
  // A marked index at or past the end of the table is dropped: with 5 rows, a mark on row 5 is
  // skipped and one on row 4 is kept. The order is the one the marks hold.
  for (const int row : (*marks)[list].Rows(letter))
    if (row < count) rows.push_back(row);
  return rows;
}

// Builds the header that every item of this family starts from; the caller adds payload, marks and
// modules. Letter and severity come from the kind's registry entry, and severe is set only under
// the rule Always. Each item counts as one irregularity, so whatever the collector groups into one
// item is counted once.
TQorFinding Item(TQorFindingKind kind) {
  TQorFinding item;
  item.kind = kind;
  if (const TQorKindEntry* section = SectionOf(kind)) {
    item.letter = section->letter;
    item.severe = section->severity == TQorSeverityRule::Always;
  }
  item.counted = true;
  return item;
}

std::wstring Address(std::uint64_t value) { return Addr2Str(false, value); }

// The rows of one list whose code lies outside every module, as the
// collection decoded and named them.
void OutsideItems(const TQorHidingView& view, TQorCodeList code, const wchar_t* list, unsigned marked,
                  std::vector<TQorFinding>& items) {
  // The enum value is the index into view.outside, so code, list and marked must all name the same
  // list: the first picks the rows, the second is the text the report and the JSON use, the third
  // says which table the row index belongs to.
  for (const TQorHidingView::TOutside& row : view.outside[static_cast<std::size_t>(code)]) {
    TQorFinding item = Item(TQorFindingKind::OutsideModules);
    TQorOutsideModulesItem& payload = item.payload.emplace<TQorOutsideModulesItem>();
    payload.list = list;
    item.marks = {marked, {row.row}};
    // A DPC is named by the address of its object; the rows of the other lists bring a name of
    // their own.
    payload.name = code == TQorCodeList::DPCs ? Address(row.object) : row.name;
    for (const TQorCodeAddress& p : row.places) payload.places.push_back({std::wstring(p.entry), Address(p.address)});
    items.push_back(std::move(item));
  }
}

// Groups rows by a key, in the order of the first row of each group.
template <class Key>
std::vector<std::vector<int>> Groups(const std::vector<int>& flagged, Key key) {
  // The index maps a key to its group's position in groups. Rows 2, 5 and 7 with the keys A, B and
  // A give the groups {2, 7} and {5}. A group is created only when a row is about to enter it, so
  // none is ever empty.
  std::vector<std::vector<int>> groups;
  std::unordered_map<std::wstring, std::size_t> index;
  for (const int i : flagged) {
    // The size is taken before the new group is appended, so it is the position that group will
    // have. For a key seen before, emplace changes nothing and returns the stored position.
    const auto [at, added] = index.emplace(key(i), groups.size());
    if (added) groups.emplace_back();
    groups[at->second].push_back(i);
  }
  return groups;
}

// The places of an item as the report lists them: "IRP_MJ_CREATE at 0x...".
std::wstring PlacesText(const std::vector<TQorCodePlace>& places) {
  // Entry and address are escaped here, because the result goes into the report's HTML as it is.
  // The JSON writer takes the unescaped places from the payload.
  std::vector<std::wstring> parts;
  for (const TQorCodePlace& p : places) parts.push_back(QorHtmlEscape(p.entry) + L" at " + QorHtmlEscape(p.address));
  return JoinText(parts, L", ");
}

// Maps the list keys that the collector passes to OutsideItems to the noun of the sentence. Any
// other text, including the empty list of an item without its payload, reads as "DPC", so a new
// list needs its own line here.
const wchar_t* ListThing(const std::wstring& list) {
  if (list == L"drivers") return L"driver";
  if (list == L"objectTypes") return L"object type";
  if (list == L"devices") return L"device";
  return L"DPC";
}

}  // namespace

// Appends to items and leaves what is already there alone. The blocks follow the order of kKinds
// and keep the items of one kind together: QorBeginFindingSection writes a heading again as soon
// as another kind has come between.
void QorCollectHidingFindings(const TQorFindingTables& t, const TQorTextCompare&, std::vector<TQorFinding>& items) {
  // Without a hiding view an empty one stands in, so the loops over it add nothing and need no
  // null checks.
  static const TQorHidingView kNone;
  const TQorHidingView& view = t.hiding ? *t.hiding : kNone;
  OutsideItems(view, TQorCodeList::Drivers, L"drivers", kQorListDrivers, items);
  OutsideItems(view, TQorCodeList::ObjectTypes, L"objectTypes", kQorListObjectTypes, items);
  OutsideItems(view, TQorCodeList::Devices, L"devices", kQorListDevices, items);
  OutsideItems(view, TQorCodeList::DPCs, L"dpcs", kQorListDpcs, items);

  // Hidden driver objects: one item per driver object, with its devices.
  std::unordered_map<std::uint64_t, std::size_t> byObject;
  // The map keeps positions in items, not pointers, because push_back may move the items. If items
  // holds 4 entries when an object is first seen, its position is 4, and later rows with the same
  // object add their device and row index to items[4].
  for (const TQorHidingView::THiddenDriver& row : view.hiddenDrivers) {
    const auto [at, added] = byObject.emplace(row.driverObject, items.size());
    if (added) {
      TQorFinding item = Item(TQorFindingKind::HiddenDriverObject);
      item.payload.emplace<TQorHiddenDriverObjectItem>().name = Address(row.driverObject);
      item.marks.list = kQorListDevices;
      items.push_back(std::move(item));
    }
    // As cannot give null here: the stored position belongs to an item that this loop created with
    // that payload.
    items[at->second].As<TQorHiddenDriverObjectItem>()->devices.push_back(row.device);
    items[at->second].marks.rows.push_back(row.row);
  }

  const TQorDb* drivers = t.drivers;
  for (const TQorHidingView::TUnlisted& row : view.unlisted) {
    TQorFinding item = Item(TQorFindingKind::UnlistedDriver);
    item.modules.push_back(row.driverFile);
    item.payload.emplace<TQorUnlistedDriverItem>().imageBase = Address(row.imageBase);
    item.marks = {kQorListDrivers, {row.row}};
    items.push_back(std::move(item));
  }
  // FlaggedRows returns nothing when the marks are null, so the body may use t.marks without a
  // check.
  for (const int i : FlaggedRows(drivers, t.marks, TQorMarkedList::Drivers, kQorLetterNoServiceKey)) {
    TQorFinding item = Item(TQorFindingKind::NoServiceKey);
    const TQorDriverRowValues& values = t.marks->driverValues.Of(i);
    item.modules.push_back(values.driverFile);
    item.payload.emplace<TQorNoServiceKeyItem>().serviceName = values.objectName;
    item.marks = {kQorListDrivers, {i}};
    items.push_back(std::move(item));
  }

  // Unlinked processes: one item per process object, with its threads.
  std::unordered_map<std::uint64_t, std::size_t> byProcess;
  // Grouped like the driver objects, by the address of the process object and not by the process
  // id. The id shown is that of the first row.
  for (const TQorHidingView::TUnlinked& row : view.unlinked) {
    const auto [at, added] = byProcess.emplace(row.processObject, items.size());
    if (added) {
      TQorFinding item = Item(TQorFindingKind::UnlinkedProcess);
      TQorUnlinkedProcessItem& payload = item.payload.emplace<TQorUnlinkedProcessItem>();
      payload.name = Address(row.processObject);
      payload.processId = std::to_wstring(row.processId);
      item.marks.list = kQorListThreads;
      items.push_back(std::move(item));
    }
    // Each row stands for one thread: it raises the count by one and adds its index to the marks.
    ++items[at->second].As<TQorUnlinkedProcessItem>()->threads;
    items[at->second].marks.rows.push_back(row.row);
  }

  // Hidden files: one item per path, however often the file is open.
  const TQorDb* files = t.files;
  // The upper-case path serves only as the grouping key, so two spellings that differ in letter
  // case fall into one item.
  const auto path = [&t](int row) { return QorFsUpperCase(t.marks->fileValues.Of(row).path); };
  for (const std::vector<int>& rows :
       Groups(FlaggedRows(files, t.marks, TQorMarkedList::Files, kQorLetterHiddenFile), path)) {
    TQorFinding item = Item(TQorFindingKind::HiddenFile);
    // The first row of the group supplies the path as shown and the object name, while the marks
    // take every row of the group. front() is valid because Groups makes no empty group.
    const TQorFileRowValues& values = t.marks->fileValues.Of(rows.front());
    TQorHiddenFileItem& payload = item.payload.emplace<TQorHiddenFileItem>();
    payload.name = values.path;
    payload.objectName = values.objectName;
    item.marks = {kQorListFiles, rows};
    items.push_back(std::move(item));
  }
}

// Writes nothing when the kernel's lists were not read: every check is unjudged then, and a line
// for each would only repeat that.
void QorWriteHidingChecks(const TQorFindingList& findings, TQorReportWriter& report, bool& separator) {
  if (!findings.hidingKernelRead) return;
  std::vector<std::wstring> lines;
  for (std::size_t k = 0; k < kQorHidingChecks; ++k) {
    const TQorHidingCheck check = static_cast<TQorHidingCheck>(k);
    const TQorCheckState& state = findings.hidingChecks[k];
    const std::wstring name = std::wstring(QorHidingCheckTitle(check)) + L" (" + QorHidingCheckLetter(check) + L")";
    if (!state.judged())
      lines.push_back(L"<li>" + name + L": not checked, because " + QorNotJudgedText(state.notJudged) + L".");
    // Tested apart from the judged state, so one check can give two lines, one for not judging and
    // one for its dropped items.
    if (state.dropped != 0)
      lines.push_back(L"<li>" + name + L": " + std::to_wstring(state.dropped) +
                      (state.dropped == 1 ? L" item was" : L" items were") +
                      L" dropped: seen in the first reading of the kernel's lists, gone in the second (a driver "
                      L"loaded or unloaded, a process that started and ended while the lists were read).");
  }
  // Leaves before separator is touched, so a section written later does not get a rule for a block
  // that was never shown.
  if (lines.empty()) return;
  if (separator) report.AddLog(L"<hr>", true, true);
  separator = true;
  report.AddLog(L"<b>Checks for hidden things that could not judge, and items not confirmed</b>", true, true);
  for (const std::wstring& line : lines) report.AddLog(line, true, true);
}

// Writes one list entry per item, under a heading that items of the same kind share. An item made
// without its payload still gets its sentence, with empty values, because Payload falls back to an
// empty one.
void QorWriteHidingFinding(const TQorFinding& item, TQorReportWriter& report, TQorSectionState& state) {
  const TQorKindEntry* section = SectionOf(item.kind);
  if (section == nullptr) return;
  QorBeginFindingSection(*section, report, state);
  const std::wstring module = item.modules.empty() ? std::wstring() : item.modules.front();
  switch (item.kind) {
    case TQorFindingKind::OutsideModules: {
      const TQorOutsideModulesItem& payload = item.Payload<TQorOutsideModulesItem>();
      // The text after GetModuleNameHtml begins without a space, here and in the other sentences,
      // so the spacing relies on what that helper returns.
      report.AddLog(std::wstring(L"<li>The ") + ListThing(payload.list) + L" " + report.GetModuleNameHtml(payload.name) +
                        L"leads into memory outside every loaded module: " + PlacesText(payload.places) + L".",
                    true, true);
      break;
    }
    case TQorFindingKind::HiddenDriverObject: {
      const TQorHiddenDriverObjectItem& payload = item.Payload<TQorHiddenDriverObjectItem>();
      std::vector<std::wstring> names;
      for (const std::wstring& device : payload.devices) names.push_back(QorHtmlEscape(device));
      report.AddLog(L"<li>The driver object " + report.GetModuleNameHtml(payload.name) +
                        L"is missing from the driver list but owns these devices: " + JoinText(names, L", ") + L".",
                    true, true);
      break;
    }
    case TQorFindingKind::UnlistedDriver: {
      const TQorUnlistedDriverItem& payload = item.Payload<TQorUnlistedDriverItem>();
      report.AddLog(L"<li>The driver " + report.GetModuleNameHtml(module) + L"at " + QorHtmlEscape(payload.imageBase) +
                        L" is missing from the system's list of loaded modules.",
                    true, true);
      // Index 0 is the only module the collector gives this kind, and likewise the items for a
      // missing service key.
      QorAddModuleInfo(report, item, 0);
      break;
    }
    case TQorFindingKind::NoServiceKey: {
      const TQorNoServiceKeyItem& payload = item.Payload<TQorNoServiceKeyItem>();
      report.AddLog(L"<li>The driver " + report.GetModuleNameHtml(module) + L"has no service key named \"" +
                        QorHtmlEscape(payload.serviceName) + L"\" in the registry.",
                    true, true);
      QorAddModuleInfo(report, item, 0);
      break;
    }
    case TQorFindingKind::UnlinkedProcess: {
      const TQorUnlinkedProcessItem& payload = item.Payload<TQorUnlinkedProcessItem>();
      report.AddLog(L"<li>The process object " + report.GetModuleNameHtml(payload.name) + L"with process id " +
                        QorHtmlEscape(payload.processId) + L" is missing from the process list while " +
                        std::to_wstring(payload.threads) + (payload.threads == 1 ? L" of its threads is" : L" of its threads are") +
                        L" running.",
                    true, true);
      break;
    }
    case TQorFindingKind::HiddenFile: {
      const TQorHiddenFileItem& payload = item.Payload<TQorHiddenFileItem>();
      report.AddLog(L"<li>The file " + report.GetModuleNameHtml(payload.name) +
                        L"is hidden from the listing of its folder.",
                    true, true);
      break;
    }
    default: break;
  }
}

// Adds only the fields of the kind, into the JSON object the caller has open; it neither begins
// nor ends that object. Kinds of other families add nothing. The drivers table and the host serve
// only the two kinds that name a module.
void QorWriteHidingFindingJson(TQorJsonWriter& json, const TQorFinding& item, const TQorDb* drivers, IQorReportHost& host) {
  switch (item.kind) {
    case TQorFindingKind::OutsideModules: {
      const TQorOutsideModulesItem& payload = item.Payload<TQorOutsideModulesItem>();
      json.Key("list");
      json.String(payload.list);
      json.Key("name");
      json.String(payload.name);
      json.Key("places");
      json.BeginArray();
      for (const TQorCodePlace& p : payload.places) {
        json.BeginObject();
        json.Key("entry");
        json.String(p.entry);
        json.Key("address");
        json.String(p.address);
        json.EndObject();
      }
      json.EndArray();
      break;
    }
    case TQorFindingKind::HiddenDriverObject: {
      const TQorHiddenDriverObjectItem& payload = item.Payload<TQorHiddenDriverObjectItem>();
      json.Key("driverObject");
      json.String(payload.name);
      json.Key("devices");
      QorJsonTexts(json, payload.devices);
      break;
    }
    case TQorFindingKind::UnlistedDriver: {
      const TQorUnlistedDriverItem& payload = item.Payload<TQorUnlistedDriverItem>();
      json.Key("module");
      // Takes the answers kept in the item when the host was asked before, so the JSON and the
      // report show the same facts about the module.
      QorJsonModule(json, QorModuleFactsOf(item, 0, drivers, host));
      json.Key("imageBase");
      json.String(payload.imageBase);
      break;
    }
    case TQorFindingKind::NoServiceKey: {
      const TQorNoServiceKeyItem& payload = item.Payload<TQorNoServiceKeyItem>();
      json.Key("module");
      QorJsonModule(json, QorModuleFactsOf(item, 0, drivers, host));
      json.Key("serviceName");
      json.String(payload.serviceName);
      break;
    }
    case TQorFindingKind::UnlinkedProcess: {
      const TQorUnlinkedProcessItem& payload = item.Payload<TQorUnlinkedProcessItem>();
      json.Key("objectAddress");
      json.String(payload.name);
      json.Key("processId");
      // The payload holds the id as decimal text, which the report prints directly; the JSON gets
      // a number through this helper.
      QorJsonProcessId(json, payload.processId);
      json.Key("threads");
      json.UInt(payload.threads);
      break;
    }
    case TQorFindingKind::HiddenFile: {
      const TQorHiddenFileItem& payload = item.Payload<TQorHiddenFileItem>();
      json.Key("path");
      json.String(payload.name);
      json.Key("objectName");
      json.String(payload.objectName);
      break;
    }
    default: break;
  }
}

