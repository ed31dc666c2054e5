#include "qorMemoryScan.h"

#include <algorithm>
#include <cwctype>
#include <new>

#include "qorExportScanner.h"
#include "qorImageScanner.h"
#include "qorImplantScanner.h"
#include "qorImportScanner.h"
#include "qorLoaderList.h"
#include "qorLoaderScanner.h"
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

bool HasItems(const TQorProcessMemoryReport& r) {
  return !r.patchedExports.empty() || !r.redirectedImports.empty() || !r.implants.empty() || !r.differingImages.empty() ||
         !r.loaderMismatches.empty();
}

// Reads the process's lists and runs every scanner once into report.
void ReadOnce(IQorProcessMemory& memory, TQorModuleFiles& files, TQorExportScanner& exports, TQorCodeImages& code,
              TQorReadBudget& budget,
              const TQorSystemFolders& folders, const std::wstring& startedFrom, TQorProcessMemoryReport& report) {
  // The loader's lists from the process's memory; what the system maps is
  // asked of the system (the regions, the file mapped at each image).
  TQorLoaderList loader;
  if (const auto roots = memory.LoaderRoots()) loader = QorReadLoaderLists(memory, *roots, kQorMaxProcessModules);
  // No list at all is said as before; one list of two, or a walk cut
  // short, by its own text.
  if (!loader.read) report.notChecked.push_back(L"the module list could not be read");
  else
    for (const auto& text : loader.notChecked) report.notChecked.push_back(text);
  auto regions = OrEmpty(memory.Regions(), L"the memory regions", report);
  auto threads = OrEmpty(memory.Threads(), L"the threads", report);
  report.regions = static_cast<std::uint32_t>(regions.size());
  report.threads = static_cast<std::uint32_t>(threads.size());
  TQorProcessView view(memory, loader, std::move(regions), std::move(threads), budget, folders);
  report.modules = static_cast<std::uint32_t>(view.Modules().size());
  const bool debugger = memory.DebuggerAttached();
  QorScanLoaderLists(view, loader, files, folders, report);
  // The small reads first, every module's whole code last: a cap stops
  // the largest and least telling read.
  try {
    QorScanImplants(view, report);
    exports.Scan(view, debugger, report);
    const TQorMainImage main = QorMainImageOf(view, files);
    QorScanImports(view, files, main == TQorMainImage::ItsFile, report);
    QorScanImages(view, files, code, view.Modules().empty() ? std::wstring() : startedFrom, main, report);
  } catch (...) {
    report.bytesRead = view.BytesRead();
    throw;
  }
  report.bytesRead = view.BytesRead();
}

// Keeps the items of first that second shows at the same place; returns how
// many were dropped.
template <typename T, typename Same>
std::size_t KeepShown(std::vector<T>& first, const std::vector<T>& second, Same same) {
  return static_cast<std::size_t>(std::erase_if(first, [&](T& a) {
    return std::none_of(second.begin(), second.end(), [&](const T& b) { return same(a, b); });
  }));
}

// Whether a patch leads into memory no file backs.
bool LeadsNowhere(const TQorPatchedExport& e) {
  return e.targetKnown && e.transfer != TQorTransfer::Breakpoint && e.finalTarget.module.empty();
}

// A patch both readings show: at the same place with the same target, or
// leading into memory no file backs both times (a hook whose trampoline
// moves between the readings), then with both targets.
bool SamePatch(TQorPatchedExport& a, const TQorPatchedExport& b) {
  if (a.address != b.address) return false;
  if (a.target == b.target) return true;
  if (!LeadsNowhere(a) || !LeadsNowhere(b)) return false;
  if (a.laterTargets.empty()) a.laterTargets.push_back(b.target);
  return true;
}

std::size_t KeepConfirmed(TQorProcessMemoryReport& first, const TQorProcessMemoryReport& second) {
  return KeepShown(first.patchedExports, second.patchedExports, SamePatch) +
         KeepShown(first.redirectedImports, second.redirectedImports,
                   [](const auto& a, const auto& b) { return a.slot == b.slot && a.target == b.target; }) +
         KeepShown(first.implants, second.implants,
                   [](const auto& a, const auto& b) { return a.base == b.base && a.peHeader == b.peHeader; }) +
         KeepShown(first.differingImages, second.differingImages,
                   [](const auto& a, const auto& b) { return a.base == b.base && a.what == b.what; }) +
         KeepShown(first.loaderMismatches, second.loaderMismatches,
                   [](const auto& a, const auto& b) { return a.base == b.base && a.what == b.what; });
}

}  // namespace

std::wstring QorCutText(const std::wstring& text, std::size_t keep) {
  if (text.size() <= keep) return text;
  std::size_t cut = keep;
  if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
  return text.substr(0, cut) + L"...";
}

void QorCapNotChecked(std::vector<std::wstring>& texts) {
  for (std::wstring& text : texts)
    if (text.size() > kQorMaxNotCheckedChars) text = QorCutText(text, kQorMaxNotCheckedChars - 3);
  if (texts.size() <= kQorMaxNotChecked) return;
  const std::size_t more = texts.size() - (kQorMaxNotChecked - 1);
  texts.resize(kQorMaxNotChecked - 1);
  texts.push_back(L"... and " + std::to_wstring(more) + L" more parts that could not be checked");
}

std::wstring QorModuleFileName(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  for (auto& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name;
}

TQorMemoryScan QorScanProcessMemory(IQorProcessMemorySource& source, const TQorMemoryScanLimits& limits,
                                    const std::function<void(std::size_t, std::size_t)>& progress) {
  TQorMemoryScan scan;
  scan.ran = true;
  TQorModuleFiles files(source, limits.moduleFileSize, kMaxCachedFiles);
  TQorExportScanner exports(files);
  TQorCodeImages code;
  TQorReadBudget budget;
  budget.totalLeft = limits.bytesInTotal;
  const TQorSystemFolders folders = source.SystemFolders();
  auto targets = source.MemoryTargets();
  if (targets.size() > kMaxTargets) targets.resize(kMaxTargets);
  // Told before the first process and after each one.
  const auto tell = [&] {
    if (progress) progress(scan.processes.size(), targets.size());
  };
  tell();
  for (const auto& target : targets) {
    TQorProcessMemoryReport report;
    report.processId = target.processId;
    report.name = target.name;
    TQorMemoryOpen why = TQorMemoryOpen::Denied;
    const auto memory = source.OpenMemory(target.processId, why);
    if (!memory) {
      report.opened = why == TQorMemoryOpen::Opened ? TQorMemoryOpen::Denied : why;
      scan.processes.push_back(std::move(report));
      tell();
      continue;
    }
    report.opened = TQorMemoryOpen::Opened;
    report.is64 = memory->Is64();
    budget.processLeft = limits.bytesPerProcess;
    budget.processCapReached = false;
    const std::wstring startedFrom = source.StartedFrom(target.processId);
    files.StartProcess(limits.fileBytesPerProcess);
    // What stops one process's scan (its files would hold too much, memory
    // ran out) ends it with a "not checked" text; the other processes are
    // still scanned and the analysis ends with its report.
    const auto scanned = [&](TQorProcessMemoryReport& into) {
      try {
        ReadOnce(*memory, files, exports, code, budget, folders, startedFrom, into);
        return true;
      } catch (const TQorProcessBudgetExhausted&) {
        into.notChecked.push_back(L"the scan of this process stopped: the files of its modules would take more "
                                  L"memory than the scan allows for one process");
      } catch (const std::bad_alloc&) {
        into.notChecked.push_back(L"the scan of this process stopped: the memory to judge it ran out");
      }
      budget.processCapReached = true;
      return false;
    };
    const bool whole = scanned(report);
    if (HasItems(report)) {
      // A process may change while it is read (a module unloaded and its
      // memory reused, a region freed, a thread ended): what it shows is
      // read a second time, and only what both readings show is reported.
      // A first reading that stopped is read again too: what it found
      // before the stop stands when the second reading shows it as well.
      TQorProcessMemoryReport again;
      const bool againWhole = scanned(again);
      report.bytesRead += again.bytesRead;
      if (const std::size_t dropped = KeepConfirmed(report, again); dropped != 0)
        report.notChecked.push_back(L"changes seen in one reading only (the process changed while it was read), "
                                    L"not reported: " + std::to_wstring(dropped));
      if (whole && !againWhole)
        for (auto& text : again.notChecked)
          if (text.rfind(L"the scan of this process stopped", 0) == 0) report.notChecked.push_back(std::move(text));
    }
    QorCapNotChecked(report.notChecked);
    report.capReached = budget.processCapReached || budget.totalCapReached;
    scan.bytesRead += report.bytesRead;
    scan.processes.push_back(std::move(report));
    tell();
  }
  scan.totalCapReached = budget.totalCapReached;
  return scan;
}
