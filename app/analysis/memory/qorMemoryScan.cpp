#include "qorMemoryScan.h"

#include <cwctype>

std::wstring QorModuleFileName(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  for (auto& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name;
}

// First cut: opens every target and counts what it holds; the scanners
// follow.
TQorMemoryScan QorScanProcessMemory(IQorProcessMemorySource& source, const TQorMemoryScanLimits&) {
  TQorMemoryScan scan;
  scan.ran = true;
  for (const auto& target : source.MemoryTargets()) {
    TQorProcessMemoryReport report;
    report.processId = target.processId;
    report.name = target.name;
    TQorMemoryOpen why = TQorMemoryOpen::Opened;
    auto memory = source.OpenMemory(target.processId, why);
    report.opened = memory ? TQorMemoryOpen::Opened : why;
    if (memory) {
      report.is64 = memory->Is64();
      if (auto modules = memory->Modules()) report.modules = static_cast<std::uint32_t>(modules->size());
      if (auto regions = memory->Regions()) report.regions = static_cast<std::uint32_t>(regions->size());
      if (auto threads = memory->Threads()) report.threads = static_cast<std::uint32_t>(threads->size());
    }
    scan.processes.push_back(std::move(report));
  }
  return scan;
}
