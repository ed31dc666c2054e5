#include "qorCollectObjectTypes.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "qorFindingKinds.h"
#include "qorHiding.h"
#include "qorKelvaroReplies.h"
#include "qorRowWriter.h"
#include "qorStandard.h"
#include "qorStrings.h"

namespace {

// The object type table's fields in the order the collection creates them.
enum TTypeColumn : int {
  kColName,
  kColHandles,
  kColPointers,
  kColFirstProcedure,  // DumpProcedure; the other seven follow in record order
  kColNotes = kColFirstProcedure + static_cast<int>(kQorObjectTypeProcedures),
  kColResponsible,
  kColCount
};

constexpr std::array<std::wstring_view, kColCount> kColumnNames = {
    L"Object name (OBJ)", L"Handles",           L"Pointers",           L"DumpProcedure",
    L"OpenProcedure",     L"CloseProcedure",    L"DeleteProcedure",    L"ParseProcedure",
    L"SecurityProcedure", L"QueryNameProcedure", L"OkayToCloseProcedure", L"Notes",
    L"Responsible",
};

constexpr std::wstring_view kNotFound = L"<not found>";
// The callouts' names, in record order.
constexpr const std::wstring_view* kProcedureNames = &kColumnNames[kColFirstProcedure];

// The module to blame for a callout: a known, loaded module other than the
// kernel's own images and the filter manager; empty for none. Each module
// name is judged once.
class TBlame {
 public:
  explicit TBlame(TQorModuleTable& modules) : modules_(modules) {}

  std::wstring Module(std::uint64_t address) {
    if (address == 0) return {};
    std::wstring module = modules_.Addr2File(address);
    if (module.empty() || module == kNotFound) return {};
    if (module != lastModule_) {
      lastModule_ = module;
      lastForeign_ = !IsDefaultKernelModule(module) && !IsFltMgr(module);
    }
    return lastForeign_ ? module : std::wstring();
  }

 private:
  TQorModuleTable& modules_;
  std::wstring lastModule_;
  bool lastForeign_ = false;
};

}  // namespace

void QorCollectObjectTypes(const void* reply, std::size_t size, TQorDbView& view, TQorModuleTable& modules,
                           const TQorTextCompare& compare, TQorHidingView* hidingView, TQorRowMarks* marks) {
  const std::size_t readable = std::min<std::size_t>(size, kQorKernelListBufferSize);
  const std::vector<TQorObjectTypeRecord> types =
      reply != nullptr ? QorDecodeObjectTypes(reply, readable) : std::vector<TQorObjectTypeRecord>();

  view.Clear();
  TQorRowMarks own;
  TQorRowMarks& record = marks ? *marks : own;
  TQorListMarks& kept = record[TQorMarkedList::ObjectTypes];
  kept.Clear();
  record.objectTypeValues.Clear();
  {
    const TQorDbLock lock(view.Data());
    TQorRowWriter rows(view, kColumnNames);
    TQorNumberText number;
    TBlame blame(modules);
    const TQorModuleRanges ranges =
        hidingView && hidingView->rangesSet ? hidingView->ranges : TQorModuleRanges(modules);
    TQorSortedNames responsible(compare);
    std::vector<std::wstring> names;
    for (const TQorObjectTypeRecord& t : types) {
      const int row = rows.AddRow(t.name);
      if (row < 0) continue;
      rows.Set(row, kColHandles, number.Decimal(t.handles));
      rows.Set(row, kColPointers, number.Decimal(t.pointers));
      for (std::size_t k = 0; k < kQorObjectTypeProcedures; ++k)
        rows.Set(row, kColFirstProcedure + static_cast<int>(k), number.Address(true, t.procedures[k]));

      responsible.Clear();
      for (const std::uint64_t address : t.procedures) {
        std::wstring module = blame.Module(address);
        if (!module.empty()) responsible.Add(module);
      }
      // A callout in no loaded module blames no module: it is code that
      // hides outside all of them ("X").
      if (!responsible.empty()) {
        kept.Add(row, kQorLetterObjectTypes);
        record.objectTypeValues.Set(row, {t.name, responsible.items()});
      }
      TQorHidingView::TOutside outside;
      outside.row = row;
      outside.name = t.name;
      for (std::size_t k = 0; k < kQorObjectTypeProcedures; ++k)
        if (ranges.Outside(t.procedures[k])) outside.places.push_back({kProcedureNames[k], t.procedures[k]});
      if (!outside.places.empty()) {
        kept.Add(row, kQorLetterOutsideModules);
        if (hidingView)
          hidingView->outside[static_cast<std::size_t>(TQorCodeList::ObjectTypes)].push_back(std::move(outside));
      }
      rows.Set(row, kColNotes, L"");
      rows.Set(row, kColResponsible, responsible.empty() ? std::wstring() : JoinText(responsible.items(), L";"));
    }
  }
  if (!marks) QorWriteNotes(kept, *view.Data());
  // The rows stay in the driver's order.
  view.UpdateView(true, false, true);
}
