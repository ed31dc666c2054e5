// Made-up PE images and processes for the memory scan's tests, fuzz target
// and benchmark: a PE32+ or PE32 file with a code section of functions, an
// export table (forwarders too), an import table and base relocations, laid
// out at fixed places so the tests can name every byte; a process holding
// such images at chosen bases, and private regions, whose loader's lists
// are written into its memory in the system's layouts (or laid out by the
// test itself) and whose images are named by the files mapped there.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorMemoryScan.h"

namespace memfix {

inline void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}
inline void Put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
  for (int k = 0; k < 8; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}
inline void PutText(std::vector<std::uint8_t>& b, std::size_t at, const std::string& s) {
  std::memcpy(b.data() + at, s.c_str(), s.size() + 1);
}

// The layout (rva = file offset + 0xC00 for .text, + 0xC00 for .rdata):
//   headers   file 0x000-0x3FF
//   .text     rva 0x1000, file 0x400, 0x1000 bytes, code
//   .rdata    rva 0x2000, file 0x1400, 0x1000 bytes: exports 0x2000-0x27FF,
//             imports 0x2800-0x2FFF (address table 0x2A00)
//   .reloc    rva 0x3000, file 0x2400, 0x200 bytes
// Functions are 0x20 apart from 0x1000; function i is
//   48 89 5C 24 08          mov [rsp+8], rbx
//   48 B8 <imm64>           mov rax, imageBase + 0x2000 (relocated, DIR64)
//   C3                      ret
// (32-bit: 89 5C 24 08 90, B8 <imm32> 90 90 90 90, C3, HIGHLOW), and the
// bytes between functions are CC.
struct TImport {
  std::string dll;
  std::vector<std::string> functions;
};

struct TPeSpec {
  bool is64 = true;
  std::uint64_t imageBase = 0x180000000ull;
  std::vector<std::string> exports;                               // function i exported as exports[i]
  std::vector<std::pair<std::string, std::string>> forwarders;     // name, "DLL.Name"
  std::vector<TImport> imports;
};

inline constexpr std::uint32_t kText = 0x1000, kRdata = 0x2000, kReloc = 0x3000, kImageSize = 0x4000;
inline constexpr std::uint32_t kIat = 0x2A00;

inline std::uint32_t FunctionRva(std::size_t i) { return kText + 0x20 * static_cast<std::uint32_t>(i); }
// Where function i's relocated immediate lies.
inline std::uint32_t ImmediateRva(std::size_t i, bool is64) { return FunctionRva(i) + (is64 ? 7 : 6); }

inline std::vector<std::uint8_t> MakePe(const TPeSpec& spec) {
  std::vector<std::uint8_t> f(0x2600, 0);
  f[0] = 'M';
  f[1] = 'Z';
  Put32(f, 0x3C, 0x80);
  std::memcpy(f.data() + 0x80, "PE\0\0", 4);
  Put16(f, 0x84, spec.is64 ? 0x8664 : 0x14C);
  Put16(f, 0x86, 3);
  const std::uint16_t optSize = spec.is64 ? 0xF0 : 0xE0;
  Put16(f, 0x94, optSize);
  Put16(f, 0x96, 0x2022);
  const std::size_t opt = 0x98;
  Put16(f, opt, spec.is64 ? 0x20B : 0x10B);
  Put32(f, opt + 16, kText);
  if (spec.is64) Put64(f, opt + 24, spec.imageBase); else Put32(f, opt + 28, static_cast<std::uint32_t>(spec.imageBase));
  Put32(f, opt + 32, 0x1000);
  Put32(f, opt + 36, 0x200);
  Put32(f, opt + 56, kImageSize);
  Put32(f, opt + 60, 0x400);
  const std::size_t fixed = spec.is64 ? 112 : 96;
  Put32(f, opt + fixed - 4, 16);
  const std::size_t dirs = opt + fixed;
  auto dir = [&](int i, std::uint32_t rva, std::uint32_t size) {
    Put32(f, dirs + 8 * i, rva);
    Put32(f, dirs + 8 * i + 4, size);
  };
  const std::size_t table = opt + optSize;
  auto section = [&](int i, const char* name, std::uint32_t va, std::uint32_t raw, std::uint32_t size, std::uint32_t ch) {
    const std::size_t s = table + 40 * i;
    std::memcpy(f.data() + s, name, std::strlen(name));
    Put32(f, s + 8, size);
    Put32(f, s + 12, va);
    Put32(f, s + 16, size);
    Put32(f, s + 20, raw);
    Put32(f, s + 36, ch);
  };
  section(0, ".text", kText, 0x400, 0x1000, 0x60000020);
  section(1, ".rdata", kRdata, 0x1400, 0x1000, 0x40000040);
  section(2, ".reloc", kReloc, 0x2400, 0x200, 0x42000040);
  auto off = [](std::uint32_t rva) -> std::size_t { return rva - 0xC00u; };  // every section: file = rva - 0xC00

  // Code: every slot of 0x20 bytes is a function (exported or not).
  std::fill(f.begin() + 0x400, f.begin() + 0x1400, 0xCC);
  std::vector<std::uint32_t> relocs;
  const std::size_t functions = std::max<std::size_t>(spec.exports.size(), 4);
  for (std::size_t i = 0; i < functions && i < 0x80; ++i) {
    const std::size_t at = off(FunctionRva(i));
    const std::uint64_t value = spec.imageBase + kRdata;
    if (spec.is64) {
      const std::uint8_t code[] = {0x48, 0x89, 0x5C, 0x24, 0x08, 0x48, 0xB8};
      std::memcpy(f.data() + at, code, sizeof code);
      Put64(f, at + 7, value);
      f[at + 15] = 0xC3;
    } else {
      const std::uint8_t code[] = {0x89, 0x5C, 0x24, 0x08, 0x90, 0xB8};
      std::memcpy(f.data() + at, code, sizeof code);
      Put32(f, at + 6, static_cast<std::uint32_t>(value));
      for (int k = 10; k < 14; ++k) f[at + k] = 0x90;
      f[at + 14] = 0xC3;
    }
    relocs.push_back(ImmediateRva(i, spec.is64));
  }

  // Exports.
  const std::size_t n = spec.exports.size() + spec.forwarders.size();
  if (n != 0) {
    dir(0, kRdata, 0x800);
    Put32(f, off(kRdata) + 12, kRdata + 0x700);
    PutText(f, off(kRdata + 0x700), "fixture.dll");
    Put32(f, off(kRdata) + 16, 1);
    Put32(f, off(kRdata) + 20, static_cast<std::uint32_t>(n));
    Put32(f, off(kRdata) + 24, static_cast<std::uint32_t>(n));
    Put32(f, off(kRdata) + 28, kRdata + 0x40);
    Put32(f, off(kRdata) + 32, kRdata + 0x100);
    Put32(f, off(kRdata) + 36, kRdata + 0x180);
    std::uint32_t text = kRdata + 0x200;
    for (std::size_t i = 0; i < n; ++i) {
      const bool fwd = i >= spec.exports.size();
      const std::string& name = fwd ? spec.forwarders[i - spec.exports.size()].first : spec.exports[i];
      std::uint32_t rva = FunctionRva(i);
      if (fwd) {
        rva = text;
        PutText(f, off(text), spec.forwarders[i - spec.exports.size()].second);
        text += static_cast<std::uint32_t>(spec.forwarders[i - spec.exports.size()].second.size() + 1);
      }
      Put32(f, off(kRdata + 0x40) + 4 * i, rva);
      Put32(f, off(kRdata + 0x100) + 4 * i, text);
      PutText(f, off(text), name);
      text += static_cast<std::uint32_t>(name.size() + 1);
      Put16(f, off(kRdata + 0x180) + 2 * i, static_cast<std::uint16_t>(i));
    }
  }

  // Imports: descriptors at 0x2800, lookup tables at 0x2900, address
  // tables at 0x2A00, names from 0x2C00.
  if (!spec.imports.empty()) {
    const unsigned w = spec.is64 ? 8 : 4;
    dir(1, 0x2800, static_cast<std::uint32_t>(20 * (spec.imports.size() + 1)));
    std::uint32_t lookup = 0x2900, iat = kIat, names = 0x2C00;
    const std::uint32_t iatStart = iat;
    for (std::size_t d = 0; d < spec.imports.size(); ++d) {
      const std::size_t desc = off(0x2800) + 20 * d;
      Put32(f, desc, lookup);
      Put32(f, desc + 12, names);
      PutText(f, off(names), spec.imports[d].dll);
      names += static_cast<std::uint32_t>(spec.imports[d].dll.size() + 1);
      Put32(f, desc + 16, iat);
      for (const auto& fn : spec.imports[d].functions) {
        std::uint64_t value = names;
        if (fn[0] == '#') value = (spec.is64 ? (1ull << 63) : (1ull << 31)) | std::stoul(fn.substr(1));
        else {
          PutText(f, off(names) + 2, fn);
          names += static_cast<std::uint32_t>(fn.size() + 3);
        }
        if (spec.is64) { Put64(f, off(lookup), value); Put64(f, off(iat), value); }
        else { Put32(f, off(lookup), static_cast<std::uint32_t>(value)); Put32(f, off(iat), static_cast<std::uint32_t>(value)); }
        lookup += w;
        iat += w;
      }
      lookup += w;  // the zero that ends each table
      iat += w;
    }
    dir(12, iatStart, iat - iatStart);
  }

  // Base relocations: one block for the code page.
  dir(5, kReloc, static_cast<std::uint32_t>(8 + 2 * relocs.size()));
  Put32(f, 0x2400, kText);
  Put32(f, 0x2404, static_cast<std::uint32_t>(8 + 2 * relocs.size()));
  for (std::size_t i = 0; i < relocs.size(); ++i)
    Put16(f, 0x2408 + 2 * i, static_cast<std::uint16_t>((spec.is64 ? 0xA000 : 0x3000) | (relocs[i] - kText)));
  return f;
}

// The image the loader makes of file at base: headers and sections copied,
// each relocated immediate moved by base - imageBase, the address table
// filled by the caller.
inline std::vector<std::uint8_t> LoadImage(const std::vector<std::uint8_t>& file, const TPeSpec& spec, std::uint64_t base) {
  std::vector<std::uint8_t> m(kImageSize, 0);
  std::memcpy(m.data(), file.data(), 0x400);
  std::memcpy(m.data() + kText, file.data() + 0x400, 0x1000);
  std::memcpy(m.data() + kRdata, file.data() + 0x1400, 0x1000);
  std::memcpy(m.data() + kReloc, file.data() + 0x2400, 0x200);
  const std::uint64_t delta = base - spec.imageBase;
  const std::size_t functions = std::max<std::size_t>(spec.exports.size(), 4);
  for (std::size_t i = 0; i < functions && i < 0x80; ++i) {
    const std::uint32_t at = ImmediateRva(i, spec.is64);
    if (spec.is64) {
      std::uint64_t v = 0;
      std::memcpy(&v, m.data() + at, 8);
      v += delta;
      Put64(m, at, v);
    } else {
      std::uint32_t v = 0;
      std::memcpy(&v, m.data() + at, 4);
      v += static_cast<std::uint32_t>(delta);
      Put32(m, at, v);
    }
  }
  // The loader writes the base it used into the headers.
  if (spec.is64) Put64(m, 0x98 + 24, base); else Put32(m, 0x98 + 28, static_cast<std::uint32_t>(base));
  return m;
}

// One entry of the loader's lists as a test names it.
struct TModuleEntry {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::wstring path;
  bool operator==(const TModuleEntry&) const = default;
};

// A process made of byte blocks at addresses, with the lists the scan asks.
class TFakeProcess : public IQorProcessMemory {
 public:
  bool is64 = true;
  bool debugger = false;
  // The loader's lists (the main image first), written into the process's
  // memory when they are asked.
  std::optional<std::vector<TModuleEntry>> modules = std::vector<TModuleEntry>{};
  std::optional<std::vector<TQorMemoryRegion>> regions = std::vector<TQorMemoryRegion>{};
  std::optional<std::vector<TQorMemoryThread>> threads = std::vector<TQorMemoryThread>{};
  std::map<std::uint64_t, std::vector<std::uint8_t>> blocks;
  mutable std::uint64_t reads = 0;
  // Called when the loader's lists are asked a second time: the process
  // changes between two readings.
  std::function<void(TFakeProcess&)> beforeSecondReading;
  int modulesAsked = 0;
  // The file the system maps at an image's allocation base; a base not
  // named here answers the path of the module of that base in modules.
  std::map<std::uint64_t, std::wstring> mappedNames;
  // Set: the loader's lists are answered from these roots and the memory as
  // the test wrote it. Unset: modules is written as the loader's lists
  // (below) and their roots answered.
  std::optional<TQorLoaderRoots> roots;

  // Maps an image: a module, its Image region, its bytes.
  void AddImage(const std::wstring& path, std::uint64_t base, std::vector<std::uint8_t> bytes,
                TQorRegionKind kind = TQorRegionKind::Image) {
    modules->push_back({base, bytes.size(), path});
    regions->push_back({base, bytes.size(), base, 0x20, kind});
    blocks[base] = std::move(bytes);
  }
  void AddPrivate(std::uint64_t base, std::vector<std::uint8_t> bytes, std::uint32_t protect = 0x40) {
    regions->push_back({base, bytes.size(), base, protect, TQorRegionKind::Private});
    blocks[base] = std::move(bytes);
  }
  std::vector<std::uint8_t>& At(std::uint64_t base) { return blocks.at(base); }
  // Writes modules as the loader's lists: a 64-bit process's in one list;
  // a 32-bit one's in the 32-bit list, and where some module lies above
  // 4 GiB (the WOW64 layer's) those in the 64-bit list after the main image.
  TQorLoaderRoots WriteLoaderLists();

  bool Is64() override { return is64; }
  bool DebuggerAttached() override { return debugger; }
  std::optional<TQorLoaderRoots> LoaderRoots() override {
    if (++modulesAsked == 2 && beforeSecondReading) beforeSecondReading(*this);
    if (roots) return roots;
    if (!modules) return std::nullopt;
    return WriteLoaderLists();
  }
  std::wstring MappedFileName(std::uint64_t allocationBase) override {
    if (const auto it = mappedNames.find(allocationBase); it != mappedNames.end()) return it->second;
    if (modules)
      for (const auto& m : *modules)
        if (m.base == allocationBase) return m.path;
    return L"";
  }
  std::optional<std::vector<TQorMemoryRegion>> Regions() override { return regions; }
  std::optional<std::vector<TQorMemoryThread>> Threads() override { return threads; }
  std::size_t Read(std::uint64_t address, std::span<std::uint8_t> out) override {
    ++reads;
    auto it = blocks.upper_bound(address);
    if (it == blocks.begin()) return 0;
    --it;
    const std::uint64_t within = address - it->first;
    if (within >= it->second.size()) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), it->second.size() - within));
    std::memcpy(out.data(), it->second.data() + within, n);
    return n;
  }
};

// The loader's structures as the system lays them out, written at a place
// of the process's memory: PEB.Ldr at 0x18 (64-bit) or 0x0C (32-bit),
// PEB.ImageBaseAddress at 0x10 or 0x08; PEB_LDR_DATA.InLoadOrderModuleList
// at 0x10 or 0x0C; each LDR_DATA_TABLE_ENTRY with its load order links at
// 0, DllBase at 0x30 or 0x18, SizeOfImage at 0x40 or 0x20 and FullDllName
// (Length, MaximumLength, Buffer) at 0x48 or 0x24. The entries are 0x100
// apart from area + 0x1000, their names behind the last one. A list whose
// entries' next links are given follows them (an index; -1: back to the
// head) instead of the entries' order.
struct TLoaderListSpec {
  bool is64 = true;
  std::uint64_t area = 0;
  std::uint64_t imageBase = 0;
  std::vector<TModuleEntry> entries;
  std::vector<int> next;  // empty: each to the following, the last to the head
  std::vector<std::uint16_t> nameLengths;  // empty: each name's length in bytes
};
inline std::uint64_t LoaderEntryAddress(std::uint64_t area, std::size_t i) { return area + 0x1000 + 0x100 * i; }
inline std::vector<std::uint8_t> LoaderListBytes(const TLoaderListSpec& spec) {
  const bool w = spec.is64;
  const std::size_t n = spec.entries.size();
  std::size_t names = 0x1000 + 0x100 * n, size = names;
  for (const auto& e : spec.entries) size += 2 * e.path.size() + 2;
  std::vector<std::uint8_t> b(size, 0);
  auto ptr = [&](std::size_t at, std::uint64_t v) {
    if (w) Put64(b, at, v); else Put32(b, at, static_cast<std::uint32_t>(v));
  };
  const std::uint64_t ldr = spec.area + 0x100;
  const std::uint64_t head = ldr + (w ? 0x10 : 0x0C);
  ptr(w ? 0x18 : 0x0C, ldr);
  ptr(w ? 0x10 : 0x08, spec.imageBase);
  ptr(head - spec.area, n == 0 ? head : LoaderEntryAddress(spec.area, 0));
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = 0x1000 + 0x100 * i;
    const int to = i < spec.next.size() ? spec.next[i] : (i + 1 < n ? static_cast<int>(i + 1) : -1);
    ptr(at, to < 0 ? head : LoaderEntryAddress(spec.area, static_cast<std::size_t>(to)));
    const auto& e = spec.entries[i];
    ptr(at + (w ? 0x30 : 0x18), e.base);
    Put32(b, at + (w ? 0x40 : 0x20), static_cast<std::uint32_t>(e.size));
    const std::uint16_t length =
        i < spec.nameLengths.size() ? spec.nameLengths[i] : static_cast<std::uint16_t>(2 * e.path.size());
    Put16(b, at + (w ? 0x48 : 0x24), length);
    Put16(b, at + (w ? 0x4A : 0x26), static_cast<std::uint16_t>(2 * e.path.size() + 2));
    ptr(at + (w ? 0x50 : 0x28), spec.area + names);
    for (std::size_t k = 0; k < e.path.size(); ++k) Put16(b, names + 2 * k, static_cast<std::uint16_t>(e.path[k]));
    names += 2 * e.path.size() + 2;
  }
  return b;
}

// Where TFakeProcess writes its loader's lists.
inline constexpr std::uint64_t kLoaderArea64 = 0x7FFFF0000000ull, kLoaderArea32 = 0x7FF00000ull;

// Hands out copies of its processes, and its files by path.
class TFakeSource : public IQorProcessMemorySource {
 public:
  struct TEntry {
    TQorMemoryTarget target;
    TQorMemoryOpen open = TQorMemoryOpen::Opened;
    std::shared_ptr<TFakeProcess> process;
    std::wstring startedFrom;
  };
  std::vector<TEntry> entries;
  std::map<std::wstring, std::vector<std::uint8_t>> files;
  std::uint64_t fileReads = 0;
  TQorSystemFolders folders;  // none unless a test names them

  TFakeProcess& Add(std::uint32_t pid, const std::wstring& name) {
    entries.push_back({{pid, name}, TQorMemoryOpen::Opened, std::make_shared<TFakeProcess>(), L""});
    return *entries.back().process;
  }

  std::vector<TQorMemoryTarget> MemoryTargets() override {
    std::vector<TQorMemoryTarget> t;
    for (const auto& e : entries) t.push_back(e.target);
    return t;
  }
  std::unique_ptr<IQorProcessMemory> OpenMemory(std::uint32_t pid, TQorMemoryOpen& why) override {
    for (const auto& e : entries) {
      if (e.target.processId != pid) continue;
      if (e.open != TQorMemoryOpen::Opened) {
        why = e.open;
        return nullptr;
      }
      return std::make_unique<TFakeProcess>(*e.process);
    }
    why = TQorMemoryOpen::Gone;
    return nullptr;
  }
  bool ModuleFile(const std::wstring& path, std::vector<std::uint8_t>& out, std::uint64_t maxSize) override {
    ++fileReads;
    const auto it = files.find(path);
    if (it == files.end() || it->second.size() > maxSize) return false;
    out = it->second;
    return true;
  }
  TQorSystemFolders SystemFolders() override { return folders; }
  std::wstring StartedFrom(std::uint32_t pid) override {
    for (const auto& e : entries)
      if (e.target.processId == pid) return e.startedFrom;
    return L"";
  }
};

inline TQorLoaderRoots TFakeProcess::WriteLoaderLists() {
  TQorLoaderRoots r;
  TLoaderListSpec wide{true, kLoaderArea64, 0, {}, {}, {}}, narrow{false, kLoaderArea32, 0, {}, {}, {}};
  const auto fits = [](const TModuleEntry& m) { return m.base + m.size <= 0x100000000ull; };
  for (std::size_t i = 0; i < modules->size(); ++i) {
    const auto& m = (*modules)[i];
    if (is64) wide.entries.push_back(m);
    else if (fits(m)) narrow.entries.push_back(m);
    else wide.entries.push_back(m);
  }
  if (!is64 && !wide.entries.empty() && !modules->empty() && fits(modules->front()))
    wide.entries.insert(wide.entries.begin(), modules->front());
  if (!modules->empty()) wide.imageBase = narrow.imageBase = modules->front().base;
  blocks.erase(kLoaderArea64);
  blocks.erase(kLoaderArea32);
  if (is64 || !wide.entries.empty()) {
    blocks[kLoaderArea64] = LoaderListBytes(wide);
    r.peb64 = kLoaderArea64;
  }
  if (!is64) {
    blocks[kLoaderArea32] = LoaderListBytes(narrow);
    r.peb32 = kLoaderArea32;
  }
  return r;
}

}  // namespace memfix
