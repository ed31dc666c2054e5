#include "qorProcessView.h"

#include <algorithm>
#include <map>
#include <set>

#include "qorPatchAnalyzer.h"
#include "qorProcessMachine.h"

bool QorProtectExecutes(std::uint32_t protect) {
  // Modifier bits lie above the mask and do not matter: 0x120 (PAGE_EXECUTE_READ with PAGE_GUARD)
  // gives 0x20, so true; 0x104 gives 0, so false.
  return (protect & 0xF0u) != 0;  // PAGE_EXECUTE, _READ, _READWRITE, _WRITECOPY
}

TQorProcessView::TQorProcessView(IQorProcessMemory& memory, const TQorLoaderList& loader,
                                 std::vector<TQorMemoryRegion> regions, std::vector<TQorMemoryThread> threads,
                                 TQorReadBudget& budget, TQorSystemFolders folders)
    : memory_(memory), is64_(memory.Is64()), folders_(std::move(folders)), budget_(budget) {
  if (regions.size() > kQorMaxProcessRegions) regions.resize(kQorMaxProcessRegions);
  for (auto& r : regions)
    if (r.size != 0 && r.base + r.size > r.base) regions_.push_back(r);
  std::sort(regions_.begin(), regions_.end(), [](const auto& a, const auto& b) { return a.base < b.base; });
  if (threads.size() > kQorMaxProcessThreads) threads.resize(kQorMaxProcessThreads);
  threads_ = std::move(threads);

  // The images the system maps: each allocation of Image regions, from its
  // base to the end of its last region.
  std::map<std::uint64_t, std::uint64_t> images;  // allocation base -> end
  for (const auto& r : regions_) {
    if (r.kind != TQorRegionKind::Image || r.allocationBase > r.base) continue;
    const auto it = images.find(r.allocationBase);
    if (it != images.end()) it->second = std::max(it->second, r.base + r.size);
    else if (images.size() < kQorMaxProcessModules) images.emplace(r.allocationBase, r.base + r.size);
  }
  std::map<std::uint64_t, bool> used;  // image base -> a module made of it
  auto add = [this](TQorMemoryModule m) {
    if (modules_.size() < kQorMaxProcessModules) modules_.push_back(std::move(m));
  };
  auto image = [this, &images, &used](std::uint64_t base, const TQorLoaderEntry* entry) {
    TQorMemoryModule m;
    m.base = base;
    m.size = images.at(base) - base;
    m.mapped = true;
    m.path = memory_.MappedFileName(base);
    if (m.path.size() > 32767) m.path.clear();
    if (m.path.empty()) ++unnamed_;
    if (entry) {
      m.listed = true;
      m.listedPath = entry->path;
      // Where the system gives no name, the entry's is all there is
      // (UnnamedImages counts them).
      if (m.path.empty()) m.path = entry->path;
    }
    used[base] = true;
    return m;
  };
  auto listedOnly = [](const TQorLoaderEntry& e) {
    TQorMemoryModule m;
    m.base = e.base;
    m.size = e.size;
    m.path = e.path;
    m.listedPath = e.path;
    m.listed = true;
    return m;
  };
  auto usable = [](const TQorLoaderEntry& e) { return e.size != 0 && e.base + e.size > e.base; };
  const auto& entries = loader.entries;
  std::vector<const TQorLoaderEntry*> unbacked;
  std::size_t from = 0;
  // The main image: the list's first entry, or where it names nothing the
  // image at the environment block's image base.
  if (!entries.empty() && images.count(entries.front().base)) {
    add(image(entries.front().base, &entries.front()));
  } else if (!entries.empty() && usable(entries.front())) {
    add(listedOnly(entries.front()));
  } else if (images.count(loader.imageBase)) {
    add(image(loader.imageBase, nullptr));
  }
  from = entries.empty() ? 0 : 1;
  for (std::size_t i = from; i < entries.size() && i < kQorMaxProcessModules; ++i) {
    const TQorLoaderEntry& e = entries[i];
    if (images.count(e.base)) {
      if (!used[e.base]) add(image(e.base, &e));
    } else if (usable(e)) {
      unbacked.push_back(&e);
    }
  }
  // An image the system names no file for and no entry names has nothing
  // to be compared with.
  for (const auto& [base, end] : images) {
    if (used[base]) continue;
    TQorMemoryModule m = image(base, nullptr);
    if (!m.path.empty()) add(std::move(m));
  }
  std::set<std::uint64_t> unbackedBases;
  for (const TQorLoaderEntry* e : unbacked)
    if (unbackedBases.insert(e->base).second) add(listedOnly(*e));

  names_.reserve(modules_.size());
  for (std::size_t i = 0; i < modules_.size(); ++i) {
    names_.push_back(QorModuleFileName(modules_[i].path));
    if (modules_[i].mapped) {
      byName_[names_.back()].push_back(i);
      byBase_.push_back(i);
    }
  }
  files_.resize(modules_.size());
  asked_.resize(modules_.size());
  machines_.assign(modules_.size(), -1);
  std::sort(byBase_.begin(), byBase_.end(), [this](std::size_t a, std::size_t b) { return modules_[a].base < modules_[b].base; });
}

std::size_t TQorProcessView::ReadPrefix(std::uint64_t address, std::span<std::uint8_t> out) {
  std::uint64_t n = out.size();
  if (n > budget_.processLeft) {
    budget_.processCapReached = true;
    n = budget_.processLeft;
  }
  if (n > budget_.totalLeft) {
    budget_.totalCapReached = true;
    n = budget_.totalLeft;
  }
  if (n == 0) return 0;
  const std::size_t got =
      std::min<std::size_t>(memory_.Read(address, out.first(static_cast<std::size_t>(n))), static_cast<std::size_t>(n));
  // Only what could be read counts: a process cannot spend its budget on
  // ranges that give nothing.
  budget_.processLeft -= got;
  budget_.totalLeft -= got;
  bytesRead_ += got;
  return got;
}

bool TQorProcessView::Read(std::uint64_t address, std::span<std::uint8_t> out) {
  return ReadPrefix(address, out) == out.size();
}

bool TQorProcessView::ReadPointer(std::uint64_t address, bool is64, std::uint64_t& value) {
  std::uint8_t b[8] = {};
  const std::size_t width = is64 ? 8 : 4;
  if (!Read(address, std::span<std::uint8_t>(b, width))) return false;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  value = v;
  return true;
}

std::shared_ptr<const TQorModuleFile> TQorProcessView::FileOf(const TQorMemoryModule& module, TQorModuleFiles& files) {
  const std::size_t i = static_cast<std::size_t>(&module - modules_.data());
  if (!asked_[i]) {
    // Only a process of 32-bit pointers on a 64-bit system holds 32-bit
    // modules whose listed path may name the 64-bit folder.
    const bool wow64 = !is64_ && !folders_.wow64.empty() && !Is64(module);
    files_[i] = files.Get(QorModuleFilePath(module.path, wow64, folders_));
    asked_[i] = true;
  }
  return files_[i];
}

std::uint16_t TQorProcessView::MachineOf(const TQorMemoryModule& module) {
  const std::size_t i = static_cast<std::size_t>(&module - modules_.data());
  if (machines_[i] < 0) {
    // The DOS header's e_lfanew, then the PE signature, the machine and the
    // optional header's magic behind it.
    std::uint16_t machine = kQorMachineUnknown;
    std::uint8_t dos[64] = {}, pe[26] = {};
    if (module.size >= sizeof dos && Read(module.base, dos) && dos[0] == 'M' && dos[1] == 'Z') {
      const std::uint32_t at = static_cast<std::uint32_t>(dos[0x3C]) | (static_cast<std::uint32_t>(dos[0x3D]) << 8) |
                               (static_cast<std::uint32_t>(dos[0x3E]) << 16) | (static_cast<std::uint32_t>(dos[0x3F]) << 24);
      if (at <= module.size && module.size - at >= sizeof pe && Read(module.base + at, pe) && pe[0] == 'P' &&
          pe[1] == 'E' && pe[2] == 0 && pe[3] == 0) {
        machine = static_cast<std::uint16_t>(pe[4] | (pe[5] << 8));
        const std::uint16_t magic = static_cast<std::uint16_t>(pe[24] | (pe[25] << 8));
        // An x86 or x64 machine whose optional header is of the other width
        // is no image the scan can decode.
        if ((machine == kQorMachineX86 && magic != 0x10B) || (machine == kQorMachineX64 && magic != 0x20B))
          machine = kQorMachineUnknown;
      }
    }
    // A read a budget stopped is asked again by the next reading.
    if (machine != kQorMachineUnknown || !CapReached()) machines_[i] = machine;
    return machine;
  }
  return static_cast<std::uint16_t>(machines_[i]);
}

std::wstring TQorProcessView::NotComparable(const TQorMemoryModule& module, const TQorModuleFile& file, bool decode) {
  const std::uint16_t inFile = file.layout.Headers().machine;
  const std::uint16_t inMemory = MachineOf(module);
  if (inMemory != kQorMachineUnknown && inMemory != inFile)
    return L"its file is made for another machine (" + QorMachineName(inFile) + L") than the module in memory (" +
           QorMachineName(inMemory) + L")";
  if (decode && !QorMachineDecodable(inFile))
    return L"its code is " + QorMachineName(inFile) + L" code, which the scan cannot decode";
  return {};
}

const TQorMemoryModule* TQorProcessView::ModuleNamed(const std::wstring& fileName) const {
  const auto it = byName_.find(fileName);
  return it == byName_.end() ? nullptr : &modules_[it->second.front()];
}

const TQorMemoryModule* TQorProcessView::ModuleNamed(const std::wstring& fileName, bool is64) {
  const auto it = byName_.find(fileName);
  if (it == byName_.end()) return nullptr;
  // A crafted list may name one file many times: a few are looked at.
  for (std::size_t k = 0; k < it->second.size() && k < 8; ++k)
    if (Is64(modules_[it->second[k]]) == is64) return &modules_[it->second[k]];
  return nullptr;
}

bool TQorProcessView::Is64(const TQorMemoryModule& module) {
  const std::uint16_t machine = MachineOf(module);
  return machine == kQorMachineUnknown ? is64_ : machine == kQorMachineX64 || machine == kQorMachineArm64;
}

const TQorMemoryModule* TQorProcessView::ModuleAt(std::uint64_t address) const {
  auto it = std::upper_bound(byBase_.begin(), byBase_.end(), address,
                             [this](std::uint64_t a, std::size_t i) { return a < modules_[i].base; });
  // Images do not overlap: the one before is the only one that can hold it.
  if (it == byBase_.begin()) return nullptr;
  const auto& m = modules_[*std::prev(it)];
  return address - m.base < m.size ? &m : nullptr;
}

const TQorMemoryRegion* TQorProcessView::RegionAt(std::uint64_t address) const {
  auto it = std::upper_bound(regions_.begin(), regions_.end(), address,
                             [](std::uint64_t a, const TQorMemoryRegion& r) { return a < r.base; });
  if (it == regions_.begin()) return nullptr;
  --it;
  return address - it->base < it->size ? &*it : nullptr;
}

TQorCodePlaceInProcess TQorProcessView::PlaceOf(std::uint64_t address) const {
  TQorCodePlaceInProcess place;
  place.address = address;
  if (const auto* m = ModuleAt(address)) {
    place.module = NameOf(*m);
    place.modulePath = m->path;
    place.offset = address - m->base;
    return place;
  }
  const auto* r = RegionAt(address);
  place.privateExecutable = r && r->kind != TQorRegionKind::Image && QorProtectExecutes(r->protect);
  return place;
}

TQorCodePlaceInProcess TQorProcessView::FinalPlaceOf(std::uint64_t address, bool is64) {
  TQorCodePlaceInProcess place = PlaceOf(address);
  for (int hop = 0; hop < 4 && place.module.empty() && place.privateExecutable; ++hop) {
    std::uint8_t code[16] = {};
    const std::size_t got = ReadPrefix(place.address, code);
    if (got == 0) break;
    const bool wide = is64;
    auto d = QorDecodeTransferAt(std::span<const std::uint8_t>(code, got), 0, place.address, wide,
                                 [this, wide](std::uint64_t at, std::uint64_t& v) { return ReadPointer(at, wide, v); });
    if (!d || !d->targetKnown || d->transfer == TQorTransfer::Breakpoint || d->target == place.address) break;
    place = PlaceOf(d->target);
  }
  return place;
}
