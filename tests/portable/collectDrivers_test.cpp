// The driver collection against replies made by the simulator's encoder:
// the rows and their texts, the module table, the dispatch check and the
// bounds of the reply.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qorCollectDrivers.h"
#include "qorDB.h"
#include "qorDBView.h"
#include "qorKelvaroReplies.h"
#include "qorModules.h"
#include "qorReplyBytes.h"
#include "qorSimEncode.h"
#include "qorStandard.h"
#include "qorStrings.h"

namespace {

using TTexts = std::vector<std::wstring>;

// User mode as a table: paths translate by a fixed rule, version texts and
// service keys come from maps, the signature text names the file it was
// asked for, and the standard test is the real one over an empty drivers
// folder.
class TFakeFacts : public IQorUsermodeFacts {
 public:
  std::map<std::wstring, TQorFileVersionTexts> versions;
  std::map<std::wstring, TQorServiceTexts> services;
  TTexts translated;  // every path given to UsermodeFileName
  TTexts signed_;     // every path given to SignatureText
  TTexts judged;      // every name given to IsStandardModule

  std::wstring UsermodeFileName(const std::wstring& kernelPath) override {
    translated.push_back(kernelPath);
    return L"C:\\Windows\\" + QorLowerCase(kernelPath.substr(kernelPath.find_first_not_of(L"\\")));
  }
  TQorFileVersionTexts FileInfo(const std::wstring& userPath) override {
    const auto it = versions.find(userPath);
    return it == versions.end() ? TQorFileVersionTexts() : it->second;
  }
  std::wstring SignatureText(const std::wstring& userPath) override {
    signed_.push_back(userPath);
    return L"signature of [" + userPath + L"]";
  }
  TQorServiceTexts ServiceInfo(const std::wstring& serviceName) override {
    const auto it = services.find(serviceName);
    return it == services.end() ? TQorServiceTexts() : it->second;
  }
  bool IsStandardModule(const std::wstring& fileName) override {
    judged.push_back(fileName);
    const TQorStandardProbe noFiles{[](const std::wstring&) { return false; },
                                    [](const std::wstring&) { return std::wstring(); }};
    return isStandardMSorVmWareModule(fileName, L"C:\\Windows\\system32", noFiles);
  }
  bool FileExists(const std::wstring&) override { return false; }
};

// A driver of the given file name whose image is [base, base + 0x10000) and
// whose entry points all lie inside it.
TQorDriverRecord Driver(const std::wstring& file, std::uint64_t base) {
  TQorDriverRecord d;
  const std::wstring stem = file.substr(0, file.find(L'.'));
  d.driverObject = 0xFFFFE00100000000ull + base / 0x100;
  d.objName = stem;
  d.objPath = L"\\Driver\\" + stem;
  d.imagePath = L"\\SystemRoot\\system32\\drivers\\" + file;
  d.imageBase = base;
  d.imageSize = 0x10000;
  d.driverEntry = base + 0x1000;
  d.driverUnload = base + 0x1100;
  d.driverStartIo = 0;
  d.fastIoDispatch = base + 0x2000;
  for (std::size_t k = 0; k < kQorDispatchSlots; ++k) d.dispatch[k] = base + 0x3000 + 0x10 * k;
  return d;
}

std::vector<std::uint8_t> Encode(const std::vector<TQorDriverRecord>& list) {
  std::vector<std::uint8_t> reply(4 + list.size() * kQorKernelListStride);
  EXPECT_EQ(QorEncodeDrivers(list, reply.data(), reply.size()), reply.size());
  return reply;
}

// The main window's table and view, the module table and user mode.
struct TCollection {
  TQorDb db;
  TQorDbView view;
  TQorModuleTable modules;
  TFakeFacts facts;

  TCollection() { view.SetData(&db); }

  void Run(const std::vector<TQorDriverRecord>& list) {
    const std::vector<std::uint8_t> reply = Encode(list);
    QorCollectDrivers(reply.data(), reply.size(), view, modules, facts);
  }
  std::wstring Get(int row, const wchar_t* field) const { return db.Get(row, field); }
  int Row(const std::wstring& driverFile) const { return db.Find(L"Driver file", driverFile, 0); }
  // "Notes" and "Related modules" of every record, in record order.
  TTexts Marks() const {
    TTexts marks;
    for (int i = 0; i < db.Count(); ++i) marks.push_back(Get(i, L"Notes") + L"|" + Get(i, L"Related modules"));
    return marks;
  }
};

const TTexts kDriverFields = {
    L"Driver file", L"Usermode file", L"Full path (AUX)", L"Description (FILE)", L"Company (FILE)",
    L"Product (FILE)", L"Signature", L"Description (REG)", L"DisplayName (REG)", L"ImagePath (REG)", L"ImageBase",
    L"ImageSize", L"ObjName (OBJ)", L"Obj Path (DO)", L"DRIVER_OBJECT", L"Obj Type", L"Obj flags", L"Obj attr",
    L"Handles", L"Pointers", L"DriverEntry", L"DriverUnload", L"DriverStartIO", L"FastIoDispatch", L"IRP_MJ_CREATE",
    L"IRP_MJ_CREATE_NAMED_PIPE", L"IRP_MJ_CLOSE", L"IRP_MJ_READ", L"IRP_MJ_WRITE", L"IRP_MJ_QUERY_INFORMATION",
    L"IRP_MJ_SET_INFORMATION", L"IRP_MJ_QUERY_EA", L"IRP_MJ_SET_EA", L"IRP_MJ_FLUSH_BUFFERS",
    L"IRP_MJ_QUERY_VOLUME_INFORMATION", L"IRP_MJ_SET_VOLUME_INFORMATION", L"IRP_MJ_DIRECTORY_CONTROL",
    L"IRP_MJ_FILE_SYSTEM_CONTROL", L"IRP_MJ_DEVICE_CONTROL", L"IRP_MJ_INTERNAL_DEVICE_CONTROL", L"IRP_MJ_SHUTDOWN",
    L"IRP_MJ_LOCK_CONTROL", L"IRP_MJ_CLEANUP", L"IRP_MJ_CREATE_MAILSLOT", L"IRP_MJ_QUERY_SECURITY",
    L"IRP_MJ_SET_SECURITY", L"IRP_MJ_POWER", L"IRP_MJ_SYSTEM_CONTROL", L"IRP_MJ_DEVICE_CHANGE",
    L"IRP_MJ_QUERY_QUOTA", L"IRP_MJ_SET_QUOTA", L"Notes", L"Related modules", L"SHA-256 (FILE)", L"Authenticode SHA-256 (FILE)"};

constexpr std::size_t kDeviceControlSlot = 14;

}  // namespace

TEST(CollectDrivers, RowTextsInFieldOrder) {
  TCollection c;
  TQorDriverRecord d = Driver(L"Ntfs.SYS", 0xFFFFF80012340000ull);
  d.objName = L"Ntfs";
  d.objPath = L"\\FileSystem\\Ntfs";
  d.imageSize = 0xFFFFFFFFu;
  d.driverObject = 0xFFFFE001ABCD0030ull;
  d.objType = 26;
  d.objFlags = 0x12;
  d.objAttr = 0xABCDEF01u;
  d.handles = 4294967295u;
  d.pointers = 7;
  d.driverStartIo = 0;
  d.dispatch[26] = 0x8054ABCDull;
  c.facts.versions[L"C:\\Windows\\systemroot\\system32\\drivers\\ntfs.sys"] = {L"The OS", L"The Maker", L"NT FS"};
  c.facts.services[L"Ntfs"] = {L"NTFS driver", L"Ntfs", L"system32\\drivers\\Ntfs.sys"};
  c.Run({d});

  TTexts fields;
  c.db.GetFields(fields);
  EXPECT_EQ(fields, kDriverFields);
  ASSERT_EQ(c.db.Count(), 1);

  TTexts values;
  c.db.Get(0, values);
  const TTexts expected = {
      L"Ntfs.SYS",
      L"C:\\Windows\\systemroot\\system32\\drivers\\ntfs.sys",
      L"\\SystemRoot\\system32\\drivers\\Ntfs.SYS",
      L"NT FS",
      L"The Maker",
      L"The OS",
      L"signature of [C:\\Windows\\systemroot\\system32\\drivers\\ntfs.sys]",
      L"NTFS driver",
      L"Ntfs",
      L"system32\\drivers\\Ntfs.sys",
      L"[] 0xFFFFF800'12340000",
      L"4294967295",
      L"Ntfs",
      L"\\FileSystem\\Ntfs",
      L"[] 0xFFFFE001'ABCD0030",
      L"26",
      L"0x00000012",
      L"0xABCDEF01",
      L"4294967295",
      L"7",
      L"[] 0xFFFFF800'12341000",
      L"[] 0xFFFFF800'12341100",
      L"[] 0x00000000",
      L"[] 0xFFFFF800'12342000",
  };
  ASSERT_EQ(values.size(), kDriverFields.size());
  EXPECT_EQ(TTexts(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
  EXPECT_EQ(values[24], L"[] 0xFFFFF800'12343000");                      // IRP_MJ_CREATE
  EXPECT_EQ(c.Get(0, L"IRP_MJ_DEVICE_CONTROL"), L"[] 0xFFFFF800'123430E0");  // slot 14
  EXPECT_EQ(c.Get(0, L"IRP_MJ_SET_QUOTA"), L"[] 0x8054ABCD");              // slot 26
  EXPECT_EQ(values[51], L"X");  // Notes: IRP_MJ_SET_QUOTA leads into no loaded module
  EXPECT_EQ(values[52], L"");                                             // Related modules

  // The module table: image base up to base + size, the file name as shown,
  // the driver object; resolution is on.
  ASSERT_EQ(c.modules.lastAddr(), 1);
  const TQorModuleEntry& e = c.modules.entries()[0];
  EXPECT_EQ(e.startAddr, 0xFFFFF80012340000ull);
  EXPECT_EQ(e.endAddr, 0xFFFFF80012340000ull + 0xFFFFFFFFull);
  EXPECT_EQ(e.addrFile, L"Ntfs.SYS");
  EXPECT_EQ(e.drvObj, 0xFFFFE001ABCD0030ull);
  EXPECT_EQ(e.drvObjStr, L"Ntfs");
  EXPECT_TRUE(c.modules.addrResolutionSupported());
  EXPECT_EQ(c.modules.Addr2File(0xFFFFF80012340000ull + 0xFFFFFFFEull), L"Ntfs.SYS");
  EXPECT_EQ(c.modules.Addr2File(0xFFFFF80012340000ull + 0xFFFFFFFFull), L"");
}

TEST(CollectDrivers, NumberTextsAtTheirLimits) {
  TCollection c;
  TQorDriverRecord d = Driver(L"n.sys", 0);
  d.imageSize = 0;
  d.objType = 0;
  d.objFlags = 0xFFFFFFFFu;
  const std::uint64_t values[] = {0, 0xFFFFFFFFull, 0x100000000ull, ~0ull};
  d.driverEntry = values[0];
  d.driverUnload = values[1];
  d.driverStartIo = values[2];
  d.fastIoDispatch = values[3];
  c.Run({d});

  EXPECT_EQ(c.Get(0, L"ImageSize"), L"0");
  EXPECT_EQ(c.Get(0, L"Obj Type"), L"0");
  EXPECT_EQ(c.Get(0, L"Obj flags"), L"0xFFFFFFFF");
  const wchar_t* fields[] = {L"DriverEntry", L"DriverUnload", L"DriverStartIO", L"FastIoDispatch"};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(c.Get(0, fields[k]), Addr2Str(true, values[k])) << k;
  EXPECT_EQ(c.Get(0, L"FastIoDispatch"), L"[] 0xFFFFFFFF'FFFFFFFF");
}

TEST(CollectDrivers, MissingPathAndNames) {
  TCollection c;
  TQorDriverRecord d = Driver(L"x.sys", 0x80000000ull);
  d.imagePath.clear();
  d.objPath.clear();
  d.objName.clear();
  TQorDriverRecord named = Driver(L"drv:odd.sys", 0x90000000ull);  // a ":" also ends the folder part
  c.Run({d, named});

  ASSERT_EQ(c.db.Count(), 2);
  EXPECT_EQ(c.Get(0, L"Driver file"), L"<not found>");
  EXPECT_EQ(c.Get(0, L"Full path (AUX)"), L"<not found>");
  EXPECT_EQ(c.Get(0, L"Usermode file"), L"");
  EXPECT_EQ(c.Get(0, L"Signature"), L"signature of []");
  EXPECT_EQ(c.Get(0, L"ObjName (OBJ)"), L"");
  EXPECT_EQ(c.Get(0, L"Obj Path (DO)"), L"<unnamed>");
  EXPECT_EQ(c.Get(0, L"ImageBase"), L"[] 0x80000000");
  EXPECT_EQ(c.modules.entries()[0].addrFile, L"<not found>");
  EXPECT_EQ(c.Get(1, L"Driver file"), L"odd.sys");
  // Only real paths are translated.
  EXPECT_EQ(c.facts.translated, TTexts{L"\\SystemRoot\\system32\\drivers\\drv:odd.sys"});
}

TEST(CollectDrivers, DeviceControlHijack) {
  TCollection c;
  TQorDriverRecord victim = Driver(L"disk1.sys", 0x81000000ull);
  TQorDriverRecord other = Driver(L"Cdrom2.sys", 0x82000000ull);
  const TQorDriverRecord hijacker = Driver(L"Oxalune.sys", 0x83000000ull);
  victim.dispatch[kDeviceControlSlot] = 0x83008000ull;
  victim.dispatch[kDeviceControlSlot + 1] = 0x83008010ull;  // the same owner twice: named once
  other.driverUnload = 0x83000010ull;
  c.Run({victim, other, hijacker});

  EXPECT_EQ(c.Marks(), (TTexts{L"V|Oxalune.sys", L"V|Oxalune.sys", L"E|disk1.sys;Cdrom2.sys"}));
}

TEST(CollectDrivers, RelatedModulesListEveryNameWhollyOnce) {
  // "a.sys" is part of "xa.sys" but a different module: both are listed.
  TCollection c;
  TQorDriverRecord victim = Driver(L"disk1.sys", 0x81000000ull);
  const TQorDriverRecord longer = Driver(L"xa.sys", 0x82000000ull);
  const TQorDriverRecord shorter = Driver(L"a.sys", 0x83000000ull);
  victim.dispatch[kDeviceControlSlot] = 0x82000100ull;
  victim.dispatch[kDeviceControlSlot + 1] = 0x83000100ull;
  victim.dispatch[kDeviceControlSlot + 2] = 0x82000200ull;  // xa.sys again: not repeated
  c.Run({victim, longer, shorter});

  EXPECT_EQ(c.Marks(), (TTexts{L"V|xa.sys;a.sys", L"E|disk1.sys", L"E|disk1.sys"}));
}

TEST(CollectDrivers, OwnerAndVictimKeepsTheLastLetter) {
  TCollection c;
  TQorDriverRecord a = Driver(L"alpha.sys", 0x81000000ull);
  TQorDriverRecord b = Driver(L"beta.sys", 0x82000000ull);
  a.dispatch[kDeviceControlSlot] = 0x82000100ull;  // record 0: beta E, alpha V
  b.driverEntry = 0x81000100ull;                   // record 1: alpha E, beta V
  c.Run({a, b});

  EXPECT_EQ(c.Marks(), (TTexts{L"E|beta.sys", L"V|alpha.sys"}));
}

TEST(CollectDrivers, EntryPointsThatMarkNothing) {
  struct Case {
    const char* what;
    std::wstring ownerFile;   // the driver whose image holds the entry point
    std::uint64_t entry;      // where slot 14 of "victim.sys" points
    std::wstring victimFile;  // the victim's file name
    const wchar_t* victimNotes = L"";
  };
  const Case cases[] = {
      {"kernel image", L"NTOSKRNL.EXE", 0x84000100ull, L"victim.sys"},
      {"listed Windows driver", L"Ndis.sys", 0x84000100ull, L"victim.sys"},
      {"driver table entry", L"classpnp.sys", 0x84000100ull, L"victim.sys"},
      {"own program's driver", L"qorKelvaro64.sys", 0x84000100ull, L"victim.sys"},
      // No hijacking module to blame; the entry leads outside every module.
      {"no module", L"other.sys", 0x90000000ull, L"victim.sys", L"X"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TCollection c;
    TQorDriverRecord victim = Driver(k.victimFile, 0x81000000ull);
    victim.dispatch[kDeviceControlSlot] = k.entry;
    c.Run({victim, Driver(k.ownerFile, 0x84000000ull)});
    EXPECT_EQ(c.Marks(), (TTexts{std::wstring(k.victimNotes) + L"|", L"|"}));
  }

  // The own image under another letter case: the first module holding the
  // address is "VICTIM.SYS", the driver checked is "victim.sys".
  TCollection c;
  TQorDriverRecord upper = Driver(L"VICTIM.SYS", 0x81000000ull);
  TQorDriverRecord lower = Driver(L"victim.sys", 0x81000000ull);
  c.Run({upper, lower});
  EXPECT_EQ(c.Marks(), (TTexts{L"|", L"|"}));
  EXPECT_TRUE(c.facts.judged.empty());
}

TEST(CollectDrivers, OverlappingImagesAnswerTheFirstModule) {
  // victim.sys lies partly inside evil.sys, which comes first in the module
  // table: its entry points in the shared part belong to evil.sys.
  TCollection c;
  const TQorDriverRecord evil = Driver(L"evil.sys", 0x81000000ull);
  TQorDriverRecord victim = Driver(L"victim.sys", 0x81008000ull);
  for (std::size_t k = 0; k < kQorDispatchSlots; ++k) victim.dispatch[k] = 0x81011000ull;  // its own part only
  // later.sys lies inside victim.sys's second half and comes after it: all
  // its entry points belong to victim.sys, which thus ends as a hijacker.
  const TQorDriverRecord later = Driver(L"later.sys", 0x81010000ull);
  c.Run({evil, victim, later});

  EXPECT_EQ(c.Marks(), (TTexts{L"E|victim.sys", L"E|evil.sys;later.sys", L"V|victim.sys"}));
}

TEST(CollectDrivers, MarksGoToTheFirstRowOfAName) {
  TCollection c;
  const TQorDriverRecord first = Driver(L"DUP.SYS", 0x81000000ull);
  TQorDriverRecord second = Driver(L"dup.sys", 0x82000000ull);
  const TQorDriverRecord evil1 = Driver(L"evil.sys", 0x83000000ull);
  const TQorDriverRecord evil2 = Driver(L"Evil.sys", 0x84000000ull);
  second.dispatch[kDeviceControlSlot] = 0x84000100ull;  // inside the second evil.sys
  c.Run({first, second, evil1, evil2});

  EXPECT_EQ(c.Marks(), (TTexts{L"V|Evil.sys", L"|", L"E|dup.sys", L"|"}));
  // The standard test ran once for the one owner.
  EXPECT_EQ(c.facts.judged, TTexts{L"Evil.sys"});
}

TEST(CollectDrivers, RowsSortedByDriverFile) {
  TCollection c;
  c.Run({Driver(L"c.sys", 0x81000000ull), Driver(L"A.sys", 0x82000000ull), Driver(L"b.sys", 0x83000000ull)});

  EXPECT_EQ(c.view.SortColumn(), 0);
  EXPECT_TRUE(c.view.SortAscending());
  std::vector<int> records;
  c.view.GetAllRecords(records);
  TTexts shown;
  for (int r : records) shown.push_back(c.Get(r, L"Driver file"));
  EXPECT_EQ(shown, (TTexts{L"A.sys", L"b.sys", L"c.sys"}));
  // The table itself keeps reply order.
  EXPECT_EQ(c.Get(0, L"Driver file"), L"c.sys");
}

TEST(CollectDrivers, NoReplyLeavesBothTablesEmpty) {
  std::vector<std::uint8_t> zero(kQorKernelListStride + 4, 0);
  std::vector<std::uint8_t> negative = Encode({Driver(L"a.sys", 0x81000000ull)});
  QorPutU32(negative.data(), 0x80000000u);
  struct Case {
    const char* what;
    const void* reply;
    std::size_t size;
  };
  const Case cases[] = {
      {"no buffer", nullptr, 0},
      {"null with a size", nullptr, 1000},
      {"shorter than the count", zero.data(), 3},
      {"count 0", zero.data(), zero.size()},
      {"negative count", negative.data(), negative.size()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TCollection c;
    c.Run({Driver(L"old.sys", 0x81000000ull)});  // what an earlier analysis left
    ASSERT_EQ(c.db.Count(), 1);
    QorCollectDrivers(k.reply, k.size, c.view, c.modules, c.facts);
    EXPECT_EQ(c.db.Count(), 0);
    EXPECT_EQ(c.db.FieldCount(), 0);
    EXPECT_EQ(c.modules.lastAddr(), 0);
    EXPECT_EQ(c.modules.Addr2File(0x81000100ull), L"");
  }
}

TEST(CollectDrivers, CountBeyondTheBufferIsCut) {
  // Two records in a buffer of exactly that size whose count claims more.
  for (const std::uint32_t count : {3u, 4096u, 0x7FFFFFFFu}) {
    SCOPED_TRACE(count);
    std::vector<std::uint8_t> reply = Encode({Driver(L"a.sys", 0x81000000ull), Driver(L"b.sys", 0x82000000ull)});
    QorPutU32(reply.data(), count);
    TCollection c;
    QorCollectDrivers(reply.data(), reply.size(), c.view, c.modules, c.facts);
    EXPECT_EQ(c.db.Count(), 2);
    EXPECT_EQ(c.modules.lastAddr(), 2);
  }

  // A buffer larger than the request's own: no more than its 4096 records.
  std::vector<TQorDriverRecord> list(kQorKernelListCapacity + 1);
  for (std::size_t i = 0; i < list.size(); ++i) list[i].imagePath = L"d" + std::to_wstring(i) + L".sys";
  TCollection c;
  c.Run(list);
  EXPECT_EQ(c.db.Count(), static_cast<int>(kQorKernelListCapacity));
  EXPECT_EQ(c.modules.lastAddr(), static_cast<int>(kQorKernelListCapacity));
}
