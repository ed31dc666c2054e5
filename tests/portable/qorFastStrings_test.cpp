#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "qorCRC64.h"
#include "qorErrors.h"
#include "qorFastStrings.h"
#include "qorOutOfMemory.h"

namespace {

std::uint32_t KeyOf(const std::wstring& s) {
  std::uint32_t key = 0;
  EXPECT_TRUE(TQorFastStrings::TextKey(s, key));
  return key;
}

// A text of the form "c<n>" whose slot is that of text but whose key differs.
// The candidates are ASCII, so their ANSI form is their own characters.
std::wstring SlotMate(const std::wstring& text) {
  const std::uint32_t key = KeyOf(text);
  for (int i = 0;; ++i) {
    std::string c("c");
    c += std::to_string(i);
    const auto k = static_cast<std::uint32_t>(QorCRC64(c));
    if ((k & 0xFFFF) == (key & 0xFFFF) && k != key) {
      const std::wstring wide(c.begin(), c.end());
      EXPECT_EQ(KeyOf(wide), k);
      return wide;
    }
  }
}

std::vector<std::wstring> Items(const TQorFastStrings& list) {
  std::vector<std::wstring> r;
  list.GetStrings(r);
  return r;
}

std::vector<std::wstring> g_oomCallers;
void RecordOom(const std::wstring& caller) { g_oomCallers.push_back(caller); }

}  // namespace

TEST(TQorFastStrings, FreshListAndEmptyText) {
  TQorFastStrings list;
  EXPECT_EQ(list.Count(), 0);
  ASSERT_EQ(list.PoolCount(), 2);
  EXPECT_EQ(list.PoolText(0), L"");
  EXPECT_EQ(list.PoolText(1), L"");
  EXPECT_EQ(list.Add(L""), 0);
  EXPECT_EQ(list.PoolPosition(0), 1);
  EXPECT_EQ(list.PoolCount(), 2);
}

TEST(TQorFastStrings, EqualTextsShareOnePoolEntry) {
  TQorFastStrings list;
  EXPECT_EQ(list.Add(L"abc"), 0);
  EXPECT_EQ(list.Add(L"abc"), 1);
  EXPECT_EQ(list.PoolCount(), 3);
  EXPECT_EQ(list.PoolPosition(0), list.PoolPosition(1));
  EXPECT_EQ(list.Add(L"ABC"), 2);  // another text
  EXPECT_EQ(list.PoolCount(), 4);
}

TEST(TQorFastStrings, SlotTakenOverByTextWithOtherKey) {
  const std::wstring mate = SlotMate(L"abc");
  TQorFastStrings list;
  list.Add(L"abc");
  list.Add(mate);  // takes over the slot
  EXPECT_EQ(list.PoolCount(), 4);
  list.Add(L"abc");  // pooled again
  EXPECT_EQ(list.PoolCount(), 5);
  EXPECT_NE(list.PoolPosition(0), list.PoolPosition(2));
  EXPECT_EQ(Items(list), (std::vector<std::wstring>{L"abc", mate, L"abc"}));
  // Both entries of "abc" are found, whichever holds the slot.
  EXPECT_EQ(list.IndexOfCaseSensitive(L"abc", 0), 0);
  EXPECT_EQ(list.IndexOfCaseSensitive(L"abc", 1), 2);
  list.Add(mate);
  EXPECT_EQ(list.IndexOfCaseSensitive(L"abc", 1), 2);
  EXPECT_EQ(list.IndexOfCaseSensitive(mate, 2), 3);
  // A text taken from the list itself and pooled again (its slot is held by
  // the other text) is copied before the pool grows.
  list.Put(1, L"abc");
  list.Put(3, list.Get(0));
  EXPECT_EQ(Items(list), (std::vector<std::wstring>{L"abc", L"abc", L"abc", L"abc"}));
}

TEST(TQorFastStrings, EqualKeysOfDifferentTextsStayApart) {
  // Characters outside the ANSI code page all become its default
  // character, so these two texts usually have the same key.
  const std::wstring a = L"x\u4E00", b = L"x\u4E01";
#ifndef _WIN32
  ASSERT_EQ(KeyOf(a), KeyOf(b));
#endif
  TQorFastStrings list;
  list.Add(a);
  list.Add(b);
  list.Add(a);
  EXPECT_EQ(Items(list), (std::vector<std::wstring>{a, b, a}));
  EXPECT_EQ(list.IndexOfCaseSensitive(b, 0), 1);
  EXPECT_EQ(list.IndexOfCaseSensitive(a, 1), 2);
  list.Put(0, b);
  EXPECT_EQ(list.Get(0), b);
  EXPECT_EQ(list.IndexOfCaseSensitive(L"x?", 0), -1);
}

// Texts are pooled as one byte per character when every character is below
// U+0100, otherwise as wide characters; either way they read back exactly,
// are found exactly and with the ASCII letters folded, and (many of them,
// mixed, so that chunks fill up and wide texts need aligning) stay intact.
TEST(TQorFastStrings, NarrowAndWideTextsReadBackAndAreFound) {
  const std::wstring cases[] = {
      L"0x84001230", L"caf\u00E9", L"\u00FF\u0080", std::wstring(L"a\0b", 3), L"\u0100", L"a\u4E00b",
      L"\uFFFF", L"x\U0001F600", std::wstring(3000, L'n'), std::wstring(3000, L'\u0101'),
  };
  for (const auto& text : cases) {
    TQorFastStrings list;
    list.Add(L"other");
    ASSERT_EQ(list.Add(text), 1);
    EXPECT_EQ(list.Get(1), text);
    EXPECT_EQ(list.PoolText(list.PoolPosition(1)), text);
    EXPECT_EQ(list.IndexOf(text, true, 0), 1);
    EXPECT_TRUE(list.ItemEquals(1, text, true));
    std::wstring upper(text);
    for (auto& c : upper)
      if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
    EXPECT_EQ(list.IndexOf(upper, false, 0), 1);
    EXPECT_TRUE(list.ItemEquals(1, upper, false));
    EXPECT_EQ(list.IndexOf(text + L"x", false, 0), -1);
    EXPECT_FALSE(list.ItemEquals(1, text.substr(0, text.size() - 1), true));
  }
  TQorFastStrings list;
  std::vector<std::wstring> want;
  for (int i = 0; i < 5000; ++i) {
    std::wstring t = L"t" + std::to_wstring(i);
    if (i % 3 == 0) t += L"\u0394";  // Greek delta: wide
    if (i % 7 == 0) t += L"\u00E9";
    want.push_back(t);
    list.Add(t);
  }
  EXPECT_EQ(Items(list), want);
  EXPECT_EQ(list.IndexOf(L"T4997", false, 0), 4997);
  EXPECT_EQ(list.IndexOf(L"T4997\u0394", false, 0), -1);
  EXPECT_EQ(list.IndexOf(L"T4998\u0394\u00E9", false, 0), 4998);  // a multiple of 3 and of 7
  EXPECT_EQ(list.IndexOf(L"T4998\u0394\u00C9", false, 0), -1);  // no folding outside ASCII
}

TEST(TQorFastStrings, CaseSensitiveSearchNeverMatchesOtherCase) {
  TQorFastStrings list;
  list.Add(L"x");
  list.Add(L"abc");
  EXPECT_EQ(list.IndexOf(L"ABC", true, 0), -1);   // slot of "ABC" empty
  list.Add(SlotMate(L"ABC"));                      // now the slot names another text
  EXPECT_EQ(list.IndexOf(L"ABC", true, 0), -1);
  EXPECT_EQ(list.IndexOf(L"ABC", false, 0), 1);
  EXPECT_EQ(list.IndexOf(L"abc", true, 0), 1);
}

TEST(TQorFastStrings, SearchStartIndex) {
  TQorFastStrings list;
  for (const wchar_t* s : {L"x", L"y", L"x", L"x"}) list.Add(s);
  struct Case { const wchar_t* text; int start; int sensitive; int insensitive; };
  const Case cases[] = {
      {L"x", 0, 0, 0}, {L"x", 2, 2, 2}, {L"x", 1, 2, 2}, {L"y", 2, -1, -1},
      {L"X", 0, -1, 0}, {L"x", 4, -1, -1}, {L"x", 99, -1, -1}, {L"", 0, -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list.IndexOfCaseSensitive(c.text, c.start), c.sensitive) << c.text << " " << c.start;
    EXPECT_EQ(list.IndexOfCaseInsensitive(c.text, c.start), c.insensitive) << c.text << " " << c.start;
  }
  EXPECT_THROW(list.IndexOfCaseSensitive(L"x", -1), EQorListIndexError);
  EXPECT_THROW(list.IndexOfCaseInsensitive(L"x", -1), EQorListIndexError);
}

TEST(TQorFastStrings, CaseInsensitiveSearchFoldsAsciiOnly) {
  TQorFastStrings list;
  for (const wchar_t* s : {L"a.sys", L"\u00E9t\u00E9", L"[x]", L"A_B"}) list.Add(s);
  struct Case { const wchar_t* text; int want; };
  const Case cases[] = {
      {L"A.SYS", 0}, {L"a.sy", -1}, {L"a.sys ", -1}, {L"\u00C9T\u00C9", -1}, {L"\u00E9T\u00E9", 1},
      {L"{X}", -1}, {L"[X]", 2}, {L"a_b", 3}, {L"a\u007Fb", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(list.IndexOfCaseInsensitive(c.text, 0), c.want) << c.text;
}

TEST(TQorFastStrings, PutReusesPooledTextsAndCompactsWhenPoolOutgrowsItems) {
  TQorFastStrings list;
  for (int i = 0; i < 10; ++i) list.Add(L"i" + std::to_wstring(i));
  list.Put(3, L"i5");  // already pooled
  EXPECT_EQ(list.PoolPosition(3), list.PoolPosition(5));
  EXPECT_EQ(list.PoolCount(), 12);

  int k = 0;
  while (list.PoolCount() < TQorFastStrings::kCompactMinPool) {
    list.Put(k % 10, L"v" + std::to_wstring(k));
    ++k;
  }
  EXPECT_EQ(list.PoolCount(), 1000);
  const auto before = Items(list);
  list.Put(0, L"new");
  // Placeholders + ten texts in use (item 0's old text among them) + the new one.
  EXPECT_EQ(list.PoolCount(), 2 + 10 + 1);
  auto want = before;
  want[0] = L"new";
  EXPECT_EQ(Items(list), want);
  EXPECT_EQ(list.IndexOfCaseSensitive(before[5], 0), 5);
}

TEST(TQorFastStrings, CompactKeepsTextsAndOrder) {
  TQorFastStrings list;
  for (const wchar_t* s : {L"a", L"b", L"a", L"", L"c"}) list.Add(s);
  list.Put(1, L"d");
  list.Put(4, L"a");
  EXPECT_EQ(list.PoolCount(), 2 + 4);
  ASSERT_TRUE(list.Compact());
  EXPECT_EQ(list.PoolCount(), 2 + 2);  // "a", "d"; "" uses a placeholder
  EXPECT_EQ(Items(list), (std::vector<std::wstring>{L"a", L"d", L"a", L"", L"a"}));
  EXPECT_EQ(list.PoolPosition(3), 1);
}

TEST(TQorFastStrings, DeleteAndIndexErrors) {
  TQorFastStrings list;
  for (const wchar_t* s : {L"0", L"1", L"2", L"3", L"4"}) list.Add(s);
  list.Delete(3, 2);
  EXPECT_EQ(list.Count(), 5);
  list.Delete(1, 2);
  EXPECT_EQ(Items(list), (std::vector<std::wstring>{L"0", L"3", L"4"}));
  list.Delete(0);
  EXPECT_EQ(Items(list), (std::vector<std::wstring>{L"3", L"4"}));
  EXPECT_THROW(list.Get(2), EQorListIndexError);
  EXPECT_THROW(list.Get(-1), EQorListIndexError);
  EXPECT_THROW(list.Put(2, L"x"), EQorListIndexError);
  EXPECT_THROW(list.Delete(2), EQorListIndexError);
  EXPECT_THROW(list.Delete(1, 2), EQorListIndexError);
  EXPECT_THROW(list.Delete(-1, 0), EQorListIndexError);
  EXPECT_EQ(Items(list), (std::vector<std::wstring>{L"3", L"4"}));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.PoolCount(), 2);
  EXPECT_EQ(list.IndexOfCaseSensitive(L"3", 0), -1);
}

TEST(TQorFastStrings, FailedAddIsReportedAndLeavesListUnchanged) {
  g_oomCallers.clear();
  QorSetOutOfMemoryHandler(RecordOom);
  TQorFastStrings list;
  list.Add(L"a");
  QorFastStringsInjectFailure(1);
  EXPECT_EQ(list.Add(L"b"), 1);
  EXPECT_EQ(list.Add(L"c"), -1);
  EXPECT_EQ(list.Add(L"d"), 2);
  list.Put(0, L"z");
  QorFastStringsInjectFailure(0);
  list.Put(0, L"y");  // fails: item keeps its text
  QorSetOutOfMemoryHandler(nullptr);
  EXPECT_EQ(Items(list), (std::vector<std::wstring>{L"z", L"b", L"d"}));
  EXPECT_EQ(g_oomCallers, (std::vector<std::wstring>{L"TQorFastStrings.Add", L"TQorFastStrings.Put"}));
}

TEST(TQorFastStrings, LoadFromFile) {
  const auto dir = std::filesystem::temp_directory_path() / "qor_faststrings_test";
  std::filesystem::create_directories(dir);
  struct Case { const char* name; std::string bytes; std::vector<std::wstring> want; };
  const Case cases[] = {
      {"ansi.txt", "a\r\nb\nc\rd\r\n", {L"a", L"b", L"c", L"d"}},
      {"blank.txt", "a\n\nb", {L"a", L"", L"b"}},
      {"utf8.txt", "\xEF\xBB\xBF" "\xC3\xA9t\xC3\xA9\n\xE4\xB8\x80", {L"\u00E9t\u00E9", L"\u4E00"}},
      {"utf16le.txt", std::string("\xFF\xFE" "a\0\r\0\n\0\x00\x4E", 10), {L"a", L"\u4E00"}},
      {"utf16be.txt", std::string("\xFE\xFF\0a\0\n\0b", 8), {L"a", L"b"}},
      {"empty.txt", "", {}},
  };
  for (const auto& c : cases) {
    const auto path = dir / c.name;
    std::ofstream(path, std::ios::binary) << c.bytes;
    TQorFastStrings list;
    list.Add(L"kept");
    ASSERT_TRUE(list.LoadFromFile(path)) << c.name;
    auto want = c.want;
    want.insert(want.begin(), L"kept");
    EXPECT_EQ(Items(list), want) << c.name;
  }
  TQorFastStrings list;
  EXPECT_FALSE(list.LoadFromFile(dir / "missing.txt"));
  EXPECT_EQ(list.Count(), 0);
  std::filesystem::remove_all(dir);
}

// The pool and slots, checked against a plain model of the direct-mapped
// table over a long run of adds and puts: few texts (the slots kept in a
// small map), many (the full table, built from the map halfway through),
// texts sharing slots, a text in slot 0 (the empty text's), repeats of the
// text just used, and the same again after Clear.
TEST(TQorFastStrings, PoolAndSlotsFollowTheDirectMappedTable) {
  // Texts grouped by slot: "c<n>" for enough n that many slots hold several.
  std::vector<std::vector<std::wstring>> bySlot(TQorFastStrings::kSlotCount);
  for (int n = 0; n < 100000; ++n) {
    std::string c("c");
    c += std::to_string(n);
    bySlot[static_cast<std::uint32_t>(QorCRC64(c)) & 0xFFFF].emplace_back(c.begin(), c.end());
  }
  ASSERT_FALSE(bySlot[0].empty());
  std::vector<std::wstring> texts = {L"", bySlot[0][0]};
  for (std::uint32_t s = 1; texts.size() < 1200; s = (s + 97) % 65536)
    for (const auto& t : bySlot[s]) texts.push_back(t);

  struct TModel {
    std::vector<std::wstring> pool{L"", L""};
    std::vector<int> items;
    std::vector<std::pair<int, std::uint32_t>> slots = std::vector<std::pair<int, std::uint32_t>>(65536);
    TModel() { slots[0] = {1, 0}; }
    int Resolve(const std::wstring& t) {
      const std::uint32_t k = KeyOf(t);
      const auto& slot = slots[k & 0xFFFF];
      if (slot.first != 0 && slot.second == k && pool[static_cast<size_t>(slot.first)] == t) return slot.first;
      pool.push_back(t);
      slots[k & 0xFFFF] = {static_cast<int>(pool.size() - 1), k};
      return static_cast<int>(pool.size() - 1);
    }
  };

  std::mt19937 rng(11);
  TQorFastStrings list;
  for (int round = 0; round < 2; ++round) {
    TModel model;
    std::wstring last;
    for (int step = 0; step < 6000; ++step) {
      // Early on a narrow choice, so that the slots stay few for a while.
      const size_t range = step < 1500 ? 150 : texts.size();
      const std::wstring t = rng() % 4 == 0 ? last : texts[rng() % range];
      if (model.items.empty() || rng() % 3 != 0) {
        model.items.push_back(model.Resolve(t));
        ASSERT_EQ(list.Add(t), static_cast<int>(model.items.size() - 1));
      } else {
        const size_t i = rng() % model.items.size();
        model.items[i] = model.Resolve(t);
        list.Put(static_cast<int>(i), t);
      }
      last = t;
      ASSERT_EQ(list.PoolCount(), static_cast<int>(model.pool.size())) << step;
    }
    for (size_t i = 0; i < model.items.size(); ++i) {
      ASSERT_EQ(list.PoolPosition(static_cast<int>(i)), model.items[i]) << i;
      ASSERT_EQ(list.Get(static_cast<int>(i)), model.pool[static_cast<size_t>(model.items[i])]) << i;
    }
    for (size_t k = 0; k < texts.size(); k += 7) {
      const auto& t = texts[k];
      const auto found = std::find_if(model.items.begin(), model.items.end(),
                                      [&](int p) { return model.pool[static_cast<size_t>(p)] == t; });
      EXPECT_EQ(list.IndexOfCaseSensitive(t, 0), found == model.items.end() ? -1 : found - model.items.begin()) << k;
    }
    list.Clear();
  }
}

// Long lists keep their items in several blocks: removals that cross block
// borders, empty items appended in bulk, and searches over all of them.
TEST(TQorFastStrings, LongListsAcrossBlocks) {
  TQorFastStrings list;
  std::vector<std::wstring> want;
  for (int i = 0; i < 13000; ++i) {
    want.push_back(i % 5 == 0 ? std::wstring() : L"i" + std::to_wstring(i % 3000));
    ASSERT_EQ(list.Add(want.back()), i);
  }
  ASSERT_TRUE(list.AddEmpty(5000));
  want.insert(want.end(), 5000, L"");
  struct Range { int start, end; };
  for (const Range& r : {Range{4095, 4095}, Range{0, 0}, Range{4000, 8300}, Range{9000, 8999},
                         Range{100, 4195}, Range{8191, 8192}}) {
    list.Delete(r.start, r.end);
    if (r.end >= r.start) want.erase(want.begin() + r.start, want.begin() + r.end + 1);
    ASSERT_EQ(Items(list), want) << r.start << " " << r.end;
  }
  std::vector<std::uint8_t> marks(want.size(), 0);
  for (size_t i = 0; i < marks.size(); i += 3) marks[i] = 1;
  marks.resize(marks.size() - 10);  // the last items unmarked by omission
  list.DeleteMarked(marks);
  std::vector<std::wstring> kept;
  for (size_t i = 0; i < want.size(); ++i)
    if (i >= marks.size() || marks[i] == 0) kept.push_back(want[i]);
  ASSERT_EQ(Items(list), kept);
  list.Put(static_cast<int>(kept.size()) - 1, L"last");
  kept.back() = L"last";
  EXPECT_EQ(list.IndexOf(L"LAST", false, 0), static_cast<int>(kept.size()) - 1);
  EXPECT_EQ(list.IndexOf(L"last", true, 4097), static_cast<int>(kept.size()) - 1);
  EXPECT_EQ(list.IndexOf(kept[5000], true, 0),
            std::find(kept.begin(), kept.end(), kept[5000]) - kept.begin());
  for (int k = 0; k < 3; ++k) list.Delete(static_cast<int>(kept.size()) - 1 - k);
  kept.resize(kept.size() - 3);
  EXPECT_EQ(Items(list), kept);
  list.Clear();
  EXPECT_EQ(list.Add(L"again"), 0);
  EXPECT_EQ(Items(list), (std::vector<std::wstring>{L"again"}));
}
