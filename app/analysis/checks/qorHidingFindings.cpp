/*
 * Turns the evidence of hidden kernel things into finding items, then writes those items as report
 * sections. One pass reads the collectors' hiding view and the rows marked in the driver and file
 * tables, and appends items kind by kind. A later pass takes the items one at a time and puts a
 * heading before the first of a run of one kind, so items of a kind have to stay together or their
 * heading appears twice. Both passes look up the kind in one constant table, which ties letter,
 * severity and heading text together. The caller keeps the separator flag and the last heading
 * between calls.
 */
#include "qorHidingFindings.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "qorHiding.h"
#include "qorHidingView.h"
#include "qorHtml.h"
#include "qorKelvaroReplies.h"
#include "qorFsCase.h"
#include "qorStrings.h"

namespace {

using TSection = TQorFindingSection;

// One entry per kind: its letter, whether it is severe, and its heading. The two entries marked
// false are those whose text allows for legitimate software. The order here doesn't set the report
// order, since entries are looked up by kind. The headings go to the report as raw HTML,
// unescaped. The table must live as long as the program, because the report code keeps a pointer
// to an entry's kind between calls.
const TSection kSections[] = {
    {TQorFindingKind::OutsideModules, kQorLetterOutsideModules, true,
     L"<b>Code is running outside every loaded module</b><br><br>One or more routines of the kernel lead into memory "
     L"that belongs to no loaded driver or system module. Every legitimate driver is loaded from a file and listed by "
     L"the system; code that runs from memory which no module owns has usually been copied into the kernel by a tool "
     L"that goes around the system's driver loader, which is the way today's rootkits hide themselves. This is a "
     L"typical sign of malware at work. No file belongs to such code, so a virus scanner will most likely not find "
     L"it: have the system examined with an offline scanner or by a specialist, and do not trust it with sensitive "
     L"data until then. "},
    {TQorFindingKind::HiddenDriverObject, kQorLetterHiddenDriver, true,
     L"<b>Drivers are hiding from the driver list</b><br><br>One or more devices belong to a driver that the "
     L"kernel's list of drivers does not hold. A driver that owns devices while it is missing from that list has "
     L"been taken out of it on purpose, so that it can neither be seen nor unloaded. This is a typical sign of "
     L"malware at work. The devices below are the hidden driver's doors into the system; if they do not belong to "
     L"software you know, have the system examined by a specialist. "},
    {TQorFindingKind::UnlistedDriver, kQorLetterUnlistedDriver, true,
     L"<b>Drivers are hiding from the system's module list</b><br><br>One or more drivers that the kernel runs are "
     L"missing from the list of loaded modules that Windows shows to programs. A driver only disappears from that "
     L"list when it has been unlinked from it, which rootkits do so that other programs and security software do not "
     L"see them. This is a typical sign of malware at work. "},
    {TQorFindingKind::NoServiceKey, kQorLetterNoServiceKey, false,
     L"<b>Drivers are running without a service key</b><br><br>One or more drivers are loaded while their service "
     L"key in the registry is missing. Windows loads a driver from its service key; a key that is gone while its "
     L"driver runs was removed after the driver was loaded. Malware does this to leave fewer traces, but some "
     L"legitimate tools do the same with a driver they only need while they run. This is not necessarily the work "
     L"of malware, but you should find out which software this driver belongs to. "},
    {TQorFindingKind::UnlinkedProcess, kQorLetterUnlinkedProcess, true,
     L"<b>Processes have been unlinked from the kernel's process list</b><br><br>Threads are running for one or more "
     L"processes that the kernel's own list of processes does not hold. A running process only disappears from that "
     L"list when the kernel's memory has been changed on purpose, to hide the process from every program on the "
     L"system. This is a typical sign of malware at work. Write down the process ids below and have the system "
     L"examined by a specialist. "},
    {TQorFindingKind::HiddenFile, kQorLetterHiddenFile, false,
     L"<b>Hidden files have been detected</b><br><br>One or more files are open on your system that can be found by "
     L"their name but are left out when their folder is listed. A file system filter that removes files from folder "
     L"listings is typical for a rootkit that hides its files from the user and from antivirus software; however "
     L"some security, backup or copy protection software hides its own files in the same way. In any case you "
     L"should find out which software these files belong to. "},
};

// Gives null for a kind outside the table; QorWriteHidingFinding uses that to tell that an item
// belongs to another writer.
const TSection* SectionOf(TQorFindingKind kind) {
  for (const TSection& s : kSections)
    if (s.kind == kind) return &s;
  return nullptr;
}

// The rows of the table that the marks give the letter, in the table's
// order (none without the table or the marks).
std::vector<int> FlaggedRows(const TQorDb* db, const TQorRowMarks* marks, TQorMarkedList list, wchar_t letter) {
  std::vector<int> rows;
  if (db == nullptr || marks == nullptr) return rows;
  const int count = db->Count();
  // A mark can carry a row number at or past the table's end; such a row is dropped here, because
  // the callers pass the numbers straight to Get.
  for (const int row : (*marks)[list].Rows(letter))
    if (row < count) rows.push_back(row);
  return rows;
}

// Starts an item with what its kind decides. Letter and severity come from kSections, so an item
// can't disagree with the section it is listed under. The collector then fills in only the fields
// its kind needs.
TQorFinding Item(TQorFindingKind kind) {
  TQorFinding item;
  item.kind = kind;
  if (const TSection* section = SectionOf(kind)) {
    item.letter = section->letter;
    item.severe = section->severe;
  }
  item.counted = true;
  return item;
}

// Object addresses, image bases and code places pass through here, so the report shows them in one
// form. Process ids do not: they are written as decimal numbers.
std::wstring Address(std::uint64_t value) { return Addr2Str(false, value); }

// The rows of one list whose code lies outside every module, as the
// collection decoded and named them.
void OutsideItems(const TQorHidingView& view, TQorCodeList code, const wchar_t* list,
                  std::vector<TQorFinding>& items) {
  for (const TQorHidingView::TOutside& row : view.outside[static_cast<std::size_t>(code)]) {
    TQorFinding item = Item(TQorFindingKind::OutsideModules);
    item.list = list;
    // A DPC is named by the address of its object, the other lists by the name the collection gave
    // the row. The list name stored above later picks the noun in the report line.
    item.name = code == TQorCodeList::DPCs ? Address(row.object) : row.name;
    for (const TQorCodeAddress& p : row.places) item.places.push_back({std::wstring(p.entry), Address(p.address)});
    items.push_back(std::move(item));
  }
}

// Groups rows by a key, in the order of the first row of each group.
template <class Key>
std::vector<std::vector<int>> Groups(const std::vector<int>& flagged, Key key) {
  std::vector<std::vector<int>> groups;
  std::unordered_map<std::wstring, std::size_t> index;
  for (const int i : flagged) {
    // The size of groups before the insertion is the position the new group will get, so a new key
    // and its group stay in step. With rows 2, 5, 9 and keys A, B, A, row 2 opens group 0, row 5
    // opens group 1, and row 9 finds A at 0: the result is {2, 9}, {5}.
    const auto [at, added] = index.emplace(key(i), groups.size());
    if (added) groups.emplace_back();
    groups[at->second].push_back(i);
  }
  return groups;
}

// The places of an item as the report lists them: "IRP_MJ_CREATE at 0x...".
std::wstring PlacesText(const std::vector<TQorCodePlace>& places) {
  // Entry and address are escaped here, so the caller inserts the joined text into its HTML as it
  // is.
  std::vector<std::wstring> parts;
  for (const TQorCodePlace& p : places) parts.push_back(QorHtmlEscape(p.entry) + L" at " + QorHtmlEscape(p.address));
  return JoinText(parts, L", ");
}

// Maps the list names that QorCollectHidingFindings passes to OutsideItems. "dpcs" takes the last
// return, so a further list needs its own line here or it would be reported as a DPC.
const wchar_t* ListThing(const std::wstring& list) {
  if (list == L"drivers") return L"driver";
  if (list == L"objectTypes") return L"object type";
  if (list == L"devices") return L"device";
  return L"DPC";
}

}  // namespace

void QorCollectHidingFindings(const TQorFindingTables& t, std::vector<TQorFinding>& items) {
  static const TQorHidingView kNone;
  // Without a view the default one stands in, so the loops over it need no null test. The
  // table-based kinds below don't depend on the view and are still collected.
  const TQorHidingView& view = t.hiding ? *t.hiding : kNone;
  OutsideItems(view, TQorCodeList::Drivers, L"drivers", items);
  OutsideItems(view, TQorCodeList::ObjectTypes, L"objectTypes", items);
  OutsideItems(view, TQorCodeList::Devices, L"devices", items);
  OutsideItems(view, TQorCodeList::DPCs, L"dpcs", items);

  // Hidden driver objects: one item per driver object, with its devices.
  std::unordered_map<std::uint64_t, std::size_t> byObject;
  for (const TQorHidingView::THiddenDriver& row : view.hiddenDrivers) {
    // The map holds positions in items, not pointers, since push_back may move the items. The
    // vector may already hold other findings: with 5 items present, the first row of an object
    // stores 5 and its item lands there; a second row with the same object finds 5 and only adds
    // its device.
    const auto [at, added] = byObject.emplace(row.driverObject, items.size());
    if (added) {
      TQorFinding item = Item(TQorFindingKind::HiddenDriverObject);
      item.name = Address(row.driverObject);
      items.push_back(std::move(item));
    }
    items[at->second].devices.push_back(row.device);
  }

  const TQorDb* drivers = t.drivers;
  // No grouping here: each row of the view becomes an item of its own.
  for (const TQorHidingView::TUnlisted& row : view.unlisted) {
    TQorFinding item = Item(TQorFindingKind::UnlistedDriver);
    item.modules.push_back(row.driverFile);
    item.imageBase = Address(row.imageBase);
    items.push_back(std::move(item));
  }
  for (const int i : FlaggedRows(drivers, t.marks, TQorMarkedList::Drivers, kQorLetterNoServiceKey)) {
    TQorFinding item = Item(TQorFindingKind::NoServiceKey);
    // The table pointer can be used untested, as FlaggedRows returns no rows when it is null.
    item.modules.push_back(drivers->Get(i, L"Driver file"));
    item.serviceName = drivers->Get(i, L"ObjName (OBJ)");
    items.push_back(std::move(item));
  }

  // Unlinked processes: one item per process object, with its threads.
  std::unordered_map<std::uint64_t, std::size_t> byProcess;
  for (const TQorHidingView::TUnlinked& row : view.unlinked) {
    const auto [at, added] = byProcess.emplace(row.processObject, items.size());
    if (added) {
      TQorFinding item = Item(TQorFindingKind::UnlinkedProcess);
      item.name = Address(row.processObject);
      // The process id is taken from the first row of the process object; later rows only raise
      // the thread count.
      item.processId = std::to_wstring(row.processId);
      items.push_back(std::move(item));
    }
    // Stands outside the branch so that the row which created the item is counted too: three rows
    // for one process object give 3 threads.
    ++items[at->second].threads;
  }

  // Hidden files: one item per path, however often the file is open.
  const TQorDb* files = t.files;
  // The key is the path in upper case, so two spellings that differ only in case fall into one
  // group. It is called for flagged rows only, which exist only when the table does.
  const auto path = [files](int row) { return QorFsUpperCase(files->Get(row, L"Filename")); };
  for (const std::vector<int>& rows :
       Groups(FlaggedRows(files, t.marks, TQorMarkedList::Files, kQorLetterHiddenFile), path)) {
    TQorFinding item = Item(TQorFindingKind::HiddenFile);
    // The first row of the group supplies the path as the table spells it, not the upper-case key,
    // and its object name as well.
    item.name = files->Get(rows.front(), L"Filename");
    item.objectName = files->Get(rows.front(), L"Object name (OBJ)");
    items.push_back(std::move(item));
  }
}

void QorWriteHidingChecks(const TQorFindingList& findings, TQorReportWriter& report, bool& separator) {
  if (!findings.hidingKernelRead) return;
  std::vector<std::wstring> lines;
  for (std::size_t k = 0; k < kQorHidingChecks; ++k) {
    const TQorHidingCheck check = static_cast<TQorHidingCheck>(k);
    const TQorCheckState& state = findings.hidingChecks[k];
    const std::wstring name = std::wstring(QorHidingCheckTitle(check)) + L" (" + QorHidingCheckLetter(check) + L")";
    // The two tests are independent: a check can yield both lines, one of them, or none if it
    // judged and dropped nothing.
    if (!state.judged())
      lines.push_back(L"<li>" + name + L": not checked, because " + QorNotJudgedText(state.notJudged) + L".");
    if (state.dropped != 0)
      lines.push_back(L"<li>" + name + L": " + std::to_wstring(state.dropped) +
                      (state.dropped == 1 ? L" item was" : L" items were") +
                      L" dropped: seen in the first reading of the kernel's lists, gone in the second (a driver "
                      L"loaded or unloaded, a process that started and ended while the lists were read).");
  }
  // Leaves before the separator is touched, so a report without such lines gets neither a rule nor
  // a heading from here.
  if (lines.empty()) return;
  if (separator) report.AddLog(L"<hr>", true, true);
  separator = true;
  report.AddLog(L"<b>Checks for hidden things that could not judge, and items not confirmed</b>", true, true);
  for (const std::wstring& line : lines) report.AddLog(line, true, true);
}

void QorBeginFindingSection(const TQorFindingSection& section, TQorReportWriter& report, bool& separator,
                            const TQorFindingKind*& heading) {
  // A null heading means that no section has been written yet. For items of kinds A, A, B the
  // heading of A is written once, the second A returns here, and B gets a rule and its own
  // heading.
  if (heading != nullptr && *heading == section.kind) return;
  if (separator) report.AddLog(L"<hr>", true, true);
  separator = true;
  report.AddLog(section.heading, true, true);
  // Stores the address of the section's own kind, not a copy, so the section passed in must
  // outlive the later calls that compare with it.
  heading = &section.kind;
}

bool QorWriteHidingFinding(const TQorFinding& item, TQorReportWriter& report, bool& separator,
                           const TQorFindingKind*& heading) {
  const TSection* section = SectionOf(item.kind);
  // Returns before anything is written, with separator and heading unchanged, so the caller can
  // hand the item to another writer.
  if (section == nullptr) return false;
  QorBeginFindingSection(*section, report, separator, heading);
  // Only driver items carry a module; for the other kinds this stays empty and unused.
  const std::wstring module = item.modules.empty() ? std::wstring() : item.modules.front();
  switch (item.kind) {
    case TQorFindingKind::OutsideModules:
      // In each case below, the text after GetModuleNameHtml begins without a space, so the gap
      // has to come from that call. Values from QorHtmlEscape are followed by a space or
      // punctuation in the text itself.
      report.AddLog(std::wstring(L"<li>The ") + ListThing(item.list) + L" " + report.GetModuleNameHtml(item.name) +
                        L"leads into memory outside every loaded module: " + PlacesText(item.places) + L".",
                    true, true);
      break;
    case TQorFindingKind::HiddenDriverObject: {
      std::vector<std::wstring> names;
      for (const std::wstring& device : item.devices) names.push_back(QorHtmlEscape(device));
      report.AddLog(L"<li>The driver object " + report.GetModuleNameHtml(item.name) +
                        L"is missing from the driver list but owns these devices: " + JoinText(names, L", ") + L".",
                    true, true);
      break;
    }
    case TQorFindingKind::UnlistedDriver:
      report.AddLog(L"<li>The driver " + report.GetModuleNameHtml(module) + L"at " + QorHtmlEscape(item.imageBase) +
                        L" is missing from the system's list of loaded modules.",
                    true, true);
      // Module details follow only for the two kinds whose items name a driver file; the same call
      // comes after the missing service key line.
      report.AddModuleInfo(module);
      break;
    case TQorFindingKind::NoServiceKey:
      report.AddLog(L"<li>The driver " + report.GetModuleNameHtml(module) + L"has no service key named \"" +
                        QorHtmlEscape(item.serviceName) + L"\" in the registry.",
                    true, true);
      report.AddModuleInfo(module);
      break;
    case TQorFindingKind::UnlinkedProcess:
      report.AddLog(L"<li>The process object " + report.GetModuleNameHtml(item.name) + L"with process id " +
                        QorHtmlEscape(item.processId) + L" is missing from the process list while " +
                        std::to_wstring(item.threads) + (item.threads == 1 ? L" of its threads is" : L" of its threads are") +
                        L" running.",
                    true, true);
      break;
    case TQorFindingKind::HiddenFile:
      report.AddLog(L"<li>The file " + report.GetModuleNameHtml(item.name) +
                        L"is hidden from the listing of its folder.",
                    true, true);
      break;
    // A kind added to kSections needs a case here too: without one its heading would be written
    // and the item still returned as not handled.
    default: return false;
  }
  return true;
}
