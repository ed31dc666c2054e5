#include "qorCollectDrivers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qorKelvaroReplies.h"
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
  kColCount
};

constexpr std::array<std::wstring_view, kColCount> kColumnNames = {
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
    L"IRP_MJ_CREATE",
    L"IRP_MJ_CREATE_NAMED_PIPE",
    L"IRP_MJ_CLOSE",
    L"IRP_MJ_READ",
    L"IRP_MJ_WRITE",
    L"IRP_MJ_QUERY_INFORMATION",
    L"IRP_MJ_SET_INFORMATION",
    L"IRP_MJ_QUERY_EA",
    L"IRP_MJ_SET_EA",
    L"IRP_MJ_FLUSH_BUFFERS",
    L"IRP_MJ_QUERY_VOLUME_INFORMATION",
    L"IRP_MJ_SET_VOLUME_INFORMATION",
    L"IRP_MJ_DIRECTORY_CONTROL",
    L"IRP_MJ_FILE_SYSTEM_CONTROL",
    L"IRP_MJ_DEVICE_CONTROL",
    L"IRP_MJ_INTERNAL_DEVICE_CONTROL",
    L"IRP_MJ_SHUTDOWN",
    L"IRP_MJ_LOCK_CONTROL",
    L"IRP_MJ_CLEANUP",
    L"IRP_MJ_CREATE_MAILSLOT",
    L"IRP_MJ_QUERY_SECURITY",
    L"IRP_MJ_SET_SECURITY",
    L"IRP_MJ_POWER",
    L"IRP_MJ_SYSTEM_CONTROL",
    L"IRP_MJ_DEVICE_CHANGE",
    L"IRP_MJ_QUERY_QUOTA",
    L"IRP_MJ_SET_QUOTA",
    L"Notes",
    L"Related modules",
};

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

std::wstring Decimal(std::uint32_t value) { return std::to_wstring(value); }

// Writes the fields of the driver table by name the first time each field is
// named (which creates it, so the fields keep their order of first use) and
// by field index from then on.
class TDriverRowWriter {
 public:
  explicit TDriverRowWriter(TQorDbView& view) : view_(view) { fields_.fill(-1); }

  // Appends a row whose "Driver file" is name; -1 when none could be added.
  int AddRow(std::wstring_view name) {
    const int row = view_.Add(kColumnNames[kColDriverFile], name);
    if (row >= 0 && fields_[kColDriverFile] < 0) fields_[kColDriverFile] = FieldIndex(kColDriverFile);
    return row;
  }

  void Set(int row, int column, std::wstring_view value) {
    int& field = fields_[static_cast<std::size_t>(column)];
    if (field >= 0) {
      view_.SetRec(row, field, value);
      return;
    }
    view_.SetRec(row, kColumnNames[static_cast<std::size_t>(column)], value);
    field = FieldIndex(column);
  }

  std::wstring Get(int row, int column) const {
    const int field = fields_[static_cast<std::size_t>(column)];
    return field < 0 ? std::wstring() : view_.Get(row, field);
  }

  // The first row whose "Driver file" equals name without regard to case.
  // The driver file names do not change once the rows are in, so each name is
  // searched for once.
  int FindDriverFile(const std::wstring& name) {
    const int field = fields_[kColDriverFile];
    if (field < 0) return -1;
    const auto known = firstRow_.find(name);
    if (known != firstRow_.end()) return known->second;
    const int row = view_.Find(field, name);
    firstRow_.emplace(name, row);
    return row;
  }

 private:
  int FieldIndex(int column) const {
    const TQorDb* db = view_.Data();
    return db ? db->FieldIndex(kColumnNames[static_cast<std::size_t>(column)]) : -1;
  }

  TQorDbView& view_;
  std::array<int, kColCount> fields_{};
  std::unordered_map<std::wstring, int> firstRow_;
};

// Marks one row of the dispatch check: letter replaces "Notes", and name is
// appended to "Related modules" unless the text holds it already.
void MarkRow(TDriverRowWriter& rows, int row, std::wstring_view letter, const std::wstring& name) {
  rows.Set(row, kColNotes, letter);
  std::wstring related = rows.Get(row, kColRelatedModules);
  if (related.find(name) != std::wstring::npos) return;
  if (!related.empty()) related += L';';
  related += name;
  rows.Set(row, kColRelatedModules, related);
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

}  // namespace

void QorCollectDrivers(const void* reply, std::size_t size, TQorDbView& view, TQorModuleTable& modules,
                       IQorUsermodeFacts& facts) {
  // The decoder reads only the records the buffer holds; a buffer larger than
  // the request's own is read no further than its 4096 records, the room of
  // the module table.
  const std::size_t readable = std::min<std::size_t>(size, kQorKernelListBufferSize);
  const std::vector<TQorDriverRecord> drivers =
      reply != nullptr ? QorDecodeDrivers(reply, readable) : std::vector<TQorDriverRecord>();

  view.Clear();
  modules.Clear();

  TDriverRowWriter rows(view);
  std::vector<std::wstring> driverNames;
  driverNames.reserve(drivers.size());

  for (const TQorDriverRecord& d : drivers) {
    std::wstring path = d.imagePath;
    std::wstring userPath;
    if (path.empty()) path = kNotFound;
    else userPath = facts.UsermodeFileName(path);
    std::wstring driverName = FileNamePart(path);
    const std::wstring& objectName = d.objName;
    const std::wstring_view objectPath = d.objPath.empty() ? kUnnamed : std::wstring_view(d.objPath);

    const int row = rows.AddRow(driverName);

    TQorModuleEntry entry;
    entry.startAddr = d.imageBase;
    entry.endAddr = d.imageBase + d.imageSize;
    entry.addrFile = driverName;
    entry.drvObj = d.driverObject;
    entry.drvObjStr = objectName;
    modules.Add(entry);

    const TQorFileVersionTexts version = facts.FileInfo(userPath);
    const std::wstring signature = facts.SignatureText(userPath);
    const TQorServiceTexts service = facts.ServiceInfo(objectName);

    if (row >= 0) {
      rows.Set(row, kColUsermodeFile, userPath);
      rows.Set(row, kColFullPath, path);
      rows.Set(row, kColDescriptionFile, version.description);
      rows.Set(row, kColCompanyFile, version.company);
      rows.Set(row, kColProductFile, version.product);
      rows.Set(row, kColSignature, signature);
      rows.Set(row, kColDescriptionReg, service.description);
      rows.Set(row, kColDisplayNameReg, service.displayName);
      rows.Set(row, kColImagePathReg, service.imagePath);
      rows.Set(row, kColImageBase, Addr2Str(true, d.imageBase));
      rows.Set(row, kColImageSize, Decimal(d.imageSize));
      rows.Set(row, kColObjName, objectName);
      rows.Set(row, kColObjPath, objectPath);
      rows.Set(row, kColDriverObject, Addr2Str(true, d.driverObject));
      rows.Set(row, kColObjType, Decimal(d.objType));
      rows.Set(row, kColObjFlags, Addr2Str(false, d.objFlags));
      rows.Set(row, kColObjAttr, Addr2Str(false, d.objAttr));
      rows.Set(row, kColHandles, Decimal(d.handles));
      rows.Set(row, kColPointers, Decimal(d.pointers));
      const std::array<std::uint64_t, kEntryPoints> entries = EntryPoints(d);
      for (std::size_t k = 0; k < kEntryPoints; ++k)
        rows.Set(row, kColDriverEntry + static_cast<int>(k), Addr2Str(true, entries[k]));
      rows.Set(row, kColNotes, L"");
      rows.Set(row, kColRelatedModules, L"");
    }
    driverNames.push_back(std::move(driverName));
  }

  modules.SetResolutionSupported(true);

  // Dispatch check: an entry point inside another module that is not a
  // standard one makes that module a hijacker ("E") and this driver its
  // victim ("V"). The standard test may look at files, so each module name
  // is judged once per collection.
  std::unordered_map<std::wstring, bool> standard;
  for (std::size_t i = 0; i < drivers.size(); ++i) {
    const std::wstring& driverName = driverNames[i];
    for (const std::uint64_t value : EntryPoints(drivers[i])) {
      if (value == 0) continue;
      const std::wstring owner = modules.Addr2File(value);
      if (owner.empty() || QorSameText(owner, driverName)) continue;
      auto judged = standard.find(owner);
      if (judged == standard.end()) judged = standard.emplace(owner, facts.IsStandardModule(owner)).first;
      if (judged->second) continue;

      const int ownerRow = rows.FindDriverFile(owner);
      if (ownerRow >= 0) MarkRow(rows, ownerRow, L"E", driverName);
      const int victimRow = rows.FindDriverFile(driverName);
      if (victimRow >= 0) MarkRow(rows, victimRow, L"V", owner);
    }
  }

  view.UpdateView(true, false, true);
  view.SortOnColumn(0, true);
}
