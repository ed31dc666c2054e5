/*
 * Decodes the loader's module lists from the bytes of another process, with one walk that serves
 * both pointer widths. QorReadLoaderLists hands ReadList a table of field offsets for each
 * environment block, and the small read helpers take their width from it. The 64-bit walk goes
 * first; both walks share the output and the set of bases, so the entry limit counts them
 * together. A list whose head cannot be reached leaves a text and does not stop the other walk.
 */
#include "qorLoaderList.h"

#include <unordered_set>

namespace {

// The places of the fields read, for each width.
struct TLayout {
  bool is64;
  unsigned pointer;        // bytes of a pointer
  unsigned pebImageBase;   // PEB.ImageBaseAddress
  unsigned pebLdr;         // PEB.Ldr
  unsigned ldrLoadOrder;   // PEB_LDR_DATA.InLoadOrderModuleList
  unsigned entryBase;      // LDR_DATA_TABLE_ENTRY.DllBase
  unsigned entrySize;      // .SizeOfImage (32 bits)
  unsigned entryFullName;  // .FullDllName (UNICODE_STRING: Length, MaximumLength, Buffer)
  unsigned nameBuffer;     // UNICODE_STRING.Buffer
};

constexpr TLayout k64{true, 8, 0x10, 0x18, 0x10, 0x30, 0x40, 0x48, 8};
constexpr TLayout k32{false, 4, 0x08, 0x0C, 0x0C, 0x18, 0x20, 0x24, 4};

// A read that stops short counts as failed, so no caller decodes a half-filled buffer.
bool ReadAll(IQorProcessMemory& memory, std::uint64_t address, std::uint8_t* out, std::size_t size) {
  return memory.Read(address, std::span<std::uint8_t>(out, size)) == size;
}

// Lowest byte first: the bytes 34 12 (hex) with size 2 give 0x1234. size may be at most 8.
std::uint64_t Little(const std::uint8_t* b, unsigned size) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  return v;
}

bool ReadPointer(IQorProcessMemory& memory, std::uint64_t address, const TLayout& l, std::uint64_t& value) {
  std::uint8_t b[8] = {};
  // An address so high that the sum wraps is refused before the read, and value then keeps what it
  // held.
  if (address + l.pointer < address || !ReadAll(memory, address, b, l.pointer)) return false;
  value = Little(b, l.pointer);
  return true;
}

std::wstring ListName(const TLayout& l) {
  return l.is64 ? L"the loader's module list (64-bit)" : L"the loader's module list (32-bit)";
}

// Walks one list from its environment block; false when not even its head
// could be read.
bool ReadList(IQorProcessMemory& memory, std::uint64_t peb, const TLayout& l, std::size_t maxEntries,
              std::unordered_set<std::uint64_t>& bases, TQorLoaderList& out) {
  std::uint64_t ldr = 0, first = 0, imageBase = 0;
  // The image base names the main image also where the list is unreadable.
  if (out.imageBase == 0 && ReadPointer(memory, peb + l.pebImageBase, l, imageBase)) out.imageBase = imageBase;
  // A null loader pointer ends here too, otherwise the head would be sought at address 0x10 or
  // 0x0C.
  if (!ReadPointer(memory, peb + l.pebLdr, l, ldr) || ldr == 0) return false;
  const std::uint64_t head = ldr + l.ldrLoadOrder;
  if (!ReadPointer(memory, head, l, first)) return false;
  // Holds entry addresses of this list alone, unlike bases, which holds module bases across both
  // lists.
  std::unordered_set<std::uint64_t> seen;
  std::size_t nameChars = 0;
  // Enough to reach the end of the name's buffer pointer: 0x48 + 8 + 8 = 88 bytes for k64, 0x24 +
  // 4 + 4 = 44 for k32.
  const std::size_t entryBytes = l.entryFullName + l.nameBuffer + l.pointer;
  std::vector<std::uint8_t> entry(entryBytes);
  std::size_t steps = 0;
  // The head is no entry, so reaching it again ends the walk; an empty list points at its own head
  // and gives no entries.
  for (std::uint64_t at = first; at != head; ++steps) {
    if (!seen.insert(at).second) {
      out.notChecked.push_back(ListName(l) + L": it loops back to an entry it already gave; read up to there");
      break;
    }
    // Entries that repeat a base take a step too.
    if (out.entries.size() >= maxEntries || steps >= maxEntries) {
      out.notChecked.push_back(ListName(l) + L": more than " + std::to_wstring(maxEntries) +
                               L" modules; the first ones were read");
      break;
    }
    if (at + entryBytes < at || !ReadAll(memory, at, entry.data(), entry.size())) {
      out.notChecked.push_back(ListName(l) + L": it runs into memory that cannot be read; read up to there");
      break;
    }
    TQorLoaderEntry e;
    e.is64 = l.is64;
    e.base = Little(entry.data() + l.entryBase, l.pointer);
    e.size = Little(entry.data() + l.entrySize, 4);
    // The length is in bytes and an odd one rounds down: 7 bytes give 3 characters.
    const std::size_t chars = static_cast<std::size_t>(Little(entry.data() + l.entryFullName, 2) / 2);
    const std::uint64_t buffer = Little(entry.data() + l.entryFullName + l.nameBuffer, l.pointer);
    // Charged by the claimed length before the name is read, so an unreadable name or a repeated
    // base uses up the budget too.
    if (nameChars + chars > kQorMaxLoaderNameChars) {
      out.notChecked.push_back(ListName(l) + L": its names are longer than the scan reads; read up to there");
      break;
    }
    nameChars += chars;
    if (chars != 0 && buffer != 0) {
      std::vector<std::uint8_t> name(chars * 2);
      // When this fails the entry is still kept, with an empty path.
      if (buffer + name.size() > buffer && ReadAll(memory, buffer, name.data(), name.size())) {
        e.path.resize(chars);
        for (std::size_t i = 0; i < chars; ++i)
          e.path[i] = static_cast<wchar_t>(name[2 * i] | (name[2 * i + 1] << 8));
        // A name ends at its first NUL, whatever its length says.
        if (const auto nul = e.path.find(L'\0'); nul != std::wstring::npos) e.path.resize(nul);
      }
    }
    // Both lists of a WOW64 process name its main image.
    if (bases.insert(e.base).second) out.entries.push_back(std::move(e));
    std::uint64_t next = 0;
    // The forward link is the entry's first field, so the entry's own address is where to read it.
    if (!ReadPointer(memory, at, l, next)) {
      out.notChecked.push_back(ListName(l) + L": it runs into memory that cannot be read; read up to there");
      break;
    }
    at = next;
  }
  // Also reached after an early break: the entries gathered so far stay valid, and notChecked
  // tells that the walk was cut short.
  out.read = true;
  (l.is64 ? out.read64 : out.read32) = true;
  return true;
}

}  // namespace

TQorLoaderList QorReadLoaderLists(IQorProcessMemory& memory, const TQorLoaderRoots& roots, std::size_t maxEntries) {
  TQorLoaderList out;
  std::unordered_set<std::uint64_t> bases;
  // A root of 0 means no such block and is skipped without a text.
  if (roots.peb64 != 0 && !ReadList(memory, roots.peb64, k64, maxEntries, bases, out))
    out.notChecked.push_back(ListName(k64) + L" could not be read");
  if (roots.peb32 != 0 && !ReadList(memory, roots.peb32, k32, maxEntries, bases, out))
    out.notChecked.push_back(ListName(k32) + L" could not be read");
  return out;
}
