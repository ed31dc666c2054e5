// TQorFastStrings: the column store of the record table. Every distinct text
// is kept once in a pool; the list itself is a sequence of pool positions.
// A text is recognised as already pooled through a 32-bit key (the low half
// of a CRC-64 over the text's ANSI form) and a direct-mapped table of 65,536
// slots, so appending and exact lookup cost one checksum and one probe.
//
// Keys that agree are confirmed by comparing the texts, so a list always
// gives back exactly the text that was stored, also for texts that differ
// only in characters the ANSI code page cannot represent.
//
// A pooled text whose characters are all below U+0100 (addresses, numbers,
// most names) is kept as one byte per character and widened when read.
//
// Not locked: each list belongs to one record table, whose lock covers it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TQorFastStrings {
 public:
  static constexpr int kSlotCount = 65536;
  // Pool size and ratio to the item count beyond which Put compacts the pool.
  static constexpr int kCompactMinPool = 1000;
  static constexpr int kCompactRatio = 10;

  TQorFastStrings();
  TQorFastStrings(const TQorFastStrings&) = delete;
  TQorFastStrings& operator=(const TQorFastStrings&) = delete;
  ~TQorFastStrings();

  // Empties items and pool; the pool keeps its two empty placeholders.
  void Clear() noexcept;

  int Count() const noexcept { return static_cast<int>(indexList_.size()); }
  int GetCount() const noexcept { return Count(); }

  // Appends an item; returns its index, or -1 when memory ran out (reported
  // as "TQorFastStrings.Add"; the list is then unchanged).
  int Add(std::wstring_view str);
  void AddStrings(const std::vector<std::wstring>& strings);

  // Text of item index; EQorListIndexError outside the list.
  std::wstring Get(int index) const;
  // Whether item index holds text: exactly, or with the ASCII letters A to Z
  // folded to lower case on both sides. EQorListIndexError outside the list.
  bool ItemEquals(int index, std::wstring_view text, bool caseSensitive) const;
  // Replaces the text of item index; EQorListIndexError outside the list.
  // The old text stays in the pool; when the pool has grown far beyond the
  // items it is compacted first. Out of memory leaves the item as it was
  // (reported as "TQorFastStrings.Put").
  void Put(int index, std::wstring_view s);

  // Appends count empty items at once; false, with the list unchanged, when
  // memory ran out.
  bool AddEmpty(int count);

  // Remove items (their pool entries stay). EQorListIndexError when an index
  // is outside the list; the range form does nothing when endIndex < startIndex.
  void Delete(int index);
  void Delete(int startIndex, int endIndex);
  // Removes every item i with marks[i] != 0 (marks may be shorter than the list).
  void DeleteMarked(const std::vector<std::uint8_t>& marks) noexcept;

  // First item at or after startIndex holding str, or -1 (also when
  // startIndex is past the end); EQorListIndexError for a negative startIndex.
  int IndexOf(std::wstring_view str, bool caseSensitive, int startIndex) const;
  // Exact comparison; a text whose slot was never taken is known absent.
  int IndexOfCaseSensitive(std::wstring_view str, int startIndex) const;
  // ASCII letters A to Z folded to lower case on both sides; whole texts.
  int IndexOfCaseInsensitive(std::wstring_view str, int startIndex) const;

  // Appends the texts of all items in order.
  void GetStrings(std::vector<std::wstring>& list) const;

  // Appends the lines of a text file (UTF-8 or UTF-16 with a byte-order
  // mark, otherwise the ANSI code page). False, appending nothing, when the
  // file cannot be read.
  bool LoadFromFile(const std::filesystem::path& filename);

  // Rebuilds the pool from the items in use: the two placeholders plus one
  // entry per distinct text (more only where slot collisions force it).
  // Items keep their texts. False, with the list unchanged, when memory ran out.
  bool Compact();

  // The key of a text: 0 for the empty text, otherwise the low 32 bits of
  // the CRC-64 of its ANSI form. False when the text cannot be converted.
  static bool TextKey(std::wstring_view text, std::uint32_t& key);

  // Pool inspection, for diagnostics and tests.
  int PoolCount() const noexcept { return poolCount_; }
  int PoolPosition(int index) const;  // pool entry of item index
  std::wstring PoolText(int position) const;

 private:
  // The pooled texts lie end to end in chunks that never move once
  // allocated (growing the pool copies no text); an entry points at its
  // piece: bytes (characters U+0000 to U+00FF) or wchar_t units.
  // Entries lie in blocks of kPoolBlock that never move: growing the pool
  // copies no entry. A block is not initialised beyond its used entries.
  struct TPoolEntry {
    const void* data;
    std::uint32_t length;  // characters, and the flags below
    std::uint32_t key;
  };
  static constexpr int kPoolBlockBits = 10;
  static constexpr int kPoolBlock = 1 << kPoolBlockBits;
  static constexpr std::uint32_t kUnkeyed = 0x80000000u;  // no key could be computed; the entry has no slot
  static constexpr std::uint32_t kWide = 0x40000000u;     // stored as wchar_t units
  static constexpr std::uint32_t kLengthMask = 0x3FFFFFFFu;
  static constexpr std::size_t kFirstChunk = 1024;  // bytes
  static constexpr std::size_t kLargestChunk = 65536;

  const TPoolEntry& Entry(int p) const noexcept {
    return poolBlocks_[static_cast<std::size_t>(p >> kPoolBlockBits)][p & (kPoolBlock - 1)];
  }
  static bool Keyed(const TPoolEntry& e) noexcept { return (e.length & kUnkeyed) == 0; }
  static std::size_t Length(const TPoolEntry& e) noexcept { return e.length & kLengthMask; }
  static bool SameText(const TPoolEntry& e, std::wstring_view text) noexcept;
  // text already folded
  static bool SameTextFolded(const TPoolEntry& e, std::wstring_view folded) noexcept;
  static std::wstring TextOf(const TPoolEntry& e);

  bool KeyOf(std::wstring_view text, std::uint32_t& key) const;
  int FindSlotted(std::wstring_view text, bool keyed, std::uint32_t key) const;
  unsigned char* StoreRoom(std::size_t bytes, std::size_t align);           // throws std::bad_alloc
  int AppendToPool(std::wstring_view text, bool keyed, std::uint32_t key);  // throws std::bad_alloc
  void AppendItem(std::wstring_view text);                                  // throws std::bad_alloc
  void CheckIndex(int index) const;
  void Swap(TQorFastStrings& other) noexcept;
  void Reset() noexcept;  // the empty state, on a slot table already zero

  std::vector<std::int32_t> indexList_;
  std::vector<std::unique_ptr<TPoolEntry[]>> poolBlocks_;
  int poolCount_ = 0;
  std::vector<std::unique_ptr<unsigned char[]>> chunks_;
  unsigned char* chunkFree_ = nullptr;  // unused room at the end of the newest chunk
  std::size_t chunkRoom_ = 0;
  std::size_t nextChunk_ = kFirstChunk;
  // A slot keeps the key of its entry beside the position, so that a probe
  // for another text with the same slot needs no look at the pool. The table
  // comes zeroed from calloc: pages of slots never used are never touched.
  struct TSlot {
    std::int32_t position;
    std::uint32_t key;
  };
  struct TFreeSlots {
    void operator()(TSlot* p) const noexcept;
  };
  std::unique_ptr<TSlot[], TFreeSlots> crcList_;
  int unkeyedEntries_ = 0;     // pool entries without a slot
  mutable std::string ansi_;   // conversion buffer, reused between calls
};

// Test seam: the Add or Put call that follows `callsBeforeFailure` further
// calls fails as if memory had run out. A negative value switches it off.
void QorFastStringsInjectFailure(int callsBeforeFailure);
