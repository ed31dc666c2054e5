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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
  // allocated (growing the pool copies no text); an entry names its piece
  // by chunk number and offset: bytes (characters U+0000 to U+00FF) or
  // wchar_t units. Entries lie in blocks of kPoolBlock that never move:
  // growing the pool copies no entry. A block is not initialised beyond its
  // used entries. An entry's key is not kept: its slot holds it, and a
  // search compares texts.
  struct TPoolEntry {
    std::uint32_t place;   // chunk number << kChunkOffsetBits | offset in the chunk
    std::uint32_t length;  // characters, and the flags below
  };
  static constexpr int kChunkOffsetBits = 16;
  static constexpr std::size_t kMaxChunks = std::size_t{1} << (32 - kChunkOffsetBits);
  static constexpr int kPoolBlockBits = 10;
  static constexpr int kPoolBlock = 1 << kPoolBlockBits;
  static constexpr std::uint32_t kUnkeyed = 0x80000000u;  // no key could be computed; the entry has no slot
  static constexpr std::uint32_t kWide = 0x40000000u;     // stored as wchar_t units
  static constexpr std::uint32_t kLengthMask = 0x3FFFFFFFu;
  static constexpr std::size_t kFirstChunk = 1024;  // bytes
  static constexpr std::size_t kLargestChunk = std::size_t{1} << kChunkOffsetBits;  // offsets fit their bits

  const TPoolEntry& Entry(int p) const noexcept {
    return poolBlocks_[static_cast<std::size_t>(p >> kPoolBlockBits)][p & (kPoolBlock - 1)];
  }
  static std::size_t Length(const TPoolEntry& e) noexcept { return e.length & kLengthMask; }
  const void* Data(const TPoolEntry& e) const noexcept {  // null for the empty text
    return Length(e) == 0 ? nullptr
                          : chunks_[e.place >> kChunkOffsetBits].get() + (e.place & ((1u << kChunkOffsetBits) - 1));
  }
  bool SameText(const TPoolEntry& e, std::wstring_view text) const noexcept;
  // text already folded
  bool SameTextFolded(const TPoolEntry& e, std::wstring_view folded) const noexcept;
  std::wstring TextOf(const TPoolEntry& e) const;

  bool KeyOf(std::wstring_view text, std::uint32_t& key) const;
  int FindSlotted(std::wstring_view text, bool keyed, std::uint32_t key) const;
  // throws std::bad_alloc or std::length_error
  unsigned char* StoreRoom(std::size_t bytes, std::size_t align, std::uint32_t& place);
  int AppendToPool(std::wstring_view text, bool keyed, std::uint32_t key);  // throws std::bad_alloc
  void AppendItem(std::wstring_view text);                                  // throws std::bad_alloc
  void CheckIndex(int index) const;
  void Swap(TQorFastStrings& other) noexcept;
  void Reset() noexcept;  // the empty state, slots as well

  // The items: pool positions in blocks of kBlock that never move, so that
  // a growing list copies nothing and touches no memory twice. The first
  // block grows geometrically up to that size, for the many short lists.
  // A position takes one byte while the list has named no position above
  // 255, two bytes up to 65,535, four after that: columns of few distinct
  // texts (process names and ids beside 65,536 threads) stay small. The
  // width only grows, and every block is rewritten when it does.
  class TItems {
   public:
    std::size_t size() const noexcept { return size_; }
    std::int32_t operator[](std::size_t i) const noexcept {
      const unsigned char* b = blocks_[i >> kBits].get();
      const std::size_t k = i & kMask;
      switch (width_) {
        case 1: return b[k];
        case 2: {
          std::uint16_t v;
          std::memcpy(&v, b + 2 * k, 2);
          return v;
        }
        default: {
          std::int32_t v;
          std::memcpy(&v, b + 4 * k, 4);
          return v;
        }
      }
    }
    // Writes item i; the position must fit the width (EnsureFits).
    void Set(std::size_t i, std::int32_t p) noexcept {
      unsigned char* b = blocks_[i >> kBits].get();
      const std::size_t k = i & kMask;
      switch (width_) {
        case 1: b[k] = static_cast<unsigned char>(p); break;
        case 2: {
          const auto v = static_cast<std::uint16_t>(p);
          std::memcpy(b + 2 * k, &v, 2);
          break;
        }
        default: std::memcpy(b + 4 * k, &p, 4);
      }
    }
    // Room for n more items; throws std::bad_alloc or std::length_error,
    // leaving the items as they were.
    void Reserve(std::size_t n);
    // Makes the width hold position p; throws std::bad_alloc, leaving the
    // items as they were.
    void EnsureFits(std::int32_t p) {
      if (static_cast<std::uint32_t>(p) > MaxOf(width_)) Widen(p);
    }
    void PushBack(std::int32_t p) noexcept { Set(size_++, p); }  // after Reserve and EnsureFits
    void Erase(std::size_t first, std::size_t last) noexcept;   // items first to last - 1
    void KeepUnmarked(const std::vector<std::uint8_t>& marks) noexcept;
    void Clear() noexcept;
    void Swap(TItems& other) noexcept;
    std::size_t width() const noexcept { return width_; }

   private:
    static constexpr int kBits = 12;
    static constexpr std::size_t kBlock = std::size_t{1} << kBits;
    static constexpr std::size_t kMask = kBlock - 1;
    static constexpr std::uint32_t MaxOf(std::size_t width) noexcept {
      return width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0x7FFFFFFFu;
    }
    void Widen(std::int32_t p);
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t width_ = 1;  // bytes per item
  };
  TItems indexList_;
  std::vector<std::unique_ptr<TPoolEntry[]>> poolBlocks_;
  int poolCount_ = 0;
  std::vector<std::unique_ptr<unsigned char[]>> chunks_;
  unsigned char* chunkFree_ = nullptr;  // unused room at the end of the chunk being filled
  std::size_t freeChunk_ = 0;           // number of that chunk
  std::size_t chunkRoom_ = 0;
  std::size_t nextChunk_ = kFirstChunk;
  // The slot table. Slot s names the entry that last took it, or 0. While
  // the texts have taken few slots they are kept in a small open-addressed
  // map (slot number -> key and position); when that map fills up the full
  // table of kSlotCount slots is built from it. The full table keeps the
  // positions and, in a separate array, the high half of each entry's key
  // (the low half is the slot's number), so that a probe for another text
  // with the same slot is decided by a look at the small tag array alone.
  // It comes zeroed from calloc: pages of slots never used are never touched.
  struct TSparseSlot {
    std::uint32_t key;
    std::int32_t position;  // 0: unused
  };
  static constexpr int kSparseSlots = 512;
  static constexpr int kSparseMaxUsed = kSparseSlots / 2;
  struct TFreeSlots {
    void operator()(void* p) const noexcept;
  };

  // Position of the entry in the slot of key if that entry has this key, else 0.
  int SlotHolding(std::uint32_t key) const noexcept;
  bool SlotEmpty(std::uint32_t slot) const noexcept;
  // Makes sure SetSlot(key, ...) will not need memory; throws std::bad_alloc.
  void PrepareSlot(std::uint32_t key);
  void SetSlot(std::uint32_t key, int position) noexcept;
  void ReleaseFullTable() noexcept;

  std::unique_ptr<TSparseSlot[]> sparseSlots_;  // kSparseSlots, in use while there is no full table
  int sparseUsed_ = 0;
  std::unique_ptr<void, TFreeSlots> slotBlock_;  // the full table, or null
  std::int32_t* slotPositions_ = nullptr;        // kSlotCount entries
  std::uint16_t* slotTags_ = nullptr;            // kSlotCount entries
  bool emptyInSlot0_ = false;                    // slot 0 names the placeholder 1: "" needs no probe
  // The key computed last, with its text (short texts only): neighbouring
  // records often repeat a value.
  static constexpr std::size_t kKeyCacheChars = 32;
  mutable wchar_t keyCacheText_[kKeyCacheChars] = {};
  mutable std::size_t keyCacheLength_ = kKeyCacheChars + 1;  // none
  mutable std::uint32_t keyCacheKey_ = 0;
  int unkeyedEntries_ = 0;     // pool entries without a slot
  mutable std::string ansi_;   // conversion buffer, reused between calls
};

// Test seam: the Add or Put call that follows `callsBeforeFailure` further
// calls fails as if memory had run out. A negative value switches it off.
void QorFastStringsInjectFailure(int callsBeforeFailure);
