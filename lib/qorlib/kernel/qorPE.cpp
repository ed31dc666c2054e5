#include "qorPE.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>

#include "qorStrings.h"

namespace {

// Header layout (offsets in bytes).
constexpr std::uint64_t kDosSize = 64;
constexpr std::uint64_t kDosLfanew = 0x3C;
constexpr std::uint64_t kFileHeaderSize = 20;
constexpr std::uint64_t kOptCheckSum = 64;
constexpr std::uint64_t kOptSizeOfHeaders = 60;
constexpr std::uint64_t kOptFixed32 = 96;   // PE32: fields up to and including NumberOfRvaAndSizes
constexpr std::uint64_t kOptFixed64 = 112;  // PE32+
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint64_t kExportDirSize = 40;
constexpr std::uint16_t kMagic32 = 0x10B;
constexpr std::uint16_t kMagic64 = 0x20B;

// Longest export name accepted; decorated C++ names stay far below it.
constexpr std::uint64_t kMaxNameLength = 8192;

bool Fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

std::uint16_t Get16(std::span<const std::uint8_t> d, std::uint64_t offset) {
  const auto o = static_cast<std::size_t>(offset);
  return static_cast<std::uint16_t>(d[o] | (d[o + 1] << 8));
}

std::uint32_t Get32(std::span<const std::uint8_t> d, std::uint64_t offset) {
  const auto o = static_cast<std::size_t>(offset);
  return static_cast<std::uint32_t>(d[o]) | (static_cast<std::uint32_t>(d[o + 1]) << 8) |
         (static_cast<std::uint32_t>(d[o + 2]) << 16) | (static_cast<std::uint32_t>(d[o + 3]) << 24);
}

}  // namespace

std::uint32_t QorPeCheckSum(std::span<const std::uint8_t> data, std::uint64_t checkSumOffset) {
  const std::uint64_t size = data.size();
  std::uint64_t sum = 0;
  std::uint64_t i = 0;
  for (; i + 1 < size; i += 2) {
    // The CheckSum field is 4-byte aligned in any genuine image; a field at an
    // odd offset is still counted as zero byte by byte.
    std::uint32_t lo = data[static_cast<std::size_t>(i)];
    std::uint32_t hi = data[static_cast<std::size_t>(i + 1)];
    if (i >= checkSumOffset && i - checkSumOffset < 4) lo = 0;
    if (i + 1 >= checkSumOffset && i + 1 - checkSumOffset < 4) hi = 0;
    sum += lo | (hi << 8);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  if (i < size) {
    std::uint32_t last = data[static_cast<std::size_t>(i)];
    if (i >= checkSumOffset && i - checkSumOffset < 4) last = 0;
    sum += last;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>((sum & 0xFFFF) + size);
}

TQorPeImage::TQorPeImage(std::span<const std::uint8_t> data) {
  std::uint64_t checkSumOffset = UINT64_MAX;  // none: the whole file counts
  std::uint32_t exportRva = 0;
  std::uint32_t exportSize = 0;
  valid_ = ParseHeaders(data, checkSumOffset, exportRva, exportSize);
  if (valid_) storedCheckSum_ = Get32(data, checkSumOffset);
  computedCheckSum_ = QorPeCheckSum(data, checkSumOffset);
  if (!valid_) return;
  exportsIntact_ = true;
  if (exportRva != 0 && exportSize != 0) ParseExports(data, exportRva, exportSize);
}

bool TQorPeImage::ParseHeaders(std::span<const std::uint8_t> data, std::uint64_t& checkSumOffset,
                               std::uint32_t& exportRva, std::uint32_t& exportSize) {
  const std::uint64_t size = data.size();
  if (size < kDosSize || data[0] != 'M' || data[1] != 'Z') return false;
  const std::uint64_t pe = Get32(data, kDosLfanew);
  if (!Fits(pe, 4 + kFileHeaderSize, size)) return false;
  if (data[pe] != 'P' || data[pe + 1] != 'E' || data[pe + 2] != 0 || data[pe + 3] != 0) return false;
  const std::uint64_t fh = pe + 4;
  const std::uint16_t machine = Get16(data, fh);
  const std::uint16_t sectionCount = Get16(data, fh + 2);
  const std::uint16_t optSize = Get16(data, fh + 16);
  const std::uint64_t opt = fh + kFileHeaderSize;
  if (!Fits(opt, 2, size)) return false;
  const std::uint16_t magic = Get16(data, opt);
  if (magic != kMagic32 && magic != kMagic64) return false;
  const bool is64 = magic == kMagic64;
  const std::uint64_t fixed = is64 ? kOptFixed64 : kOptFixed32;
  if (optSize < fixed || !Fits(opt, fixed, size)) return false;

  machine_ = machine;
  is64_ = is64;
  sizeOfHeaders_ = Get32(data, opt + kOptSizeOfHeaders);
  checkSumOffset = opt + kOptCheckSum;
  // The export directory is the first data directory entry, present when
  // NumberOfRvaAndSizes and the optional header's size both include it.
  if (Get32(data, opt + fixed - 4) >= 1 && optSize >= fixed + 8 && Fits(opt + fixed, 8, size)) {
    exportRva = Get32(data, opt + fixed);
    exportSize = Get32(data, opt + fixed + 4);
  }

  // Section headers follow the optional header; a table cut off by the end
  // of the file keeps the headers that are complete.
  const std::uint64_t table = opt + optSize;
  std::uint64_t count = sectionCount;
  if (table > size) {
    count = 0;
  } else {
    count = std::min<std::uint64_t>(count, (size - table) / kSectionHeaderSize);
  }
  sections_.clear();
  sections_.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t s = table + i * kSectionHeaderSize;
    TSection sec;
    sec.virtualSize = Get32(data, s + 8);
    sec.virtualAddress = Get32(data, s + 12);
    sec.rawSize = Get32(data, s + 16);
    sec.rawPointer = Get32(data, s + 20);
    sections_.push_back(sec);
  }
  return true;
}

bool TQorPeImage::MapRva(std::uint64_t rva, std::uint64_t fileSize, std::uint64_t& offset,
                         std::uint64_t& avail) const {
  auto inSection = [&](const TSection& sec) -> int {  // 1 mapped, 0 not this section, -1 not in the file
    const std::uint64_t extent = sec.virtualSize != 0 ? sec.virtualSize : sec.rawSize;
    if (rva < sec.virtualAddress || rva - sec.virtualAddress >= extent) return 0;
    const std::uint64_t delta = rva - sec.virtualAddress;
    const std::uint64_t raw = std::min<std::uint64_t>(sec.rawSize, extent);
    const std::uint64_t start = static_cast<std::uint64_t>(sec.rawPointer) + delta;
    if (delta >= raw || start >= fileSize) return -1;  // zero-filled tail: not backed by the file
    offset = start;
    avail = std::min(raw - delta, fileSize - start);
    return 1;
  };
  // Lookups come in runs within one section; try the last one found first.
  if (lastSection_ < sections_.size() && inSection(sections_[lastSection_]) == 1) return true;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const int r = inSection(sections_[i]);
    if (r == 1) {
      lastSection_ = i;
      return true;
    }
    if (r < 0) return false;
  }
  // The headers are mapped at RVA 0 as they are in the file.
  const std::uint64_t headers = std::min<std::uint64_t>(sizeOfHeaders_, fileSize);
  if (rva < headers) {
    offset = rva;
    avail = headers - rva;
    return true;
  }
  return false;
}

void TQorPeImage::ParseExports(std::span<const std::uint8_t> data, std::uint32_t dirRva, std::uint32_t dirSize) {
  const std::uint64_t size = data.size();
  std::uint64_t dir = 0;
  std::uint64_t avail = 0;
  if (!MapRva(dirRva, size, dir, avail) || avail < kExportDirSize) {
    exportsIntact_ = false;
    return;
  }
  const std::uint32_t functionCount = Get32(data, dir + 20);
  const std::uint32_t nameCount = Get32(data, dir + 24);
  const std::uint32_t functionsRva = Get32(data, dir + 28);
  const std::uint32_t namesRva = Get32(data, dir + 32);
  const std::uint32_t ordinalsRva = Get32(data, dir + 36);
  if (nameCount == 0) return;

  // Each table is read from one contiguous run of the file; counts that run
  // past it are cut to what the file holds.
  std::uint64_t names = 0, namesAvail = 0, ordinals = 0, ordinalsAvail = 0, functions = 0, functionsAvail = 0;
  if (!MapRva(namesRva, size, names, namesAvail) || !MapRva(ordinalsRva, size, ordinals, ordinalsAvail)) {
    exportsIntact_ = false;
    return;
  }
  if (functionCount == 0 || !MapRva(functionsRva, size, functions, functionsAvail)) {
    exportsIntact_ = false;
    return;
  }
  std::uint64_t count = nameCount;
  if (count > namesAvail / 4 || count > ordinalsAvail / 2) {
    exportsIntact_ = false;
    count = std::min(namesAvail / 4, ordinalsAvail / 2);
  }
  const std::uint64_t readableFunctions = std::min<std::uint64_t>(functionCount, functionsAvail / 4);

  // Names may overlap each other; the bytes scanned for names are bounded by
  // a multiple of the file size so that no input makes the list explode.
  std::uint64_t budget = 4 * size + 65536;
  exports_.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t nameRva = Get32(data, names + 4 * i);
    const std::uint16_t index = Get16(data, ordinals + 2 * i);
    if (index >= functionCount || index >= readableFunctions) {
      exportsIntact_ = false;
      continue;
    }
    std::uint64_t at = 0, left = 0;
    if (!MapRva(nameRva, size, at, left)) {
      exportsIntact_ = false;
      continue;
    }
    const std::uint64_t scan = std::min({left, kMaxNameLength + 1, budget});
    const std::uint8_t* begin = data.data() + at;
    const void* zero = std::memchr(begin, 0, static_cast<std::size_t>(scan));
    if (zero == nullptr) {
      exportsIntact_ = false;
      budget -= scan;
      if (budget == 0) break;
      continue;
    }
    const auto length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - begin);
    budget -= length + 1;
    TQorPeExport e;
    e.name.assign(reinterpret_cast<const char*>(begin), length);
    e.index = index;
    e.rva = Get32(data, functions + 4ull * index);
    e.forwarder = e.rva >= dirRva && e.rva - dirRva < dirSize;
    exports_.push_back(std::move(e));
  }
}

bool QorPeAuthenticodeLayout(std::span<const std::uint8_t> head, std::uint64_t fileSize,
                             TQorPeAuthenticodeLayout& out) {
  constexpr std::uint64_t kCertEntry = 4;  // IMAGE_DIRECTORY_ENTRY_SECURITY
  if (head.size() > fileSize) return false;
  // The header checks are the reader's; the offsets follow from the same
  // fields, read here once they are known to be inside head.
  if (!TQorPeImage(head).IsValid()) return false;
  const std::uint64_t size = head.size();
  const std::uint64_t pe = Get32(head, kDosLfanew);
  const std::uint64_t opt = pe + 4 + kFileHeaderSize;
  const std::uint16_t optSize = Get16(head, pe + 4 + 16);
  const bool is64 = Get16(head, opt) == kMagic64;
  const std::uint64_t fixed = is64 ? kOptFixed64 : kOptFixed32;
  const std::uint64_t entry = opt + fixed + 8 * kCertEntry;
  if (Get32(head, opt + fixed - 4) <= kCertEntry || optSize < fixed + 8 * (kCertEntry + 1) || !Fits(entry, 8, size))
    return false;
  TQorPeAuthenticodeLayout layout;
  layout.checkSumOffset = opt + kOptCheckSum;
  layout.certEntryOffset = entry;
  layout.certOffset = Get32(head, entry);
  layout.certSize = Get32(head, entry + 4);
  if (layout.certOffset == 0 || layout.certSize == 0) {
    layout.certOffset = 0;
    layout.certSize = 0;
    layout.imageEnd = fileSize;
  } else {
    if (layout.certOffset < entry + 8 || !Fits(layout.certOffset, layout.certSize, fileSize)) return false;
    layout.imageEnd = layout.certOffset;
  }
  out = layout;
  return true;
}

std::wstring QorPeNameText(std::string_view name) {
  std::wstring text;
  text.reserve(name.size());
  for (char c : name) text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return text;
}

std::uint32_t QorServiceNumberFromStub(std::wstring_view name, std::span<const std::uint8_t> code) {
  if (name.size() < 2 || QorLowerChar(name[0]) != L'n' || QorLowerChar(name[1]) != L't') return 0;
  std::uint64_t operand = 0;
  if (code.size() >= 5 && code[0] == 0xB8) {
    operand = 1;
  } else if (code.size() >= 8 && code[0] == 0x4C && code[1] == 0x8B && code[2] == 0xD1 && code[3] == 0xB8) {
    operand = 4;
  } else {
    return 0;
  }
  const std::uint32_t n = Get32(code, operand);
  return n > 1024 ? 0 : n;
}

bool QorReadFileBytes(const std::filesystem::path& path, std::vector<std::uint8_t>& out, std::uint64_t maxSize) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 0 || static_cast<std::uint64_t>(end) > maxSize) return false;
  in.seekg(0, std::ios::beg);
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(end));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), end)) return false;
  out.swap(bytes);
  return true;
}
