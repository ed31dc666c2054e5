#include "qorPeLayout.h"

#include <algorithm>
#include <cstring>

namespace {

bool Fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

std::uint16_t Get16(std::span<const std::uint8_t> d, std::uint64_t o) {
  return static_cast<std::uint16_t>(d[o] | (d[o + 1] << 8));
}

std::uint32_t Get32(std::span<const std::uint8_t> d, std::uint64_t o) {
  return static_cast<std::uint32_t>(d[o]) | (static_cast<std::uint32_t>(d[o + 1]) << 8) |
         (static_cast<std::uint32_t>(d[o + 2]) << 16) | (static_cast<std::uint32_t>(d[o + 3]) << 24);
}

std::uint64_t Get64(std::span<const std::uint8_t> d, std::uint64_t o) {
  return Get32(d, o) | (static_cast<std::uint64_t>(Get32(d, o + 4)) << 32);
}

constexpr std::size_t kMaxSections = 96;
constexpr std::size_t kMaxNameLength = 4096;
constexpr std::size_t kMaxDllNameLength = 512;

}  // namespace

std::optional<TQorPeHeaders> QorReadPeHeaders(std::span<const std::uint8_t> data) {
  const std::uint64_t size = data.size();
  if (size < 64 || data[0] != 'M' || data[1] != 'Z') return std::nullopt;
  const std::uint64_t pe = Get32(data, 0x3C);
  if (!Fits(pe, 24, size) || data[pe] != 'P' || data[pe + 1] != 'E' || data[pe + 2] != 0 || data[pe + 3] != 0)
    return std::nullopt;
  const std::uint64_t fh = pe + 4;
  const std::uint16_t sectionCount = Get16(data, fh + 2);
  const std::uint16_t optSize = Get16(data, fh + 16);
  const std::uint64_t opt = fh + 20;
  if (!Fits(opt, 2, size)) return std::nullopt;
  const std::uint16_t magic = Get16(data, opt);
  if (magic != 0x10B && magic != 0x20B) return std::nullopt;
  TQorPeHeaders h;
  h.is64 = magic == 0x20B;
  h.machine = Get16(data, fh);
  const std::uint64_t fixed = h.is64 ? 112 : 96;
  if (optSize < fixed || !Fits(opt, fixed, size)) return std::nullopt;
  h.peOffset = static_cast<std::uint32_t>(pe);
  h.entryPoint = Get32(data, opt + 16);
  h.imageBaseOffset = static_cast<std::uint32_t>(opt + (h.is64 ? 24 : 28));
  h.imageBase = h.is64 ? Get64(data, opt + 24) : Get32(data, opt + 28);
  h.sizeOfImage = Get32(data, opt + 56);
  h.sizeOfHeaders = Get32(data, opt + 60);
  const std::uint32_t dirCount = std::min<std::uint32_t>(Get32(data, opt + fixed - 4), 16);
  for (std::uint32_t i = 0; i < dirCount; ++i) {
    const std::uint64_t at = opt + fixed + 8ull * i;
    if (at + 8 > opt + optSize || !Fits(at, 8, size)) break;
    h.directories[i] = {Get32(data, at), Get32(data, at + 4)};
  }
  const std::uint64_t table = opt + optSize;
  for (std::uint64_t i = 0; i < sectionCount && i < kMaxSections; ++i) {
    const std::uint64_t at = table + 40 * i;
    if (!Fits(at, 40, size)) break;
    TQorPeSection s;
    for (std::uint64_t k = 0; k < 8 && data[at + k] != 0; ++k) s.name.push_back(static_cast<char>(data[at + k]));
    s.virtualSize = Get32(data, at + 8);
    s.virtualAddress = Get32(data, at + 12);
    s.rawSize = Get32(data, at + 16);
    s.rawPointer = Get32(data, at + 20);
    s.characteristics = Get32(data, at + 36);
    h.sections.push_back(s);
  }
  return h;
}

const TQorPeFileExport* TQorPeExports::Find(const std::string& nameOrOrdinal) const {
  if (!nameOrOrdinal.empty() && nameOrOrdinal[0] == '#') {
    std::uint64_t ordinal = 0;
    for (std::size_t i = 1; i < nameOrOrdinal.size() && i < 8; ++i) {
      const char c = nameOrOrdinal[i];
      if (c < '0' || c > '9') return nullptr;
      ordinal = ordinal * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (ordinal < ordinalBase || ordinal - ordinalBase >= byIndex.size()) return nullptr;
    return &byIndex[static_cast<std::size_t>(ordinal - ordinalBase)];
  }
  const auto it = byName.find(nameOrOrdinal);
  return it == byName.end() ? nullptr : &byIndex[it->second];
}

TQorPeFileLayout::TQorPeFileLayout(std::span<const std::uint8_t> file) : headers_(QorReadPeHeaders(file)) {
  if (!headers_) return;
  ReadExports(file);
  ReadImports(file);
  ReadRelocations(file);
  ReadLoaderWrites(file);
}

bool TQorPeFileLayout::Take(std::uint64_t n) {
  if (tablesCut_ || n > kQorMaxPeTableBytes - tableBytes_) {
    tablesCut_ = true;
    return false;
  }
  tableBytes_ += n;
  return true;
}

bool TQorPeFileLayout::LoaderWritten(std::uint32_t rva) const {
  auto it = std::upper_bound(loaderWrites_.begin(), loaderWrites_.end(), rva,
                             [](std::uint32_t v, const TQorPeRange& r) { return v < r.rva; });
  if (it == loaderWrites_.begin()) return false;
  --it;
  return rva - it->rva < it->size;
}

void TQorPeFileLayout::ReadLoaderWrites(std::span<const std::uint8_t> file) {
  const unsigned width = headers_->is64 ? 8 : 4;
  const std::uint64_t imageSize = headers_->sizeOfImage;
  std::vector<TQorPeRange> ranges;
  const auto add = [&](std::uint64_t rva, std::uint64_t size) {
    if (size == 0 || rva >= imageSize || ranges.size() >= 1u << 16) return;
    ranges.push_back({static_cast<std::uint32_t>(rva), static_cast<std::uint32_t>(std::min(size, imageSize - rva))});
  };
  const TQorPeDirectory iat = headers_->directories[kQorDirIat];
  add(iat.rva, iat.size);
  for (const auto& m : imports_)
    if (!m.entries.empty())
      add(m.entries.front().slotRva, std::uint64_t{m.entries.back().slotRva} - m.entries.front().slotRva + width);
  // Delay-load descriptors: 32 bytes each; their addresses are rvas, or
  // in the oldest form (attribute bit 0 clear) addresses at the image base.
  const TQorPeDirectory delay = headers_->directories[kQorDirDelayImport];
  std::uint64_t at = 0, avail = 0;
  if (delay.rva != 0 && MapRva(delay.rva, file.size(), at, avail)) {
    const auto rvaOf = [&](std::uint32_t attributes, std::uint32_t value) -> std::uint64_t {
      if ((attributes & 1u) != 0) return value;
      return value >= headers_->imageBase && value - headers_->imageBase < imageSize ? value - headers_->imageBase : 0;
    };
    for (std::uint64_t d = 0; d + 32 <= avail && d / 32 < kQorMaxPeDelayModules; d += 32) {
      const std::uint64_t desc = at + d;
      const std::uint32_t attributes = Get32(file, desc);
      const std::uint64_t handle = rvaOf(attributes, Get32(file, desc + 8));
      const std::uint64_t table = rvaOf(attributes, Get32(file, desc + 12));
      const std::uint64_t names = rvaOf(attributes, Get32(file, desc + 16));
      if (Get32(file, desc + 4) == 0 && table == 0) break;
      if (handle != 0) add(handle, width);
      if (table == 0) continue;
      // As many slots as the name table has entries before its zero.
      std::uint64_t count = 0, nOff = 0, nAvail = 0;
      if (names != 0 && names <= UINT32_MAX && MapRva(static_cast<std::uint32_t>(names), file.size(), nOff, nAvail))
        while ((count + 1) * width <= nAvail && count < kQorMaxPeImportEntries &&
               (width == 8 ? Get64(file, nOff + 8 * count) : Get32(file, nOff + 4 * count)) != 0)
          ++count;
      add(table, count * width);
    }
  }
  // The pointers of the load configuration the loader fills in: the
  // security cookie, the guard check and dispatch functions (flow and
  // extended flow guard), the return-flow routines, the cast guard mode
  // and the guarded memcpy.
  const TQorPeDirectory config = headers_->directories[kQorDirLoadConfig];
  if (config.rva != 0 && MapRva(config.rva, file.size(), at, avail) && avail >= 4) {
    const std::uint64_t size = std::min<std::uint64_t>({Get32(file, at), avail, config.size != 0 ? config.size : avail});
    static const std::uint32_t k64[] = {0x58, 0x70, 0x78, 0xD8, 0xE8, 0x118, 0x120, 0x128, 0x130, 0x138};
    static const std::uint32_t k32[] = {0x3C, 0x48, 0x4C, 0x84, 0x90, 0xAC, 0xB0, 0xB4, 0xB8, 0xBC};
    for (const std::uint32_t field : headers_->is64 ? std::span<const std::uint32_t>(k64) : std::span<const std::uint32_t>(k32)) {
      if (field + width > size) continue;
      const std::uint64_t va = width == 8 ? Get64(file, at + field) : Get32(file, at + field);
      if (va >= headers_->imageBase && va - headers_->imageBase < imageSize) add(va - headers_->imageBase, width);
    }
  }
  std::sort(ranges.begin(), ranges.end(), [](const TQorPeRange& a, const TQorPeRange& b) { return a.rva < b.rva; });
  for (const auto& r : ranges) {
    const std::uint64_t end = std::uint64_t{r.rva} + r.size;
    if (!loaderWrites_.empty() && r.rva <= std::uint64_t{loaderWrites_.back().rva} + loaderWrites_.back().size) {
      auto& last = loaderWrites_.back();
      last.size = static_cast<std::uint32_t>(std::max<std::uint64_t>(std::uint64_t{last.rva} + last.size, end) - last.rva);
    } else {
      loaderWrites_.push_back(r);
    }
  }
}

const TQorPeSection* TQorPeFileLayout::SectionAt(std::uint32_t rva) const {
  for (const auto& s : headers_->sections)
    if (rva >= s.virtualAddress && rva - s.virtualAddress < s.MemorySize()) return &s;
  return nullptr;
}

bool TQorPeFileLayout::MapRva(std::uint32_t rva, std::uint64_t fileSize, std::uint64_t& offset,
                              std::uint64_t& avail) const {
  if (rva < headers_->sizeOfHeaders && rva < fileSize) {
    offset = rva;
    avail = std::min<std::uint64_t>(headers_->sizeOfHeaders, fileSize) - rva;
    return true;
  }
  const TQorPeSection* s = SectionAt(rva);
  if (!s) return false;
  const std::uint64_t within = rva - s->virtualAddress;
  if (within >= s->rawSize) return false;
  offset = static_cast<std::uint64_t>(s->rawPointer) + within;
  if (offset >= fileSize) return false;
  avail = std::min<std::uint64_t>(s->rawSize - within, fileSize - offset);
  return true;
}

std::string TQorPeFileLayout::ReadName(std::span<const std::uint8_t> file, std::uint32_t rva,
                                       std::size_t maxLength) const {
  std::uint64_t offset = 0, avail = 0;
  if (!MapRva(rva, file.size(), offset, avail)) return {};
  std::string name;
  for (std::uint64_t i = 0; i < avail && i < maxLength; ++i) {
    const auto c = static_cast<char>(file[offset + i]);
    if (c == 0) return name;
    name.push_back(c);
  }
  return {};  // no terminating zero within bounds
}

void TQorPeFileLayout::ReadExports(std::span<const std::uint8_t> file) {
  const TQorPeDirectory dir = headers_->directories[kQorDirExport];
  if (dir.rva == 0 || dir.size == 0) return;
  std::uint64_t at = 0, avail = 0;
  if (!MapRva(dir.rva, file.size(), at, avail) || avail < 40) return;
  exports_.ordinalBase = Get32(file, at + 16);
  const std::uint32_t functionCount = std::min<std::uint32_t>(Get32(file, at + 20), kQorMaxPeExports);
  const std::uint32_t nameCount = std::min<std::uint32_t>(Get32(file, at + 24), kQorMaxPeExports);
  const std::uint32_t functions = Get32(file, at + 28), names = Get32(file, at + 32), ordinals = Get32(file, at + 36);
  std::uint64_t fOff = 0, fAvail = 0;
  if (!MapRva(functions, file.size(), fOff, fAvail)) return;
  const std::uint64_t readable = std::min<std::uint64_t>(functionCount, fAvail / 4);
  if (!Take(readable * sizeof(TQorPeFileExport))) return;
  exports_.byIndex.reserve(static_cast<std::size_t>(readable));
  for (std::uint64_t i = 0; i < readable; ++i) {
    TQorPeFileExport e;
    e.rva = Get32(file, fOff + 4 * i);
    e.ordinal = static_cast<std::uint32_t>(exports_.ordinalBase + i);
    if (e.rva >= dir.rva && e.rva - dir.rva < dir.size) e.forwarder = ReadName(file, e.rva, kMaxNameLength);
    if (!Take(e.forwarder.size())) return;
    exports_.byIndex.push_back(std::move(e));
  }
  std::uint64_t nOff = 0, nAvail = 0, oOff = 0, oAvail = 0;
  if (!MapRva(names, file.size(), nOff, nAvail) || !MapRva(ordinals, file.size(), oOff, oAvail)) return;
  const std::uint64_t nameReadable = std::min<std::uint64_t>({nameCount, nAvail / 4, oAvail / 2});
  for (std::uint64_t i = 0; i < nameReadable; ++i) {
    const std::uint16_t index = Get16(file, oOff + 2 * i);
    if (index >= exports_.byIndex.size()) continue;
    std::string name = ReadName(file, Get32(file, nOff + 4 * i), kMaxNameLength);
    if (name.empty()) continue;
    // The name is kept twice (the map and the list), each with its node.
    if (!Take(2 * name.size() + 96)) return;
    exports_.byName.emplace(name, index);
    exports_.names.emplace_back(index, std::move(name));
  }
}

void TQorPeFileLayout::ReadImports(std::span<const std::uint8_t> file) {
  const TQorPeDirectory dir = headers_->directories[kQorDirImport];
  if (dir.rva == 0) return;
  std::uint64_t at = 0, avail = 0;
  if (!MapRva(dir.rva, file.size(), at, avail)) return;
  const unsigned width = headers_->is64 ? 8 : 4;
  std::size_t entriesTotal = 0;
  for (std::uint64_t d = 0; d + 20 <= avail && imports_.size() < kQorMaxPeImportModules && !tablesCut_; d += 20) {
    const std::uint64_t desc = at + d;
    const std::uint32_t lookup = Get32(file, desc), nameRva = Get32(file, desc + 12), iat = Get32(file, desc + 16);
    if (lookup == 0 && nameRva == 0 && iat == 0) break;
    TQorPeImportModule module;
    module.dll = ReadName(file, nameRva, kMaxDllNameLength);
    if (!Take(sizeof(TQorPeImportModule) + module.dll.size())) break;
    // The lookup table names the functions; old linkers leave it out and
    // the address table holds the names until the loader binds them.
    const std::uint32_t table = lookup != 0 ? lookup : iat;
    std::uint64_t tOff = 0, tAvail = 0;
    if (module.dll.empty() || iat == 0 || !MapRva(table, file.size(), tOff, tAvail)) continue;
    for (std::uint64_t i = 0; (i + 1) * width <= tAvail && entriesTotal < kQorMaxPeImportEntries; ++i) {
      const std::uint64_t value = width == 8 ? Get64(file, tOff + 8 * i) : Get32(file, tOff + 4 * i);
      if (value == 0) break;
      const std::uint64_t slot = iat + i * width;
      if (slot > UINT32_MAX) break;
      TQorPeImportEntry entry;
      entry.slotRva = static_cast<std::uint32_t>(slot);
      const bool byOrdinal = width == 8 ? (value >> 63) != 0 : (value >> 31) != 0;
      if (byOrdinal) {
        entry.function = "#";
        entry.function += std::to_string(value & 0xFFFF);
      } else {
        if (value > UINT32_MAX - 2) continue;
        entry.function = ReadName(file, static_cast<std::uint32_t>(value + 2), kMaxNameLength);
        if (entry.function.empty()) continue;
      }
      if (!Take(sizeof(TQorPeImportEntry) + entry.function.size())) break;
      module.entries.push_back(std::move(entry));
      ++entriesTotal;
    }
    imports_.push_back(std::move(module));
  }
}

void TQorPeFileLayout::ReadRelocations(std::span<const std::uint8_t> file) {
  const TQorPeDirectory dir = headers_->directories[kQorDirBaseReloc];
  if (dir.rva == 0 || dir.size == 0) return;
  std::uint64_t at = 0, avail = 0;
  if (!MapRva(dir.rva, file.size(), at, avail)) return;
  const std::uint64_t end = std::min<std::uint64_t>(dir.size, avail);
  bool sorted = true;
  for (std::uint64_t b = 0; b + 8 <= end;) {
    const std::uint32_t page = Get32(file, at + b);
    const std::uint32_t blockSize = Get32(file, at + b + 4);
    if (blockSize < 8 || blockSize > end - b || tablesCut_) break;
    for (std::uint64_t e = 8; e + 2 <= blockSize && relocations_.size() < kQorMaxPeRelocations; e += 2) {
      const std::uint16_t entry = Get16(file, at + b + e);
      const unsigned type = entry >> 12;
      const std::uint8_t width = type == 3 ? 4 : type == 10 ? 8 : 0;  // HIGHLOW, DIR64
      if (width == 0) continue;
      const std::uint64_t rva = static_cast<std::uint64_t>(page) + (entry & 0xFFF);
      if (rva > UINT32_MAX - 8) continue;
      if (!relocations_.empty() && rva < relocations_.back().rva) sorted = false;
      if (!Take(sizeof(TQorPeRelocation))) break;
      relocations_.push_back({static_cast<std::uint32_t>(rva), width});
    }
    b += blockSize;
  }
  if (!sorted)
    std::sort(relocations_.begin(), relocations_.end(),
              [](const TQorPeRelocation& a, const TQorPeRelocation& b) { return a.rva < b.rva; });
}

bool TQorPeFileLayout::ImageBytes(std::span<const std::uint8_t> file, std::uint32_t rva, std::span<std::uint8_t> out,
                                  std::uint64_t loadBase) const {
  const std::uint64_t end = static_cast<std::uint64_t>(rva) + out.size();
  if (end > headers_->sizeOfImage) return false;
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  // Copy piece by piece: the headers and each section's file data.
  for (std::uint64_t pos = rva; pos < end;) {
    std::uint64_t offset = 0, avail = 0;
    if (MapRva(static_cast<std::uint32_t>(pos), file.size(), offset, avail)) {
      const std::uint64_t n = std::min(avail, end - pos);
      std::memcpy(out.data() + (pos - rva), file.data() + offset, static_cast<std::size_t>(n));
      pos += n;
    } else {
      // Not backed by the file: zero up to the next section's start.
      std::uint64_t next = end;
      for (const auto& s : headers_->sections)
        if (s.virtualAddress > pos) next = std::min<std::uint64_t>(next, s.virtualAddress);
      if (pos < headers_->sizeOfHeaders) next = std::min<std::uint64_t>(next, headers_->sizeOfHeaders);
      pos = std::max(next, pos + 1);
    }
  }
  const std::uint64_t delta = loadBase - headers_->imageBase;
  if (delta == 0 || relocations_.empty()) return true;
  // The relocations that touch [rva, end): those starting up to 7 bytes
  // before it.
  const std::uint32_t from = rva >= 7 ? rva - 7 : 0;
  auto it = std::lower_bound(relocations_.begin(), relocations_.end(), from,
                             [](const TQorPeRelocation& r, std::uint32_t v) { return r.rva < v; });
  for (; it != relocations_.end() && it->rva < end; ++it) {
    if (static_cast<std::uint64_t>(it->rva) + it->width <= rva) continue;
    // The value as the file holds it, relocated, then the bytes inside out.
    std::uint8_t value[8] = {};
    for (unsigned i = 0; i < it->width; ++i) {
      std::uint64_t offset = 0, avail = 0;
      if (MapRva(it->rva + i, file.size(), offset, avail)) value[i] = file[offset];
    }
    std::uint64_t v = 0;
    for (unsigned i = 0; i < it->width; ++i) v |= static_cast<std::uint64_t>(value[i]) << (8 * i);
    v += delta;
    for (unsigned i = 0; i < it->width; ++i) {
      const std::uint64_t at = static_cast<std::uint64_t>(it->rva) + i;
      if (at >= rva && at < end) out[static_cast<std::size_t>(at - rva)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  }
  return true;
}
