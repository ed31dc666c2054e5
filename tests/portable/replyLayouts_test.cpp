// Reply layouts pinned to the byte offsets as the driver writes them. The
// replies here are laid out by hand at literal offsets and strides, without
// the shared layout constants and without the simulator's encoders, so that a
// wrong offset in a decoder cannot round-trip unnoticed.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "qorKelvaroReplies.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Value = std::variant<std::uint64_t, std::wstring>;  // 32-bit numbers widened

// Filler for every byte that carries no field: no zero unit, so a text read
// that starts early or runs on does not end by luck.
constexpr std::uint8_t kFill = 0xA5;

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.at(at + k) = static_cast<std::uint8_t>(v >> (8 * k));
}

void Put64(Bytes& b, std::size_t at, std::uint64_t v) {  // lower half first
  Put32(b, at, static_cast<std::uint32_t>(v));
  Put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

void PutUnits(Bytes& b, std::size_t at, const std::wstring& s) {
  for (std::size_t j = 0; j < s.size(); ++j) {
    auto u = static_cast<std::uint16_t>(s[j]);
    b.at(at + 2 * j) = static_cast<std::uint8_t>(u);
    b.at(at + 2 * j + 1) = static_cast<std::uint8_t>(u >> 8);
  }
}

std::uint32_t Get32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | b.at(at + k);
  return v;
}

std::uint64_t Get64(const Bytes& b, std::size_t at) {
  return Get32(b, at) | static_cast<std::uint64_t>(Get32(b, at + 4)) << 32;
}

std::uint16_t GetUnit(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

// Record stride of each list code, as the driver lays the records out.
std::size_t Stride(std::uint32_t code) {
  switch (code) {
    case 3: case 4: case 5: case 6: case 8: return 3444;
    case 7: return 80;
    case 9: return 148;
    case 11: return 1036;
  }
  return 0;
}

// The decoded member of record i (slot k for the address arrays).
using Getter = Value (*)(const Bytes&, std::size_t i, std::size_t k);

template <auto Decode, auto Member>
Value Get(const Bytes& b, std::size_t i, std::size_t) {
  auto records = Decode(b.data(), b.size());
  if (i >= records.size()) return std::wstring(L"<no such record>");
  const auto& v = records[i].*Member;
  if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::wstring>) {
    return v;
  } else {
    return static_cast<std::uint64_t>(v);
  }
}

template <auto Decode, auto Member>
Value GetSlot(const Bytes& b, std::size_t i, std::size_t k) {
  auto records = Decode(b.data(), b.size());
  if (i >= records.size()) return std::wstring(L"<no such record>");
  return static_cast<std::uint64_t>((records[i].*Member).at(k));
}

enum class Kind { U32, U64, Text };

struct FieldCase {
  std::uint32_t code;
  std::size_t offset;  // within the record
  Kind kind;
  std::size_t width;  // bytes; a text field holds width / 2 UTF-16 units
  const char* member;
  Getter get;
  std::size_t slot = 0;
};

#define QOR_FIELD(decode, type, m) #m, &Get<decode, &type::m>

std::vector<FieldCase> FieldCases() {
  using K = Kind;
  std::vector<FieldCase> cases = {
      // Code 4: drivers.
      {4, 4, K::U64, 8, QOR_FIELD(QorDecodeDrivers, TQorDriverRecord, driverObject)},
      {4, 20, K::U32, 4, QOR_FIELD(QorDecodeDrivers, TQorDriverRecord, objType)},
      {4, 24, K::U32, 4, QOR_FIELD(QorDecodeDrivers, TQorDriverRecord, objFlags)},
      {4, 28, K::U32, 4, QOR_FIELD(QorDecodeDrivers, TQorDriverRecord, objAttr)},
      {4, 44, K::U32, 4, QOR_FIELD(QorDecodeDrivers, TQorDriverRecord, handles)},
      {4, 48, K::U32, 4, QOR_FIELD(QorDecodeDrivers, TQorDriverRecord, pointers)},
      {4, 96, K::Text, 1024, QOR_FIELD(QorDecodeDrivers, TQorDriverRecord, objName)},
      {4, 1120, K::Text, 1024, QOR_FIELD(QorDecodeDrivers, TQorDriverRecord, objPath)},
      {4, 2144, K::Text, 1024, QOR_FIELD(QorDecodeDrivers, TQorDriverRecord, imagePath)},
      {4, 3168, K::U64, 8, QOR_FIELD(QorDecodeDrivers, TQorDriverRecord, imageBase)},
      {4, 3176, K::U32, 4, QOR_FIELD(QorDecodeDrivers, TQorDriverRecord, imageSize)},
      {4, 3188, K::U64, 8, QOR_FIELD(QorDecodeDrivers, TQorDriverRecord, driverEntry)},
      {4, 3196, K::U64, 8, QOR_FIELD(QorDecodeDrivers, TQorDriverRecord, driverUnload)},
      {4, 3204, K::U64, 8, QOR_FIELD(QorDecodeDrivers, TQorDriverRecord, driverStartIo)},
      {4, 3212, K::U64, 8, QOR_FIELD(QorDecodeDrivers, TQorDriverRecord, fastIoDispatch)},
      // Code 5: devices. The name runs from 0x60 up to the DPC routine at 0xC6C.
      {5, 0x04, K::U64, 8, QOR_FIELD(QorDecodeDevices, TQorDeviceRecord, deviceObject)},
      {5, 0x14, K::U32, 4, QOR_FIELD(QorDecodeDevices, TQorDeviceRecord, deviceType)},
      {5, 0x18, K::U32, 4, QOR_FIELD(QorDecodeDevices, TQorDeviceRecord, objFlags)},
      {5, 0x1C, K::U32, 4, QOR_FIELD(QorDecodeDevices, TQorDeviceRecord, objAttr)},
      {5, 0x2C, K::U32, 4, QOR_FIELD(QorDecodeDevices, TQorDeviceRecord, handles)},
      {5, 0x30, K::U32, 4, QOR_FIELD(QorDecodeDevices, TQorDeviceRecord, pointers)},
      {5, 0x48, K::U64, 8, QOR_FIELD(QorDecodeDevices, TQorDeviceRecord, driverObject)},
      {5, 0x50, K::U64, 8, QOR_FIELD(QorDecodeDevices, TQorDeviceRecord, attachedDevice)},
      {5, 0x58, K::U64, 8, QOR_FIELD(QorDecodeDevices, TQorDeviceRecord, deviceExtension)},
      {5, 0x60, K::Text, 0xC6C - 0x60, QOR_FIELD(QorDecodeDevices, TQorDeviceRecord, name)},
      {5, 0xC6C, K::U64, 8, QOR_FIELD(QorDecodeDevices, TQorDeviceRecord, dpcRoutine)},
      // Code 6: processes.
      {6, 4, K::U64, 8, QOR_FIELD(QorDecodeProcesses, TQorProcessRecord, processObject)},
      {6, 12, K::U32, 4, QOR_FIELD(QorDecodeProcesses, TQorProcessRecord, processId)},
      {6, 16, K::U32, 4, QOR_FIELD(QorDecodeProcesses, TQorProcessRecord, exitStatus)},
      {6, 24, K::U32, 4, QOR_FIELD(QorDecodeProcesses, TQorProcessRecord, objFlags)},
      {6, 28, K::U32, 4, QOR_FIELD(QorDecodeProcesses, TQorProcessRecord, objAttr)},
      {6, 44, K::U32, 4, QOR_FIELD(QorDecodeProcesses, TQorProcessRecord, handles)},
      {6, 48, K::U32, 4, QOR_FIELD(QorDecodeProcesses, TQorProcessRecord, pointers)},
      {6, 96, K::Text, 1024, QOR_FIELD(QorDecodeProcesses, TQorProcessRecord, imagePath)},
      {6, 1120, K::Text, 1024, QOR_FIELD(QorDecodeProcesses, TQorProcessRecord, recordedName)},
      // Code 7: threads.
      {7, 0x04, K::U64, 8, QOR_FIELD(QorDecodeThreads, TQorThreadRecord, threadObject)},
      {7, 0x0C, K::U32, 4, QOR_FIELD(QorDecodeThreads, TQorThreadRecord, threadId)},
      {7, 0x44, K::U64, 8, QOR_FIELD(QorDecodeThreads, TQorThreadRecord, processObject)},
      {7, 0x4C, K::U32, 4, QOR_FIELD(QorDecodeThreads, TQorThreadRecord, processId)},
      // Code 11: file objects.
      {11, 0x08, K::Text, 1024, QOR_FIELD(QorDecodeFiles, TQorFileRecord, name)},
      // Code 3: object types.
      {3, 44, K::U32, 4, QOR_FIELD(QorDecodeObjectTypes, TQorObjectTypeRecord, handles)},
      {3, 48, K::U32, 4, QOR_FIELD(QorDecodeObjectTypes, TQorObjectTypeRecord, pointers)},
      {3, 96, K::Text, 1024, QOR_FIELD(QorDecodeObjectTypes, TQorObjectTypeRecord, name)},
      // Code 9: routines, as the driver completes them.
      {9, 0, K::Text, 128, QOR_FIELD(QorDecodeRoutines, TQorRoutineRecord, name)},
      {9, 128, K::U64, 8, QOR_FIELD(QorDecodeRoutines, TQorRoutineRecord, entry)},
      {9, 136, K::U32, 4, QOR_FIELD(QorDecodeRoutines, TQorRoutineRecord, selector)},
      {9, 140, K::U64, 8, QOR_FIELD(QorDecodeRoutines, TQorRoutineRecord, serviceTable)},
      // Code 8: DPCs.
      {8, 0x04, K::U64, 8, QOR_FIELD(QorDecodeDPCs, TQorDpcRecord, dpcObject)},
      {8, 0x0C, K::U32, 4, QOR_FIELD(QorDecodeDPCs, TQorDpcRecord, number)},
      {8, 0x10, K::U32, 4, QOR_FIELD(QorDecodeDPCs, TQorDpcRecord, importance)},
      {8, 0x14, K::U32, 4, QOR_FIELD(QorDecodeDPCs, TQorDpcRecord, type)},
      {8, 0x50, K::U64, 8, QOR_FIELD(QorDecodeDPCs, TQorDpcRecord, deviceObject)},
      {8, 0x58, K::U64, 8, QOR_FIELD(QorDecodeDPCs, TQorDpcRecord, timer)},
      {8, 0xC60, K::U64, 8, QOR_FIELD(QorDecodeDPCs, TQorDpcRecord, deferredRoutine)},
      {8, 0xC74, K::U64, 8, QOR_FIELD(QorDecodeDPCs, TQorDpcRecord, systemArgument1)},
      {8, 0xC7C, K::U64, 8, QOR_FIELD(QorDecodeDPCs, TQorDpcRecord, systemArgument2)},
      {8, 0xC84, K::U64, 8, QOR_FIELD(QorDecodeDPCs, TQorDpcRecord, deferredContext)},
  };
  // Object type callouts Dump .. OkayToClose, one address every 8 bytes from 3220.
  const std::size_t procedures[] = {3220, 3228, 3236, 3244, 3252, 3260, 3268, 3276};
  for (std::size_t k = 0; k < 8; ++k)
    cases.push_back({3, procedures[k], Kind::U64, 8, "procedures[k]",
                     &GetSlot<QorDecodeObjectTypes, &TQorObjectTypeRecord::procedures>, k});
  // Driver dispatch slots 0 .. 26 from 3220 (slot 27, at 3436, is not read).
  for (std::size_t k = 0; k < 27; ++k)
    cases.push_back({4, 3220 + 8 * k, Kind::U64, 8, "dispatch[k]",
                     &GetSlot<QorDecodeDrivers, &TQorDriverRecord::dispatch>, k});
  return cases;
}

#undef QOR_FIELD

// A value no other field of the same reply holds: it depends on the code, the
// record and the field's row. Addresses have both halves non-zero and
// different.
std::uint32_t Number(std::uint32_t code, std::size_t record, std::size_t row) {
  return 0xC0000000u | code << 20 | static_cast<std::uint32_t>(record) << 16 |
         static_cast<std::uint32_t>(row + 1) << 4 | 0x9u;
}

std::uint64_t Address(std::uint32_t code, std::size_t record, std::size_t row) {
  std::uint64_t upper =
      0xFFFF0000u | static_cast<std::uint32_t>(record + 1) << 12 | static_cast<std::uint32_t>(row + 1);
  return upper << 32 | Number(code, record, row);
}

// Record 0 holds a short zero-terminated text; record 1 fills the field to
// its full length with no terminator, so the read must stop at the field's end.
std::wstring Text(std::size_t record, std::size_t row, std::size_t fieldUnits) {
  std::size_t n = record == 0 ? 5 + row % 7 : fieldUnits;
  std::wstring s;
  for (std::size_t j = 0; j < n; ++j)
    s.push_back(static_cast<wchar_t>(0x3000 + (row * 131 + record * 617 + j) % 0x5000));
  return s;
}

Value Expected(const FieldCase& c, std::size_t record, std::size_t row) {
  switch (c.kind) {
    case Kind::U32: return static_cast<std::uint64_t>(Number(c.code, record, row));
    case Kind::U64: return Address(c.code, record, row);
    case Kind::Text: return Text(record, row, c.width / 2);
  }
  return {};
}

// A reply of two records with every field of the code filled; room is left
// for a third record, which stays filler.
Bytes Reply(std::uint32_t code, const std::vector<FieldCase>& cases) {
  const std::size_t stride = Stride(code);
  Bytes b(4 + 3 * stride, kFill);
  Put32(b, 0, 2);
  for (std::size_t record = 0; record < 2; ++record) {
    for (std::size_t row = 0; row < cases.size(); ++row) {
      const FieldCase& c = cases[row];
      if (c.code != code) continue;
      std::size_t at = 4 + stride * record + c.offset;
      Value v = Expected(c, record, row);
      if (c.kind == Kind::U32) Put32(b, at, static_cast<std::uint32_t>(std::get<std::uint64_t>(v)));
      if (c.kind == Kind::U64) Put64(b, at, std::get<std::uint64_t>(v));
      if (c.kind == Kind::Text) {
        const auto& s = std::get<std::wstring>(v);
        PutUnits(b, at, s);
        if (s.size() < c.width / 2) PutUnits(b, at + 2 * s.size(), std::wstring(1, L'\0'));
      }
    }
  }
  return b;
}

std::string Describe(const Value& v) {
  if (const auto* n = std::get_if<std::uint64_t>(&v)) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(*n));
    return text;
  }
  const auto& s = std::get<std::wstring>(v);
  std::string out = "text of " + std::to_string(s.size()) + " units:";
  for (std::size_t j = 0; j < s.size() && j < 6; ++j) {
    char unit[8];
    std::snprintf(unit, sizeof unit, " %04X", static_cast<unsigned>(s[j]) & 0xFFFFu);
    out += unit;
  }
  return s.size() > 6 ? out + " ..." : out;
}

TEST(ReplyLayout, EveryFieldIsReadAtItsOffsetInRecordsZeroAndOne) {
  const std::vector<FieldCase> cases = FieldCases();
  const std::uint32_t codes[] = {3, 4, 5, 6, 7, 8, 9, 11};
  for (std::uint32_t code : codes) {
    const Bytes reply = Reply(code, cases);
    for (std::size_t row = 0; row < cases.size(); ++row) {
      const FieldCase& c = cases[row];
      if (c.code != code) continue;
      for (std::size_t record = 0; record < 2; ++record) {
        Value expected = Expected(c, record, row);
        Value got = c.get(reply, record, c.slot);
        std::string where = c.member;
        if (where.find('[') != std::string::npos) where += " k=" + std::to_string(c.slot);
        EXPECT_TRUE(got == expected) << "code " << code << ", record " << record << ", " << where << " at offset "
                                     << c.offset << ", width " << c.width << ": expected " << Describe(expected)
                                     << ", decoded " << Describe(got);
      }
    }
  }
}

TEST(ReplyLayout, BufferSizesAndStrides) {
  struct Case {
    std::uint32_t code;
    std::uint32_t size;
    std::uint32_t stride;
  };
  const Case cases[] = {
      {3, 14106628, 3444}, {4, 14106628, 3444}, {5, 14106628, 3444}, {6, 14106628, 3444},
      {8, 14106628, 3444}, {7, 5242884, 80},    {9, 606212, 148},    {11, 67895300, 1036},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QorReplyBufferSize(c.code), c.size) << "code " << c.code;
    EXPECT_EQ(QorReplyStride(c.code), c.stride) << "code " << c.code;
  }
}

TEST(ReplyLayout, VersionIsTheFirstFourBytesLittleEndian) {
  const Bytes reply = {0x00, 0x03, 0x00, 0x00};
  std::uint32_t version = 0;
  ASSERT_TRUE(QorDecodeDriverVersion(reply.data(), reply.size(), version));
  EXPECT_EQ(version, 768u);
  const Bytes mixed = {0x78, 0x56, 0x34, 0x12};
  ASSERT_TRUE(QorDecodeDriverVersion(mixed.data(), mixed.size(), version));
  EXPECT_EQ(version, 0x12345678u);
  version = 258;
  EXPECT_FALSE(QorDecodeDriverVersion(mixed.data(), 3, version));
  EXPECT_EQ(version, 258u);
}

// The routine request as the program writes it: the count at 0, record i at
// 4 + 148 * i with the name at 0 (64 units, zero-terminated), the selector at
// 136, and the two address fields at 128 and 140 left 0 for the driver.
TEST(ReplyLayout, RoutineRequestAsWrittenAndReadBack) {
  std::wstring name63, name64;
  for (std::size_t j = 0; j < 63; ++j) name63.push_back(static_cast<wchar_t>(L'A' + j % 26));
  name64 = name63 + L'z';
  const std::vector<TQorRoutineRequestItem> items = {
      {name63, 0x11223344u}, {name64, 0x55667788u}, {L"NtOpenProcess", 0x99AABBCCu}};
  const std::wstring written[] = {name63, L"", L"NtOpenProcess"};

  Bytes b(4 + 4 * 148, kFill);
  ASSERT_EQ(QorWriteRoutineRequest(items, b.data(), b.size()), 3u);
  EXPECT_EQ(Get32(b, 0), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const std::size_t r = 4 + 148 * i;
    const std::wstring& name = written[i];
    for (std::size_t j = 0; j < name.size(); ++j)
      ASSERT_EQ(GetUnit(b, r + 2 * j), static_cast<std::uint16_t>(name[j])) << "name unit " << j;
    EXPECT_EQ(GetUnit(b, r + 2 * name.size()), 0u) << "terminator";
    EXPECT_EQ(Get64(b, r + 128), 0u);
    EXPECT_EQ(Get32(b, r + 136), items[i].selector);
    EXPECT_EQ(Get64(b, r + 140), 0u);
  }

  // The driver completes the addresses in place; the program reads back the
  // names and selectors it wrote.
  for (std::size_t i = 0; i < 3; ++i) {
    Put64(b, 4 + 148 * i + 128, 0xFFFFF80000001000ull + i);
    Put64(b, 4 + 148 * i + 140, 0xFFFFF88000002000ull + i);
  }
  const auto out = QorDecodeRoutines(b.data(), b.size());
  ASSERT_EQ(out.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i], (TQorRoutineRecord{written[i], 0xFFFFF80000001000ull + i, items[i].selector,
                                         0xFFFFF88000002000ull + i}))
        << "record " << i;
  }
}

}  // namespace
