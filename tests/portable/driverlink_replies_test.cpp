// Reply layouts: the decoders against hand-placed bytes, their bounds rules,
// and the round trip through the simulator's encoders.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qorKelvaroReplies.h"
#include "qorReplyBytes.h"
#include "qorSimEncode.h"

namespace {

// Makes a zeroed reply whose count claims whatever the test wants, true or not. Below 4 bytes
// there is no room for the count, so it is left out rather than written past the end.
std::vector<std::uint8_t> Buffer(std::size_t size, std::uint32_t count) {
  std::vector<std::uint8_t> b(size, 0);
  if (size >= 4) QorPutU32(b.data(), count);
  return b;
}

// The index shifts most of the fields, so a decoder that read the wrong record or used a wrong
// stride would return values that differ from the sample. The addresses need all 64 bits, which
// shows a lost upper half.
TQorDriverRecord SampleDriver(std::uint32_t i) {
  TQorDriverRecord d;
  d.driverObject = 0xFFFFE00100000000ull + i * 0x100;
  d.objType = 26 + i;
  d.objFlags = 0x10 + i;
  d.objAttr = 0x20 + i;
  // Counts down from the largest 32-bit value, so a decoder that treated the field as signed or
  // narrower would show up.
  d.handles = 0xFFFFFFFFu - i;
  d.pointers = 7 + i;
  d.objName = L"Ntfs" + std::to_wstring(i);
  d.objPath = L"\\FileSystem\\Ntfs";
  d.imagePath = L"\\SystemRoot\\System32\\Drivers\\Ntfs.sys";
  d.imageBase = 0xFFFFF80012340000ull + i * 0x100000;
  d.imageSize = 0x1F0000;
  d.driverEntry = d.imageBase + 0x1000;
  d.driverUnload = d.imageBase + 0x2000;
  d.driverStartIo = d.imageBase + 0x3000;
  d.fastIoDispatch = d.imageBase + 0x4000;
  // Gives each slot its own address, 0x10 apart, so that shifted or swapped slots are noticed.
  // Slot 26 gets imageBase + 0x10000 + 0x1A0, which the offset test looks for by hand.
  for (std::size_t k = 0; k < kQorDispatchSlots; ++k) d.dispatch[k] = d.imageBase + 0x10000 + k * 0x10;
  return d;
}

TQorDeviceRecord SampleDevice(std::uint32_t i) {
  TQorDeviceRecord d;
  d.deviceObject = 0xFFFFE00200000000ull + i;
  d.deviceType = 0x22;
  d.objFlags = 0x50 + i;
  d.objAttr = 0x100;
  d.handles = 4294967295u;
  d.pointers = 3;
  d.driverObject = 0xFFFFE00100000100ull;
  // A value that fits in 32 bits, next to fields that need 64: its upper half has to come back as
  // zero.
  d.attachedDevice = 0x12345678;
  d.deviceExtension = 0xFFFFE00200001000ull;
  // The longest name that still leaves one unit for the terminator, so the round trip must return
  // it uncut.
  d.name = std::wstring(kQorDeviceNameUnits - 1, L'd');
  d.dpcRoutine = 0xFFFFF80012345678ull;
  return d;
}

TQorProcessRecord SampleProcess(std::uint32_t i) {
  TQorProcessRecord p;
  p.processObject = 0xFFFFC68000001000ull + i;
  p.processId = 4000 + i;
  // Record 0 has ended with status 0 and record 1 is still running. The offset test reads the
  // second value back as 259.
  p.exitStatus = i ? kQorStillActive : 0;
  p.objFlags = 1;
  p.objAttr = 2;
  p.handles = 3;
  p.pointers = 4;
  p.imagePath = L"\\Device\\HarddiskVolume2\\Windows\\explorer.exe";
  p.recordedName = L"explorer.exe";
  return p;
}

TQorDpcRecord SampleDpc(std::uint32_t i) {
  TQorDpcRecord d;
  d.dpcObject = 0xFFFFE00300000000ull + i;
  d.number = i;
  d.importance = 4;
  d.type = 2;
  d.deviceObject = 0xFFFFE00200000000ull;
  d.timer = 0xFFFFE00400000000ull;
  d.deferredRoutine = 0xFFFFF80012345000ull;
  // The two halves of these values differ, so halves written or read in the wrong order cannot
  // compare equal.
  d.systemArgument1 = 0x1111111122222222ull;
  d.systemArgument2 = 0x3333333344444444ull;
  d.deferredContext = 0x5555555566666666ull;
  return d;
}

TQorObjectTypeRecord SampleType(std::uint32_t i) {
  TQorObjectTypeRecord t;
  t.handles = 10 + i;
  t.pointers = 20 + i;
  t.name = L"Process";
  // Each procedure gets its own multiple of 0x111: number 7 of type 0 is 0xFFFFF80000000777, the
  // value expected at offset 3276 further down.
  for (std::size_t k = 0; k < kQorObjectTypeProcedures; ++k) t.procedures[k] = 0xFFFFF80000000000ull + k * 0x111 + i;
  return t;
}

// Encodes a list, decodes it again and compares the records with their own equality. The buffer
// must have room for the whole list, because the encoders cut what does not fit and the size check
// would then fail.
template <class Record, class Encode, class Decode>
void RoundTrip(const std::vector<Record>& list, std::uint32_t bufferSize, std::uint32_t stride, Encode encode,
               Decode decode) {
  // The 0xCC filling makes a field that the encoder skipped come back as rubbish; in a zeroed
  // buffer it could pass for a real zero.
  std::vector<std::uint8_t> buf(bufferSize, 0xCC);
  std::uint32_t written = encode(list, buf.data(), buf.size());
  EXPECT_EQ(written, 4 + list.size() * stride);
  // The decoder is given the full buffer size, not the bytes written, so only the count at the
  // front tells it where the records end.
  EXPECT_EQ(decode(buf.data(), buf.size()), list);
}

TEST(DriverLinkReplies, EveryLayoutRoundTripsFieldForField) {
  std::vector<TQorDriverRecord> drivers{SampleDriver(0), SampleDriver(1), SampleDriver(2)};
  RoundTrip(drivers, kQorKernelListBufferSize, kQorKernelListStride, QorEncodeDrivers, QorDecodeDrivers);
  RoundTrip(std::vector<TQorDeviceRecord>{SampleDevice(0), SampleDevice(1)}, kQorKernelListBufferSize,
            kQorKernelListStride, QorEncodeDevices, QorDecodeDevices);
  RoundTrip(std::vector<TQorProcessRecord>{SampleProcess(0), SampleProcess(1)}, kQorKernelListBufferSize,
            kQorKernelListStride, QorEncodeProcesses, QorDecodeProcesses);
  // The first record uses the largest 32-bit ids and 64-bit addresses, the second small ids and
  // addresses that fit in 32 bits.
  RoundTrip(std::vector<TQorThreadRecord>{{0xFFFFC68000001400ull, 4294967295u, 0xFFFFC68000001000ull, 4294967295u},
                                          {0x81234560, 8, 0x81000000, 4}},
            kQorThreadBufferSize, kQorThreadStride, QorEncodeThreads, QorDecodeThreads);
  // The empty name stands in the middle on purpose: it is a valid record and must not end the
  // list. The last name is the longest that fits with its terminator.
  RoundTrip(std::vector<TQorFileRecord>{{L"\\Device\\HarddiskVolume2\\pagefile.sys"}, {L""},
                                        {std::wstring(kQorNameUnits - 1, L'f')}},
            kQorFileBufferSize, kQorFileStride, QorEncodeFiles, QorDecodeFiles);
  RoundTrip(std::vector<TQorObjectTypeRecord>{SampleType(0), SampleType(1)}, kQorKernelListBufferSize,
            kQorKernelListStride, QorEncodeObjectTypes, QorDecodeObjectTypes);
  RoundTrip(std::vector<TQorDpcRecord>{SampleDpc(0), SampleDpc(1)}, kQorKernelListBufferSize, kQorKernelListStride,
            QorEncodeDPCs, QorDecodeDPCs);
}

// One buffer serves as request and reply: the names and selectors are written first, then
// QorCompleteRoutines reads them from there and adds the addresses. The order matters, since the
// callback is fed from what the request left in the buffer.
TEST(DriverLinkReplies, RoutineRequestIsCompletedInPlace) {
  std::vector<std::uint8_t> buf(kQorRoutineBufferSize, 0);
  std::vector<TQorRoutineRequestItem> items{{L"NtOpenProcess", 0x26}, {L"KeBugCheckEx", 0x3A1230}, {L"HalExamineMBR", 0}};
  ASSERT_EQ(QorWriteRoutineRequest(items, buf.data(), buf.size()), 3u);
  std::uint32_t bytes = QorCompleteRoutines(buf.data(), buf.size(), [](const std::wstring& name, std::uint32_t sel, std::uint32_t i) {
    // The first address carries the selector and the second the index, so the results show which
    // arguments reached the callback. Names of 13 letters get a second address; KeBugCheckEx has
    // 12 and gets 0, which must stay 0 in the decoded record.
    return TQorRoutineAddresses{0xFFFFF80000000000ull + sel, name.size() > 12 ? 0xFFFFF88000000000ull + i : 0};
  });
  EXPECT_EQ(bytes, 4 + 3 * kQorRoutineStride);
  auto out = QorDecodeRoutines(buf.data(), buf.size());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], (TQorRoutineRecord{L"NtOpenProcess", 0xFFFFF80000000026ull, 0x26, 0xFFFFF88000000000ull}));
  EXPECT_EQ(out[1], (TQorRoutineRecord{L"KeBugCheckEx", 0xFFFFF800003A1230ull, 0x3A1230, 0}));
  EXPECT_EQ(out[2], (TQorRoutineRecord{L"HalExamineMBR", 0xFFFFF80000000000ull, 0, 0xFFFFF88000000002ull}));
}

// The encoders put each field at the offset the program reads it from:
// checked against bytes placed by hand, independent of the decoders.
TEST(DriverLinkReplies, FieldsSitAtTheirOffsets) {
  struct Case {
    const char* what;
    // The lambdas capture nothing and so convert to plain function pointers. Each returns a fresh
    // buffer just large enough for its reply.
    std::vector<std::uint8_t> (*encode)();
    std::size_t offset;  // within the reply buffer
    std::uint64_t value;
    int width;
  };
  // The leading 4 in an offset skips the count, and the rest is the place inside the record. The
  // second thread adds one stride: 4 + 80 + 0x4C = 160. The row for slot 27 starts from 0xCC, so a
  // zero there must have been written by the encoder.
  static const Case cases[] = {
      {"driver object", [] { std::vector<std::uint8_t> b(4 + kQorKernelListStride); QorEncodeDrivers({SampleDriver(0)}, b.data(), b.size()); return b; },
       4 + 4, 0xFFFFE00100000000ull, 8},
      {"driver image base", [] { std::vector<std::uint8_t> b(4 + kQorKernelListStride); QorEncodeDrivers({SampleDriver(0)}, b.data(), b.size()); return b; },
       4 + 3168, 0xFFFFF80012340000ull, 8},
      {"driver image size", [] { std::vector<std::uint8_t> b(4 + kQorKernelListStride); QorEncodeDrivers({SampleDriver(0)}, b.data(), b.size()); return b; },
       4 + 3176, 0x1F0000, 4},
      {"driver slot 26", [] { std::vector<std::uint8_t> b(4 + kQorKernelListStride); QorEncodeDrivers({SampleDriver(0)}, b.data(), b.size()); return b; },
       4 + 3220 + 26 * 8, 0xFFFFF80012340000ull + 0x10000 + 26 * 0x10, 8},
      {"driver slot 27 stays 0", [] { std::vector<std::uint8_t> b(4 + kQorKernelListStride, 0xCC); QorEncodeDrivers({SampleDriver(0)}, b.data(), b.size()); return b; },
       4 + 3220 + 27 * 8, 0, 8},
      {"device dpc routine", [] { std::vector<std::uint8_t> b(4 + kQorKernelListStride); QorEncodeDevices({SampleDevice(0)}, b.data(), b.size()); return b; },
       4 + 0xC6C, 0xFFFFF80012345678ull, 8},
      {"process exit status", [] { std::vector<std::uint8_t> b(4 + kQorKernelListStride); QorEncodeProcesses({SampleProcess(1)}, b.data(), b.size()); return b; },
       4 + 16, 259, 4},
      {"second thread's process id", [] { std::vector<std::uint8_t> b(4 + 2 * kQorThreadStride); QorEncodeThreads({{}, {1, 2, 3, 0xABCDEF01}}, b.data(), b.size()); return b; },
       4 + 80 + 0x4C, 0xABCDEF01, 4},
      {"type okay-to-close", [] { std::vector<std::uint8_t> b(4 + kQorKernelListStride); QorEncodeObjectTypes({SampleType(0)}, b.data(), b.size()); return b; },
       4 + 3276, 0xFFFFF80000000000ull + 7 * 0x111, 8},
      {"dpc context", [] { std::vector<std::uint8_t> b(4 + kQorKernelListStride); QorEncodeDPCs({SampleDpc(0)}, b.data(), b.size()); return b; },
       4 + 0xC84, 0x5555555566666666ull, 8},
      {"version", [] { std::vector<std::uint8_t> b(4); QorEncodeDriverVersion(768, b.data(), b.size()); return b; }, 0, 768, 4},
  };
  for (const auto& c : cases) {
    auto b = c.encode();
    // Ends the test before the loop below could read past the buffer if a row has a wrong offset
    // or width.
    ASSERT_LE(c.offset + c.width, b.size()) << c.what;
    std::uint64_t got = 0;
    // Starts at the highest byte and shifts it up as lower ones follow. Version 768 is stored as
    // 00 03 00 00: the two upper bytes give 0, the next gives 3, and the last shifts that to
    // 0x300.
    for (int k = c.width - 1; k >= 0; --k) got = got << 8 | b[c.offset + k];  // little-endian, lower half first
    EXPECT_EQ(got, c.value) << c.what;
  }
  // Text: the driver object name is UTF-16 at 96, zero-terminated.
  std::vector<std::uint8_t> b(4 + kQorKernelListStride);
  QorEncodeDrivers({SampleDriver(0)}, b.data(), b.size());
  // Six units for the name Ntfs0: five characters and the terminator, each with its low byte
  // first.
  const std::uint8_t expect[] = {'N', 0, 't', 0, 'f', 0, 's', 0, '0', 0, 0, 0};
  EXPECT_EQ(std::memcmp(b.data() + 4 + 96, expect, sizeof expect), 0);
}

TEST(DriverLinkReplies, BytesThatAreNotReadAreZero) {
  std::vector<std::uint8_t> buf(4 + 2 * kQorKernelListStride, 0xCC);
  QorEncodeDrivers({TQorDriverRecord{}}, buf.data(), buf.size());
  // An assertion rather than an expectation, so one wrong byte ends the test instead of reporting
  // thousands of them. The offset printed is relative to the record.
  for (std::size_t i = 4; i < 4 + kQorKernelListStride; ++i) ASSERT_EQ(buf[i], 0) << "offset " << i - 4;
  EXPECT_EQ(buf[4 + kQorKernelListStride], 0xCC);  // nothing written past the records
}

TEST(DriverLinkReplies, CountRules) {
  struct Case {
    std::uint32_t count;
    std::size_t size;
    std::uint32_t stride;
    std::uint32_t expected;
  };
  // The expected value is the smaller of the count and the whole records that fit behind the 4
  // count bytes. With 243 bytes and a stride of 80, 239 / 80 gives 2. A count with its top bit set
  // yields 0 instead of being cut to the capacity.
  const Case cases[] = {
      {0, 4, 80, 0},
      {3, 4 + 3 * 80, 80, 3},
      {4, 4 + 3 * 80, 80, 3},                  // above capacity: cut
      {3, 4 + 3 * 80 - 1, 80, 2},              // last record incomplete
      {0x7FFFFFFF, 4 + 10 * 80, 80, 10},
      {0x80000000, 4 + 10 * 80, 80, 0},        // negative as a signed number
      {0xFFFFFFFF, kQorThreadBufferSize, 80, 0},
      {5, 3, 80, 0},                           // no room even for the count
      {4097, kQorKernelListBufferSize, kQorKernelListStride, 4096},
      {65537, kQorFileBufferSize, kQorFileStride, 65536},
  };
  for (const auto& c : cases) {
    auto b = Buffer(c.size, c.count);
    EXPECT_EQ(QorReplyRecordCount(b.data(), b.size(), c.stride), c.expected) << c.count << " in " << c.size;
  }
  // A null buffer gives no records even when the size passed with it claims 100 bytes.
  EXPECT_EQ(QorReplyRecordCount(nullptr, 100, 80), 0u);
}

TEST(DriverLinkReplies, DecodersStayInsideTheBuffer) {
  // A buffer that holds two and a half thread records but claims a million.
  std::vector<std::uint8_t> b = Buffer(4 + 2 * kQorThreadStride + 40, 1000000);
  EXPECT_EQ(QorDecodeThreads(b.data(), b.size()).size(), 2u);
  // One byte short of a full record, so the claimed single record must be dropped and not read in
  // part.
  std::vector<std::uint8_t> small = Buffer(4 + kQorKernelListStride - 1, 1);
  EXPECT_TRUE(QorDecodeDrivers(small.data(), small.size()).empty());
  EXPECT_TRUE(QorDecodeDPCs(small.data(), 2).empty());
  std::uint32_t v = 7;
  // Three bytes cannot hold the version. The call reports failure and leaves the caller's variable
  // at 7.
  EXPECT_FALSE(QorDecodeDriverVersion(small.data(), 3, v));
  EXPECT_EQ(v, 7u);
}

TEST(DriverLinkReplies, TextEndsAtFirstZeroOrFieldEnd) {
  std::vector<std::uint8_t> b = Buffer(4 + kQorFileStride, 1);
  std::uint8_t* name = b.data() + 4 + 8;
  // Sets just the low byte of each unit; the high bytes are already zero from Buffer, which makes
  // every unit a plain letter a.
  for (std::size_t i = 0; i < kQorNameUnits; ++i) name[2 * i] = 'a';  // 512 units, no terminator
  b[4 + 8 + 1024] = 'X';                                               // bytes after the field
  auto files = QorDecodeFiles(b.data(), b.size());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, std::wstring(512, L'a'));
  // Clears both bytes of unit 3. The text must now stop after three letters although more follow
  // up to the end of the field.
  name[2 * 3] = 0;
  name[2 * 3 + 1] = 0;
  EXPECT_EQ(QorDecodeFiles(b.data(), b.size())[0].name, L"aaa");
  // UTF-16 code units beyond ASCII survive the trip.
  QorPutFixedText(name, kQorNameUnits, std::wstring(L"\u00e9t\u00e9\u4e2d"));
  EXPECT_EQ(QorDecodeFiles(b.data(), b.size())[0].name, std::wstring(L"\u00e9t\u00e9\u4e2d"));
}

TEST(DriverLinkReplies, EncodersCutWhatDoesNotFit) {
  // Three records into room for two: two written, count 2.
  std::vector<std::uint8_t> b(4 + 2 * kQorThreadStride + 10, 0xCC);
  // 170 bytes behind the count hold two records of 80, and the 10 left over stay unused. The
  // return value covers the count and the two records, not the buffer size.
  EXPECT_EQ(QorEncodeThreads({{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}}, b.data(), b.size()), 4 + 2 * kQorThreadStride);
  EXPECT_EQ(QorDecodeThreads(b.data(), b.size()).size(), 2u);
  // Without room for the count nothing can be encoded, and the return value is 0 instead of 4.
  EXPECT_EQ(QorEncodeThreads({{1, 1, 1, 1}}, b.data(), 3), 0u);
  // A text longer than its field keeps its terminator.
  std::vector<std::uint8_t> f(4 + kQorFileStride);
  // Of 600 letters 511 remain, as the encoder keeps the last of the 512 units for the terminator.
  // The decoder alone would accept a field with no terminator, as the test of text ends shows.
  QorEncodeFiles({{std::wstring(600, L'z')}}, f.data(), f.size());
  EXPECT_EQ(QorDecodeFiles(f.data(), f.size())[0].name, std::wstring(kQorNameUnits - 1, L'z'));
}

// A name that is too long is left blank, not cut as a file name is, since a shortened name could
// stand for another routine. Its entry stays in place with its selector, so later entries keep
// their positions.
TEST(DriverLinkReplies, RoutineRequestNames) {
  std::vector<std::uint8_t> b(4 + 3 * kQorRoutineStride, 0xCC);
  std::vector<TQorRoutineRequestItem> items{
      {std::wstring(63, L'n'), 1}, {std::wstring(64, L'm'), 2}, {L"a", 3}, {L"does not fit", 4}};
  // Four items are offered and the buffer has room for three, so the return value tells the caller
  // how many were really asked for.
  EXPECT_EQ(QorWriteRoutineRequest(items, b.data(), b.size()), 3u);
  auto out = QorDecodeRoutines(b.data(), b.size());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].name, std::wstring(63, L'n'));
  EXPECT_EQ(out[1].name, L"");  // 64 units do not fit with the terminator
  EXPECT_EQ(out[1].selector, 2u);
  // Both addresses read as 0 although the buffer began as 0xCC, so writing the request must also
  // clear the fields that the reply fills in later.
  EXPECT_EQ(out[2], (TQorRoutineRecord{L"a", 0, 3, 0}));
}

TEST(DriverLinkReplies, StridesAndSizesByCode) {
  struct Case {
    std::uint32_t code, stride, size;
  };
  // A size is 4 bytes of count plus capacity times stride: 4 + 4096 * 3444 = 14106628, 4 + 65536 *
  // 80 = 5242884, 4 + 4096 * 148 = 606212 and 4 + 65536 * 1036 = 67895300. Codes 1, 2 and 10
  // report 0 for both.
  const Case cases[] = {{1, 0, 0},
                        {2, 0, 0},
                        {3, 3444, 14106628},
                        {4, 3444, 14106628},
                        {5, 3444, 14106628},
                        {6, 3444, 14106628},
                        {7, 80, 5242884},
                        {8, 3444, 14106628},
                        {9, 148, 606212},
                        {10, 0, 0},
                        {11, 1036, 67895300}};
  for (const auto& c : cases) {
    EXPECT_EQ(QorReplyStride(c.code), c.stride) << c.code;
    EXPECT_EQ(QorReplyBufferSize(c.code), c.size) << c.code;
  }
}

}  // namespace
