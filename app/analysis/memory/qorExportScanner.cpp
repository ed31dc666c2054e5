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

// What the path follower may read and where it goes on: executable memory
// no module holds, and the module's own code where it differs from the
// file (the hot-patch area before a function).
TQorCodeAccess Access(TQorProcessView& view, const TQorMemoryModule& module, const TQorModuleFile& file, bool is64) {
  TQorCodeAccess access;
  access.readPointer = [&view, is64](std::uint64_t at, std::uint64_t& v) { return view.ReadPointer(at, is64, v); };
  access.readCode = [&view](std::uint64_t at, std::span<std::uint8_t> out) { return view.ReadPrefix(at, out); };
  access.followInto = [&view, &module, &file](std::uint64_t t) {
    const TQorCodePlaceInProcess place = view.PlaceOf(t);
    if (place.module.empty()) return place.privateExecutable;
    if (t < module.base || t - module.base >= module.size || t - module.base > UINT32_MAX - TQorExportScanner::kWindow)
      return false;
    std::uint8_t m[TQorExportScanner::kWindow] = {}, f[TQorExportScanner::kWindow] = {};
    const std::size_t n = view.ReadPrefix(t, m);
    return n != 0 && file.ImageBytes(static_cast<std::uint32_t>(t - module.base), std::span(f, n), module.base) &&
           std::memcmp(m, f, n) != 0;
  };
  return access;
}

// Whether the module's bytes at rva (size of them, at most an
// instruction's) differ from its file's.
bool ChangedThere(TQorProcessView& view, const TQorMemoryModule& module, const TQorModuleFile& file, std::uint64_t rva,
                  std::size_t size) {
  constexpr std::size_t kLongest = 15;
  if (size == 0 || size > kLongest || rva + size > module.size || rva + size > UINT32_MAX) return false;
  std::uint8_t m[kLongest] = {}, f[kLongest] = {};
  return view.ReadPrefix(module.base + rva, std::span(m, size)) == size &&
         file.ImageBytes(static_cast<std::uint32_t>(rva), std::span(f, size), module.base) && std::memcmp(m, f, size) != 0;
}

}  // namespace

bool QorIsWatchedSystemDll(const std::wstring& fileName) {
  static const std::array<const wchar_t*, 10> watched = {L"ntdll.dll",   L"kernel32.dll", L"kernelbase.dll",
                                                         L"advapi32.dll", L"sechost.dll", L"user32.dll",
                                                         L"win32u.dll",  L"gdi32.dll",    L"ws2_32.dll",
                                                         L"wininet.dll"};
  return std::any_of(watched.begin(), watched.end(), [&](const wchar_t* w) { return fileName == w; });
}

std::vector<TQorExportScanner::TWindow> QorExportWindows(const TQorModuleFile& file, bool ntFirst) {
  const auto& layout = file.layout;
  const auto& exports = layout.Exports();
  const TQorPeDirectory iat = layout.Headers().directories[kQorDirIat];
  // Every name of each function.
  std::vector<std::vector<std::string>> names(exports.byIndex.size());
  for (const auto& [index, name] : exports.names)
    if (index < names.size()) names[index].push_back(name);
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
      w.otherNames = std::move(names[i]);  // gathered below
    }
    windows.push_back(std::move(w));
  }
  std::sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) { return a.rva < b.rva; });
  // Aliases share one window, which carries all their names: the names
  // sorted, an Nt name first for ntdll.dll, "#ordinal" only when none has
  // a name (the lowest ordinal).
  std::vector<TQorExportScanner::TWindow> joined;
  for (auto& w : windows) {
    if (joined.empty() || joined.back().rva != w.rva) {
      joined.push_back(std::move(w));
      continue;
    }
    auto& into = joined.back();
    into.otherNames.insert(into.otherNames.end(), w.otherNames.begin(), w.otherNames.end());
    if (!w.name.empty() && (into.name.empty() || w.name.size() < into.name.size() ||
                            (w.name.size() == into.name.size() && w.name < into.name)))
      into.name = w.name;
  }
  for (auto& w : joined) {
    auto& all = w.otherNames;
    if (all.empty()) continue;  // no names: "#ordinal"
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    auto first = all.begin();
    if (ntFirst) {
      const auto nt = std::find_if(all.begin(), all.end(), [](const std::string& n) { return n.rfind("Nt", 0) == 0; });
      if (nt != all.end()) first = nt;
    }
    w.name = *first;
    all.erase(first);
    if (all.size() > kQorMaxOtherNames) all.resize(kQorMaxOtherNames);
  }
  for (std::size_t i = 0; i + 1 < joined.size(); ++i)
    joined[i].length = std::min(joined[i].length, joined[i + 1].rva - joined[i].rva);
  return joined;
}

TQorExportScanner::TEntry& TQorExportScanner::EntryOf(const std::shared_ptr<const TQorModuleFile>& file,
                                                      std::uint64_t base, bool ntFirst) {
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
    e.windows = QorExportWindows(*file, ntFirst);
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
    // An entry of the loader's list with no image behind it exports nothing
    // a file says: its memory is the process's own (B, Y).
    if (&module != &view.Modules().front() && !module.mapped) continue;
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
    ScanModule(view, module, *file, EntryOf(file, module.base, name == L"ntdll.dll"), debuggerAttached, report);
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
  std::size_t imageAt = 0;  // where windows[first]'s bytes begin in entry.image
  std::size_t notMade = 0;  // windows whose file bytes could not be made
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
      if (at + w.length > got) continue;  // said below: part of its code could not be read
      if (!entry.known[i]) {
        ++notMade;
        continue;
      }
      if (std::memcmp(memory.data() + at, image, w.length) == 0) continue;
      std::size_t changed = 0;
      while (memory[at + changed] == image[changed]) ++changed;
      std::size_t lastChanged = w.length - 1;
      while (memory[at + lastChanged] == image[lastChanged]) --lastChanged;
      const std::span<const std::uint8_t> code(memory.data() + at, w.length);
      const std::uint64_t address = module.base + w.rva;
      const TQorCodePath path = QorFollowCode(code, changed, address, is64, Access(view, module, file, is64));
      // The changed bytes transfer control when the first transfer lies
      // within them; else (nops over an instruction, a changed operand)
      // where they lead is not established, and the export is still named.
      // Past the changed bytes of the window (the longest forms are 23
      // bytes), the transfer counts when its own bytes differ from the
      // file's.
      const bool transfers =
          path.transfers && (path.transferAt <= lastChanged ||
                             ChangedThere(view, module, file, w.rva + path.transferAt,
                                          path.start + path.length - path.transferAt));
      const TQorTransfer transfer = transfers ? path.transfer : TQorTransfer::Unknown;
      if (transfer == TQorTransfer::Breakpoint && debuggerAttached) continue;
      if (report.patchedExports.size() >= kMaxReported) {
        report.notChecked.push_back(L"exports of " + name + L": more patched exports than are reported");
        return;
      }
      TQorPatchedExport p;
      p.module = name;
      p.modulePath = module.path;
      p.function = Widen(w.name);
      for (const std::string& other : w.otherNames) p.otherNames.push_back(Widen(other));
      p.address = address;
      p.transfer = transfer;
      p.targetKnown = transfers && transfer != TQorTransfer::Breakpoint && path.firstTargetKnown;
      if (transfers) {
        for (const TQorCodeHop& hop : path.hops) p.path.push_back({view.PlaceOf(hop.address), hop.ranCode});
        if (p.path.size() > kQorMaxPathHops) p.path.resize(kQorMaxPathHops);
      }
      if (p.targetKnown) {
        // The target: the first place outside the module's own changed
        // code (a short jump into the hot-patch area before the function
        // is followed to where that area leads).
        const TQorCodePlaceInProcess end = path.end == TQorPathEnd::Leaves ? view.PlaceOf(path.destination)
                                                                           : p.path.back().place;
        p.target = end;
        for (std::size_t h = 1; h < p.path.size(); ++h)
          if (p.path[h].place.module != name || p.path[h].place.modulePath != module.path) {
            p.target = p.path[h].place;
            break;
          }
        p.finalTarget = end;
      }
      p.memoryBytes.assign(code.begin(), code.end());
      p.fileBytes.assign(image, image + w.length);
      report.patchedExports.push_back(std::move(p));
    }
    first = last + 1;
  }
  if (unreadable && !view.CapReached())
    report.notChecked.push_back(L"exports of " + name + L": part of its code could not be read");
  if (notMade != 0)
    report.notChecked.push_back(L"exports of " + name + L": the file's bytes of " + std::to_wstring(notMade) +
                                (notMade == 1 ? L" export" : L" exports") + L" could not be made, not compared");
}
