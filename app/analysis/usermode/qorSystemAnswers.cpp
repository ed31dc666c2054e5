#include "qorSystemAnswers.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "qorCodePage.h"

namespace {

// Little-endian fields at an offset the caller has checked.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t U64(const std::uint8_t* p) { return U32(p) | (static_cast<std::uint64_t>(U32(p + 4)) << 32); }
std::uint64_t Pointer(const std::uint8_t* p, bool layout64) { return layout64 ? U64(p) : U32(p); }

constexpr std::size_t kPathField = 256;

std::wstring AnsiPath(const std::uint8_t* field) {
  const char* text = reinterpret_cast<const char*>(field);
  const std::size_t length = static_cast<std::size_t>(std::find(text, text + kPathField, '\0') - text);
  const std::string_view bytes(text, length);
  std::wstring name;
  if (!QorFromAnsi(bytes, name)) {
    name.clear();
    for (const char c : bytes) name.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  }
  return name;
}

// The offsets of the fields read, per layout.
struct TProcessLayout {
  std::size_t record, thread;
  std::size_t nameLength, nameBuffer, processId, parentId, handleCount, sessionId;
  std::size_t threadClientThread;
};
constexpr TProcessLayout kProcess32 = {kQorProcessRecordSize32, kQorThreadRecordSize32, 0x38, 0x3C, 0x44, 0x48,
                                       0x4C, 0x50, 0x24};
constexpr TProcessLayout kProcess64 = {kQorProcessRecordSize64, kQorThreadRecordSize64, 0x38, 0x40, 0x50, 0x58,
                                       0x60, 0x64, 0x30};
constexpr std::size_t kCreateTime = 0x20;

}  // namespace

bool QorDecodeModuleList(const void* buffer, std::size_t size, bool layout64, bool lowHalves,
                         TQorLoadedModuleList& out) {
  if (!buffer || size < 4) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  const std::size_t first = layout64 ? 8 : 4;
  const std::size_t record = layout64 ? kQorModuleRecordSize64 : kQorModuleRecordSize32;
  const std::size_t count = U32(bytes);
  const std::size_t fit = size < first ? 0 : (size - first) / record;
  const std::size_t n = std::min({count, fit, kQorMaxSystemModules});
  TQorLoadedModuleList list;
  list.lowHalves = lowHalves;
  list.modules.reserve(n);
  // Section, MappedBase, ImageBase, ImageSize, Flags, four 16-bit counters,
  // then the path.
  const std::size_t pointer = layout64 ? 8 : 4;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* r = bytes + first + i * record;
    TQorLoadedModule m;
    m.imageBase = Pointer(r + 2 * pointer, layout64);
    if (lowHalves) m.imageBase &= 0xFFFFFFFFu;
    m.imageSize = U32(r + 3 * pointer);
    m.name = AnsiPath(r + 3 * pointer + 16);
    if (m.imageBase != 0) list.available = true;
    list.modules.push_back(std::move(m));
  }
  out = std::move(list);
  return true;
}

bool QorDecodeProcessList(const void* buffer, std::size_t size, std::uint64_t bufferAddress, bool layout64,
                          std::vector<TQorSystemProcess>& out) {
  const TProcessLayout& l = layout64 ? kProcess64 : kProcess32;
  if (!buffer || size < l.record) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::vector<TQorSystemProcess> list;
  std::size_t at = 0;
  while (list.size() < kQorMaxSystemProcesses && size - at >= l.record) {
    const std::uint8_t* r = bytes + at;
    const std::uint32_t next = U32(r);
    TQorSystemProcess p;
    p.processId = static_cast<std::uint32_t>(Pointer(r + l.processId, layout64));
    p.parentId = static_cast<std::uint32_t>(Pointer(r + l.parentId, layout64));
    p.handleCount = U32(r + l.handleCount);
    p.sessionId = U32(r + l.sessionId);
    p.createTime = U64(r + kCreateTime);
    const std::size_t nameLength = U16(r + l.nameLength) / 2 * 2;
    const std::uint64_t namePointer = Pointer(r + l.nameBuffer, layout64);
    if (nameLength > 0 && namePointer >= bufferAddress && namePointer - bufferAddress <= size &&
        nameLength <= size - (namePointer - bufferAddress)) {
      const std::uint8_t* name = bytes + (namePointer - bufferAddress);
      p.name.reserve(nameLength / 2);
      for (std::size_t k = 0; k < nameLength; k += 2) {
        const wchar_t c = static_cast<wchar_t>(U16(name + k));
        if (c == 0) break;
        p.name.push_back(c);
      }
    }
    // The threads follow the record; as many as lie inside the buffer, and
    // inside the record's own extent where the chain goes on.
    const std::size_t threads = U32(r + 4);
    const std::size_t extent = next != 0 && next <= size - at ? next : size - at;
    const std::size_t room = extent < l.record ? 0 : (extent - l.record) / l.thread;
    const std::size_t n = std::min({threads, room, kQorMaxThreadsPerProcess});
    p.threadIds.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
      p.threadIds.push_back(
          static_cast<std::uint32_t>(Pointer(r + l.record + k * l.thread + l.threadClientThread, layout64)));
    list.push_back(std::move(p));
    if (next == 0 || next < l.record || next > size - at) break;
    at += next;
  }
  out = std::move(list);
  return true;
}
