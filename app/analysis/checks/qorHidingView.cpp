#include "qorHidingView.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace {

// The kind of each check, in the order of TQorHidingCheck.
constexpr TQorFindingKind kChecks[kQorHidingChecks] = {
    TQorFindingKind::OutsideModules, TQorFindingKind::HiddenDriverObject, TQorFindingKind::UnlistedDriver,
    TQorFindingKind::NoServiceKey,   TQorFindingKind::UnlinkedProcess,    TQorFindingKind::HiddenFile,
};

const TQorKindEntry& Names(TQorHidingCheck check) { return QorKindEntry(kChecks[static_cast<std::size_t>(check)]); }

}  // namespace

const wchar_t* QorNotJudgedName(TQorNotJudged why) {
  switch (why) {
    case TQorNotJudged::None: return L"";
    case TQorNotJudged::NotRun: return L"notRun";
    case TQorNotJudged::DriverListUnreadable: return L"driverListUnreadable";
    case TQorNotJudged::DriverListAtCapacity: return L"driverListAtCapacity";
    case TQorNotJudged::ModuleListUnreadable: return L"moduleListUnreadable";
    case TQorNotJudged::ProcessListUnreadable: return L"processListUnreadable";
    case TQorNotJudged::ProcessListAtCapacity: return L"processListAtCapacity";
    case TQorNotJudged::SnapshotFailed: return L"snapshotFailed";
  }
  return L"";
}

const wchar_t* QorNotJudgedText(TQorNotJudged why) {
  switch (why) {
    case TQorNotJudged::None: return L"";
    case TQorNotJudged::NotRun: return L"the lists it compares were not read in this analysis";
    case TQorNotJudged::DriverListUnreadable: return L"the kernel's driver list could not be read";
    case TQorNotJudged::DriverListAtCapacity: return L"the kernel's driver list filled its buffer and may be cut";
    case TQorNotJudged::ModuleListUnreadable: return L"the system's list of loaded modules could not be read";
    case TQorNotJudged::ProcessListUnreadable: return L"the kernel's process list could not be read";
    case TQorNotJudged::ProcessListAtCapacity: return L"the kernel's process list filled its buffer and may be cut";
    case TQorNotJudged::SnapshotFailed: return L"no process snapshot could be taken";
  }
  return L"";
}

wchar_t QorHidingCheckLetter(TQorHidingCheck check) { return Names(check).letter; }
const wchar_t* QorHidingCheckKind(TQorHidingCheck check) { return Names(check).jsonKind; }
const wchar_t* QorHidingCheckTitle(TQorHidingCheck check) { return Names(check).checkTitle; }

void TQorHidingView::Reset(bool withDriver) {
  *this = TQorHidingView();
  kernelRead = withDriver;
}

bool QorHidingNeedsRecheck(const TQorHidingView& view) {
  for (const auto& list : view.outside)
    if (!list.empty()) return true;
  return !view.hiddenDrivers.empty() || !view.unlisted.empty() || !view.unlinked.empty();
}

void QorRecheckHiding(TQorHidingView& view, const TQorSecondReading& again, TQorRowMarks* marks) {
  // The marks of a dropped item lose its letter; without a record of them
  // only the view is filtered.
  TQorRowMarks none;
  TQorRowMarks& marked = marks ? *marks : none;
  // The second driver list with the module list read right after it. A cut
  // list proves nothing missing: its items are not confirmed.
  const TQorModuleRanges ranges =
      again.driversCut ? TQorModuleRanges() : QorConfirmedRanges(again.drivers, again.modules);
  std::unordered_set<std::uint64_t> driverObjects;
  std::unordered_map<std::uint64_t, std::size_t> driverOf;  // driver object -> record
  for (std::size_t i = 0; i < again.drivers.size(); ++i) {
    driverObjects.insert(again.drivers[i].driverObject);
    driverOf.emplace(again.drivers[i].driverObject, i);
  }
  const std::vector<bool> unlisted = QorDriversMissingFromList(again.drivers, again.modules);

  // X: the entries that lie outside in both readings.
  const TQorMarkedList codeLists[kQorCodeLists] = {TQorMarkedList::Drivers, TQorMarkedList::ObjectTypes,
                                                   TQorMarkedList::Devices, TQorMarkedList::DPCs};
  TQorCheckState& x = view.State(TQorHidingCheck::OutsideModules);
  for (std::size_t l = 0; l < kQorCodeLists; ++l) {
    auto& rows = view.outside[l];
    std::vector<TQorHidingView::TOutside> kept;
    for (TQorHidingView::TOutside& item : rows) {
      std::vector<TQorCodeAddress> places;
      for (const TQorCodeAddress& p : item.places)
        if (ranges.Outside(p.address)) places.push_back(p);
      if (places.empty()) {
        ++x.dropped;
        marked[codeLists[l]].Remove(item.row, kQorLetterOutsideModules);
        continue;
      }
      item.places = std::move(places);
      kept.push_back(std::move(item));
    }
    rows = std::move(kept);
  }

  // D: one item per driver object; a device row keeps its letter while its
  // driver object stays missing.
  TQorCheckState& d = view.State(TQorHidingCheck::HiddenDriver);
  std::vector<TQorHidingView::THiddenDriver> keptDevices;
  std::unordered_set<std::uint64_t> droppedObjects;
  for (const TQorHidingView::THiddenDriver& item : view.hiddenDrivers) {
    const bool holds = !again.driversCut && !again.drivers.empty() && driverObjects.count(item.driverObject) == 0;
    if (holds) {
      keptDevices.push_back(item);
      continue;
    }
    if (droppedObjects.insert(item.driverObject).second) ++d.dropped;
    marked[TQorMarkedList::Devices].Remove(item.row, kQorLetterHiddenDriver);
  }
  view.hiddenDrivers = std::move(keptDevices);

  // M: the same driver, still loaded, still missing.
  TQorCheckState& m = view.State(TQorHidingCheck::UnlistedDriver);
  std::vector<TQorHidingView::TUnlisted> keptDrivers;
  for (const TQorHidingView::TUnlisted& item : view.unlisted) {
    const auto at = driverOf.find(item.driverObject);
    const bool holds = at != driverOf.end() && again.drivers[at->second].imageBase == item.imageBase &&
                       unlisted[at->second];
    if (holds) {
      keptDrivers.push_back(item);
      continue;
    }
    ++m.dropped;
    marked[TQorMarkedList::Drivers].Remove(item.row, kQorLetterUnlistedDriver);
  }
  view.unlisted = std::move(keptDrivers);

  // T: one item per process object.
  TQorCheckState& t = view.State(TQorHidingCheck::UnlinkedProcess);
  std::unordered_set<std::uint64_t> listed, running;
  for (const TQorProcessRecord& p : again.processes) listed.insert(p.processObject);
  for (const TQorThreadRecord& th : again.threads) running.insert(th.processObject);
  const std::unordered_set<std::uint32_t> ids(again.processIdsNow.begin(), again.processIdsNow.end());
  const bool judges = !again.processes.empty() && !again.processesCut && !again.processIdsNow.empty();
  std::vector<TQorHidingView::TUnlinked> keptThreads;
  std::unordered_set<std::uint64_t> droppedProcesses;
  for (const TQorHidingView::TUnlinked& item : view.unlinked) {
    const bool holds = judges && running.count(item.processObject) != 0 && listed.count(item.processObject) == 0 &&
                       ids.count(item.processId) == 0;
    if (holds) {
      keptThreads.push_back(item);
      continue;
    }
    if (droppedProcesses.insert(item.processObject).second) ++t.dropped;
    marked[TQorMarkedList::Threads].Remove(item.row, kQorLetterUnlinkedProcess);
  }
  view.unlinked = std::move(keptThreads);
}
