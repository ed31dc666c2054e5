/*
 * Turns the reply buffer into one table row per decoded DPC, in the reply's order. Each record's
 * device address is looked up in the device table, which supplies the object name and the driver
 * file. A deferred routine outside the module ranges earns its row a letter in the row marks and,
 * when a hiding view is given, an entry there with the routine and the DPC's address. The rows are
 * written under the table's lock; the notes and the view update follow after its release.
 */
#include "qorCollectDPCs.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "qorHiding.h"
#include "qorKelvaroReplies.h"
#include "qorKernelLookups.h"
#include "qorRowWriter.h"

namespace {

// The values index kColumnNames, so both orders must agree; a name left out at the end would still
// compile, as an empty column name.
enum TDpcColumn : int {
  kColDpc,
  kColDevice,
  kColTimer,
  kColDriver,
  kColType,
  kColImportance,
  kColNumber,
  kColRoutine,
  kColContext,
  kColArgument1,
  kColArgument2,
  kColNotes,
  kColCount
};

constexpr std::array<std::wstring_view, kColCount> kColumnNames = {
    L"DPC Addr",  L"related DEVICE_OBJECT", L"related ETIMER",  L"related Driver",  L"DPC Type",        L"Importance",
    L"Number",    L"DeferredRoutine",       L"DeferredContext", L"SystemArgument1", L"SystemArgument2",
    L"Notes",
};

}  // namespace

// A value without a name is shown as its bare number: 1 gives "(1) DPC_THREADED", 7 gives "7".
std::wstring DpcTypeName(std::uint32_t type) {
  switch (type) {
    case 0: return L"(0) DPC_NORMAL";
    case 1: return L"(1) DPC_THREADED";
    default: return std::to_wstring(type);
  }
}

std::wstring DpcImportanceName(std::uint32_t importance) {
  switch (importance) {
    case 0: return L"(0) LowImportance";
    case 1: return L"(1) MediumImportance";
    case 2: return L"(2) HighImportance";
    case 3: return L"(3) MediumHighImportance";
    default: return std::to_wstring(importance);
  }
}

void QorCollectDPCs(const void* reply, std::size_t size, TQorDbView& view, const TQorDb* devices,
                    const TQorModuleTable* modules, TQorHidingView* hidingView, TQorRowMarks* marks) {
  const std::size_t readable = std::min<std::size_t>(size, kQorKernelListBufferSize);
  const std::vector<TQorDpcRecord> dpcs = reply != nullptr ? QorDecodeDPCs(reply, readable) : std::vector<TQorDpcRecord>();

  view.Clear();
  TQorRowMarks own;
  // Without a caller's record the letters go to own, so the loop below need not tell the two cases
  // apart.
  TQorListMarks& kept = (marks ? *marks : own)[TQorMarkedList::DPCs];
  kept.Clear();
  {
    const TQorDbLock lock(view.Data());
    TQorRowWriter rows(view, kColumnNames);
    TQorNumberText number;
    // The field names asked for here and below must match those the device collection gives its
    // table.
    const TQorObjectIndex deviceRows(devices, L"Object Addr");
    // rangesSet decides, not the content: ranges the driver collection left empty on purpose are
    // not replaced by the module table's.
    const TQorModuleRanges ranges = hidingView && hidingView->rangesSet ? hidingView->ranges
                                    : modules                          ? TQorModuleRanges(*modules)
                                                                       : TQorModuleRanges();
    std::wstring text;
    for (const TQorDpcRecord& d : dpcs) {
      const int row = rows.AddRow(number.Address(true, d.dpcObject));
      if (row < 0) continue;
      text.assign(number.Address(true, d.deviceObject));
      text += L"  ";
      text += deviceRows.Get(d.deviceObject, L"Object name (OBJ)");
      rows.Set(row, kColDevice, text);
      rows.Set(row, kColTimer, number.Address(true, d.timer));
      rows.Set(row, kColDriver, deviceRows.Get(d.deviceObject, L"Driver file"));
      rows.Set(row, kColType, DpcTypeName(d.type));
      rows.Set(row, kColImportance, DpcImportanceName(d.importance));
      rows.Set(row, kColNumber, number.Decimal(d.number));
      rows.Set(row, kColRoutine, number.Address(true, d.deferredRoutine));
      rows.Set(row, kColContext, number.Address(true, d.deferredContext));
      rows.Set(row, kColArgument1, number.Address(true, d.systemArgument1));
      rows.Set(row, kColArgument2, number.Address(true, d.systemArgument2));
      const bool outside = ranges.Outside(d.deferredRoutine);
      rows.SetSparse(row, kColNotes, L"");
      if (outside) kept.Add(row, kQorLetterOutsideModules);
      if (outside && hidingView)
        hidingView->outside[static_cast<std::size_t>(TQorCodeList::DPCs)].push_back(
            {row, {{L"DeferredRoutine", d.deferredRoutine}}, d.dpcObject, {}});
    }
  }
  // own ends with this call, so its letters have to reach the table now, before the view is
  // updated.
  if (!marks) QorWriteNotes(kept, *view.Data());
  view.UpdateView(true, false, true);
}
