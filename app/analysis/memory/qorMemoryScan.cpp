#include "qorMemoryScan.h"

#include <cwctype>

#include "qorExportScanner.h"
#include "qorImageScanner.h"
#include "qorImplantScanner.h"
#include "qorImportScanner.h"
#include "qorModuleFiles.h"
#include "qorProcessView.h"

namespace {

// Processes looked at in one scan; a list longer than any system's is cut.
constexpr std::size_t kMaxTargets = 1u << 16;
// The module files kept between processes.
constexpr std::uint64_t kMaxCachedFiles = 768ull << 20;

template <typename T>
T OrEmpty(std::optional<T> list, const wchar_t* what, TQorProcessMemoryReport& report) {
  if (list) return std::move(*list);
  report.notChecked.push_back(std::wstring(what) + L" could not be read");
  return {};
}

}  // namespace

std::wstring QorModuleFileName(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  for (auto& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name;
}

TQorMemoryScan QorScanProcessMemory(IQorProcessMemorySource& source, const TQorMemoryScanLimits& limits) {
  TQorMemoryScan scan;
  scan.ran = true;
  TQorModuleFiles files(source, limits.moduleFileSize, kMaxCachedFiles);
  TQorExportScanner exports(files);
  TQorReadBudget budget;
  budget.totalLeft = limits.bytesInTotal;
  auto targets = source.MemoryTargets();
  if (targets.size() > kMaxTargets) targets.resize(kMaxTargets);
  for (const auto& target : targets) {
    TQorProcessMemoryReport report;
    report.processId = target.processId;
    report.name = target.name;
    TQorMemoryOpen why = TQorMemoryOpen::Denied;
    const auto memory = source.OpenMemory(target.processId, why);
    if (!memory) {
      report.opened = why == TQorMemoryOpen::Opened ? TQorMemoryOpen::Denied : why;
      scan.processes.push_back(std::move(report));
      continue;
    }
    report.opened = TQorMemoryOpen::Opened;
    report.is64 = memory->Is64();
    budget.processLeft = limits.bytesPerProcess;
    budget.processCapReached = false;
    auto modules = OrEmpty(memory->Modules(), L"the module list", report);
    auto regions = OrEmpty(memory->Regions(), L"the memory regions", report);
    auto threads = OrEmpty(memory->Threads(), L"the threads", report);
    report.modules = static_cast<std::uint32_t>(modules.size());
    report.regions = static_cast<std::uint32_t>(regions.size());
    report.threads = static_cast<std::uint32_t>(threads.size());
    TQorProcessView view(*memory, std::move(modules), std::move(regions), std::move(threads), budget);
    const bool debugger = memory->DebuggerAttached();
    // The small reads first, the main image's whole code last: a cap stops
    // the largest and least telling read.
    QorScanImplants(view, report);
    exports.Scan(view, debugger, report);
    QorScanImports(view, files, report);
    QorScanImages(view, files, view.Modules().empty() ? std::wstring() : source.StartedFrom(target.processId), report);
    report.bytesRead = view.BytesRead();
    report.capReached = budget.processCapReached || budget.totalCapReached;
    scan.bytesRead += report.bytesRead;
    scan.processes.push_back(std::move(report));
  }
  scan.totalCapReached = budget.totalCapReached;
  return scan;
}
