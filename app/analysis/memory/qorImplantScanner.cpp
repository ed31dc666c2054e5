#include "qorImplantScanner.h"

#include <algorithm>
#include <map>

#include "qorPeLayout.h"

namespace {

constexpr std::size_t kHeaderBytes = 1024;
constexpr std::size_t kMaxReported = 256;
constexpr std::size_t kMaxHeaderReads = 4096;  // region starts looked at per process

// Whether the region can be read without disturbing the process: no guard
// page (reading one would take its guard away) and not inaccessible.
bool Readable(const TQorMemoryRegion& r) { return (r.protect & 0x100u) == 0 && (r.protect & 0xFFu) != 0x01u; }

}  // namespace

void QorScanImplants(TQorProcessView& view, TQorProcessMemoryReport& report) {
  // The executable regions no image backs, by allocation.
  std::map<std::uint64_t, std::vector<const TQorMemoryRegion*>> allocations;
  for (const auto& r : view.Regions())
    if (r.kind != TQorRegionKind::Image && QorProtectExecutes(r.protect)) allocations[r.allocationBase].push_back(&r);
  std::size_t headerReads = 0;
  for (const auto& [base, regions] : allocations) {
    TQorImplantedRegion implant;
    implant.base = base;
    implant.protect = regions.front()->protect;
    implant.kind = regions.front()->kind;
    for (const auto* r : regions) implant.size += r->size;
    // A PE image: its headers at the allocation's start (often a region
    // that is not executable itself) or at an executable region's start.
    std::vector<const TQorMemoryRegion*> starts;
    if (const auto* head = view.RegionAt(base); head && head->base == base) starts.push_back(head);
    for (const auto* r : regions)
      if (r->base != base) starts.push_back(r);
    for (const auto* r : starts) {
      if (!Readable(*r) || headerReads >= kMaxHeaderReads) continue;
      ++headerReads;
      std::uint8_t head[kHeaderBytes];
      const std::size_t got = view.ReadPrefix(r->base, std::span(head, std::min<std::uint64_t>(kHeaderBytes, r->size)));
      if (QorReadPeHeaders(std::span<const std::uint8_t>(head, got))) {
        implant.peHeader = true;
        break;
      }
    }
    for (const auto& t : view.Threads()) {
      if (!t.startKnown) continue;
      for (const auto* r : regions)
        if (t.startAddress - r->base < r->size) {
          implant.threads.push_back(t);
          break;
        }
    }
    if (!implant.peHeader && implant.threads.empty()) continue;
    if (report.implants.size() >= kMaxReported) {
      report.notChecked.push_back(L"implanted code: more regions than are reported");
      return;
    }
    // The allocation as a whole: its regions lie one after the other from
    // its base (sorted by base in the view).
    const auto& all = view.Regions();
    auto it = std::lower_bound(all.begin(), all.end(), base,
                               [](const TQorMemoryRegion& r, std::uint64_t b) { return r.base < b; });
    for (; it != all.end() && it->allocationBase == base; ++it) {
      implant.allocationSize = it->base + it->size - base;
      if (implant.allocationRegions.size() < kQorMaxAllocationRegions)
        implant.allocationRegions.push_back({it->base, it->size, it->protect});
    }
    report.implants.push_back(std::move(implant));
  }
}
