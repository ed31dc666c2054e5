#include "qorExportScanner.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "qorPatchAnalyzer.h"

namespace {

// Exports of code that are read in one piece when they lie this close.
constexpr std::uint32_t kJoinGap = 512;
constexpr std::uint32_t kMaxRun = 64 * 1024;
constexpr std::size_t kMaxReported = 256;

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

bool QorIsWatchedSystemDll(const std::wstring& fileName) {
  static const std::array<const wchar_t*, 10> watched = {L"ntdll.dll",   L"kernel32.dll", L"kernelbase.dll",
                                                         L"advapi32.dll", L"sechost.dll", L"user32.dll",
                                                         L"win32u.dll",  L"gdi32.dll",    L"ws2_32.dll",
                                                         L"wininet.dll"};
  return std::any_of(watched.begin(), watched.end(), [&](const wchar_t* w) { return fileName == w; });
}

std::vector<TQorExportScanner::TWindow> QorExportWindows(const TQorModuleFile& file) {
  const auto& layout = file.layout;
  const auto& exports = layout.Exports();
  const TQorPeDirectory iat = layout.Headers().directories[kQorDirIat];
  // One name per function: the first in name-table order, else "#ordinal".
  std::vector<std::string> names(exports.byIndex.size());
  for (const auto& [index, name] : exports.names)
    if (names[index].empty()) names[index] = name;
  std::vector<TQorExportScanner::TWindow> windows;
  for (std::size_t i = 0; i < exports.byIndex.size(); ++i) {
    const auto& e = exports.byIndex[i];
    if (!e.forwarder.empty() || e.rva == 0) continue;
    const TQorPeSection* s = layout.SectionAt(e.rva);
    if (!s || !s->Executable()) continue;
    if (iat.size != 0 && e.rva >= iat.rva && e.rva - iat.rva < iat.size) continue;
    TQorExportScanner::TWindow w;
    w.rva = e.rva;
    const std::uint64_t sectionEnd = static_cast<std::uint64_t>(s->virtualAddress) + s->MemorySize();
    w.length = static_cast<std::uint32_t>(std::min<std::uint64_t>(TQorExportScanner::kWindow, sectionEnd - e.rva));
    if (iat.size != 0 && iat.rva > e.rva) w.length = std::min(w.length, iat.rva - e.rva);
    if (names[i].empty()) {
      w.name = "#";
      w.name += std::to_string(e.ordinal);
    } else {
      w.name = names[i];
    }
    windows.push_back(std::move(w));
  }
  std::sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) { return a.rva < b.rva; });
  // Aliases share one window; the next function's start ends a window.
  windows.erase(std::unique(windows.begin(), windows.end(), [](const auto& a, const auto& b) { return a.rva == b.rva; }),
                windows.end());
  for (std::size_t i = 0; i + 1 < windows.size(); ++i)
    windows[i].length = std::min(windows[i].length, windows[i + 1].rva - windows[i].rva);
  return windows;
}

TQorExportScanner::TEntry& TQorExportScanner::EntryOf(const std::shared_ptr<const TQorModuleFile>& file,
                                                      std::uint64_t base) {
  auto it = windows_.find(file.get());
  if (it == windows_.end()) {
    // The entries hold their files: bounded in count and in the bytes of
    // the files they keep.
    const std::uint64_t size = file->bytes.size() + file->layout.TableBytes();
    if (windows_.size() >= 512 || held_ + size > kMaxHeld) {
      windows_.clear();
      held_ = 0;
    }
    held_ += size;
    TEntry e;
    e.file = file;
    e.windows = QorExportWindows(*file);
    it = windows_.emplace(file.get(), std::move(e)).first;
  }
  TEntry& e = it->second;
  if (!e.loaded || e.base != base) {
    std::size_t total = 0;
    for (const auto& w : e.windows) total += w.length;
    e.image.assign(total, 0);
    e.known.assign(e.windows.size(), 0);
    std::size_t at = 0;
    for (std::size_t i = 0; i < e.windows.size(); ++i) {
      const auto& w = e.windows[i];
      e.known[i] = file->ImageBytes(w.rva, std::span(e.image.data() + at, w.length), base) ? 1 : 0;
      at += w.length;
    }
    e.base = base;
    e.loaded = true;
  }
  return e;
}

void TQorExportScanner::Scan(TQorProcessView& view, bool debuggerAttached, TQorProcessMemoryReport& report) {
  // Every module's exports, in the view's order. A file that cannot be
  // read is said for the system's DLLs here; for any module the image
  // check says that its file is gone.
  for (const auto& module : view.Modules()) {
    const std::wstring& name = view.NameOf(module);
    const bool watched = QorIsWatchedSystemDll(name);
    const auto file = view.FileOf(module, files_);
    if (!file) {
      if (watched) report.notChecked.push_back(L"exports of " + name + L": its file could not be read");
      continue;
    }
    if (file->placeholder) continue;  // the compatibility layer's stand-in: nothing to compare with
    if (file->layout.Exports().byIndex.empty()) continue;
    if (const std::wstring why = QorFileNotJudged(*file); !why.empty()) {
      report.notChecked.push_back(L"exports of " + name + L": " + why);
      continue;
    }
    if (const std::wstring why = view.NotComparable(module, *file, true); !why.empty()) {
      report.notChecked.push_back(L"exports of " + name + L": " + why);
      continue;
    }
    if (file->layout.Headers().sizeOfImage > module.size) {
      report.notChecked.push_back(L"exports of " + name + L": the file is not the image in memory");
      continue;
    }
    ScanModule(view, module, *file, EntryOf(file, module.base), debuggerAttached, report);
  }
}

void TQorExportScanner::ScanModule(TQorProcessView& view, const TQorMemoryModule& module, const TQorModuleFile& file,
                                   const TEntry& entry, bool debuggerAttached, TQorProcessMemoryReport& report) {
  // The module's own width (its file's machine is the module's), which in
  // a WOW64 process is not the process's for the 64-bit ntdll.
  const bool is64 = file.layout.Headers().is64;
  const std::wstring& name = view.NameOf(module);
  const std::vector<TWindow>& windows = entry.windows;
  std::vector<std::uint8_t> memory;
  bool unreadable = false;
  auto readPointer = [&view, is64](std::uint64_t at, std::uint64_t& v) { return view.ReadPointer(at, is64, v); };
  std::size_t imageAt = 0;  // where windows[first]'s bytes begin in entry.image
  for (std::size_t first = 0; first < windows.size();) {
    // One run: windows whose gaps are small, read at once.
    std::size_t last = first;
    while (last + 1 < windows.size() && windows[last + 1].rva - (windows[last].rva + windows[last].length) <= kJoinGap &&
           windows[last + 1].rva + windows[last + 1].length - windows[first].rva <= kMaxRun)
      ++last;
    const std::uint32_t runStart = windows[first].rva;
    const std::uint32_t runEnd = windows[last].rva + windows[last].length;
    memory.resize(runEnd - runStart);
    const std::size_t got = view.ReadPrefix(module.base + runStart, memory);
    if (got < memory.size()) unreadable = true;
    for (std::size_t i = first; i <= last; ++i) {
      const TWindow& w = windows[i];
      const std::uint8_t* image = entry.image.data() + imageAt;
      imageAt += w.length;
      const std::size_t at = w.rva - runStart;
      if (!entry.known[i] || at + w.length > got) continue;
      if (std::memcmp(memory.data() + at, image, w.length) == 0) continue;
      std::size_t changed = 0;
      while (memory[at + changed] == image[changed]) ++changed;
      const std::span<const std::uint8_t> code(memory.data() + at, w.length);
      const std::uint64_t address = module.base + w.rva;
      auto transfer = QorFindTransfer(code, changed, address, is64, readPointer);
      if (!transfer) continue;
      if (transfer->transfer == TQorTransfer::Breakpoint && debuggerAttached) continue;
      // A short jump into patched bytes of the same module (the hot-patch
      // area before the function) is followed to where those bytes lead.
      for (int hop = 0; hop < 3 && transfer->targetKnown && transfer->transfer != TQorTransfer::Breakpoint; ++hop) {
        const std::uint64_t t = transfer->target;
        if (t < module.base || t - module.base >= module.size || t - module.base > UINT32_MAX - kWindow) break;
        std::uint8_t m[kWindow] = {}, f[kWindow] = {};
        const std::size_t n = view.ReadPrefix(t, m);
        if (n == 0 || !file.ImageBytes(static_cast<std::uint32_t>(t - module.base), std::span(f, n), module.base) ||
            std::memcmp(m, f, n) == 0)
          break;
        std::size_t c = 0;
        while (m[c] == f[c]) ++c;
        auto next = QorFindTransfer(std::span<const std::uint8_t>(m, n), c, t, is64, readPointer);
        if (!next || next->transfer == TQorTransfer::Breakpoint) break;
        transfer->targetKnown = next->targetKnown;
        transfer->target = next->target;
      }
      if (report.patchedExports.size() >= kMaxReported) {
        report.notChecked.push_back(L"exports of " + name + L": more patched exports than are reported");
        return;
      }
      TQorPatchedExport p;
      p.module = name;
      p.modulePath = module.path;
      p.function = Widen(w.name);
      p.address = address;
      p.transfer = transfer->transfer;
      p.targetKnown = transfer->targetKnown;
      if (p.targetKnown) {
        p.target = view.PlaceOf(transfer->target);
        p.finalTarget = view.FinalPlaceOf(transfer->target, is64);
      }
      p.memoryBytes.assign(code.begin(), code.end());
      p.fileBytes.assign(image, image + w.length);
      report.patchedExports.push_back(std::move(p));
    }
    first = last + 1;
  }
  if (unreadable && !view.CapReached())
    report.notChecked.push_back(L"exports of " + name + L": part of its code could not be read");
}
