#include "qorFastStrings.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>
#include <stdexcept>

#include "qorCRC64.h"
#include "qorCodePage.h"
#include "qorErrors.h"
#include "qorOutOfMemory.h"
#include "qorTextDecode.h"

namespace {

std::atomic<int> g_injectedFailure{-1};

// Throws std::bad_alloc when the test seam says this call is the one to fail.
void MaybeInjectFailure() {
  int n = g_injectedFailure.load(std::memory_order_relaxed);
  if (n < 0) return;
  if (n == 0) {
    g_injectedFailure.store(-1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  g_injectedFailure.store(n - 1, std::memory_order_relaxed);
}

// Makes room for one more element with geometric growth, so that the
// push_back that follows cannot throw.
template <class T>
void ReserveOneMore(std::vector<T>& v) {
  if (v.size() == v.capacity()) v.reserve(std::max<size_t>(16, v.capacity() * 2));
}

// The key of a non-empty text made of U+0000..U+007F only, where the ANSI
// code page keeps those characters as they are: the checksum runs over the
// low bytes of the characters, narrowed piecewise on the stack, without the
// code-page conversion. False when the text has any other character.
bool AsciiKey(std::wstring_view text, std::uint32_t& key) noexcept {
  unsigned char bytes[256];
  std::uint64_t crc = kQorCRC64Preset;
  for (size_t i = 0; i < text.size();) {
    const size_t n = std::min(sizeof bytes, text.size() - i);
    std::uint32_t seen = 0;
    for (size_t k = 0; k < n; ++k) {
      const auto u = static_cast<std::uint32_t>(text[i + k]);
      seen |= u;
      bytes[k] = static_cast<unsigned char>(u);
    }
    if (seen >= 0x80) return false;
    crc = QorCRC64Update(crc, bytes, n);
    i += n;
  }
  key = static_cast<std::uint32_t>(crc);
  return true;
}

// The key of a text (see TextKey); ansi is the conversion buffer.
bool ComputeKey(std::wstring_view text, std::uint32_t& key, std::string& ansi) {
  if (text.empty()) {
    key = 0;
    return true;
  }
  if (QorAnsiKeepsAscii() && AsciiKey(text, key)) return true;
  if (!QorToAnsi(text, ansi)) return false;
  key = static_cast<std::uint32_t>(QorCRC64(ansi));
  return true;
}

inline wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

std::wstring FoldedCopy(std::wstring_view text) {
  std::wstring folded(text);
  for (auto& c : folded) c = FoldAscii(c);
  return folded;
}

}  // namespace

void TQorFastStrings::TItems::Reserve(size_t n) {
  if (n <= capacity_ - size_) return;
  if (n > static_cast<size_t>(std::numeric_limits<std::int32_t>::max()) - size_) throw std::length_error("list full");
  const size_t want = size_ + n;
  if (capacity_ < kBlock) {
    // The first block, grown by doubling (copying at most one block).
    size_t cap = std::max<size_t>(capacity_ * 2, 16);
    while (cap < want && cap < kBlock) cap *= 2;
    cap = std::min(cap, kBlock);
    std::unique_ptr<unsigned char[]> first(new unsigned char[cap * width_]);
    if (blocks_.empty()) blocks_.reserve(1);
    if (size_ > 0) std::memcpy(first.get(), blocks_[0].get(), size_ * width_);
    if (blocks_.empty())
      blocks_.push_back(std::move(first));  // room was reserved
    else
      blocks_[0] = std::move(first);
    capacity_ = cap;
    if (want <= capacity_) return;
  }
  // Whole blocks; those already made stay if a later one fails.
  const size_t blocks = (want + kMask) >> kBits;
  blocks_.reserve(blocks);
  while (blocks_.size() < blocks) {
    blocks_.emplace_back(new unsigned char[kBlock * width_]);  // room was reserved: only new can throw
    capacity_ += kBlock;
  }
}

void TQorFastStrings::TItems::Widen(std::int32_t p) {
  const std::size_t width = static_cast<std::uint32_t>(p) <= MaxOf(2) ? 2 : 4;
  // Every block anew at the new width, all made before any is replaced.
  std::vector<std::unique_ptr<unsigned char[]>> wide(blocks_.size());
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const std::size_t room = b == 0 && capacity_ < kBlock ? capacity_ : kBlock;
    wide[b].reset(new unsigned char[room * width]);
  }
  for (std::size_t i = 0; i < size_; ++i) {
    const std::int32_t v = (*this)[i];
    unsigned char* to = wide[i >> kBits].get() + (i & kMask) * width;
    if (width == 2) {
      const auto w = static_cast<std::uint16_t>(v);
      std::memcpy(to, &w, 2);
    } else {
      std::memcpy(to, &v, 4);
    }
  }
  blocks_.swap(wide);
  width_ = width;
}

void TQorFastStrings::TItems::Erase(size_t first, size_t last) noexcept {
  // Moves the items after the gap down, a run of bytes at a time.
  size_t to = first, from = last;
  while (from < size_) {
    const size_t n = std::min({size_ - from, kBlock - (from & kMask), kBlock - (to & kMask)});
    std::memmove(blocks_[to >> kBits].get() + (to & kMask) * width_,
                 blocks_[from >> kBits].get() + (from & kMask) * width_, n * width_);
    to += n;
    from += n;
  }
  size_ = to;
}

void TQorFastStrings::TItems::KeepUnmarked(const std::vector<std::uint8_t>& marks) noexcept {
  size_t out = 0;
  for (size_t i = 0; i < size_; ++i)
    if (i >= marks.size() || marks[i] == 0) Set(out++, (*this)[i]);
  size_ = out;
}

void TQorFastStrings::TItems::Clear() noexcept {
  // The first block is kept, as a vector keeps its room; an empty list may
  // start narrow again only when no block is kept.
  if (blocks_.size() > 1) blocks_.resize(1);
  capacity_ = blocks_.empty() ? 0 : std::min(capacity_, kBlock);
  size_ = 0;
}

void TQorFastStrings::TItems::Swap(TItems& other) noexcept {
  blocks_.swap(other.blocks_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  std::swap(width_, other.width_);
}

void QorFastStringsInjectFailure(int callsBeforeFailure) {
  g_injectedFailure.store(callsBeforeFailure < 0 ? -1 : callsBeforeFailure, std::memory_order_relaxed);
}

void TQorFastStrings::TFreeSlots::operator()(void* p) const noexcept { std::free(p); }

namespace {
constexpr std::size_t kSlotBlockBytes =
    TQorFastStrings::kSlotCount * (sizeof(std::int32_t) + sizeof(std::uint16_t));
}

TQorFastStrings::TQorFastStrings() : sparseSlots_(new TSparseSlot[kSparseSlots]) {
  poolBlocks_.emplace_back(new TPoolEntry[kPoolBlock]);
  Reset();
}

TQorFastStrings::~TQorFastStrings() = default;

void TQorFastStrings::Clear() noexcept { Reset(); }

void TQorFastStrings::Reset() noexcept {
  indexList_.Clear();
  poolBlocks_.resize(1);  // the first block stays: the placeholders below cannot fail
  chunks_.clear();
  chunkFree_ = nullptr;
  chunkRoom_ = 0;
  nextChunk_ = kFirstChunk;
  poolBlocks_[0][0] = TPoolEntry{0, 0};
  poolBlocks_[0][1] = TPoolEntry{0, 0};
  poolCount_ = 2;
  ReleaseFullTable();
  std::fill_n(sparseSlots_.get(), kSparseSlots, TSparseSlot{0, 0});
  sparseUsed_ = 0;
  SetSlot(0, 1);  // the empty text: key 0
  unkeyedEntries_ = 0;
}

bool TQorFastStrings::TextKey(std::wstring_view text, std::uint32_t& key) {
  std::string ansi;
  return ComputeKey(text, key, ansi);
}

bool TQorFastStrings::KeyOf(std::wstring_view text, std::uint32_t& key) const {
  if (text.size() == keyCacheLength_ && std::wmemcmp(text.data(), keyCacheText_, text.size()) == 0) {
    key = keyCacheKey_;
    return true;
  }
  if (!ComputeKey(text, key, ansi_)) return false;
  if (text.size() <= kKeyCacheChars) {
    std::wmemcpy(keyCacheText_, text.data(), text.size());
    keyCacheLength_ = text.size();
    keyCacheKey_ = key;
  }
  return true;
}

void TQorFastStrings::ReleaseFullTable() noexcept {
  slotBlock_.reset();
  slotPositions_ = nullptr;
  slotTags_ = nullptr;
}

int TQorFastStrings::SlotHolding(std::uint32_t key) const noexcept {
  const std::uint32_t s = key & 0xFFFF;
  if (slotPositions_) return slotTags_[s] == key >> 16 ? slotPositions_[s] : 0;
  for (std::uint32_t i = s & (kSparseSlots - 1);; i = (i + 1) & (kSparseSlots - 1)) {
    const TSparseSlot& e = sparseSlots_[i];
    if (e.position == 0) return 0;
    if ((e.key & 0xFFFF) == s) return e.key == key ? e.position : 0;
  }
}

bool TQorFastStrings::SlotEmpty(std::uint32_t slot) const noexcept {
  if (slotPositions_) return slotPositions_[slot] == 0;
  for (std::uint32_t i = slot & (kSparseSlots - 1);; i = (i + 1) & (kSparseSlots - 1)) {
    const TSparseSlot& e = sparseSlots_[i];
    if (e.position == 0) return true;
    if ((e.key & 0xFFFF) == slot) return false;
  }
}

void TQorFastStrings::PrepareSlot(std::uint32_t key) {
  if (slotPositions_ || sparseUsed_ < kSparseMaxUsed || !SlotEmpty(key & 0xFFFF)) return;
  // The map is full and the slot is a new one: build the full table.
  std::unique_ptr<void, TFreeSlots> block(std::calloc(1, kSlotBlockBytes));
  if (!block) throw std::bad_alloc();
  auto* positions = static_cast<std::int32_t*>(block.get());
  auto* tags = reinterpret_cast<std::uint16_t*>(positions + kSlotCount);
  for (int i = 0; i < kSparseSlots; ++i) {
    const TSparseSlot& e = sparseSlots_[i];
    if (e.position == 0) continue;
    positions[e.key & 0xFFFF] = e.position;
    tags[e.key & 0xFFFF] = static_cast<std::uint16_t>(e.key >> 16);
  }
  slotBlock_ = std::move(block);
  slotPositions_ = positions;
  slotTags_ = tags;
}

// A text that held the slot loses it; its entry stays.
void TQorFastStrings::SetSlot(std::uint32_t key, int position) noexcept {
  const std::uint32_t s = key & 0xFFFF;
  if (s == 0) emptyInSlot0_ = key == 0 && position == 1;
  if (slotPositions_) {
    slotPositions_[s] = position;
    slotTags_[s] = static_cast<std::uint16_t>(key >> 16);
    return;
  }
  for (std::uint32_t i = s & (kSparseSlots - 1);; i = (i + 1) & (kSparseSlots - 1)) {
    TSparseSlot& e = sparseSlots_[i];
    if (e.position == 0) ++sparseUsed_;  // PrepareSlot left room
    else if ((e.key & 0xFFFF) != s) continue;
    e = TSparseSlot{key, position};
    return;
  }
}

bool TQorFastStrings::SameText(const TPoolEntry& e, std::wstring_view text) const noexcept {
  const size_t n = Length(e);
  if (n != text.size()) return false;
  if (n == 0) return true;
  if (e.length & kWide) return text.compare(0, n, static_cast<const wchar_t*>(Data(e)), n) == 0;
  const auto* b = static_cast<const unsigned char*>(Data(e));
  for (size_t i = 0; i < n; ++i)
    if (static_cast<std::uint32_t>(text[i]) != b[i]) return false;
  return true;
}

bool TQorFastStrings::SameTextFolded(const TPoolEntry& e, std::wstring_view folded) const noexcept {
  const size_t n = Length(e);
  if (n != folded.size()) return false;
  if (n == 0) return true;
  if (e.length & kWide) {
    const auto* w = static_cast<const wchar_t*>(Data(e));
    for (size_t i = 0; i < n; ++i)
      if (FoldAscii(w[i]) != folded[i]) return false;
    return true;
  }
  const auto* b = static_cast<const unsigned char*>(Data(e));
  for (size_t i = 0; i < n; ++i) {
    const std::uint32_t c = b[i];
    if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != static_cast<std::uint32_t>(folded[i])) return false;
  }
  return true;
}

std::wstring TQorFastStrings::TextOf(const TPoolEntry& e) const {
  const size_t n = Length(e);
  if (n == 0) return std::wstring();
  if (e.length & kWide) return std::wstring(static_cast<const wchar_t*>(Data(e)), n);
  const auto* b = static_cast<const unsigned char*>(Data(e));
  return std::wstring(b, b + n);
}

// Pool position of text through its slot, or 0 when the slot does not hold it.
int TQorFastStrings::FindSlotted(std::wstring_view text, bool keyed, std::uint32_t key) const {
  if (!keyed) return 0;
  const int p = SlotHolding(key);
  return p != 0 && SameText(Entry(p), text) ? p : 0;
}

// Room for bytes more bytes in the chunks, aligned to align (a power of two
// not above the alignment of new). Chunks never move, so the text to store
// may itself be a piece of this pool. place receives the piece's chunk
// number and offset. Unchanged when it throws.
unsigned char* TQorFastStrings::StoreRoom(size_t bytes, size_t align, std::uint32_t& place) {
  const size_t pad = (align - reinterpret_cast<std::uintptr_t>(chunkFree_) % align) % align;
  if (chunkFree_ && bytes + pad <= chunkRoom_) {
    unsigned char* at = chunkFree_ + pad;
    chunkFree_ = at + bytes;
    chunkRoom_ -= bytes + pad;
    place = static_cast<std::uint32_t>((freeChunk_ << kChunkOffsetBits) | static_cast<size_t>(at - chunks_[freeChunk_].get()));
    return at;
  }
  // Chunks double up to a limit; a text longer than the next chunk gets one
  // of its own and the room left in the current one stays usable.
  if (chunks_.size() == kMaxChunks) throw std::length_error("pool full");
  const bool own = bytes > nextChunk_;
  const size_t size = own ? bytes : nextChunk_;
  ReserveOneMore(chunks_);
  chunks_.emplace_back(new unsigned char[size]);  // room was reserved: only new can throw
  unsigned char* at = chunks_.back().get();
  place = static_cast<std::uint32_t>((chunks_.size() - 1) << kChunkOffsetBits);
  if (!own) {
    chunkFree_ = at + bytes;
    chunkRoom_ = size - bytes;
    freeChunk_ = chunks_.size() - 1;
    nextChunk_ = std::min(nextChunk_ * 2, kLargestChunk);
  }
  return at;
}

int TQorFastStrings::AppendToPool(std::wstring_view text, bool keyed, std::uint32_t key) {
  if (text.size() > kLengthMask) throw std::length_error("text too long for the pool");
  if (poolCount_ == std::numeric_limits<std::int32_t>::max()) throw std::length_error("pool full");
  if (static_cast<size_t>(poolCount_) == poolBlocks_.size() * kPoolBlock) {
    ReserveOneMore(poolBlocks_);
    poolBlocks_.emplace_back(new TPoolEntry[kPoolBlock]);  // room was reserved: only new can throw
  }
  if (keyed) PrepareSlot(key);
  std::uint32_t seen = 0;
  for (const wchar_t c : text) seen |= static_cast<std::uint32_t>(c);
  const bool wide = seen >= 0x100;
  std::uint32_t place = 0;
  if (!text.empty()) {
    // The last step that can throw.
    unsigned char* at = wide ? StoreRoom(text.size() * sizeof(wchar_t), alignof(wchar_t), place)
                             : StoreRoom(text.size(), 1, place);
    if (wide)
      std::copy(text.begin(), text.end(), reinterpret_cast<wchar_t*>(at));
    else
      for (size_t i = 0; i < text.size(); ++i) at[i] = static_cast<unsigned char>(text[i]);
  }
  const int p = poolCount_++;
  poolBlocks_[static_cast<size_t>(p >> kPoolBlockBits)][p & (kPoolBlock - 1)] =
      TPoolEntry{place, static_cast<std::uint32_t>(text.size()) | (wide ? kWide : 0u) | (keyed ? 0u : kUnkeyed)};
  if (keyed)
    SetSlot(key, p);
  else
    ++unkeyedEntries_;
  return p;
}

void TQorFastStrings::AppendItem(std::wstring_view text) {
  if (text.empty() && emptyInSlot0_) {
    // The empty text while its slot still names the placeholder: the
    // common case of a record's unwritten fields.
    indexList_.Reserve(1);
    indexList_.PushBack(1);
    return;
  }
  std::uint32_t key = 0;
  const bool keyed = KeyOf(text, key);
  indexList_.Reserve(1);
  int p = FindSlotted(text, keyed, key);
  if (p == 0) p = AppendToPool(text, keyed, key);
  indexList_.EnsureFits(p);
  indexList_.PushBack(p);  // room was reserved: cannot throw
}

int TQorFastStrings::Add(std::wstring_view str) {
  try {
    MaybeInjectFailure();
    AppendItem(str);
    return Count() - 1;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  QorReportOutOfMemory(L"TQorFastStrings.Add");
  return -1;
}

void TQorFastStrings::AddStrings(const std::vector<std::wstring>& strings) {
  for (const auto& s : strings) Add(s);
}

void TQorFastStrings::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EQorListIndexError(index);
}

std::wstring TQorFastStrings::Get(int index) const {
  CheckIndex(index);
  return TextOf(Entry(indexList_[static_cast<size_t>(index)]));
}

bool TQorFastStrings::ItemEquals(int index, std::wstring_view text, bool caseSensitive) const {
  CheckIndex(index);
  const TPoolEntry& e = Entry(indexList_[static_cast<size_t>(index)]);
  if (caseSensitive) return SameText(e, text);
  if (Length(e) != text.size()) return false;
  return SameTextFolded(e, FoldedCopy(text));
}

int TQorFastStrings::PoolPosition(int index) const {
  CheckIndex(index);
  return indexList_[static_cast<size_t>(index)];
}

std::wstring TQorFastStrings::PoolText(int position) const {
  if (position < 0 || position >= PoolCount()) throw EQorListIndexError(position);
  return TextOf(Entry(position));
}

void TQorFastStrings::Put(int index, std::wstring_view s) {
  CheckIndex(index);
  try {
    MaybeInjectFailure();
    std::uint32_t key = 0;
    const bool keyed = KeyOf(s, key);
    int p = FindSlotted(s, keyed, key);
    if (p == 0) {
      if (PoolCount() >= kCompactMinPool &&
          static_cast<std::int64_t>(PoolCount()) > static_cast<std::int64_t>(kCompactRatio) * Count()) {
        // Failure to compact only leaves the pool larger.
        if (Compact()) p = FindSlotted(s, keyed, key);
      }
      if (p == 0) p = AppendToPool(s, keyed, key);
    }
    indexList_.EnsureFits(p);
    indexList_.Set(static_cast<size_t>(index), p);
    return;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  QorReportOutOfMemory(L"TQorFastStrings.Put");
}

void TQorFastStrings::Delete(int index) {
  CheckIndex(index);
  indexList_.Erase(static_cast<size_t>(index), static_cast<size_t>(index) + 1);
}

void TQorFastStrings::Delete(int startIndex, int endIndex) {
  if (endIndex < startIndex) return;
  CheckIndex(startIndex);
  CheckIndex(endIndex);
  indexList_.Erase(static_cast<size_t>(startIndex), static_cast<size_t>(endIndex) + 1);
}

bool TQorFastStrings::AddEmpty(int count) {
  if (count <= 0) return true;
  try {
    indexList_.Reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) indexList_.PushBack(1);  // placeholder 1: the empty text
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;
}

void TQorFastStrings::DeleteMarked(const std::vector<std::uint8_t>& marks) noexcept {
  indexList_.KeepUnmarked(marks);
}

int TQorFastStrings::IndexOf(std::wstring_view str, bool caseSensitive, int startIndex) const {
  return caseSensitive ? IndexOfCaseSensitive(str, startIndex) : IndexOfCaseInsensitive(str, startIndex);
}

int TQorFastStrings::IndexOfCaseSensitive(std::wstring_view str, int startIndex) const {
  if (startIndex < 0) throw EQorListIndexError(startIndex);
  std::uint32_t key = 0;
  const bool keyed = KeyOf(str, key);
  // Every keyed text that was ever pooled took its slot at that moment and
  // slots are only reset by Clear, so an empty slot means the text is absent.
  if (keyed && unkeyedEntries_ == 0 && SlotEmpty(key & 0xFFFF)) return -1;
  // An equal text may sit in more than one pool entry (pooled again after its
  // slot went to another text); compare the texts.
  const int n = Count();
  int lastMiss = -1;
  for (int i = startIndex; i < n; ++i) {
    const int p = indexList_[static_cast<size_t>(i)];
    if (p == lastMiss) continue;
    const TPoolEntry& e = Entry(p);
    if (SameText(e, str)) return i;
    lastMiss = p;
  }
  return -1;
}

int TQorFastStrings::IndexOfCaseInsensitive(std::wstring_view str, int startIndex) const {
  if (startIndex < 0) throw EQorListIndexError(startIndex);
  const int n = Count();
  if (startIndex >= n) return -1;
  const std::wstring folded = FoldedCopy(str);
  // Entries of the length of str, narrow or wide (the unkeyed flag aside);
  // a narrow entry can only match when str has no character past U+00FF.
  std::string narrow;
  std::uint32_t wantNarrow = 0xFFFFFFFFu;
  if (folded.size() <= kLengthMask &&
      std::all_of(folded.begin(), folded.end(), [](wchar_t c) { return static_cast<std::uint32_t>(c) < 0x100; })) {
    narrow.assign(folded.begin(), folded.end());
    wantNarrow = static_cast<std::uint32_t>(folded.size());
  }
  const std::uint32_t wantWide = static_cast<std::uint32_t>(folded.size()) | kWide;
  const auto* want = reinterpret_cast<const unsigned char*>(narrow.data());
  int lastMiss = -1;
  for (int i = startIndex; i < n; ++i) {
    const int p = indexList_[static_cast<size_t>(i)];
    if (p == lastMiss) continue;
    const TPoolEntry& e = Entry(p);
    const std::uint32_t shape = e.length & ~kUnkeyed;
    if (shape == wantNarrow) {
      const auto* b = static_cast<const unsigned char*>(Data(e));
      size_t k = 0;
      while (k < wantNarrow) {
        const unsigned c = b[k];
        if ((c - 'A' < 26u ? c + 32 : c) != want[k]) break;
        ++k;
      }
      if (k == wantNarrow) return i;
    } else if (shape == wantWide && SameTextFolded(e, folded)) {
      return i;
    }
    lastMiss = p;
  }
  return -1;
}

void TQorFastStrings::GetStrings(std::vector<std::wstring>& list) const {
  list.reserve(list.size() + indexList_.size());
  for (size_t i = 0; i < indexList_.size(); ++i) list.push_back(TextOf(Entry(indexList_[i])));
}

bool TQorFastStrings::Compact() {
  try {
    TQorFastStrings fresh;
    fresh.indexList_.Reserve(indexList_.size());
    for (size_t i = 0; i < indexList_.size(); ++i) fresh.AppendItem(TextOf(Entry(indexList_[i])));
    Swap(fresh);
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;
}

void TQorFastStrings::Swap(TQorFastStrings& other) noexcept {
  indexList_.Swap(other.indexList_);
  poolBlocks_.swap(other.poolBlocks_);
  std::swap(poolCount_, other.poolCount_);
  chunks_.swap(other.chunks_);
  std::swap(chunkFree_, other.chunkFree_);
  std::swap(freeChunk_, other.freeChunk_);
  std::swap(chunkRoom_, other.chunkRoom_);
  std::swap(nextChunk_, other.nextChunk_);
  sparseSlots_.swap(other.sparseSlots_);
  std::swap(sparseUsed_, other.sparseUsed_);
  slotBlock_.swap(other.slotBlock_);
  std::swap(slotPositions_, other.slotPositions_);
  std::swap(slotTags_, other.slotTags_);
  std::swap(emptyInSlot0_, other.emptyInSlot0_);
  std::swap(unkeyedEntries_, other.unkeyedEntries_);
}

bool TQorFastStrings::LoadFromFile(const std::filesystem::path& filename) {
  std::vector<std::wstring> lines;
  if (!QorReadTextLines(filename, lines)) return false;
  for (const auto& line : lines) Add(line);
  return true;
}
