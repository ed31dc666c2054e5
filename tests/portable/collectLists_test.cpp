// The device, DPC, thread and file object collections, with the look-ups of
// device and process names going through the tables the real device and
// process collections fill.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qorCollectDPCs.h"
#include "qorCollectDevices.h"
#include "qorCollectFiles.h"
#include "qorCollectProcesses.h"
#include "qorCollectThreads.h"
#include "qorDB.h"
#include "qorDBView.h"
#include "qorKelvaroReplies.h"
#include "qorKernelLookups.h"
#include "qorModules.h"
#include "qorObject2File.h"
#include "qorSimEncode.h"

namespace {

using TTexts = std::vector<std::wstring>;

// Modules() lists the first two driver objects and leaves kUnknownDriver out, so a device owned by
// kUnknownDriver gets an empty driver name and an empty driver file.
constexpr std::uint64_t kNtfsObject = 0xFFFFE00100001000ull, kDiskObject = 0xFFFFE00100002000ull,
                        kUnknownDriver = 0xFFFFE001000FF000ull;
// kNameless lies below 4 GB, so its address prints in the short form with eight digits,
// "0x80001000"; the other three need the long form with the apostrophe.
constexpr std::uint64_t kVolume = 0xFFFFE00200000100ull, kDisk = 0xFFFFE00200000200ull,
                        kNameless = 0x80001000ull, kOrphan = 0xFFFFE00200000400ull;

// A table together with the view the collections write through. The view works on this object's
// own db, which is why a TTable is handed on by reference and not copied.
struct TTable {
  TQorDb db;
  TQorDbView view;
  TTable() { view.SetData(&db); }
  // Values of record i in the order the collection added it. Sorting the view does not move
  // records, so indexes here follow the reply; Shown() takes positions on screen instead.
  TTexts Row(int i) const {
    TTexts values;
    db.Get(i, values);
    return values;
  }
  TTexts Fields() const {
    TTexts fields;
    db.GetFields(fields);
    return fields;
  }
  // The values of a field in the order the list shows the rows.
  TTexts Column(const wchar_t* field) const {
    TTexts values;
    // The loop runs over list positions and turns each into a record number, so the result
    // reflects the view's sort order while db keeps its own.
    for (int i = 0; i < db.Count(); ++i) values.push_back(db.Get(view.ItemIndex2RecordIndex(i), field));
    return values;
  }
  // The row the list shows at position i.
  TTexts Shown(int i) const { return Row(view.ItemIndex2RecordIndex(i)); }
};

// The module table as the driver collection leaves it for two drivers.
TQorModuleTable Modules() {
  TQorModuleTable modules;
  // Device rows find the driver through the fourth member, the driver object: kNtfsObject yields
  // "Ntfs.sys" for the file column and "Ntfs" for the names in angle brackets.
  modules.Add({0xFFFFF80010000000ull, 0xFFFFF80010100000ull, L"Ntfs.sys", kNtfsObject, L"Ntfs"});
  modules.Add({0xFFFFF80010200000ull, 0xFFFFF80010300000ull, L"disk.sys", kDiskObject, L"disk"});
  modules.SetResolutionSupported(true);
  return modules;
}

// A device with plain values for everything the tests do not vary. attachedDevice is not set here,
// and the row of such a device shows address 0 with empty brackets.
TQorDeviceRecord Device(const std::wstring& name, std::uint64_t object, std::uint64_t driver) {
  TQorDeviceRecord d;
  d.name = name;
  d.deviceObject = object;
  d.driverObject = driver;
  d.deviceType = 0x7;
  d.objFlags = 0x50;
  d.objAttr = 0x100;
  d.handles = 1;
  d.pointers = 2;
  // Derived from the object so that each device has its own expected text: kVolume ends in 0x100,
  // and 0x100 + 0x1B0 gives the 0x2B0 seen in row 0.
  d.deviceExtension = object + 0x1B0;
  d.dpcRoutine = 0xFFFFF80010001234ull;
  return d;
}

// Builds a reply as a 4-byte record count followed by one block of stride bytes per record. The
// stride has to be the one the given encoder writes, since the buffer is sized from it alone.
template <class Record, class Encode>
std::vector<std::uint8_t> Reply(const std::vector<Record>& list, std::uint32_t stride, Encode encode) {
  std::vector<std::uint8_t> reply(4 + list.size() * stride);
  encode(list, reply.data(), reply.size());
  return reply;
}

void CollectDevices(TTable& t, const std::vector<TQorDeviceRecord>& list) {
  const auto reply = Reply(list, kQorKernelListStride, QorEncodeDevices);
  // Modules() is a temporary that ends with this statement. Whatever later look-ups need from the
  // module table must already be in the rows as text.
  QorCollectDevices(reply.data(), reply.size(), t.view, Modules());
}

// The devices of the DPC and thread tests.
std::vector<TQorDeviceRecord> Devices() {
  TQorDeviceRecord volume = Device(L"\\Device\\HarddiskVolume1", kVolume, kNtfsObject);
  // Points to a device that comes later in the list. Row 0 still expects "<disk>", the driver name
  // of the attached device, so the names can't be resolved from the records read so far.
  volume.attachedDevice = kDisk;
  TQorDeviceRecord disk = Device(L"\\Device\\Harddisk0\\DR0", kDisk, kDiskObject);
  TQorDeviceRecord nameless = Device(L"", kNameless, kDiskObject);
  // All bits set: the expected text is 4294967295, where a signed conversion would give -1.
  nameless.handles = 4294967295u;
  nameless.pointers = 4294967295u;
  nameless.deviceExtension = 0;
  nameless.attachedDevice = 0xFFFFE00299999999ull;  // not a listed device
  TQorDeviceRecord orphan = Device(L"\\Device\\Orphan", kOrphan, kUnknownDriver);
  // The tests address these by position: Row(0) is the volume, Row(1) the disk, Row(2) the
  // nameless device and Row(3) the orphan.
  return {volume, disk, nameless, orphan};
}

TEST(CollectDevices, Rows) {
  TTable t;
  CollectDevices(t, Devices());
  EXPECT_EQ(t.Fields(), (TTexts{L"Object name (OBJ)", L"Object Addr", L"DeviceType", L"Obj Flags", L"Obj Attr",
                                L"Handles", L"Pointers", L"Attached Device", L"DRIVER_OBJECT", L"Driver file",
                                L"DPC routine", L"Extension DevObj", L"Notes"}));
  // Sorted by name: "<unnamed>" among the names.
  EXPECT_EQ(t.Column(L"Object name (OBJ)"),
            (TTexts{L"<unnamed>", L"\\Device\\Harddisk0\\DR0", L"\\Device\\HarddiskVolume1", L"\\Device\\Orphan"}));
  // The bracketed names have different sources: "Attached Device" names the driver of the attached
  // device, while "DRIVER_OBJECT" and "Extension DevObj" name the device's own driver. The first
  // two have two spaces before the bracket, the last has one.
  EXPECT_EQ(t.Row(0), (TTexts{L"\\Device\\HarddiskVolume1", L"[] 0xFFFFE002'00000100", L"0x00000007", L"0x00000050",
                              L"0x00000100", L"1", L"2", L"0xFFFFE002'00000200  <disk>", L"0xFFFFE001'00001000  <Ntfs>",
                              L"Ntfs.sys", L"[] 0xFFFFF800'10001234", L"0xFFFFE002'000002B0 <Ntfs>", L""}));
  // No name, counts of all ones, a zero extension, an address below 4 GB
  // and an attached device that is not listed.
  EXPECT_EQ(t.Row(2), (TTexts{L"<unnamed>", L"[] 0x80001000", L"0x00000007", L"0x00000050", L"0x00000100",
                              L"4294967295", L"4294967295", L"0xFFFFE002'99999999  <>", L"0xFFFFE001'00002000  <disk>",
                              L"disk.sys", L"[] 0xFFFFF800'10001234", L"0x00000000 <disk>", L""}));
  // A driver object the driver collection did not record.
  EXPECT_EQ(t.Row(3)[8], L"0xFFFFE001'000FF000  <>");
  EXPECT_EQ(t.Row(3)[9], L"");
  // The extension address is still printed when the driver is unknown: 0x400 + 0x1B0 = 0x5B0,
  // followed by empty brackets.
  EXPECT_EQ(t.Row(3)[11], L"0xFFFFE002'000005B0 <>");
  EXPECT_EQ(t.Row(1)[7], L"0x00000000  <>");  // no attached device
}

// The device collection has to run first, because the DPC rows take the device name and the driver
// file from its finished table.
TEST(CollectDPCs, RowsAndDeviceLookUps) {
  TTable devices;
  CollectDevices(devices, Devices());
  TQorDpcRecord timer;  // no device
  timer.dpcObject = 0xFFFFF80010002000ull;
  timer.timer = 0xFFFFF80010003000ull;
  timer.deferredRoutine = 0xFFFFF80010004000ull;
  timer.type = 0;
  timer.importance = 1;
  timer.number = 4294967295u;
  // A copy of timer, so fields not overwritten below keep its values; deferredRoutine is the same
  // in all three rows.
  TQorDpcRecord device = timer;
  device.dpcObject = 0xFFFFE00200000180ull;
  device.deviceObject = kVolume;
  device.timer = 0;
  // Type 2 and importance 4 lie just past the named values, 0 to 1 and 0 to 3. Row 1 therefore
  // expects the bare numbers "2" and "4" without a name.
  device.type = 2;
  device.importance = 4;
  device.number = 3;
  device.deferredContext = 0x1234;
  device.systemArgument1 = ~0ull;
  // The smallest value that needs more than 32 bits, printed as 0x00000001'00000000. The context
  // 0x1234 above shows the short form, padded to eight digits.
  device.systemArgument2 = 0x100000000ull;
  // Copied from timer and not from device, so the context and both arguments stay 0.
  TQorDpcRecord unknown = timer;
  unknown.deviceObject = 0xFFFFE00277777777ull;
  unknown.type = 1;
  unknown.importance = 3;
  TTable t;
  // The vector type is spelled out because Reply() can't deduce Record from a bare braced list.
  const auto reply = Reply(std::vector<TQorDpcRecord>{timer, device, unknown}, kQorKernelListStride, QorEncodeDPCs);
  QorCollectDPCs(reply.data(), reply.size(), t.view, &devices.db);
  EXPECT_EQ(t.Fields(), (TTexts{L"DPC Addr", L"related DEVICE_OBJECT", L"related ETIMER", L"related Driver", L"DPC Type",
                                L"Importance", L"Number", L"DeferredRoutine", L"DeferredContext", L"SystemArgument1",
                                L"SystemArgument2", L"Notes"}));
  ASSERT_EQ(t.db.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.Shown(i), t.Row(i));  // the list shows reply order, unsorted
  // A device that is not found gives "()" both as its name and as its driver file, unlike the
  // device table, where an unknown driver file is an empty text.
  EXPECT_EQ(t.Row(0), (TTexts{L"[] 0xFFFFF800'10002000", L"[] 0x00000000  ()", L"[] 0xFFFFF800'10003000", L"()",
                              L"(0) DPC_NORMAL", L"(1) MediumImportance", L"4294967295", L"[] 0xFFFFF800'10004000",
                              L"[] 0x00000000", L"[] 0x00000000", L"[] 0x00000000", L""}));
  EXPECT_EQ(t.Row(1), (TTexts{L"[] 0xFFFFE002'00000180", L"[] 0xFFFFE002'00000100  \\Device\\HarddiskVolume1",
                              L"[] 0x00000000", L"Ntfs.sys", L"2", L"4", L"3", L"[] 0xFFFFF800'10004000",
                              L"[] 0x00001234", L"[] 0xFFFFFFFF'FFFFFFFF", L"[] 0x00000001'00000000", L""}));
  // The address of an unlisted device is kept; only the name and the driver file fall back to
  // "()".
  EXPECT_EQ(t.Row(2)[1], L"[] 0xFFFFE002'77777777  ()");
  EXPECT_EQ(t.Row(2)[3], L"()");
  EXPECT_EQ(t.Row(2)[4], L"(1) DPC_THREADED");
  EXPECT_EQ(t.Row(2)[5], L"(3) MediumHighImportance");
  // The single look-ups answer as the collection's index does.
  EXPECT_EQ(QorGetDeviceNameByObject(&devices.db, kVolume), L"\\Device\\HarddiskVolume1");
  EXPECT_EQ(QorGetDeviceDriverFileByObject(&devices.db, kVolume), L"Ntfs.sys");
  EXPECT_EQ(QorGetDeviceNameByObject(&devices.db, 0), L"()");
  // The rows above use importance 1, 3 and 4; these two calls cover the remaining named values.
  EXPECT_EQ(DpcImportanceName(2), L"(2) HighImportance");
  EXPECT_EQ(DpcImportanceName(0), L"(0) LowImportance");
}

// User mode for the process table: every process in the snapshot.
class TNoFacts : public IQorUsermodeFacts {
 public:
  std::wstring UsermodeFileName(const std::wstring& kernelPath) override { return kernelPath; }
  // These texts reach no expectation: the thread test uses only the row count of the process table
  // and the names looked up in it.
  TQorFileVersionTexts FileInfo(const std::wstring&) override { return {L"P", L"M", L"D"}; }
  std::wstring SignatureText(const std::wstring&) override { return {}; }
  TQorServiceTexts ServiceInfo(const std::wstring&) override { return {}; }
  bool IsStandardModule(const std::wstring&) override { return false; }
  bool FileExists(const std::wstring&) override { return false; }
};

// Fills a process table with the process collection, then collects threads against it. Each thread
// row is looked up by process object, except for process IDs 0 and 4.
TEST(CollectThreads, RowsAndProcessNames) {
  // The process table of the process collection: app.exe above 4 GB,
  // small.exe below.
  TTable processes;
  {
    TQorProcessRecord app, small, system;
    app.processObject = 0xFFFFC680'00001080ull;
    app.processId = 1200;
    app.imagePath = L"\\??\\C:\\apps\\app.exe";
    app.recordedName = L"app.exe";
    small.processObject = 0x8A001000ull;
    small.processId = 4294967295u;
    small.imagePath = L"\\??\\C:\\apps\\small.exe";
    small.recordedName = L"small.exe";
    // This process has neither an image path nor a snapshot entry but still makes a row, hence the
    // count of 3 below.
    system.processObject = 0xFFFFC680'00000040ull;
    system.processId = 4;
    system.recordedName = L"System";
    const auto reply = Reply(std::vector<TQorProcessRecord>{app, small, system}, kQorKernelListStride,
                             QorEncodeProcesses);
    // The reply, the facts and the snapshot end with this block, so the thread look-ups can rest
    // only on the rows left in processes.
    TNoFacts facts;
    const TQorStringList snapshot = {{L"c:\\apps\\app.exe", 1200}, {L"c:\\apps\\small.exe", 4294967295u}};
    QorCollectProcesses(snapshot, reply.data(), reply.size(), L"C:\\Windows", L"C:\\Windows\\system32",
                        processes.view, facts);
  }
  ASSERT_EQ(processes.db.Count(), 3);
  const struct {
    std::uint64_t thread;
    std::uint32_t tid;
    std::uint64_t process;
    std::uint32_t pid;
    TTexts row;
  } cases[] = {
      {0xFFFFC680'00200000ull, 8, 0xFFFFC680'00001080ull, 1200,
       {L"0xFFFFC680'00200000", L"8", L"0xFFFFC680'00001080", L"1200", L"app.exe", L""}},
      {0xFFFFC680'00300000ull, 4294967295u, 0x8A001000ull, 4294967295u,
       {L"0xFFFFC680'00300000", L"4294967295", L"0x8A001000", L"4294967295", L"small.exe", L""}},
      // The idle and System processes without a search, whatever the object.
      {0xFFFFC680'00100000ull, 0, 0, 0, {L"0xFFFFC680'00100000", L"0", L"0x00000000", L"0", L"System", L""}},
      {0xFFFFC680'00100100ull, 12, 0x8A001000ull, 4, {L"0xFFFFC680'00100100", L"12", L"0x8A001000", L"4", L"System", L""}},
      // A process the kernel's process list did not hold (without the
      // user-mode questions nothing is judged).
      {0x00400000ull, 16, 0xFFFFC680'0000DEADull, 5, {L"0x00400000", L"16", L"0xFFFFC680'0000DEAD", L"5", L"()", L""}},
  };
  std::vector<TQorThreadRecord> list;
  // The members go in by position: thread object, thread ID, process object, process ID. The two
  // objects and the two IDs have the same types, so a swap would compile.
  for (const auto& c : cases) list.push_back({c.thread, c.tid, c.process, c.pid});
  TTable t;
  const auto reply = Reply(list, kQorThreadStride, QorEncodeThreads);
  // Record 3 pairs process ID 4 with the object of small.exe and still expects "System", which
  // shows that the ID is considered before the object.
  QorCollectThreads(reply.data(), reply.size(), t.view, &processes.db);
  EXPECT_EQ(t.Fields(), (TTexts{L"PETHREAD", L"ThreadID", L"PEPROCESS", L"ProcessID", L"Process name", L"Notes"}));
  // The cases are listed out of order on purpose of the sort check: the shown order is records 4,
  // 2, 3, 0, 1, so no record stays at its reply position.
  ASSERT_EQ(t.db.Count(), static_cast<int>(std::size(cases)));
  // Sorted on "PETHREAD".
  EXPECT_EQ(t.Shown(0), cases[4].row);
  EXPECT_EQ(t.Shown(1), cases[2].row);
  EXPECT_EQ(t.Shown(2), cases[3].row);
  EXPECT_EQ(t.Shown(3), cases[0].row);
  EXPECT_EQ(t.Shown(4), cases[1].row);
  // Without a process table the look-up gives the same "()" as for an object that is not found.
  EXPECT_EQ(QorGetProcessNameByObject(nullptr, 1), L"()");
}

// Drive C: is \Device\HarddiskVolume1, the Windows folder C:\Windows.
TQorObject2FilePath Translator() {
  return TQorObject2FilePath(
      [](wchar_t letter) -> std::optional<std::wstring> {
        // Only the upper-case letter C has a device. Every other letter answers nullopt, so paths
        // under other devices match no drive.
        if (letter == L'C') return std::wstring(L"\\Device\\HarddiskVolume1");
        return std::nullopt;
      },
      [] { return std::wstring(L"C:\\Windows"); }, true);
}

// Nine records go in and five rows come out. The named pipe, the empty name, the Afd endpoint and
// the unknown prefix have no file path and are left out.
TEST(CollectFiles, TranslatableNamesOnly) {
  const std::wstring exact(512, L'f');
  std::vector<TQorFileRecord> list = {
      {L"\\Device\\HarddiskVolume1\\Users\\a.txt"}, {L"\\Device\\NamedPipe\\lsass"},
      {L"\\SystemRoot\\System32\\config\\SYSTEM"},   {L""},
      {L"\\Windows\\explorer.exe"},                  {L"\\Device\\Afd\\Endpoint"},
      {L"\\Unknown\\prefix.txt"},                    {L"\\Device\\HarddiskVolume1\\Users\\a.txt"},
  };
  TQorObject2FilePath translator = Translator();
  // The lambda holds translator by reference, so translator must outlive the collection call. The
  // isFile result is dropped here; the collection sees only the returned text.
  const auto translate = [&translator](const std::wstring& name) {
    bool isFile = false;
    return translator.ObjectPath2FilePath(name, isFile);
  };
  std::vector<std::uint8_t> reply = Reply(list, kQorFileStride, QorEncodeFiles);
  // One more record whose name fills its 512 units without a terminator.
  reply.resize(reply.size() + kQorFileStride);
  const std::uint32_t count = static_cast<std::uint32_t>(list.size() + 1);
  // The encoder wrote a count for the records in list only. Without the new count the hand-made
  // ninth record would not be read.
  std::memcpy(reply.data(), &count, 4);
  // The prefix has 24 characters, so 488 of "x" bring the name to exactly 512.
  const std::wstring longName = L"\\Device\\HarddiskVolume1\\" + std::wstring(512 - 24, L'x');
  for (std::size_t i = 0; i < 512; ++i) {
    // The ninth record starts after the count and eight strides, and its name 8 bytes further in.
    // Each character is stored low byte first; the high byte is 0 because the name is plain ASCII.
    reply[4 + list.size() * kQorFileStride + 8 + 2 * i] = static_cast<std::uint8_t>(longName[i]);
    reply[4 + list.size() * kQorFileStride + 8 + 2 * i + 1] = 0;
  }
  TTable t;
  QorCollectFiles(reply.data(), reply.size(), t.view, translate);
  EXPECT_EQ(t.Fields(), (TTexts{L"Object name (OBJ)", L"Filename", L"Notes"}));
  ASSERT_EQ(t.db.Count(), 5);
  EXPECT_EQ(t.Shown(0), (TTexts{L"\\Device\\HarddiskVolume1\\Users\\a.txt", L"C:\\Users\\a.txt", L""}));
  EXPECT_EQ(t.Shown(1), t.Shown(0));  // the same file open twice: two file objects
  // Rows are ordered by object name, not by file name: sorted by "Filename", the C:\Windows paths
  // would come before this one. All 488 "x" must survive the translation.
  EXPECT_EQ(t.Shown(2), (TTexts{longName, L"C:\\" + std::wstring(512 - 24, L'x'), L""}));
  EXPECT_EQ(t.Shown(3), (TTexts{L"\\SystemRoot\\System32\\config\\SYSTEM", L"C:\\Windows\\System32\\config\\SYSTEM", L""}));
  EXPECT_EQ(t.Shown(4), (TTexts{L"\\Windows\\explorer.exe", L"C:\\Windows\\explorer.exe", L""}));
}

// Replies beyond what the buffer holds, negative counts and no buffer.
TEST(CollectLists, CountsAndBuffers) {
  TQorModuleTable modules = Modules();
  // Records of zeros have an empty name, which a real translation would drop. The "C:" put in
  // front gives each one a path, so the file list can reach the count of 3 as well.
  const auto passThrough = [](const std::wstring& name) { return L"C:" + name; };
  const struct {
    const char* what;
    std::uint32_t stride;
    std::function<void(const void*, std::size_t, TQorDbView&)> collect;
  } lists[] = {
      {"devices", 3444, [&](const void* r, std::size_t n, TQorDbView& v) { QorCollectDevices(r, n, v, modules); }},
      {"dpcs", 3444, [](const void* r, std::size_t n, TQorDbView& v) { QorCollectDPCs(r, n, v, nullptr); }},
      {"threads", 80, [](const void* r, std::size_t n, TQorDbView& v) { QorCollectThreads(r, n, v, nullptr); }},
      {"files", 1036, [&](const void* r, std::size_t n, TQorDbView& v) { QorCollectFiles(r, n, v, passThrough); }},
  };
  for (const auto& l : lists) {
    // One table serves all calls for a list, so each collection must replace the rows before it.
    // Appending would give 6 after the second count.
    TTable t;
    // Room for three and a half records; the half one must not be read. For threads that is 4 +
    // 240 + 40 = 284 bytes.
    std::vector<std::uint8_t> reply(4 + 3 * l.stride + l.stride / 2, 0);
    // The first is the largest positive signed count, whose product with any of these strides
    // overflows 32 bits; the second is moderate but still beyond the buffer.
    for (const std::uint32_t count : {0x7FFFFFFFu, 5000u}) {
      std::memcpy(reply.data(), &count, 4);
      l.collect(reply.data(), reply.size(), t.view);
      EXPECT_EQ(t.db.Count(), 3) << l.what;
    }
    std::memset(reply.data(), 0xFF, 4);  // negative: none
    l.collect(reply.data(), reply.size(), t.view);
    EXPECT_EQ(t.db.Count(), 0) << l.what;
    // The negative count has just emptied the table. This valid reply is collected first so that
    // the call without a buffer has rows to remove.
    const std::uint32_t two = 2;
    std::memcpy(reply.data(), &two, 4);
    l.collect(reply.data(), reply.size(), t.view);
    l.collect(nullptr, 0, t.view);  // no buffer: the table is emptied
    EXPECT_EQ(t.db.Count(), 0) << l.what;
  }
}

}  // namespace
