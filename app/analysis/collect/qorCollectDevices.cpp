/*
 * Turns the reply buffer into one table row per decoded device and judges each row twice: whether
 * its driver object is in the module table, and whether its DPC routine lies in a module range.
 * Two maps are built before the rows, one from driver object to module and one from device to
 * driver object; together they name the driver behind an attached device. Both judgements leave a
 * letter in the row marks and, when a hiding view is given, an entry there. The module table and
 * the hiding view's ranges and states must therefore be filled before this runs. Notes, view
 * update and sorting follow once the table's lock is released.
 */
#include "qorCollectDevices.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qorHiding.h"
#include "qorKelvaroReplies.h"
#include "qorRowWriter.h"

namespace {

// The values index kColumnNames, so a column added or moved here needs the same change there.
enum TDeviceColumn : int {
  kColName,
  kColObjectAddr,
  kColDeviceType,
  kColObjFlags,
  kColObjAttr,
  kColHandles,
  kColPointers,
  kColAttached,
  kColDriverObject,
  kColDriverFile,
  kColDpcRoutine,
  kColExtension,
  kColNotes,
  kColCount
};

constexpr std::array<std::wstring_view, kColCount> kColumnNames = {
    L"Object name (OBJ)", L"Object Addr", L"DeviceType",    L"Obj Flags",   L"Obj Attr",    L"Handles",
    L"Pointers",          L"Attached Device", L"DRIVER_OBJECT", L"Driver file", L"DPC routine", L"Extension DevObj",
    L"Notes",
};

// DrvObj2Str and DrvObj2DriverFile of the module table, answered from a map
// made once per collection (the first module of a driver object wins, as in
// the table's own search).
class TDriverObjects {
 public:
  // The map keeps pointers to the table's entries, so the module table must stay alive and
  // unchanged as long as this object is used.
  explicit TDriverObjects(const TQorModuleTable& modules) {
    byObject_.reserve(modules.entries().size());
    for (const TQorModuleEntry& e : modules.entries()) byObject_.emplace(e.drvObj, &e);
  }
  const std::wstring& Name(std::uint64_t driverObject) const {
    const auto it = byObject_.find(driverObject);
    return it == byObject_.end() ? empty_ : it->second->drvObjStr;
  }
  const std::wstring& File(std::uint64_t driverObject) const {
    const auto it = byObject_.find(driverObject);
    return it == byObject_.end() ? empty_ : it->second->addrFile;
  }
  // A driver object that owns a device while the driver list does not hold
  // it has been taken out of that list. Without a driver list nothing is
  // judged.
  bool Hidden(std::uint64_t driverObject) const {
    // A driver object of 0 means there is none to look for, so such a device is not called hidden.
    return driverObject != 0 && !byObject_.empty() && byObject_.count(driverObject) == 0;
  }

 private:
  std::unordered_map<std::uint64_t, const TQorModuleEntry*> byObject_;
  // Returned by Name and File for an unknown driver object, so that both can hand out a reference
  // instead of a copy.
  std::wstring empty_;
};

}  // namespace

void QorCollectDevices(const void* reply, std::size_t size, TQorDbView& view, const TQorModuleTable& modules,
                       TQorHidingView* hidingView, TQorRowMarks* marks) {
  const std::size_t readable = std::min<std::size_t>(size, kQorKernelListBufferSize);
  const std::vector<TQorDeviceRecord> devices =
      reply != nullptr ? QorDecodeDevices(reply, readable) : std::vector<TQorDeviceRecord>();

  // The driver object of each device in the reply, for the attached device's
  // driver name.
  std::unordered_map<std::uint64_t, std::uint64_t> driverOf;
  driverOf.reserve(devices.size());
  // Filled completely before the first row is written, because a device may be attached to one
  // that comes later in the reply. If a device object appears twice, emplace keeps the first
  // driver object.
  for (const TQorDeviceRecord& d : devices) driverOf.emplace(d.deviceObject, d.driverObject);

  view.Clear();
  TQorRowMarks own;
  TQorListMarks& kept = (marks ? *marks : own)[TQorMarkedList::Devices];
  // Done before the loop, so a reply without records also leaves no letters from an earlier run.
  kept.Clear();
  {
    const TQorDbLock lock(view.Data());
    TQorRowWriter rows(view, kColumnNames);
    TQorNumberText number;
    const TDriverObjects drivers(modules);
    const TQorModuleRanges ranges =
        hidingView && hidingView->rangesSet ? hidingView->ranges : TQorModuleRanges(modules);
    // The driver collection sets this check to not judged when its list was unreadable or at
    // capacity, since a driver object missing from such a list proves nothing. Without a hiding
    // view the check runs.
    const bool judgesD = !hidingView || hidingView->State(TQorHidingCheck::HiddenDriver).judged();
    std::wstring text;
    for (const TQorDeviceRecord& d : devices) {
      // The view points into the record or at the literal and copies nothing; the entries for the
      // hiding view, which outlive the record, take their own std::wstring.
      const std::wstring_view name = d.name.empty() ? std::wstring_view(L"<unnamed>") : std::wstring_view(d.name);
      const int row = rows.AddRow(name);
      if (row < 0) continue;
      const std::wstring& driverName = drivers.Name(d.driverObject);
      rows.Set(row, kColObjectAddr, number.Address(true, d.deviceObject));
      rows.Set(row, kColDeviceType, number.Address(false, d.deviceType));
      rows.Set(row, kColObjFlags, number.Address(false, d.objFlags));
      rows.Set(row, kColObjAttr, number.Address(false, d.objAttr));
      rows.Set(row, kColHandles, number.Decimal(d.handles));
      rows.Set(row, kColPointers, number.Decimal(d.pointers));
      // The attached device's address, and the name of the driver that owns
      // it when it is one of the listed devices.
      const auto attached = driverOf.find(d.attachedDevice);
      text.assign(number.Address(false, d.attachedDevice));
      text += L"  <";
      // The test for 0 keeps a device that is attached to nothing from matching a record whose own
      // address is 0. The brackets stay empty then, as they do when the attached device is not in
      // the reply.
      if (d.attachedDevice != 0 && attached != driverOf.end()) text += drivers.Name(attached->second);
      text += L'>';
      rows.Set(row, kColAttached, text);
      text.assign(number.Address(false, d.driverObject));
      text += L"  <";
      text += driverName;
      text += L'>';
      rows.Set(row, kColDriverObject, text);
      rows.Set(row, kColDriverFile, drivers.File(d.driverObject));
      rows.Set(row, kColDpcRoutine, number.Address(true, d.dpcRoutine));
      text.assign(number.Address(false, d.deviceExtension));
      text += L" <";
      text += driverName;
      text += L'>';
      rows.Set(row, kColExtension, text);
      // D is added before X, so a row that earns both keeps its letters in that order.
      if (judgesD && drivers.Hidden(d.driverObject)) {
        kept.Add(row, kQorLetterHiddenDriver);
        if (hidingView) hidingView->hiddenDrivers.push_back({row, d.driverObject, std::wstring(name)});
      }
      if (ranges.Outside(d.dpcRoutine)) {
        kept.Add(row, kQorLetterOutsideModules);
        if (hidingView)
          hidingView->outside[static_cast<std::size_t>(TQorCodeList::Devices)].push_back(
              {row, {{L"DPC routine", d.dpcRoutine}}, 0, std::wstring(name)});
      }
      rows.SetSparse(row, kColNotes, L"");
    }
  }
  // Runs after the block has released the lock, and before the update and the sort, so that the
  // view is refreshed with the letters in place.
  if (!marks) QorWriteNotes(kept, *view.Data());
  view.UpdateView(true, false, true);
  view.SortOnColumn(0, true);
}
