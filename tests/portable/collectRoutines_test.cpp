// The routine collection: the names it sends and in which order, how each
// answered record is judged, requests beyond 4096 names, and replies that do
// not match what was sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qorCollectRoutines.h"
#include "qorDB.h"
#include "qorDBView.h"
#include "qorKelvaroReplies.h"
#include "qorModules.h"
#include "qorSimEncode.h"

namespace {

constexpr std::uint64_t kBase = 0xFFFFF80000000000ull;
constexpr std::uint64_t kNt = kBase, kHal = kBase + 0x800000, kTm = kBase + 0x900000, kPcw = kBase + 0x910000,
                        kEvil = kBase + 0xA00000, kOther = kBase + 0xA10000, kNameless = kBase + 0xB00000,
                        kNowhere = kBase + 0xF000000;

void LoadModules(TQorModuleTable& modules) {
  modules.Clear();
  const struct {
    std::uint64_t base;
    std::uint64_t size;
    const wchar_t* file;
  } images[] = {{kNt, 0x800000, L"ntoskrnl.exe"}, {kHal, 0x100000, L"hal.dll"}, {kTm, 0x10000, L"tm.sys"},
                {kPcw, 0x10000, L"pcw.sys"},      {kEvil, 0x10000, L"evil.sys"}, {kOther, 0x10000, L"Other.SYS"},
                {kNameless, 0x10000, L"<not found>"}};
  for (const auto& image : images) modules.Add({image.base, image.base + image.size, image.file, 0, L""});
  modules.SetResolutionSupported(true);
}

// The answers of the driver by name.
using TAnswers = std::map<std::wstring, TQorRoutineAddresses>;

struct TRoutines {
  TQorDb db;
  TQorDbView view;
  TQorModuleTable modules;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kQorRoutineBufferSize);
  std::vector<std::uint32_t> sentCounts;  // the count of every request as sent

  TRoutines() {
    view.SetData(&db);
    LoadModules(modules);
  }

  // Sends the names to a driver that answers from the table (0 and 0 for
  // names it does not know); tamper changes the completed buffer.
  void Run(const std::vector<TQorRoutineRequestItem>& names, const TAnswers& answers,
           const std::function<void(std::uint8_t*)>& tamper = nullptr) {
    QorCollectRoutines(
        names, buffer.data(), buffer.size(),
        [&](void* b, std::size_t size) {
          std::uint32_t count = 0;
          std::memcpy(&count, b, 4);
          sentCounts.push_back(count);
          QorCompleteRoutines(b, size, [&](const std::wstring& name, std::uint32_t, std::uint32_t) {
            const auto it = answers.find(name);
            return it == answers.end() ? TQorRoutineAddresses{} : it->second;
          });
          if (tamper) tamper(static_cast<std::uint8_t*>(b));
        },
        view, modules);
  }
  std::vector<std::wstring> Row(int i) const {
    return {db.Get(i, L"Routine name"), db.Get(i, L"Address"), db.Get(i, L"Module"), db.Get(i, L"Notes"),
            db.Get(i, L"Responsible")};
  }
};

std::vector<TQorRoutineRequestItem> Names(const std::vector<std::wstring>& names) {
  std::vector<TQorRoutineRequestItem> items;
  for (const auto& n : names) items.push_back({n, 0});
  return items;
}

TEST(CollectRoutines, JudgesEachRecord) {
  const struct {
    const wchar_t* name;
    std::uint64_t a, b;
    const wchar_t* address;
    const wchar_t* module;
    const wchar_t* notes;
    const wchar_t* responsible;
  } cases[] = {
      {L"Zero", 0, 0, L"NA", L"<not found>", L"", L""},
      {L"Kernel", kNt + 0x100, kNt + 0x100, L"0xFFFFF800'00000100", L"ntoskrnl.exe", L"", L""},
      {L"KernelNoTable", kNt + 0x180, 0, L"0xFFFFF800'00000180", L"ntoskrnl.exe", L"", L""},
      {L"TableForeign", kNt + 0x200, kEvil + 0x10, L"0xFFFFF800'00000200", L"evil.sys", L"S", L"evil.sys"},
      {L"TableInKernel", kNt + 0x300, kNt + 0x400, L"0xFFFFF800'00000300", L"ntoskrnl.exe", L"S", L"ntoskrnl.exe"},
      {L"EntryForeign", kEvil + 0x20, 0, L"0xFFFFF800'00A00020", L"evil.sys", L"R", L"evil.sys"},
      {L"EntryNowhere", kNowhere, 0, L"0xFFFFF800'0F000000", L"<not found>", L"R", L"<not found>"},
      {L"TableNowhere", kNt + 0x500, kNowhere, L"0xFFFFF800'00000500", L"ntoskrnl.exe", L"S", L"<not found>"},
      {L"EntryAndTableForeign", kEvil + 0x30, kOther + 0x40, L"0xFFFFF800'00A00030", L"evil.sys", L"S", L"Other.SYS"},
      // B in a foreign module outranks A, even when the two are equal.
      {L"EntryForeignTableSame", kEvil + 0x50, kEvil + 0x50, L"0xFFFFF800'00A00050", L"evil.sys", L"S", L"evil.sys"},
      {L"Hal", kHal + 0x10, 0, L"0xFFFFF800'00800010", L"hal.dll", L"", L""},
      {L"Tm", kTm + 0x10, kTm + 0x10, L"0xFFFFF800'00900010", L"tm.sys", L"", L""},
      {L"Pcw", kPcw + 0x10, 0, L"0xFFFFF800'00910010", L"pcw.sys", L"", L""},
      {L"NamelessModule", kNameless + 0x10, 0, L"0xFFFFF800'00B00010", L"<not found>", L"R", L"<not found>"},
      {L"AllOnes", ~0ull, 0, L"0xFFFFFFFF'FFFFFFFF", L"<not found>", L"R", L"<not found>"},
      {L"Low", 0x1000, 0, L"0x00001000", L"<not found>", L"R", L"<not found>"},
      {L"OnlyTable", 0, kEvil + 0x60, L"NA", L"evil.sys", L"S", L"evil.sys"},
  };
  TRoutines r;
  std::vector<TQorRoutineRequestItem> names;
  TAnswers answers;
  for (const auto& c : cases) {
    names.push_back({c.name, 0});
    answers[c.name] = {c.a, c.b};
  }
  r.Run(names, answers);
  ASSERT_EQ(r.db.Count(), static_cast<int>(std::size(cases)));
  std::vector<std::wstring> fields;
  r.db.GetFields(fields);
  EXPECT_EQ(fields, (std::vector<std::wstring>{L"Routine name", L"Address", L"Module", L"Notes", L"Responsible"}));
  // The list shows the rows in the order of the names (unsorted).
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(r.Row(r.view.ItemIndex2RecordIndex(static_cast<int>(i))),
              (std::vector<std::wstring>{c.name, c.address, c.module, c.notes, c.responsible}))
        << "row " << i;
  }
  EXPECT_EQ(r.sentCounts, std::vector<std::uint32_t>{static_cast<std::uint32_t>(std::size(cases))});
}

// Before the driver collection no address resolves: every routine with an
// entry address is blamed on "<not found>".
TEST(CollectRoutines, WithoutResolution) {
  TRoutines r;
  r.modules.SetResolutionSupported(false);
  r.Run(Names({L"A", L"B", L"C", L"D"}),
        {{L"A", {kNt + 0x10, kNt + 0x10}}, {L"B", {kNt + 0x10, kNt + 0x20}}, {L"C", {0, 0}}, {L"D", {kNt, 0}}});
  EXPECT_EQ(r.Row(0), (std::vector<std::wstring>{L"A", L"0xFFFFF800'00000010", L"<not found>", L"R", L"<not found>"}));
  EXPECT_EQ(r.Row(1), (std::vector<std::wstring>{L"B", L"0xFFFFF800'00000010", L"<not found>", L"S", L"<not found>"}));
  EXPECT_EQ(r.Row(2), (std::vector<std::wstring>{L"C", L"NA", L"<not found>", L"", L""}));
  EXPECT_EQ(r.Row(3)[3], L"R");
}

// More names than one request holds go out in requests of 4096, in order,
// and the rows of every request are judged.
TEST(CollectRoutines, NamesBeyondOneRequest) {
  std::vector<TQorRoutineRequestItem> names;
  TAnswers answers;
  for (int i = 0; i < 4096 * 2 + 5; ++i) {
    const std::wstring name = L"Routine" + std::to_wstring(i);
    names.push_back({name, static_cast<std::uint32_t>(i)});
  }
  answers[L"Routine4100"] = {kEvil + 0x10, 0};
  answers[L"Routine8196"] = {kNt, kOther};
  TRoutines r;
  r.Run(names, answers);
  EXPECT_EQ(r.sentCounts, (std::vector<std::uint32_t>{4096, 4096, 5}));
  ASSERT_EQ(r.db.Count(), 4096 * 2 + 5);
  EXPECT_EQ(r.db.Get(0, L"Routine name"), L"Routine0");
  EXPECT_EQ(r.db.Get(4096, L"Routine name"), L"Routine4096");
  EXPECT_EQ(r.db.Get(8196, L"Routine name"), L"Routine8196");
  EXPECT_EQ(r.db.Get(4100, L"Notes"), L"R");
  EXPECT_EQ(r.db.Get(8196, L"Responsible"), L"Other.SYS");
  EXPECT_EQ(r.db.Get(8195, L"Notes"), L"");
}

TEST(CollectRoutines, NamesThatDoNotFitAreSentEmpty) {
  TRoutines r;
  const std::wstring n63(63, L'x'), n64(64, L'y');
  r.Run(Names({n63, n64}), {{n63, {kNt, kNt}}});
  ASSERT_EQ(r.db.Count(), 2);
  EXPECT_EQ(r.db.Get(0, L"Routine name"), n63);
  EXPECT_EQ(r.db.Get(0, L"Module"), L"ntoskrnl.exe");
  EXPECT_EQ(r.db.Get(1, L"Routine name"), L"");
  EXPECT_EQ(r.db.Get(1, L"Address"), L"NA");
}

// Replies that do not match the request: a count above what was written is
// read up to what was written, a negative count reads as none, a name the
// driver left without its terminator ends at 64 units.
TEST(CollectRoutines, HostileReplies) {
  {
    TRoutines r;
    r.Run(Names({L"A", L"B"}), {}, [](std::uint8_t* b) {
      const std::uint32_t count = 4096;
      std::memcpy(b, &count, 4);
    });
    EXPECT_EQ(r.db.Count(), 2);
  }
  {
    TRoutines r;
    r.Run(Names({L"A", L"B"}), {}, [](std::uint8_t* b) { std::memset(b, 0xFF, 4); });
    EXPECT_EQ(r.db.Count(), 0);
  }
  {
    TRoutines r;
    r.Run(Names({L"A", L"B"}), {}, [](std::uint8_t* b) {
      for (int i = 0; i < 148; ++i) b[4 + i] = static_cast<std::uint8_t>(i % 2 ? 0 : 'Z');  // name and beyond
    });
    ASSERT_EQ(r.db.Count(), 2);
    EXPECT_EQ(r.db.Get(0, L"Routine name"), std::wstring(64, L'Z'));
    EXPECT_EQ(r.db.Get(1, L"Routine name"), L"B");
  }
  {
    // A failed request leaves the buffer as written: every address 0.
    TRoutines r;
    QorCollectRoutines(Names({L"A"}), r.buffer.data(), r.buffer.size(), [](void*, std::size_t) {}, r.view, r.modules);
    EXPECT_EQ(r.Row(0), (std::vector<std::wstring>{L"A", L"NA", L"<not found>", L"", L""}));
  }
  {
    // A driver record that claims an image at base 0: an address of 0 is
    // still no routine and blames nothing.
    TRoutines r;
    r.modules.Add({0, 0x10000, L"zero.sys", 0, L""});
    r.Run(Names({L"NoTable", L"Nothing"}), {{L"NoTable", {kNt + 0x10, 0}}, {L"Nothing", {0, 0}}});
    EXPECT_EQ(r.Row(0), (std::vector<std::wstring>{L"NoTable", L"0xFFFFF800'00000010", L"ntoskrnl.exe", L"", L""}));
    EXPECT_EQ(r.Row(1), (std::vector<std::wstring>{L"Nothing", L"NA", L"<not found>", L"", L""}));
  }
}

TEST(CollectRoutines, BufferSizes) {
  {
    // No buffer: no request and an empty table, also after earlier rows.
    TRoutines r;
    r.Run(Names({L"A"}), {});
    bool sent = false;
    QorCollectRoutines(Names({L"A"}), nullptr, 0, [&](void*, std::size_t) { sent = true; }, r.view, r.modules);
    EXPECT_FALSE(sent);
    EXPECT_EQ(r.db.Count(), 0);
  }
  {
    // A smaller buffer takes the names in as many requests as it needs.
    TRoutines r;
    r.buffer.resize(4 + 2 * 148 + 100);
    r.Run(Names({L"A", L"B", L"C", L"D", L"E"}), {{L"E", {kEvil, 0}}});
    EXPECT_EQ(r.sentCounts, (std::vector<std::uint32_t>{2, 2, 1}));
    ASSERT_EQ(r.db.Count(), 5);
    EXPECT_EQ(r.db.Get(4, L"Routine name"), L"E");
    EXPECT_EQ(r.db.Get(4, L"Notes"), L"R");
  }
}

// --- the names sent

std::vector<std::pair<std::wstring, std::uint32_t>> Sent(const std::vector<TQorRoutineRequestItem>& items) {
  std::vector<std::pair<std::wstring, std::uint32_t>> out;
  for (const auto& i : items) out.emplace_back(i.name, i.selector);
  return out;
}

TEST(RoutineRequestNames, OrderAndSelectors) {
  TQorRoutineNameLists lists;
  lists.kernel = {{L"NtOpenProcess", 0x5C8A10}, {L"KeBugCheck", 0x2000}, {L"ExAllocatePool", 0x3000}};
  lists.hal = {{L"HalDispatchTable", 0x10}, {L"KfRaiseIrql", 0x20}};
  lists.services = {{L"ntopenprocess", 0x26}, {L"NtCreateUserProcess", 0xC8}, {L"NtNoNumber", 0}};
  const auto sent = Sent(QorRoutineRequestNames(lists, {10, 0, 0}));
  EXPECT_EQ(sent, (std::vector<std::pair<std::wstring, std::uint32_t>>{{L"NtOpenProcess", 0x26},
                                                                        {L"KeBugCheck", 0x2000},
                                                                        {L"ExAllocatePool", 0x3000},
                                                                        {L"HalDispatchTable", 0},
                                                                        {L"KfRaiseIrql", 0},
                                                                        {L"NtCreateUserProcess", 0xC8}}));
}

// On systems before Windows XP with service pack 3, kernel and service names
// that sort before the first hal.dll export are not sent.
TEST(RoutineRequestNames, EarlySystemsDropNamesBeforeTheFirstHalExport) {
  TQorRoutineNameLists lists;
  lists.kernel = {{L"ExAllocatePool", 0x3000}, {L"KeBugCheck", 0x2000}, {L"HalPrivate", 0x10}};
  lists.hal = {{L"HalDispatchTable", 0x10}};
  lists.services = {{L"NtClose", 0x19}, {L"AaService", 0x5}};
  const std::vector<std::pair<std::wstring, std::uint32_t>> all = {{L"ExAllocatePool", 0x3000}, {L"KeBugCheck", 0x2000},
                                                                   {L"HalPrivate", 0x10},       {L"HalDispatchTable", 0},
                                                                   {L"NtClose", 0x19},          {L"AaService", 0x5}};
  const std::vector<std::pair<std::wstring, std::uint32_t>> late = {
      {L"KeBugCheck", 0x2000}, {L"HalPrivate", 0x10}, {L"HalDispatchTable", 0}, {L"NtClose", 0x19}};
  const struct {
    TQorOsVersion version;
    bool drops;
  } cases[] = {{{4, 0, 6}, true},  {{5, 0, 4}, true},  {{5, 1, 2}, true},  {{0, 0, 0}, true},
               {{5, 1, 3}, false}, {{5, 2, 0}, false}, {{6, 1, 1}, false}, {{10, 0, 0}, false}};
  for (const auto& c : cases)
    EXPECT_EQ(Sent(QorRoutineRequestNames(lists, c.version)), c.drops ? late : all)
        << c.version.major << "." << c.version.minor << " sp" << c.version.servicePackMajor;
  // Without hal.dll exports nothing sorts before the first one.
  lists.hal.clear();
  EXPECT_EQ(QorRoutineRequestNames(lists, {5, 0, 0}).size(), 5u);
}

}  // namespace
