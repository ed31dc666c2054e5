#include "qorCollectDrivers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qorFullLists.h"
#include "qorHiding.h"
#include "qorKelvaroReplies.h"
#include "qorRowWriter.h"
#include "qorStrings.h"

namespace {

// The driver table's fields in the order the collection creates them.
enum TDriverColumn : int {
  kColDriverFile,
  kColUsermodeFile,
  kColFullPath,
  kColDescriptionFile,
  kColCompanyFile,
  kColProductFile,
  kColSignature,
  kColDescriptionReg,
  kColDisplayNameReg,
  kColImagePathReg,
  kColImageBase,
  kColImageSize,
  kColObjName,
  kColObjPath,
  kColDriverObject,
  kColObjType,
  kColObjFlags,
  kColObjAttr,
  kColHandles,
  kColPointers,
  kColDriverEntry,
  kColDriverUnload,
  kColDriverStartIo,
  kColFastIoDispatch,
  kColFirstDispatch,  // IRP_MJ_CREATE; one column per dispatch slot follows
  kColNotes = kColFirstDispatch + static_cast<int>(kQorDispatchSlots),
  kColRelatedModules,
  kColSha256,
  kColAuthenticode,
  kColCount
};

// The field names: the columns before the dispatch slots, the slots by
// major function, then "Notes" and "Related modules".
constexpr std::array<std::wstring_view, kColCount> kColumnNames = [] {
  std::array<std::wstring_view, kColCount> names = {
      L"Driver file",
      L"Usermode file",
      L"Full path (AUX)",
      L"Description (FILE)",
      L"Company (FILE)",
      L"Product (FILE)",
      L"Signature",
      L"Description (REG)",
      L"DisplayName (REG)",
      L"ImagePath (REG)",
      L"ImageBase",
      L"ImageSize",
      L"ObjName (OBJ)",
      L"Obj Path (DO)",
      L"DRIVER_OBJECT",
      L"Obj Type",
      L"Obj flags",
      L"Obj attr",
      L"Handles",
      L"Pointers",
      L"DriverEntry",
      L"DriverUnload",
      L"DriverStartIO",
      L"FastIoDispatch",
  };
  for (std::size_t k = 0; k < kQorDispatchSlots; ++k) names[kColFirstDispatch + k] = kQorDispatchSlotNames[k];
  names[kColNotes] = L"Notes";
  names[kColRelatedModules] = L"Related modules";
  names[kColSha256] = L"SHA-256 (FILE)";
  names[kColAuthenticode] = L"Authenticode SHA-256 (FILE)";
  return names;
}();

constexpr std::wstring_view kNotFound = L"<not found>";
constexpr std::wstring_view kUnnamed = L"<unnamed>";

// The number of entry points the dispatch check looks at: driver entry,
// unload, start I/O, fast I/O table and the dispatch slots.
constexpr std::size_t kEntryPoints = 4 + kQorDispatchSlots;

// The file name part of a path: what follows its last "\" or ":".
std::wstring FileNamePart(const std::wstring& path) {
  const std::size_t sep = path.find_last_of(L"\\:");
  return sep == std::wstring::npos ? path : path.substr(sep + 1);
}

// The driver table's writer: the shared row writer, and the first row of a
// driver file name found once per name.
class TDriverRowWriter : public TQorRowWriter {
 public:
  explicit TDriverRowWriter(TQorDbView& view) : TQorRowWriter(view, kColumnNames) {}

  // The first row whose "Driver file" equals name without regard to case.
  // The driver file names do not change once the rows are in, so each name is
  // searched for once.
  int FindDriverFile(const std::wstring& name) {
    const int field = Field(kColDriverFile);
    if (field < 0) return -1;
    const auto known = firstRow_.find(name);
    if (known != firstRow_.end()) return known->second;
    const int row = view().Find(field, name);
    firstRow_.emplace(name, row);
    return row;
  }

 private:
  std::unordered_map<std::wstring, int> firstRow_;
};

// Whether the ";"-separated list holds name as one of its entries. A plain
// substring test would take "a.sys" for present once "xa.sys" is listed.
bool ListHolds(std::wstring_view list, std::wstring_view name) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(L';', start);
    if (end == std::wstring_view::npos) end = list.size();
    if (list.substr(start, end - start) == name) return true;
    start = end + 1;
  }
  return false;
}

// Marks one row of the dispatch check: letter replaces the row's letters,
// and name is appended to "Related modules" unless it is listed there
// already (the row's values keep the names in the same order).
void MarkRow(TDriverRowWriter& rows, TQorRowMarks& marks, int row, wchar_t letter, const std::wstring& name) {
  marks[TQorMarkedList::Drivers].Replace(row, letter);
  std::wstring related = rows.Get(row, kColRelatedModules);
  if (ListHolds(related, name)) return;
  if (!related.empty()) related += L';';
  related += name;
  rows.Set(row, kColRelatedModules, related);
  marks.driverValues[row].related.push_back(name);
}

// Records the "Driver file" and "ObjName (OBJ)" of every row the dispatch
// check or the service key check marked, for the findings that name them.
void RecordDriverValues(const std::vector<TQorDriverRecord>& drivers, const std::vector<std::wstring>& driverNames,
                        const std::vector<int>& rowOf, TQorRowMarks& marks) {
  const TQorListMarks& marked = marks[TQorMarkedList::Drivers];
  for (std::size_t i = 0; i < drivers.size(); ++i) {
    const int row = rowOf[i];
    if (row < 0 || (marks.driverValues.Find(row) == nullptr && !marked.Has(row, kQorLetterNoServiceKey))) continue;
    TQorDriverRowValues& values = marks.driverValues[row];
    values.driverFile = driverNames[i];
    values.objectName = drivers[i].objName;
  }
}

std::array<std::uint64_t, kEntryPoints> EntryPoints(const TQorDriverRecord& d) {
  std::array<std::uint64_t, kEntryPoints> values{};
  values[0] = d.driverEntry;
  values[1] = d.driverUnload;
  values[2] = d.driverStartIo;
  values[3] = d.fastIoDispatch;
  std::copy(d.dispatch.begin(), d.dispatch.end(), values.begin() + 4);
  return values;
}

// For each image [imageBase, imageBase + imageSize): whether it holds
// addresses and shares none of them with any other image. The module lookup
// answers such an image's own name for every address inside it.
std::vector<bool> SoleOwners(const std::vector<TQorDriverRecord>& drivers) {
  struct TRange {
    std::uint64_t start, end;
    std::size_t index;
  };
  std::vector<TRange> ranges;
  ranges.reserve(drivers.size());
  for (std::size_t i = 0; i < drivers.size(); ++i) {
    const std::uint64_t start = drivers[i].imageBase;
    const std::uint64_t end = start + drivers[i].imageSize;  // wraps like the module table's end
    if (start < end) ranges.push_back({start, end, i});
  }
  std::sort(ranges.begin(), ranges.end(), [](const TRange& a, const TRange& b) { return a.start < b.start; });
  std::vector<bool> sole(drivers.size(), false);
  std::uint64_t reach = 0;  // the largest end among the ranges before k
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    const bool overlapsBefore = k > 0 && ranges[k].start < reach;
    const bool overlapsAfter = k + 1 < ranges.size() && ranges[k + 1].start < ranges[k].end;
    sole[ranges[k].index] = !overlapsBefore && !overlapsAfter;
    reach = std::max(reach, ranges[k].end);
  }
  return sole;
}

// Step by step: one row and one module table entry per record, in reply
// order. Returns the driver file name of each record.
// kernel: the records came from the kernel's driver list; else from the
// system's module list, which knows no driver object, no entry point and no
// service key: those columns stay empty.
std::vector<std::wstring> FillRows(const std::vector<TQorDriverRecord>& drivers, TDriverRowWriter& rows,
                                   TQorModuleTable& modules, IQorUsermodeFacts& facts, std::vector<int>& rowOf,
                                   std::vector<std::wstring>& userPaths, bool kernel = true) {
  std::vector<std::wstring> driverNames;
  driverNames.reserve(drivers.size());
  rowOf.reserve(drivers.size());
  userPaths.reserve(drivers.size());
  for (const TQorDriverRecord& d : drivers) {
    std::wstring path = d.imagePath;
    std::wstring userPath;
    if (path.empty()) path = kNotFound;
    else userPath = facts.UsermodeFileName(path);
    std::wstring driverName = FileNamePart(path);
    const std::wstring& objectName = d.objName;
    const std::wstring_view objectPath = d.objPath.empty() ? kUnnamed : std::wstring_view(d.objPath);

    const int row = rows.AddRow(driverName);
    rowOf.push_back(row);

    TQorModuleEntry entry;
    entry.startAddr = d.imageBase;
    entry.endAddr = d.imageBase + d.imageSize;
    entry.addrFile = driverName;
    entry.drvObj = d.driverObject;
    entry.drvObjStr = objectName;
    modules.Add(entry);

    const TQorFileVersionTexts version = facts.FileInfo(userPath);
    const std::wstring signature = facts.SignatureText(userPath);
    const TQorServiceTexts service = kernel ? facts.ServiceInfo(objectName) : TQorServiceTexts();

    if (row >= 0 && !kernel) {
      TQorNumberText number;
      rows.Set(row, kColUsermodeFile, userPath);
      rows.Set(row, kColFullPath, path);
      rows.Set(row, kColDescriptionFile, version.description);
      rows.Set(row, kColCompanyFile, version.company);
      rows.Set(row, kColProductFile, version.product);
      rows.Set(row, kColSignature, signature);
      rows.Set(row, kColImageBase, number.Address(true, d.imageBase));
      rows.Set(row, kColImageSize, number.Decimal(d.imageSize));
      for (int k = kColDescriptionReg; k < kColCount; ++k) {
        if (k == kColImageBase || k == kColImageSize) continue;
        if (k == kColSha256 || k == kColAuthenticode)
          rows.SetSparse(row, k, L"");
        else
          rows.Set(row, k, L"");
      }
    } else if (row >= 0) {
      TQorNumberText number;
      rows.Set(row, kColUsermodeFile, userPath);
      rows.Set(row, kColFullPath, path);
      rows.Set(row, kColDescriptionFile, version.description);
      rows.Set(row, kColCompanyFile, version.company);
      rows.Set(row, kColProductFile, version.product);
      rows.Set(row, kColSignature, signature);
      rows.Set(row, kColDescriptionReg, service.description);
      rows.Set(row, kColDisplayNameReg, service.displayName);
      rows.Set(row, kColImagePathReg, service.imagePath);
      rows.Set(row, kColImageBase, number.Address(true, d.imageBase));
      rows.Set(row, kColImageSize, number.Decimal(d.imageSize));
      rows.Set(row, kColObjName, objectName);
      rows.Set(row, kColObjPath, objectPath);
      rows.Set(row, kColDriverObject, number.Address(true, d.driverObject));
      rows.Set(row, kColObjType, number.Decimal(d.objType));
      rows.Set(row, kColObjFlags, number.Address(false, d.objFlags));
      rows.Set(row, kColObjAttr, number.Address(false, d.objAttr));
      rows.Set(row, kColHandles, number.Decimal(d.handles));
      rows.Set(row, kColPointers, number.Decimal(d.pointers));
      const std::array<std::uint64_t, kEntryPoints> entries = EntryPoints(d);
      for (std::size_t k = 0; k < kEntryPoints; ++k)
        rows.Set(row, kColDriverEntry + static_cast<int>(k), number.Address(true, entries[k]));
      rows.Set(row, kColNotes, L"");
      rows.Set(row, kColRelatedModules, L"");
      rows.SetSparse(row, kColSha256, L"");
      rows.SetSparse(row, kColAuthenticode, L"");
    }
    driverNames.push_back(std::move(driverName));
    userPaths.push_back(std::move(userPath));
  }
  return driverNames;
}

// Whether a module is a standard Windows, VMware or own one; the test may
// look at files, so each name is judged once. Most foreign entry points of a
// driver go to one module (the kernel's default routine), so the last answer
// is kept at hand as well.
class TStandardModules {
 public:
  explicit TStandardModules(IQorUsermodeFacts& facts) : facts_(facts) {}
  bool Is(const std::wstring& name) {
    if (name != lastName_) {
      auto judged = judged_.find(name);
      if (judged == judged_.end()) judged = judged_.emplace(name, facts_.IsStandardModule(name)).first;
      lastName_ = name;
      lastStandard_ = judged->second;
    }
    return lastStandard_;
  }

 private:
  IQorUsermodeFacts& facts_;
  std::unordered_map<std::wstring, bool> judged_;
  std::wstring lastName_;
  bool lastStandard_ = false;
};

// The dispatch check: an entry point inside another module that is not a
// standard one makes that module a hijacker ("E") and the driver its victim
// ("V"). Runs with the module table in force.
void CheckDispatch(const std::vector<TQorDriverRecord>& drivers, const std::vector<std::wstring>& driverNames,
                   TDriverRowWriter& rows, TQorModuleTable& modules, TStandardModules& standard,
                   TQorRowMarks& marks) {
  // An entry point inside the driver's own image, where no other image lies,
  // belongs to the driver itself: no look-up needed.
  const std::vector<bool> soleOwner = SoleOwners(drivers);
  for (std::size_t i = 0; i < drivers.size(); ++i) {
    const std::wstring& driverName = driverNames[i];
    const std::uint64_t ownStart = drivers[i].imageBase;
    const std::uint64_t ownEnd = ownStart + drivers[i].imageSize;
    for (const std::uint64_t value : EntryPoints(drivers[i])) {
      if (value == 0) continue;
      if (soleOwner[i] && ownStart <= value && value < ownEnd) continue;
      const std::wstring owner = modules.Addr2File(value);
      if (owner.empty() || QorSameText(owner, driverName)) continue;
      if (standard.Is(owner)) continue;

      const int ownerRow = rows.FindDriverFile(owner);
      if (ownerRow >= 0) MarkRow(rows, marks, ownerRow, kQorLetterDispatchHijack, driverName);
      const int victimRow = rows.FindDriverFile(driverName);
      if (victimRow >= 0) MarkRow(rows, marks, victimRow, kQorLetterDispatchVictim, owner);
    }
  }
}

// What hides among the drivers, added to the letters of the dispatch check:
// entry points in no confirmed module ("X"), an image missing from the
// system's module list ("M"), and a non-standard driver with a driver
// object but no service key ("K").
void CheckHiding(const std::vector<TQorDriverRecord>& drivers, const std::vector<std::wstring>& driverNames,
                 const std::vector<int>& rowOf, const TQorModuleRanges& ranges, const std::vector<bool>& unlisted,
                 TStandardModules& standard, IQorHidingFacts* hiding, TQorHidingView* view, TQorListMarks& marks) {
  for (std::size_t i = 0; i < drivers.size(); ++i) {
    const TQorDriverRecord& d = drivers[i];
    std::wstring letters;
    TQorHidingView::TOutside outside;
    outside.row = rowOf[i];
    outside.name = driverNames[i];
    for (const auto& [name, address] : QorDriverCodeEntries(d))
      if (ranges.Outside(address)) outside.places.push_back({name, address});
    if (!outside.places.empty()) letters += kQorLetterOutsideModules;
    if (unlisted[i]) letters += kQorLetterUnlistedDriver;
    // A driver object without an image is one of the system's own (they
    // have no service key); a module is judged by its file name.
    if (hiding && d.driverObject != 0 && !d.imagePath.empty() && !standard.Is(driverNames[i]) &&
        !hiding->ServiceKeyExists(d.objName))
      letters += kQorLetterNoServiceKey;
    if (letters.empty() || rowOf[i] < 0) continue;
    if (view && !outside.places.empty()) view->outside[static_cast<std::size_t>(TQorCodeList::Drivers)].push_back(outside);
    if (view && unlisted[i]) view->unlisted.push_back({rowOf[i], d.driverObject, d.imageBase, driverNames[i]});
    for (const wchar_t letter : letters) marks.Add(rowOf[i], letter);
  }
}

// Known vulnerable and malicious drivers: each user-mode file hashed once
// (several drivers may share a file), its hashes written to the row and
// looked up in the list; a match is kept with the row's mark.
void CheckKnownDrivers(const std::vector<std::wstring>& userPaths, const std::vector<std::wstring>& driverNames,
                       const std::vector<int>& rowOf, TDriverRowWriter& rows, IQorKnownDriverFacts& known,
                       const TQorKnownDriverList& list, TQorRowMarks& marks) {
  std::unordered_map<std::wstring, TQorFileHashTexts> hashed;
  for (std::size_t i = 0; i < userPaths.size(); ++i) {
    if (userPaths[i].empty()) continue;
    auto at = hashed.find(userPaths[i]);
    if (at == hashed.end()) at = hashed.emplace(userPaths[i], known.FileHashes(userPaths[i])).first;
    const TQorFileHashTexts& texts = at->second;
    if (rowOf[i] < 0) continue;
    rows.SetSparse(rowOf[i], kColSha256, texts.sha256);
    rows.SetSparse(rowOf[i], kColAuthenticode, texts.authenticode);
    TQorSha256 digest{};
    std::optional<TQorSha256> file, image;
    if (QorParseSha256(std::wstring_view(texts.sha256), digest)) file = digest;
    if (QorParseSha256(std::wstring_view(texts.authenticode), digest)) image = digest;
    const auto match = list.Find(file, image);
    if (!match) continue;
    marks[TQorMarkedList::Drivers].Add(rowOf[i],
                                       match->entry->malicious ? kQorLetterKnownMalicious : kQorLetterKnownVulnerable);
    marks.knownDrivers.push_back(
        {rowOf[i], driverNames[i], *match->entry, match->byAuthenticode, texts.sha256, texts.authenticode});
  }
}

}  // namespace

void QorCollectDrivers(const void* reply, std::size_t size, TQorDbView& view, TQorModuleTable& modules,
                       IQorUsermodeFacts& facts, IQorHidingFacts* hiding, IQorKnownDriverFacts* known,
                       TQorKnownDriverListInUse* listInUse, TQorHidingView* hidingView, TQorRowMarks* marks) {
  // The decoder reads only the records the buffer holds; a buffer larger than
  // the request's own is read no further than its 4096 records, the room of
  // the module table.
  const std::size_t readable = std::min<std::size_t>(size, kQorKernelListBufferSize);
  const std::vector<TQorDriverRecord> drivers =
      reply != nullptr ? QorDecodeDrivers(reply, readable) : std::vector<TQorDriverRecord>();
  // The system's list right after the kernel's, before the version texts,
  // signatures and keys of every driver are read: a driver loaded or
  // unloaded in between is as unlikely as can be (and the second reading
  // tells it).
  TQorLoadedModuleList list;
  if (hiding && !drivers.empty()) list = hiding->LoadedModules();
  const bool cut = reply != nullptr && QorFullList(kQorReqDrivers, reply, readable).has_value();
  const bool listRead = QorModuleListRead(list);

  view.Clear();
  modules.Clear();
  TQorRowMarks own;
  TQorRowMarks& kept = marks ? *marks : own;
  kept[TQorMarkedList::Drivers].Clear();
  kept.knownDrivers.clear();
  kept.driverValues.Clear();
  {
    // The rows are written under one hold of the table's lock.
    const TQorDbLock lock(view.Data());
    TDriverRowWriter rows(view);
    std::vector<int> rowOf;
    std::vector<std::wstring> userPaths;
    const std::vector<std::wstring> driverNames = FillRows(drivers, rows, modules, facts, rowOf, userPaths);
    modules.SetResolutionSupported(true);
    TStandardModules standard(facts);
    CheckDispatch(drivers, driverNames, rows, modules, standard, kept);
    // X compares with the images the system's list confirms; without the
    // user-mode answers, with the driver list's own ranges.
    TQorModuleRanges ranges;
    TQorNotJudged x = TQorNotJudged::None, dm = TQorNotJudged::None, k = TQorNotJudged::None;
    if (drivers.empty()) {
      x = dm = k = TQorNotJudged::DriverListUnreadable;
    } else if (!hiding) {
      ranges = TQorModuleRanges(modules);
      dm = k = TQorNotJudged::NotRun;
    } else if (!listRead) {
      x = dm = TQorNotJudged::ModuleListUnreadable;
    } else {
      ranges = QorConfirmedRanges(drivers, list);
    }
    if (cut && !drivers.empty()) {
      x = TQorNotJudged::DriverListAtCapacity;
      ranges = TQorModuleRanges();
    }
    const std::vector<bool> unlisted = dm == TQorNotJudged::None ? QorDriversMissingFromList(drivers, list)
                                                                 : std::vector<bool>(drivers.size(), false);
    CheckHiding(drivers, driverNames, rowOf, ranges, unlisted, standard, hiding, hidingView,
                kept[TQorMarkedList::Drivers]);
    RecordDriverValues(drivers, driverNames, rowOf, kept);
    if (hidingView) {
      hidingView->ranges = ranges;
      hidingView->rangesSet = true;
      hidingView->State(TQorHidingCheck::OutsideModules).notJudged = x;
      hidingView->State(TQorHidingCheck::UnlistedDriver).notJudged = dm;
      hidingView->State(TQorHidingCheck::NoServiceKey).notJudged = k;
      // D compares the devices' driver objects with this list: a cut list
      // explains a missing one.
      hidingView->State(TQorHidingCheck::HiddenDriver).notJudged =
          drivers.empty() ? TQorNotJudged::DriverListUnreadable
          : cut           ? TQorNotJudged::DriverListAtCapacity
                          : TQorNotJudged::None;
    }
    if (known) {
      // The list is chosen once per analysis, before any file is hashed.
      TQorKnownDriverListInUse use = QorChooseKnownDriverList(known->KnownDriverListFile());
      CheckKnownDrivers(userPaths, driverNames, rowOf, rows, *known, *use.list, kept);
      if (listInUse) *listInUse = std::move(use);
    }
  }
  // Without a record of the marks the rows carry their letters at once.
  if (!marks) QorWriteNotes(own[TQorMarkedList::Drivers], *view.Data());
  view.UpdateView(true, false, true);
  view.SortOnColumn(0, true);
}

void QorCollectDriversFromModules(const TQorLoadedModuleList& list, TQorDbView& view, TQorModuleTable& modules,
                                  IQorUsermodeFacts& facts, IQorKnownDriverFacts* known,
                                  TQorKnownDriverListInUse* listInUse, TQorRowMarks* marks) {
  std::vector<TQorDriverRecord> drivers;
  const std::size_t n = std::min<std::size_t>(list.modules.size(), kQorMaxModulesFromList);
  drivers.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    TQorDriverRecord d;
    d.imagePath = list.modules[i].name;
    d.imageBase = list.modules[i].imageBase;
    d.imageSize = list.modules[i].imageSize;
    drivers.push_back(std::move(d));
  }
  view.Clear();
  modules.Clear();
  TQorRowMarks own;
  TQorRowMarks& kept = marks ? *marks : own;
  kept[TQorMarkedList::Drivers].Clear();
  kept.knownDrivers.clear();
  kept.driverValues.Clear();
  {
    const TQorDbLock lock(view.Data());
    TDriverRowWriter rows(view);
    std::vector<int> rowOf;
    std::vector<std::wstring> userPaths;
    const std::vector<std::wstring> driverNames = FillRows(drivers, rows, modules, facts, rowOf, userPaths, false);
    modules.SetResolutionSupported(list.available);
    if (known) {
      TQorKnownDriverListInUse use = QorChooseKnownDriverList(known->KnownDriverListFile());
      CheckKnownDrivers(userPaths, driverNames, rowOf, rows, *known, *use.list, kept);
      if (listInUse) *listInUse = std::move(use);
    }
  }
  // Without a record of the marks the rows carry their letters at once.
  if (!marks) QorWriteNotes(own[TQorMarkedList::Drivers], *view.Data());
  view.UpdateView(true, false, true);
  view.SortOnColumn(0, true);
}

std::optional<std::wstring> QorDriverUsermodeFile(const TQorDb& drivers, const std::wstring& driverFile) {
  const int row = drivers.Find(L"Driver file", driverFile, 0);
  if (row < 0) return std::nullopt;
  return drivers.Get(row, L"Usermode file");
}
