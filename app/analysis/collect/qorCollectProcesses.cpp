#include "qorCollectProcesses.h"

#include "qorFullLists.h"

#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qorKelvaroReplies.h"
#include "qorProcessViews.h"
#include "qorModules.h"
#include "qorNameFolding.h"
#include "qorStandard.h"
#include "qorStrings.h"

namespace {

const wchar_t kHidden[] = L"<HIDDEN>";
const wchar_t kUnnamed[] = L"<unnamed>";

// The column titles in the order in which the table creates them.
enum TProcessColumn {
  colFileNameObj,
  colFileNameToolhelp,
  colFileNamePeb,
  colFilePathObj,
  colUsermodeFile,
  colDescription,
  colCompany,
  colProduct,
  colProcessObject,
  colPid,
  colObjFlags,
  colObjAttr,
  colHandles,
  colPointers,
  colNotes,
  colResponsible,
  colSha256,
  colSignature,
  colCommandLine,
  colParentId,
  colParentName,
  colUser,
  colStartTime,
  colCount
};

const wchar_t* const kColumns[colCount] = {
    L"Filename (OBJ)", L"Filename (TOOLHELP)", L"Filenname (PEB)", L"Filepath (OBJ)",
    L"Usermode file",  L"Description (FILE)",  L"Company (FILE)",  L"Product (FILE)",
    L"PEPROCESS",      L"PID",                 L"Obj Flags",       L"Obj Attr",
    L"Handles",        L"Pointers",            L"Notes",           L"Responsible",
    L"SHA-256",        L"Signature",           L"Command line",    L"Parent PID",
    L"Parent",         L"User",                L"Started (UTC)"};

// The note a command line cut at its bound ends with in the list.
const wchar_t kCutNote[] = L" [cut at 32767 characters]";

// What follows the last "\" or ":".
std::wstring FileNamePart(std::wstring_view path) {
  std::size_t start = path.size();
  while (start > 0 && path[start - 1] != L'\\' && path[start - 1] != L':') --start;
  return std::wstring(path.substr(start));
}

// Decimal text of an unsigned number (the library's wide formatting goes
// through the C runtime's printf, which is slow on long lists).
std::wstring Decimal(std::uint32_t value) {
  wchar_t digits[10];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::wstring text(n, L'0');
  for (std::size_t k = 0; k < n; ++k) text[k] = digits[n - 1 - k];
  return text;
}

bool HasLetter(const std::wstring& notes, wchar_t letter) { return notes.find(letter) != std::wstring::npos; }

// Appends one row. The first row creates the columns by name, in their
// order; once they all exist, rows go in by position, which saves a field
// look-up per value on long lists. Returns the row's record index (-1: the
// table could not take it).
int AddRow(TQorDbView& view, std::vector<std::wstring>& row, bool& byPosition) {
  if (byPosition) return view.Add(row);
  const int index = view.Add(kColumns[0], row[0]);
  if (index < 0) return index;
  for (int k = 1; k < colCount; ++k) view.SetRec(index, kColumns[k], row[k]);
  byPosition = view.FieldCount() == colCount;
  return index;
}

// One row waiting for its parent's name: the parent is named only once
// every process has its start time.
struct TPendingRow {
  std::vector<std::wstring> row;
  std::wstring notes;
  std::uint32_t processId = 0;
  TQorProcessDetails details;
};

// The details' columns of a row (the parent's name comes later).
void SetDetails(std::vector<std::wstring>& row, const TQorProcessDetails& d) {
  row[colSha256] = d.sha256;
  row[colSignature] = d.signature;
  row[colCommandLine] = d.commandLineCut ? d.commandLine + kCutNote : d.commandLine;
  row[colParentId] = d.parentId ? Decimal(*d.parentId) : std::wstring();
  row[colParentName].clear();
  row[colUser] = d.user;
  row[colStartTime] = d.startTime;
}

// The name a row shows for its process: the snapshot's, else the file name
// of its image.
std::wstring ShownName(const std::vector<std::wstring>& row) {
  const std::wstring& name = row[colFileNameToolhelp];
  if (!name.empty() && name != kHidden) return name;
  return FileNamePart(row[colUsermodeFile].empty() ? row[colFilePathObj] : row[colUsermodeFile]);
}

// Marks a row with its letters and, when it has any, records the texts of
// the row that its findings name.
void Mark(TQorRowMarks& marks, int index, const TPendingRow& pending) {
  const std::vector<std::wstring>& row = pending.row;
  marks[TQorMarkedList::Processes].Append(index, pending.notes);
  if (index < 0 || pending.notes.empty()) return;
  marks.processValues.Set(index, {row[colFileNameToolhelp], row[colFilePathObj], row[colUsermodeFile],
                                  row[colFileNamePeb], row[colPid], row[colProcessObject]});
  marks.processDetails.Set(index, {pending.details, row[colParentName]});
}

// Names each row's parent and adds the rows. A parent is named only when a
// row of its id started before the child: process ids are reused, and a
// process that started later is not the one that started this one.
void AddRows(std::vector<TPendingRow>& rows, TQorDbView& view, TQorRowMarks& record) {
  std::unordered_map<std::uint32_t, std::size_t> byId;
  for (std::size_t i = 0; i < rows.size(); ++i) byId.emplace(rows[i].processId, i);
  for (TPendingRow& p : rows) {
    if (!p.details.parentId || p.details.startTime.empty()) continue;
    const auto parent = byId.find(*p.details.parentId);
    if (parent == byId.end()) continue;
    const TPendingRow& q = rows[parent->second];
    if (&q == &p || q.details.startTime.empty() || !(q.details.startTime < p.details.startTime)) continue;
    p.row[colParentName] = ShownName(q.row);
  }
  bool byPosition = false;
  for (TPendingRow& p : rows) Mark(record, AddRow(view, p.row, byPosition), p);
}

}  // namespace

void QorCollectProcesses(const TQorStringList& snapshot, const void* reply, std::size_t size,
                         const std::wstring& windowsDir, const std::wstring& systemDir, TQorDbView& view,
                         IQorUsermodeFacts& facts, TQorProcessObjects* processObjects,
                         TQorHidingView* hidingView, TQorRowMarks* marks, IQorProcessDetailFacts* details) {
  // The decoder reads only what the buffer holds: a null buffer or a count
  // beyond its capacity gives no or fewer records, never a read past its end.
  const std::vector<TQorProcessRecord> records = QorDecodeProcesses(reply, size);
  if (hidingView) hidingView->processListCut = reply != nullptr && QorFullList(kQorReqProcesses, reply, size).has_value();

  view.Clear();
  TQorRowMarks own;
  TQorRowMarks& record = marks ? *marks : own;
  TQorListMarks& kept = record[TQorMarkedList::Processes];
  kept.Clear();
  record.processValues.Clear();
  record.processDetails.Clear();
  if (processObjects) {
    processObjects->clear();
    for (const TQorProcessRecord& rec : records) processObjects->insert(rec.processObject);
  }

  // Process id -> first snapshot item carrying it.
  std::unordered_map<std::uint64_t, std::size_t> byId;
  byId.reserve(snapshot.size());
  for (std::size_t i = 0; i < snapshot.size(); ++i) byId.emplace(snapshot[i].value, i);

  const auto fileExists = [&facts](const std::wstring& path) { return facts.FileExists(path); };

  std::vector<TPendingRow> pending;
  std::vector<std::wstring> row(colCount);
  for (const TQorProcessRecord& rec : records) {
    if (rec.exitStatus != kQorStillActive) continue;

    std::wstring notes;
    const auto found = byId.find(rec.processId);
    const std::wstring toolhelpName =
        found == byId.end() ? std::wstring(kHidden) : QorLowerCase(FileNamePart(snapshot[found->second].text));
    const bool standard = ProcessIsStandard(toolhelpName);

    std::wstring kernelPath = rec.imagePath.empty() ? std::wstring(kUnnamed) : rec.imagePath;
    std::wstring kernelName = FileNamePart(kernelPath);
    const std::wstring& ownName = rec.recordedName;
    const std::wstring ownLower = QorLowerCase(ownName);

    const std::wstring userPath = facts.UsermodeFileName(kernelPath);
    const TQorFileVersionTexts info = facts.FileInfo(userPath);

    if (!standard && info.company.empty() && info.product.empty() && ownLower != L"system") notes += L'C';

    row[colFileNameObj] = kernelName;
    row[colFileNameToolhelp] = toolhelpName;
    row[colFileNamePeb] = ownName;
    row[colFilePathObj] = kernelPath;
    row[colUsermodeFile] = userPath;
    row[colDescription] = info.description;
    row[colCompany] = info.company;
    row[colProduct] = info.product;
    row[colProcessObject] = Addr2Str(true, rec.processObject);
    row[colPid] = Decimal(rec.processId);
    row[colObjFlags] = Addr2Str(false, rec.objFlags);
    row[colObjAttr] = Addr2Str(false, rec.objAttr);
    row[colHandles] = Decimal(rec.handles);
    row[colPointers] = Decimal(rec.pointers);

    // The system process has no image path; it is compared and tested under
    // the name "System" while its row keeps "<unnamed>".
    if (kernelPath == kUnnamed && ownLower == L"system") {
      kernelPath = L"System";
      kernelName = L"System";
    }

    if (!standard) {
      const std::wstring kernelLower = QorLowerCase(kernelName);
      if (toolhelpName == kHidden)
        notes += L'P';
      else if (kernelLower != toolhelpName)  // already in lower case
        notes += L'N';
      // Only the first 14 characters: longer names are cut short in the
      // process's own record.
      if (kernelLower.substr(0, 14) != ownLower.substr(0, 14) && !HasLetter(notes, L'N')) notes += L'N';
      if (IsDeceptiveFileName(toolhelpName) || QorHasBidiControl(toolhelpName)) notes += L'U';
    }

    if (ImitatesStandardProcess(kernelName, userPath, windowsDir, systemDir, fileExists)) notes += L'I';

    row[colNotes].clear();
    row[colResponsible] = notes.empty() ? std::wstring() : userPath;
    TQorProcessDetails d;
    if (details && rec.processId != 0) d = details->ProcessDetails(rec.processId, userPath);
    SetDetails(row, d);
    pending.push_back({row, notes, rec.processId, std::move(d)});  // every value of row is set again for the next record
  }
  AddRows(pending, view, record);

  if (!marks) QorWriteNotes(kept, *view.Data());
  view.UpdateView(true, false, true);
  view.SortOnColumn(0, true);
}

void QorCollectProcessesFromSources(const TQorProcessSources& reading, const TQorProcessViews& views,
                                    const std::wstring& windowsDir, const std::wstring& systemDir,
                                    TQorDbView& view, IQorUsermodeFacts& facts, IQorProcessSourceFacts& sources,
                                    TQorRowMarks* marks, IQorProcessDetailFacts* details) {
  view.Clear();
  TQorRowMarks own;
  TQorRowMarks& record = marks ? *marks : own;
  TQorListMarks& kept = record[TQorMarkedList::Processes];
  kept.Clear();
  record.processValues.Clear();
  record.processDetails.Clear();
  // Every process any source shows, by id; the name from the snapshot, else
  // from the system's list.
  struct TSeen {
    std::wstring snapshotName, listName;
    std::uint32_t handles = 0;
    bool inSnapshot = false;
  };
  std::map<std::uint32_t, TSeen> seen;
  for (const TQorSnapshotProcess& p : reading.snapshot) {
    TSeen& s = seen[p.processId];
    s.snapshotName = p.name;
    s.inSnapshot = true;
  }
  for (const TQorSystemProcess& p : reading.systemList) {
    TSeen& s = seen[p.processId];
    s.listName = p.name;
    s.handles = p.handleCount;
  }
  for (const TQorOpenedProcess& p : reading.opened)
    if (p.answer != TQorOpenAnswer::Exited) seen[p.processId];
  for (const std::uint32_t id : reading.threadOwners) seen[id];
  std::unordered_map<std::uint32_t, bool> hidden;
  for (const TQorProcessMissing& m : views.hidden) hidden.emplace(m.processId, true);

  const auto fileExists = [&facts](const std::wstring& path) { return facts.FileExists(path); };
  std::vector<TPendingRow> pending;
  std::vector<std::wstring> row(colCount);
  for (const auto& [id, s] : seen) {
    if (id == 0) continue;  // the idle process: no image, nothing to judge
    const std::wstring name = QorLowerCase(s.snapshotName.empty() ? s.listName : s.snapshotName);
    const std::wstring userPath = sources.ProcessImagePath(id);
    const TQorFileVersionTexts info = userPath.empty() ? TQorFileVersionTexts() : facts.FileInfo(userPath);
    const bool standard = ProcessIsStandard(name);
    std::wstring notes;
    // The kernel's letters (P, N) need the kernel's process objects; the
    // others are judged on what user mode sees, and only with a file to look at.
    if (!userPath.empty() && !standard && info.company.empty() && info.product.empty() && name != L"system" &&
        !sources.IsSystemBuiltin(userPath))
      notes += L'C';
    if (!standard && (IsDeceptiveFileName(name) || QorHasBidiControl(name))) notes += L'U';
    if (!userPath.empty() && ImitatesStandardProcess(FileNamePart(userPath), userPath, windowsDir, systemDir,
                                                     fileExists))
      notes += L'I';
    if (hidden.count(id)) notes += kQorLetterHiddenFromView;

    for (std::wstring& value : row) value.clear();
    row[colFileNameToolhelp] = s.inSnapshot ? name : std::wstring(kHidden);
    row[colUsermodeFile] = userPath;
    row[colDescription] = info.description;
    row[colCompany] = info.company;
    row[colProduct] = info.product;
    row[colPid] = Decimal(id);
    if (!s.listName.empty()) row[colHandles] = Decimal(s.handles);
    row[colResponsible] = notes.empty() ? std::wstring() : userPath;
    TQorProcessDetails d;
    if (details) d = details->ProcessDetails(id, userPath);
    SetDetails(row, d);
    pending.push_back({row, notes, id, std::move(d)});
  }
  AddRows(pending, view, record);
  if (!marks) QorWriteNotes(kept, *view.Data());
  view.UpdateView(true, false, true);
  view.SortOnColumn(colFileNameToolhelp, true);
}
