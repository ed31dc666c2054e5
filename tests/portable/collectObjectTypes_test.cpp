// The object type collection: fields, which callouts are blamed on which
// module, and replies beyond what the buffer or the request holds.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qorCollectObjectTypes.h"
#include "qorDB.h"
#include "qorDBView.h"
#include "qorKelvaroReplies.h"
#include "qorModules.h"
#include "qorSimEncode.h"

namespace {

constexpr std::uint64_t kBase = 0xFFFFF80000000000ull;
// Each image covers 0x10000 bytes from its base, so kZeta ends exactly where kAlpha begins, and an
// address equal to kAlpha must resolve to Alpha.sys. kNowhere lies above the last image, which
// ends at kBase + 0xC20000.
constexpr std::uint64_t kNt = kBase, kFlt = kBase + 0x900000, kFltUpper = kBase + 0x910000, kZeta = kBase + 0xA00000,
                        kAlpha = kBase + 0xA10000, kNameless = kBase + 0xB00000, kTm = kBase + 0xC00000,
                        kDxg = kBase + 0xC10000, kNowhere = kBase + 0xF000000;

using TTexts = std::vector<std::wstring>;

// The collector reaches the database only through the view, so the constructor has to join the two
// before the first Run. The module table is filled once and keeps its state between runs.
struct TTypes {
  TQorDb db;
  TQorDbView view;
  TQorModuleTable modules;

  TTypes() {
    view.SetData(&db);
    const struct {
      std::uint64_t base;
      const wchar_t* file;
    } images[] = {{kNt, L"ntoskrnl.exe"}, {kFlt, L"fltmgr.sys"},  {kFltUpper, L"FLTMGR.SYS"},
                  {kZeta, L"zeta.sys"},   {kAlpha, L"Alpha.sys"}, {kNameless, L"<not found>"},
                  {kTm, L"tm.sys"},       {kDxg, L"dxgkrnl.sys"}};
    for (const auto& image : images) modules.Add({image.base, image.base + 0x10000, image.file, 0, L""});
    modules.SetResolutionSupported(true);
  }
  void Run(const std::vector<TQorObjectTypeRecord>& types, std::size_t size = 0) {
    // A reply is a 4-byte count followed by one fixed stride per record, so three types need 4 + 3
    // * kQorKernelListStride bytes.
    std::vector<std::uint8_t> reply(size ? size : 4 + types.size() * kQorKernelListStride);
    QorEncodeObjectTypes(types, reply.data(), reply.size());
    QorCollectObjectTypes(reply.data(), reply.size(), view, modules, nullptr);
  }
  TTexts Marks(int row) const { return {db.Get(row, L"Notes"), db.Get(row, L"Responsible")}; }
};

TQorObjectTypeRecord Type(const std::wstring& name, std::array<std::uint64_t, 8> procedures) {
  TQorObjectTypeRecord t;
  t.name = name;
  t.procedures = procedures;
  return t;
}

TEST(CollectObjectTypes, FieldsOfARow) {
  TTypes t;
  // The eight slots map in order to the columns from DumpProcedure to OkayToCloseProcedure. Slot 5
  // holds 0x7A3E0, which lies in no loaded image, so this one address puts the X in Notes while
  // Responsible stays empty.
  TQorObjectTypeRecord r = Type(L"Process", {0, kNt + 0x41C80, kNt + 0x41D30, kNt + 0x41E60, 0, 0x7A3E0, 0, 0});
  r.handles = 4294967295u;
  r.pointers = 12;
  t.Run({r});
  TTexts fields;
  t.db.GetFields(fields);
  EXPECT_EQ(fields, (TTexts{L"Object name (OBJ)", L"Handles", L"Pointers", L"DumpProcedure", L"OpenProcedure",
                            L"CloseProcedure", L"DeleteProcedure", L"ParseProcedure", L"SecurityProcedure",
                            L"QueryNameProcedure", L"OkayToCloseProcedure", L"Notes", L"Responsible"}));
  TTexts values;
  t.db.Get(0, values);
  EXPECT_EQ(values, (TTexts{L"Process", L"4294967295", L"12", L"[] 0x00000000", L"[] 0xFFFFF800'00041C80",
                            L"[] 0xFFFFF800'00041D30", L"[] 0xFFFFF800'00041E60", L"[] 0x00000000",
                            L"[] 0x0007A3E0", L"[] 0x00000000", L"[] 0x00000000", L"X", L""}));
}

TEST(CollectObjectTypes, BlamesForeignModulesOnly) {
  const struct {
    const wchar_t* name;
    std::array<std::uint64_t, 8> procedures;
    const wchar_t* notes;
    const wchar_t* responsible;
  } cases[] = {
      {L"AllZero", {}, L"", L""},
      {L"Kernel", {kNt + 1, kNt + 2, kNt + 3, kNt + 4, kNt + 5, kNt + 6, kNt + 7, kNt + 8}, L"", L""},
      {L"OpenAndParse", {0, kZeta + 0x10, kNt, 0, kZeta + 0x20, 0, 0, 0}, L"O", L"zeta.sys"},
      {L"TwoModules", {kZeta, 0, 0, 0, 0, 0, 0, kAlpha + 8}, L"O", L"Alpha.sys;zeta.sys"},
      {L"TwoModulesOtherOrder", {kAlpha, 0, 0, 0, 0, 0, 0, kZeta + 8}, L"O", L"Alpha.sys;zeta.sys"},
      {L"FilterManager", {kFlt, kFltUpper, 0, 0, 0, 0, 0, 0}, L"", L""},
      {L"NamelessModule", {kNameless, 0, 0, 0, 0, 0, 0, 0}, L"", L""},
      // Not blamed on a module; code outside every module instead.
      {L"Nowhere", {kNowhere, ~0ull, 1, 0, 0, 0, 0, 0}, L"X", L""},
      {L"KernelImages", {kTm, kDxg, 0, 0, 0, 0, 0, 0}, L"", L""},
      {L"LastCallout", {0, 0, 0, 0, 0, 0, 0, kZeta}, L"O", L"zeta.sys"},
  };
  std::vector<TQorObjectTypeRecord> types;
  // All cases travel in one reply, so a mark left over from one record would show up in the row of
  // the next.
  for (const auto& c : cases) types.push_back(Type(c.name, c.procedures));
  TTypes t;
  t.Run(types);
  ASSERT_EQ(t.db.Count(), static_cast<int>(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The list shows the driver's order, unsorted.
    EXPECT_EQ(t.db.Get(t.view.ItemIndex2RecordIndex(static_cast<int>(i)), L"Object name (OBJ)"), cases[i].name);
    EXPECT_EQ(t.Marks(static_cast<int>(i)), (TTexts{cases[i].notes, cases[i].responsible})) << cases[i].name;
  }
  // Without address resolution nothing is blamed.
  t.modules.SetResolutionSupported(false);
  t.modules.ClearCache();
  t.Run(types);
  // Even the Nowhere row, marked X in the first run, must be blank now: an address counts as
  // outside every module only while addresses can be resolved.
  for (int i = 0; i < t.db.Count(); ++i) EXPECT_EQ(t.Marks(i), (TTexts{L"", L""}));
}

TEST(CollectObjectTypes, ResponsibleInTheGivenOrder) {
  TTypes t;
  std::vector<std::uint8_t> reply(4 + kQorKernelListStride);
  // Alpha.sys sits in the earlier slot and also comes first when no comparison is given, so only a
  // collector that uses the comparison can put zeta.sys in front.
  QorEncodeObjectTypes({Type(L"File", {kAlpha, kZeta, 0, 0, 0, 0, 0, 0})}, reply.data(), reply.size());
  // A comparison that puts z before a.
  QorCollectObjectTypes(reply.data(), reply.size(), t.view, t.modules,
                        [](const std::wstring& a, const std::wstring& b) { return -a.compare(b); });
  EXPECT_EQ(t.db.Get(0, L"Responsible"), L"zeta.sys;Alpha.sys");
}

// The count is cut to what the buffer holds and to the 4096 records of the
// request's own buffer; a name that fills its field ends with the field.
TEST(CollectObjectTypes, RepliesBeyondTheBuffer) {
  TTypes t;
  // The 100 spare bytes are less than a record, whose name alone takes 1024, so they must not
  // count as a third one.
  std::vector<std::uint8_t> reply(4 + 2 * kQorKernelListStride + 100);
  QorEncodeObjectTypes({Type(L"A", {}), Type(L"B", {})}, reply.data(), reply.size());
  const std::uint32_t many = 5000;
  std::memcpy(reply.data(), &many, 4);
  QorCollectObjectTypes(reply.data(), reply.size(), t.view, t.modules, nullptr);
  EXPECT_EQ(t.db.Count(), 2);

  // Ten records more than the request's own buffer fit here, so the buffer size alone would let
  // more than 4096 through and the fixed limit has to cut the 5000.
  std::vector<std::uint8_t> large(kQorKernelListBufferSize + 10 * kQorKernelListStride);
  std::memcpy(large.data(), &many, 4);
  QorCollectObjectTypes(large.data(), large.size(), t.view, t.modules, nullptr);
  EXPECT_EQ(t.db.Count(), 4096);

  std::memset(reply.data(), 0xFF, 4);  // negative: none
  QorCollectObjectTypes(reply.data(), reply.size(), t.view, t.modules, nullptr);
  // Read as unsigned, the same four bytes would be cut to the two records that fit, so 0 rows
  // shows that the sign is looked at.
  EXPECT_EQ(t.db.Count(), 0);

  const std::uint32_t one = 1;
  std::memcpy(reply.data(), &one, 4);
  // The name field starts 96 bytes into the record and takes 1024 bytes, which is 512
  // little-endian UTF-16 units. Filling them all leaves no terminator.
  for (int i = 0; i < 1024; i += 2) {
    reply[4 + 96 + i] = 'T';
    reply[4 + 96 + i + 1] = 0;
  }
  QorCollectObjectTypes(reply.data(), reply.size(), t.view, t.modules, nullptr);
  ASSERT_EQ(t.db.Count(), 1);
  EXPECT_EQ(t.db.Get(0, L"Object name (OBJ)"), std::wstring(512, L'T'));

  // The row of the previous run must vanish too: a missing reply clears the table and does not
  // just add nothing.
  QorCollectObjectTypes(nullptr, 0, t.view, t.modules, nullptr);
  EXPECT_EQ(t.db.Count(), 0);
}

}  // namespace
