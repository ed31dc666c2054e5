// What hides in the kernel: code outside every module, hidden driver
// objects, drivers missing from the system's module list or without a
// service key, unlinked processes and hidden files; each with its main path,
// the legitimate cases that look alike, and the findings they give.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "qorCollectDPCs.h"
#include "qorCollectDevices.h"
#include "qorCollectDrivers.h"
#include "qorCollectFiles.h"
#include "qorCollectObjectTypes.h"
#include "qorCollectThreads.h"
#include "qorDB.h"
#include "qorDBView.h"
#include "qorFindings.h"
#include "qorFindingsOutput.h"
#include "qorHiding.h"
#include "qorFolderListing.h"
#include "qorFsCase.h"
#include "qorHidingView.h"
#include "qorSimEncode.h"
#include <nlohmann/json.hpp>
#include "qorStrings.h"

namespace {

// The name an item of what hides gives: its payload's (the row's name, the
// driver object, the process object, the file), "" for the kinds without one.
std::wstring HidingName(const TQorFinding& item) {
  return std::visit(
      [](const auto& payload) -> std::wstring {
        if constexpr (requires { payload.name; })
          return payload.name;
        else
          return std::wstring();
      },
      item.payload);
}


using TTexts = std::vector<std::wstring>;

constexpr std::uint64_t kKernelBase = 0xFFFFF80300000000ull;  // ntoskrnl.exe, 8 MB
constexpr std::uint64_t kNullBase = 0xFFFFF80310000000ull;    // null.sys, 64 KB
constexpr std::uint64_t kPool = 0xFFFFB20C4A7E1230ull;        // memory no module owns

// User mode as tables; every question is counted.
class TFacts : public IQorUsermodeFacts, public IQorHidingFacts, public IQorKnownDriverFacts {
 public:
  std::map<std::wstring, TQorFileHashTexts> hashes;  // by the file's name
  TQorListFileAnswer listFile;
  std::set<std::wstring> standard = {L"ntoskrnl.exe", L"null.sys"};
  std::set<std::wstring> keys = {L"Null", L"Tool", L"hooked"};
  TQorLoadedModuleList list;
  std::vector<std::uint32_t> running;
  std::map<std::wstring, TTexts> folders;  // folder -> listed names; absent: cannot be listed
  std::map<std::wstring, TQorPathKind> paths;
  std::map<std::string, int> asked;

  std::wstring UsermodeFileName(const std::wstring& p) override { return L"C:\\Windows\\" + p; }
  TQorFileVersionTexts FileInfo(const std::wstring&) override { return {}; }
  std::wstring SignatureText(const std::wstring&) override { return L""; }
  TQorServiceTexts ServiceInfo(const std::wstring&) override { return {}; }
  bool IsStandardModule(const std::wstring& n) override { return standard.count(QorLowerCase(n)) != 0; }
  bool FileExists(const std::wstring&) override { return false; }

  TQorLoadedModuleList LoadedModules() override { return ++asked["modules"], list; }
  bool ServiceKeyExists(const std::wstring& n) override { return ++asked["key " + Narrow(n)], keys.count(n) != 0; }
  std::vector<std::uint32_t> ProcessIdsNow() override { return ++asked["snapshot"], running; }
  TQorFileHashTexts FileHashes(const std::wstring& p) override {
    const auto it = hashes.find(p.substr(p.find_last_of(L'\\') + 1));
    return it == hashes.end() ? TQorFileHashTexts() : it->second;
  }
  TQorListFileAnswer KnownDriverListFile() override { return listFile; }
  std::optional<TTexts> ListedNames(const std::wstring& folder, const TTexts& names) override {
    ++asked["list " + Narrow(folder)];
    const auto it = folders.find(folder);
    if (it == folders.end()) return std::nullopt;
    TTexts shown;
    for (const std::wstring& n : names)
      for (const std::wstring& l : it->second)
        if (QorSameText(n, l)) shown.push_back(n);
    return shown;
  }
  TQorPathKind PathKind(const std::wstring& p) override {
    ++asked["query " + Narrow(p)];
    const auto it = paths.find(p);
    return it == paths.end() ? TQorPathKind::Missing : it->second;
  }
  static std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }
};

struct TTable {
  TQorDb db;
  TQorDbView view;
  // The machine's marks of this list: "Notes" is read as the analysis
  // writes it from them.
  const TQorListMarks* marks = nullptr;
  TTable() { view.SetData(&db); }
  // "Notes" of the row whose first column is caption.
  std::wstring Notes(const std::wstring& field, const std::wstring& caption) {
    const int row = db.Find(field, caption, 0);
    return row < 0 ? L"<no row>" : Notes(row);
  }
  std::wstring Notes(int row) {
    if (marks) QorWriteNotes(*marks, db);
    return db.Get(row, L"Notes");
  }
};

TQorDriverRecord Driver(const std::wstring& file, std::uint64_t base, std::uint32_t size = 0x10000) {
  TQorDriverRecord d;
  const std::wstring stem = file.substr(0, file.find(L'.'));
  d.driverObject = 0xFFFF9A8C2F000000ull + base / 0x10000;
  d.objName = stem;
  d.imagePath = L"\\SystemRoot\\system32\\drivers\\" + file;
  d.imageBase = base;
  d.imageSize = size;
  d.driverEntry = base + 0x1000;
  d.fastIoDispatch = kPool;  // a data pointer: never judged as code
  for (auto& slot : d.dispatch) slot = base + 0x2000;
  return d;
}

template <class Record>
std::vector<std::uint8_t> Reply(const std::vector<Record>& list, std::size_t stride,
                                std::uint32_t (*encode)(const std::vector<Record>&, void*, std::size_t)) {
  std::vector<std::uint8_t> reply(4 + list.size() * stride);
  encode(list, reply.data(), reply.size());
  return reply;
}

// A machine: the kernel, null.sys and what the test adds, collected.
struct TMachine {
  TFacts facts;
  TQorModuleTable modules;
  TQorHidingView view;
  TTable drivers, devices, dpcs, types, threads, files;
  TQorRowMarks marks;
  const TQorKnownDriverListInUse* knownInUse = nullptr;  // the findings name the known drivers' entries
  std::vector<TQorDriverRecord> driverList = {Driver(L"ntoskrnl.exe", kKernelBase, 0x800000),
                                              Driver(L"null.sys", kNullBase)};
  TMachine() {
    view.Reset(true);
    drivers.marks = &marks[TQorMarkedList::Drivers];
    devices.marks = &marks[TQorMarkedList::Devices];
    dpcs.marks = &marks[TQorMarkedList::DPCs];
    types.marks = &marks[TQorMarkedList::ObjectTypes];
    threads.marks = &marks[TQorMarkedList::Threads];
    files.marks = &marks[TQorMarkedList::Files];
    driverList[0].driverObject = 0;  // the kernel image has no driver object
    facts.list.available = true;
    for (const TQorDriverRecord& d : driverList) facts.list.modules.push_back({d.imageBase, d.imageSize, d.imagePath});
  }
  void CollectDrivers(bool withFacts = true) {
    const auto reply = Reply(driverList, kQorKernelListStride, QorEncodeDrivers);
    QorCollectDrivers(reply.data(), reply.size(), drivers.view, modules, facts, withFacts ? &facts : nullptr, nullptr,
                      nullptr, &view, &marks);
  }
  TQorFindingList Findings() {
    TQorFindingTables t;
    t.drivers = &drivers.db;
    t.types = &types.db;
    t.devices = &devices.db;
    t.dpcs = &dpcs.db;
    t.threads = &threads.db;
    t.files = &files.db;
    t.modules = &modules;
    t.hiding = &view;
    t.marks = &marks;
    t.knownDrivers = knownInUse;
    return QorCollectFindings(t, QorCompareLowerCase);
  }
};

TEST(ModuleRanges, HoldsByRangeNotByCache) {
  TQorModuleTable modules;
  EXPECT_FALSE(TQorModuleRanges(modules).Outside(kPool));  // no driver list: nothing judged
  modules.Add({0x1000, 0x9000, L"wide.sys", 0, L""});
  modules.Add({0x2000, 0x3000, L"inner.sys", 0, L""});  // inside the first
  modules.Add({0xA000, 0xB000, L"next.sys", 0, L""});
  modules.Add({0xFFFFFFFFFFFFF000ull, 0x10, L"wrapped.sys", 0, L""});  // an end past 2^64 holds nothing
  EXPECT_FALSE(TQorModuleRanges(modules).Outside(0x5000));  // not in force yet
  modules.SetResolutionSupported(true);
  const TQorModuleRanges ranges(modules);
  for (const std::uint64_t held : {0x1000ull, 0x2FFFull, 0x3000ull, 0x8FFFull, 0xA000ull})
    EXPECT_TRUE(ranges.Holds(held)) << std::hex << held;
  for (const std::uint64_t outside : {0xFFFull, 0x9000ull, 0xB000ull, 0xFFFFFFFFFFFFF800ull, 0x8ull})
    EXPECT_TRUE(ranges.Outside(outside)) << std::hex << outside;
  EXPECT_FALSE(ranges.Outside(0));  // no routine
}

TEST(Hiding, DriversMissingFromTheSystemsList) {
  const std::vector<TQorDriverRecord> drivers = {Driver(L"a.sys", 0xFFFFF80310000000ull),
                                                 Driver(L"b.sys", 0xFFFFF80420000000ull), Driver(L"builtin", 0)};
  TQorLoadedModuleList list{true, false, {{0xFFFFF80310000000ull, 0x10000, L"a.sys"}}};
  EXPECT_EQ(QorDriversMissingFromList(drivers, list), (std::vector<bool>{false, true, false}));
  // A 32-bit program on 64-bit Windows reads the low halves only: those are
  // compared, and a missing one still tells.
  list.lowHalves = true;
  list.modules = {{0x10000000, 0x10000, L"a.sys"}};
  EXPECT_EQ(QorDriversMissingFromList(drivers, list), (std::vector<bool>{false, true, false}));
  list.modules.push_back({0x20000000, 0x10000, L"b.sys"});
  EXPECT_EQ(QorDriversMissingFromList(drivers, list), (std::vector<bool>{false, false, false}));
  // The full form does not take a low half for a base.
  list.lowHalves = false;
  EXPECT_EQ(QorDriversMissingFromList(drivers, list), (std::vector<bool>{true, true, false}));
  list.available = false;  // unreadable, or bases withheld
  EXPECT_EQ(QorDriversMissingFromList(drivers, list), (std::vector<bool>{false, false, false}));
}

// An address whose upper 17 bits are not all equal cannot be run by a
// 64-bit processor: it is unreadable, not code outside every module.
TEST(ModuleRanges, NonCanonicalAddressIsNotCode) {
  const TQorModuleRanges ranges({{kKernelBase, kKernelBase + 0x800000}}, true);
  EXPECT_TRUE(ranges.Outside(kPool));
  EXPECT_TRUE(ranges.Outside(0x00007FF6'12340000ull));  // user space: canonical, in no module
  for (const std::uint64_t bad : {0x0000800000000000ull, 0x7FFF800000000000ull, 0xFFFF7FFF'FFFFFFFFull,
                                  0x8000000000000000ull, 0x00FF'F803'0000'0000ull})
    EXPECT_FALSE(ranges.Outside(bad)) << std::hex << bad;
  EXPECT_FALSE(TQorModuleRanges().Outside(kPool));  // no ranges: nothing judged
}

// A driver object's own claim about its size does not make a range: only
// the size the system's module list gives for the image does.
TEST(Hiding, RangesOnlyFromImagesTheListConfirms) {
  TMachine m;
  TQorDriverRecord boaster = Driver(L"boaster.sys", 0xFFFFF80320000000ull, 0x10000);
  boaster.imageSize = 0x40000000;  // claims a gigabyte, to cover mapped code behind it
  boaster.dispatch[0] = 0xFFFFF80320000000ull + 0x200000;
  m.driverList.push_back(boaster);
  m.facts.list.modules.push_back({boaster.imageBase, 0x10000, boaster.imagePath});
  TQorDriverRecord ghost = Driver(L"ghost.sys", 0xFFFFF80390000000ull);  // not in the system's list
  m.facts.keys.insert({L"boaster", L"ghost"});
  m.driverList.push_back(ghost);
  TQorDeviceRecord device{};
  device.name = L"\\Device\\Ghost";
  device.deviceObject = 0xFFFF9A8C30000100ull;
  device.driverObject = boaster.driverObject;
  device.dpcRoutine = boaster.imageBase + 0x10000;  // past the image's size, inside its claim
  m.CollectDrivers();
  const auto devices = Reply<TQorDeviceRecord>({device}, kQorKernelListStride, QorEncodeDevices);
  QorCollectDevices(devices.data(), devices.size(), m.devices.view, m.modules, &m.view, &m.marks);
  EXPECT_EQ(m.drivers.Notes(L"Driver file", L"boaster.sys"), L"X");
  EXPECT_EQ(m.drivers.Notes(L"Driver file", L"ghost.sys"), L"M");
  EXPECT_EQ(m.devices.Notes(L"Object name (OBJ)", L"\\Device\\Ghost"), L"X");
  const TQorFindingList f = m.Findings();
  ASSERT_GE(f.items.size(), 1u);
  EXPECT_EQ(f.items[0].Payload<TQorOutsideModulesItem>().places.size(), 1u);
  EXPECT_EQ(f.items[0].Payload<TQorOutsideModulesItem>().places[0].entry, L"IRP_MJ_CREATE");
  EXPECT_EQ(f.items[0].Payload<TQorOutsideModulesItem>().places[0].address, L"0xFFFFF803'20200000");
}

// Newer systems give zero bases to callers without the debug right: the
// drivers are compared by path and file name instead of not at all. In the
// low-halves form a base whose low half is 0 looks like no base.
TEST(Hiding, ZeroBasesByNameAndLowHalvesOfZero) {
  const std::vector<TQorDriverRecord> drivers = {Driver(L"a.sys", 0xFFFFF80310000000ull),
                                                 Driver(L"b.sys", 0xFFFFF80420000000ull),
                                                 Driver(L"round.sys", 0xFFFFF80500000000ull)};
  TQorLoadedModuleList list{false, false, {{0, 0x10000, L"\\SystemRoot\\system32\\drivers\\a.sys"},
                                           {0, 0x10000, L"\\??\\C:\\Tools\\ROUND.SYS"}}};
  EXPECT_EQ(QorDriversMissingFromList(drivers, list), (std::vector<bool>{false, true, false}));
  const TQorModuleRanges zero = QorConfirmedRanges(drivers, list);
  EXPECT_FALSE(zero.Outside(0xFFFFF80310000100ull));
  EXPECT_FALSE(zero.Outside(0xFFFFF80420000100ull));  // b.sys: its own range, reported as missing
  EXPECT_TRUE(zero.Outside(0xFFFFF80300000100ull));
  list.modules.clear();  // nothing read: nothing judged
  EXPECT_EQ(QorDriversMissingFromList(drivers, list), (std::vector<bool>{false, false, false}));
  EXPECT_FALSE(QorConfirmedRanges(drivers, list).judges());

  // Low halves: round.sys's low half is 0, as the list gives no base; it is
  // found by its path.
  list = {true, true, {{0x10000000, 0x10000, L"\\SystemRoot\\system32\\drivers\\a.sys"},
                       {0x20000000, 0x10000, L"\\SystemRoot\\system32\\drivers\\b.sys"},
                       {0, 0x10000, L"\\SystemRoot\\system32\\drivers\\round.sys"}}};
  EXPECT_EQ(QorDriversMissingFromList(drivers, list), (std::vector<bool>{false, false, false}));
  EXPECT_FALSE(QorConfirmedRanges(drivers, list).Outside(0xFFFFF80500000100ull));
  list.modules.pop_back();  // gone from the list: missing
  EXPECT_EQ(QorDriversMissingFromList(drivers, list), (std::vector<bool>{false, false, true}));
}

// A list cut at its buffer's capacity proves nothing missing; a failed list
// or snapshot judges nothing. The report says so in a line per check, the
// JSON for every check.
TEST(Hiding, NotJudgedOnCutListsAndFailedSnapshots) {
  TMachine m;
  TQorDriverRecord mapped = Driver(L"x", 0);
  mapped.imagePath.clear();
  mapped.driverEntry = kPool;
  m.driverList.push_back(mapped);
  auto reply = Reply(m.driverList, kQorKernelListStride, QorEncodeDrivers);
  reply[0] = 0x00;  // the driver's count: 4096, the buffer's capacity
  reply[1] = 0x10;
  reply[2] = reply[3] = 0;
  QorCollectDrivers(reply.data(), reply.size(), m.drivers.view, m.modules, m.facts, &m.facts, nullptr, nullptr,
                    &m.view, &m.marks);
  EXPECT_EQ(m.drivers.Notes(L"Driver file", L"<not found>"), L"");
  EXPECT_EQ(m.view.State(TQorHidingCheck::OutsideModules).notJudged, TQorNotJudged::DriverListAtCapacity);
  EXPECT_EQ(m.view.State(TQorHidingCheck::HiddenDriver).notJudged, TQorNotJudged::DriverListAtCapacity);
  EXPECT_TRUE(m.view.State(TQorHidingCheck::UnlistedDriver).judged());
  TQorDeviceRecord door{};
  door.name = L"\\Device\\door";
  door.driverObject = 0xFFFFB20C4A7E0000ull;  // beyond the cut, perhaps
  door.dpcRoutine = kPool;
  const auto devices = Reply<TQorDeviceRecord>({door}, kQorKernelListStride, QorEncodeDevices);
  QorCollectDevices(devices.data(), devices.size(), m.devices.view, m.modules, &m.view, &m.marks);
  EXPECT_EQ(m.devices.Notes(L"Object name (OBJ)", L"\\Device\\door"), L"");

  // Threads: a failed snapshot judges nothing (it once made every candidate
  // "T"); the idle and System processes are known by their objects too.
  constexpr std::uint64_t kSystem = 0xFFFF9A8C2F2A6040ull, kOther = 0xFFFFB20C4B1D2080ull;
  const std::vector<TQorThreadRecord> threads = {{0xFFFF9A8C40000180ull, 8, kSystem, 4},
                                                 {0xFFFF9A8C40000280ull, 12, kSystem, 0x1234},  // System's object
                                                 {0xFFFF9A8C40000380ull, 16, kOther, 6660}};
  const auto threadReply = Reply(threads, kQorThreadStride, QorEncodeThreads);
  const TQorProcessObjects listed = {0xFFFF9A8C36000080ull};
  m.facts.running = {};  // the snapshot failed
  QorCollectThreads(threadReply.data(), threadReply.size(), m.threads.view, nullptr, &listed, &m.facts, &m.view,
                    &m.marks);
  for (int i = 0; i < m.threads.db.Count(); ++i) EXPECT_EQ(m.threads.Notes(i), L"");
  EXPECT_EQ(m.view.State(TQorHidingCheck::UnlinkedProcess).notJudged, TQorNotJudged::SnapshotFailed);
  m.facts.running = {4, 1200};
  QorCollectThreads(threadReply.data(), threadReply.size(), m.threads.view, nullptr, &listed, &m.facts, &m.view,
                    &m.marks);
  EXPECT_EQ(m.threads.Notes(1), L"");   // System's object under another id
  EXPECT_EQ(m.threads.Notes(2), L"T");
  EXPECT_TRUE(m.view.State(TQorHidingCheck::UnlinkedProcess).judged());
  m.view.processListCut = true;  // the process list filled its buffer
  QorCollectThreads(threadReply.data(), threadReply.size(), m.threads.view, nullptr, &listed, &m.facts, &m.view,
                    &m.marks);
  EXPECT_EQ(m.threads.Notes(2), L"");
  EXPECT_EQ(m.view.State(TQorHidingCheck::UnlinkedProcess).notJudged, TQorNotJudged::ProcessListAtCapacity);

  // The report's lines and the JSON's field.
  m.view.State(TQorHidingCheck::HiddenFile).notJudged = TQorNotJudged::None;
  TQorFindingList f = m.Findings();
  class THost : public IQorReportHost {
   public:
    std::optional<std::wstring> DriverUsermodeFile(const std::wstring&) override { return std::nullopt; }
    TQorFileVersionTexts FileVersionTexts(const std::wstring&) override { return {}; }
    bool FileExists(const std::wstring&) override { return false; }
    void ShowPage(const std::wstring&) override {}
  } host;
  TQorReportWriter report(host);
  QorWriteFindingSections(f, report);
  const std::wstring page = report.Page();
  for (const wchar_t* line :
       {L"<li>Code outside every loaded module (X): not checked, because the kernel's driver list filled its buffer "
        L"and may be cut.",
        L"<li>Drivers hiding from the driver list (D): not checked, because the kernel's driver list filled its buffer "
        L"and may be cut.",
        L"<li>Processes unlinked from the kernel's process list (T): not checked, because the kernel's process list "
        L"filled its buffer and may be cut."})
    EXPECT_NE(page.find(line), std::wstring::npos) << TFacts::Narrow(line);
  EXPECT_EQ(page.find(L"(M): not checked"), std::wstring::npos);
  TQorScanRecord record;
  record.analysed = true;
  record.findings = f;
  const nlohmann::json j = nlohmann::json::parse(QorFindingsJson(record, nullptr, host));
  EXPECT_EQ(j["formatVersion"], 7);
  EXPECT_EQ(j["hidingChecks"], nlohmann::json::parse(R"([
    {"letter": "X", "kind": "codeOutsideModules", "judged": false, "notJudgedReason": "driverListAtCapacity", "dropped": 0},
    {"letter": "D", "kind": "hiddenDriverObject", "judged": false, "notJudgedReason": "driverListAtCapacity", "dropped": 0},
    {"letter": "M", "kind": "unlistedDriver", "judged": true, "notJudgedReason": null, "dropped": 0},
    {"letter": "K", "kind": "missingServiceKey", "judged": true, "notJudgedReason": null, "dropped": 0},
    {"letter": "T", "kind": "unlinkedProcess", "judged": false, "notJudgedReason": "processListAtCapacity", "dropped": 0},
    {"letter": "F", "kind": "hiddenFile", "judged": true, "notJudgedReason": null, "dropped": 0}])"));
  // Without the kernel's lists nothing is judged.
  record.analysed = false;
  const nlohmann::json none = nlohmann::json::parse(QorFindingsJson(record, nullptr, host));
  for (const auto& check : none["hidingChecks"]) {
    EXPECT_EQ(check["judged"], false);
    EXPECT_EQ(check["notJudgedReason"], "kernelListsNotRead");
  }
}

// A machine whose rows carry several letters each: rk.sys, missing from the
// system's module list and without a service key, a known malicious driver,
// takes over an entry of victim.sys (a known vulnerable one) and starts in
// memory no module holds; victim.sys has an entry there too, in the image a
// driver loaded later will have; a.sys and b.sys take over each other's
// entries; a device of a driver object the driver list lacks runs its DPC
// routine outside every module, and an object type has callouts in rk.sys
// and outside every module.
struct TMarkedMachine : TMachine {
  static constexpr std::uint64_t kRkBase = 0xFFFFF80320000000ull;
  static constexpr std::uint64_t kVictimBase = 0xFFFFF80321000000ull;
  static constexpr std::uint64_t kABase = 0xFFFFF80322000000ull;
  static constexpr std::uint64_t kBBase = 0xFFFFF80323000000ull;
  static constexpr std::uint64_t kLateBase = 0xFFFFF80324000000ull;
  TQorDriverRecord rk = Driver(L"rk.sys", kRkBase);
  TQorDriverRecord late = Driver(L"late.sys", kLateBase);  // loaded between the two readings
  TQorKnownDriverListInUse known;

  TMarkedMachine() {
    knownInUse = &known;
    rk.driverEntry = kPool;
    TQorDriverRecord victim = Driver(L"victim.sys", kVictimBase);
    victim.dispatch[14] = kRkBase + 0x3000;  // IRP_MJ_DEVICE_CONTROL
    victim.dispatch[15] = kLateBase + 0x100;  // IRP_MJ_INTERNAL_DEVICE_CONTROL
    TQorDriverRecord a = Driver(L"a.sys", kABase), b = Driver(L"b.sys", kBBase);
    a.dispatch[3] = kBBase + 0x2000;  // IRP_MJ_READ
    b.dispatch[3] = kABase + 0x2000;
    driverList.insert(driverList.end(), {rk, victim, a, b});
    for (const TQorDriverRecord& d : {victim, a, b})
      facts.list.modules.push_back({d.imageBase, d.imageSize, d.imagePath});
    facts.keys.insert({L"victim", L"a", L"b"});
    facts.hashes[L"rk.sys"] = {std::wstring(64, L'a'), L""};
    facts.hashes[L"victim.sys"] = {std::wstring(64, L'c'), std::wstring(64, L'b')};
    facts.listFile = {true, true,
                      "id,category,original_filename,filename,sha256,authentihash_sha256,company,file_version,"
                      "loads_despite_hvci\n"
                      "m-7,malicious,rk.sys,,"
                          + std::string(64, 'a') + ",,Rk Co,1.0,FALSE\n"
                      "v-3,vulnerable,victim.sys,,," + std::string(64, 'b') + ",Io Co,2.0,FALSE\n"};
  }
  void Collect() {
    const auto reply = Reply(driverList, kQorKernelListStride, QorEncodeDrivers);
    QorCollectDrivers(reply.data(), reply.size(), drivers.view, modules, facts, &facts, &facts, &known, &view, &marks);
    TQorDeviceRecord device{};
    device.name = L"\\Device\\rk";
    device.deviceObject = 0xFFFF9A8C30000400ull;
    device.driverObject = late.driverObject;  // in no driver record yet
    device.dpcRoutine = kPool + 0x4000;
    const auto devices = Reply<TQorDeviceRecord>({device}, kQorKernelListStride, QorEncodeDevices);
    QorCollectDevices(devices.data(), devices.size(), this->devices.view, modules, &view, &marks);
    TQorObjectTypeRecord process{};
    process.name = L"Process";
    process.procedures[2] = kRkBase + 0x5000;  // OpenProcedure
    process.procedures[3] = kPool + 0x5000;    // CloseProcedure
    const auto types = Reply<TQorObjectTypeRecord>({process}, kQorKernelListStride, QorEncodeObjectTypes);
    QorCollectObjectTypes(types.data(), types.size(), this->types.view, modules, QorCompareLowerCase, &view, &marks);
  }
};

// The collections leave "Notes" empty and record the letters; written from
// the marks, each row shows them in the order the checks decide them: the
// dispatch check's letter (the last one it gives the row), then X, M, K and
// the known driver's letter; D before X on a device, O before X on a type.
TEST(RowMarks, NotesWrittenOnceInTheirOrder) {
  TMarkedMachine m;
  m.Collect();
  for (TTable* t : {&m.drivers, &m.devices, &m.types})
    for (int i = 0; i < t->db.Count(); ++i) EXPECT_EQ(t->db.Get(i, L"Notes"), L"") << i;

  TQorNotesTables tables;
  tables[TQorMarkedList::Drivers] = &m.drivers.db;
  tables[TQorMarkedList::Devices] = &m.devices.db;
  tables[TQorMarkedList::ObjectTypes] = &m.types.db;
  QorWriteNotes(m.marks, tables);
  const struct {
    TTable* table;
    const wchar_t* field;
    const wchar_t* caption;
    const wchar_t* notes;
  } cases[] = {
      {&m.drivers, L"Driver file", L"rk.sys", L"EXMKL"},
      {&m.drivers, L"Driver file", L"victim.sys", L"VXW"},
      {&m.drivers, L"Driver file", L"a.sys", L"E"},  // victim first, hijacker last
      {&m.drivers, L"Driver file", L"b.sys", L"V"},
      {&m.drivers, L"Driver file", L"null.sys", L""},
      {&m.devices, L"Object name (OBJ)", L"\\Device\\rk", L"DX"},
      {&m.types, L"Object name (OBJ)", L"Process", L"OX"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.table->db.Get(c.table->db.Find(c.field, c.caption, 0), L"Notes"), c.notes) << c.caption;

  // The known drivers' items carry the collection's match.
  const TQorFindingList f = m.Findings();
  std::vector<std::wstring> known;
  for (const TQorFinding& i : f.items)
    if (i.letter == L'L' || i.letter == L'W')
      known.push_back(std::wstring(1, i.letter) + L" " + i.modules[0] + L" " + i.Payload<TQorKnownDriverItem>().knownDriver.id +
                      (i.Payload<TQorKnownDriverItem>().byAuthenticode ? L" image" : L" file") + L" " + i.Payload<TQorKnownDriverItem>().sha256.substr(0, 2) + L"/" +
                      i.Payload<TQorKnownDriverItem>().authenticode.substr(0, 2));
  EXPECT_EQ(known, (TTexts{L"L rk.sys m-7 file aa/", L"W victim.sys v-3 image cc/bb"}));
}

// The second reading takes the letters of what did not hold from the marks:
// rk.sys is unloaded (no more M), late.sys is loaded and in the module list
// (its driver object no longer hides, D, and victim.sys's entry into its
// image no longer lies outside, X). The letters written afterwards lack
// them, in the order the others had, and the findings lack their items;
// what the second reading does not judge (E, V, O, K, L, W) and the code
// still outside stay.
TEST(RowMarks, SecondReadingFiltersMarksAndFindings) {
  TMarkedMachine m;
  m.Collect();
  const TQorFindingList before = m.Findings();
  TQorSecondReading again;
  again.drivers = m.driverList;
  again.drivers.erase(again.drivers.begin() + 2);  // rk.sys
  again.drivers.push_back(m.late);
  again.modules = m.facts.list;
  again.modules.modules.push_back({m.late.imageBase, m.late.imageSize, m.late.imagePath});
  QorRecheckHiding(m.view, again, &m.marks);

  const struct {
    TTable* table;
    const wchar_t* caption;
    const wchar_t* notes;
  } cases[] = {
      {&m.drivers, L"rk.sys", L"EXKL"},
      {&m.drivers, L"victim.sys", L"VW"},
      {&m.devices, L"\\Device\\rk", L"X"},
      {&m.types, L"Process", L"OX"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.table->Notes(c.table == &m.drivers ? L"Driver file" : L"Object name (OBJ)", c.caption), c.notes)
        << c.caption;
  EXPECT_EQ(m.view.State(TQorHidingCheck::OutsideModules).dropped, 1u);
  EXPECT_EQ(m.view.State(TQorHidingCheck::UnlistedDriver).dropped, 1u);
  EXPECT_EQ(m.view.State(TQorHidingCheck::HiddenDriver).dropped, 1u);

  const auto letters = [](const TQorFindingList& f) {
    std::wstring text;
    for (const TQorFinding& i : f.items) text += i.letter;
    return text;
  };
  EXPECT_EQ(letters(before), L"EEOXXXXDMKLW");
  EXPECT_EQ(letters(m.Findings()), L"EEOXXXKLW");
}

// The second reading: an item that held in one reading only is dropped and
// counted, its letter removed; one that holds in both is kept.
TEST(Hiding, SecondReadingDropsWhatChanged) {
  TMachine m;
  m.facts.keys.insert({L"brief", L"unlinked", L"late"});
  TQorDriverRecord brief = Driver(L"brief.sys", 0xFFFFF80340000000ull);  // unloaded after the driver list
  TQorDriverRecord unlinked = Driver(L"unlinked.sys", 0xFFFFF80312000000ull);
  m.driverList.insert(m.driverList.end(), {brief, unlinked});
  m.CollectDrivers();
  ASSERT_EQ(m.drivers.Notes(L"Driver file", L"brief.sys"), L"M");
  ASSERT_EQ(m.drivers.Notes(L"Driver file", L"unlinked.sys"), L"M");
  // A driver loaded after the driver list: its device and timer show up.
  TQorDriverRecord late = Driver(L"late.sys", 0xFFFFF80350000000ull);
  TQorDeviceRecord lateDevice{};
  lateDevice.name = L"\\Device\\Late";
  lateDevice.driverObject = late.driverObject;
  lateDevice.dpcRoutine = late.imageBase + 0x3000;
  TQorDeviceRecord door{};
  door.name = L"\\Device\\door";
  door.driverObject = 0xFFFFB20C4A7E0000ull;
  door.dpcRoutine = kPool;
  const auto devices = Reply<TQorDeviceRecord>({lateDevice, door}, kQorKernelListStride, QorEncodeDevices);
  QorCollectDevices(devices.data(), devices.size(), m.devices.view, m.modules, &m.view, &m.marks);
  ASSERT_EQ(m.devices.Notes(L"Object name (OBJ)", L"\\Device\\Late"), L"DX");
  ASSERT_EQ(m.devices.Notes(L"Object name (OBJ)", L"\\Device\\door"), L"DX");
  // A process that started after the process list and ended before the
  // snapshot, and one unlinked for good.
  constexpr std::uint64_t kShort = 0xFFFF9A8C37000080ull, kUnlinked = 0xFFFFB20C4B1D2080ull;
  const std::vector<TQorThreadRecord> threads = {{0xFFFF9A8C40000480ull, 7004, kShort, 7000},
                                                 {0xFFFF9A8C40000580ull, 6664, kUnlinked, 6660}};
  const auto threadReply = Reply(threads, kQorThreadStride, QorEncodeThreads);
  const TQorProcessObjects listed = {0xFFFF9A8C36000080ull};
  m.facts.running = {4, 1200};
  QorCollectThreads(threadReply.data(), threadReply.size(), m.threads.view, nullptr, &listed, &m.facts, &m.view,
                    &m.marks);
  ASSERT_EQ(m.threads.Notes(0), L"T");

  TQorSecondReading again;
  again.drivers = m.driverList;
  again.drivers.erase(again.drivers.begin() + 2);  // brief.sys is gone
  again.drivers.push_back(late);
  again.modules = m.facts.list;
  again.modules.modules.push_back({late.imageBase, late.imageSize, late.imagePath});
  again.processes = {TQorProcessRecord{}};
  again.processes[0].processObject = 0xFFFF9A8C36000080ull;
  again.threads = {threads[1]};  // the short-lived process ended
  again.processIdsNow = {4, 1200};
  QorRecheckHiding(m.view, again, &m.marks);
  EXPECT_EQ(m.drivers.Notes(L"Driver file", L"brief.sys"), L"");
  EXPECT_EQ(m.drivers.Notes(L"Driver file", L"unlinked.sys"), L"M");
  EXPECT_EQ(m.devices.Notes(L"Object name (OBJ)", L"\\Device\\Late"), L"");
  EXPECT_EQ(m.devices.Notes(L"Object name (OBJ)", L"\\Device\\door"), L"DX");
  EXPECT_EQ(m.threads.Notes(0), L"");
  EXPECT_EQ(m.threads.Notes(1), L"T");
  EXPECT_EQ(m.view.State(TQorHidingCheck::OutsideModules).dropped, 1u);
  EXPECT_EQ(m.view.State(TQorHidingCheck::HiddenDriver).dropped, 1u);
  EXPECT_EQ(m.view.State(TQorHidingCheck::UnlistedDriver).dropped, 1u);
  EXPECT_EQ(m.view.State(TQorHidingCheck::UnlinkedProcess).dropped, 1u);

  const TQorFindingList f = m.Findings();
  std::vector<std::wstring> kinds;
  for (const TQorFinding& i : f.items) kinds.push_back(std::wstring(1, i.letter) + L" " + (HidingName(i).empty() ? i.modules[0] : HidingName(i)));
  EXPECT_EQ(kinds, (TTexts{L"X \\Device\\door", L"D 0xFFFFB20C'4A7E0000", L"M unlinked.sys", L"T 0xFFFFB20C'4B1D2080"}));
  class THost : public IQorReportHost {
   public:
    std::optional<std::wstring> DriverUsermodeFile(const std::wstring&) override { return std::nullopt; }
    TQorFileVersionTexts FileVersionTexts(const std::wstring&) override { return {}; }
    bool FileExists(const std::wstring&) override { return false; }
    void ShowPage(const std::wstring&) override {}
  } host;
  TQorReportWriter report(host);
  QorWriteFindingSections(f, report);
  EXPECT_NE(report.Page().find(L"<li>Drivers hiding from the system's module list (M): 1 item was dropped: seen in "
                               L"the first reading of the kernel's lists, gone in the second"),
            std::wstring::npos);
  TQorScanRecord record;
  record.analysed = true;
  record.findings = f;
  const nlohmann::json j = nlohmann::json::parse(QorFindingsJson(record, nullptr, host));
  EXPECT_EQ(j["hidingChecks"][4]["dropped"], 1);
}

TEST(Hiding, WhichPathsAreAskedAbout) {
  const struct {
    const wchar_t* path;
    const wchar_t* folder;  // null: not asked about
    const wchar_t* name;
  } cases[] = {
      {L"C:\\ProgramData\\x\\agent.dll", L"C:\\ProgramData\\x", L"agent.dll"},
      {L"d:\\boot.ini", L"d:\\", L"boot.ini"},
      {L"C:\\$Recycle.Bin\\S-1-5-18\\$R1.txt", L"C:\\$Recycle.Bin\\S-1-5-18", L"$R1.txt"},  // a folder, not metadata
      {L"C:\\$Mft", nullptr, nullptr},
      {L"C:\\$LogFile", nullptr, nullptr},
      {L"C:\\$Extend\\$UsnJrnl", nullptr, nullptr},
      // NTFS's names elsewhere, and other "$" names at the root, are files
      {L"C:\\Users\\$Extend\\x.dll", L"C:\\Users\\$Extend", L"x.dll"},
      {L"C:\\data\\$MFT", L"C:\\data", L"$MFT"},
      {L"C:\\$WINRE_BACKUP_PARTITION.MARKER", L"C:\\", L"$WINRE_BACKUP_PARTITION.MARKER"},
      {L"C:\\$evil.sys", L"C:\\", L"$evil.sys"},
      {L"C:\\$EXTEND\\$RmMetadata\\$TxfLog\\$TxfLog.blf", nullptr, nullptr},
      {L"C:\\Users\\a.txt:Zone.Identifier", nullptr, nullptr},  // a stream
      {L"C:\\", nullptr, nullptr},                             // the volume
      {L"C:\\Windows\\", nullptr, nullptr},                    // a folder
      {L"\\\\server\\share\\a.txt", nullptr, nullptr},         // a network path
      {L"C:\\a\\\\b.txt", nullptr, nullptr},
      {L"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::wstring folder = L"untouched", name = L"untouched";
    EXPECT_EQ(QorHiddenFileCandidate(c.path, folder, name), c.folder != nullptr) << TFacts::Narrow(c.path);
    EXPECT_EQ(folder, c.folder ? c.folder : L"untouched");
    EXPECT_EQ(name, c.name ? c.name : L"untouched");
  }
}

// Drivers: an entry point in mapped memory, a driver missing from the
// system's list, a driver without its service key; and their look-alikes.
TEST(Hiding, Drivers) {
  TMachine m;
  TQorDriverRecord hooked = Driver(L"hooked.sys", 0xFFFFF80311000000ull);
  hooked.dispatch[14] = kPool;  // IRP_MJ_DEVICE_CONTROL
  TQorDriverRecord mapped = Driver(L"x", 0);  // created by mapped code: no image
  mapped.imagePath.clear();
  mapped.objName = L"mapped";
  mapped.driverEntry = kPool;
  for (auto& slot : mapped.dispatch) slot = kPool + 0x40;
  TQorDriverRecord unlinked = Driver(L"unlinked.sys", 0xFFFFF80312000000ull);
  TQorDriverRecord keyless = Driver(L"keyless.sys", 0xFFFFF80313000000ull);
  TQorDriverRecord tool = Driver(L"tool.sys", 0xFFFFF80314000000ull);  // its key is there
  tool.objName = L"Tool";
  TQorDriverRecord builtin = Driver(L"x", 0);  // \Driver\PnpManager and its kind: no image, no key
  builtin.imagePath.clear();
  builtin.objName = L"PnpManager";
  builtin.driverEntry = kKernelBase + 0x500000;  // the kernel's discarded start-up code, still in its image
  for (auto& slot : builtin.dispatch) slot = kKernelBase + 0x1000;
  TQorDriverRecord standardNoKey = Driver(L"null.sys", 0xFFFFF80315000000ull);  // a standard module without key
  standardNoKey.objName = L"NullCopy";
  m.driverList.insert(m.driverList.end(), {hooked, mapped, unlinked, keyless, tool, builtin, standardNoKey});
  for (const TQorDriverRecord& d : {hooked, keyless, tool, standardNoKey})
    m.facts.list.modules.push_back({d.imageBase, d.imageSize, d.imagePath});
  m.CollectDrivers();

  TTable& t = m.drivers;
  EXPECT_EQ(t.Notes(L"Driver file", L"hooked.sys"), L"X");
  EXPECT_EQ(t.Notes(L"Driver file", L"<not found>"), L"X");  // the mapped driver's own entries (first such row)
  EXPECT_EQ(t.Notes(L"Driver file", L"unlinked.sys"), L"MK");
  EXPECT_EQ(t.Notes(L"Driver file", L"keyless.sys"), L"K");
  EXPECT_EQ(t.Notes(L"Driver file", L"tool.sys"), L"");
  EXPECT_EQ(t.Notes(L"Driver file", L"ntoskrnl.exe"), L"");
  EXPECT_EQ(t.db.Get(t.db.Find(L"ObjName (OBJ)", L"PnpManager", 0), L"Notes"), L"");
  EXPECT_EQ(t.db.Get(t.db.Find(L"ObjName (OBJ)", L"NullCopy", 0), L"Notes"), L"");
  // One look at the system's list; keys asked for non-standard modules only.
  EXPECT_EQ(m.facts.asked["modules"], 1);
  EXPECT_EQ(m.facts.asked.count("key PnpManager"), 0u);
  EXPECT_EQ(m.facts.asked.count("key NullCopy"), 0u);
  EXPECT_EQ(m.facts.asked.count("key ntoskrnl"), 0u);

  const TQorFindingList f = m.Findings();
  std::vector<std::pair<TQorFindingKind, std::wstring>> kinds;
  for (const TQorFinding& i : f.items) kinds.emplace_back(i.kind, HidingName(i).empty() && !i.modules.empty() ? i.modules[0] : HidingName(i));
  // In the table's order (the driver's), each kind after the other.
  EXPECT_EQ(kinds, (std::vector<std::pair<TQorFindingKind, std::wstring>>{
                       {TQorFindingKind::OutsideModules, L"hooked.sys"},
                       {TQorFindingKind::OutsideModules, L"<not found>"},
                       {TQorFindingKind::UnlistedDriver, L"unlinked.sys"},
                       {TQorFindingKind::NoServiceKey, L"unlinked.sys"},
                       {TQorFindingKind::NoServiceKey, L"keyless.sys"}}));
  // The places name the entries and their addresses; the fast I/O table is data.
  const TQorFinding& hookedItem = f.items[0];
  ASSERT_EQ(hookedItem.Payload<TQorOutsideModulesItem>().places.size(), 1u);
  EXPECT_EQ(hookedItem.Payload<TQorOutsideModulesItem>().places[0].entry, L"IRP_MJ_DEVICE_CONTROL");
  EXPECT_EQ(hookedItem.Payload<TQorOutsideModulesItem>().places[0].address, L"0xFFFFB20C'4A7E1230");
  EXPECT_EQ(f.items[1].Payload<TQorOutsideModulesItem>().places.size(), 28u);  // DriverEntry and the 27 slots
  EXPECT_EQ(f.items[2].Payload<TQorUnlistedDriverItem>().imageBase, L"0xFFFFF803'12000000");
  EXPECT_EQ(f.items[4].Payload<TQorNoServiceKeyItem>().serviceName, L"keyless");
  // X and M are severe, K is not; each item counts.
  EXPECT_EQ(f.counts.irregularities, 5);
  EXPECT_EQ(f.counts.severeIrregularities, 3);

  // Without the user-mode answers only the code is judged.
  TMachine bare;
  bare.driverList = m.driverList;
  bare.CollectDrivers(false);
  EXPECT_EQ(bare.drivers.Notes(L"Driver file", L"unlinked.sys"), L"");
  EXPECT_EQ(bare.drivers.Notes(L"Driver file", L"hooked.sys"), L"X");
}

// Devices, DPCs and object types: code in no module and devices of a driver
// object the driver list does not hold.
TEST(Hiding, DevicesDpcsAndObjectTypes) {
  TMachine m;
  m.CollectDrivers();
  TQorDeviceRecord null{};
  null.name = L"\\Device\\Null";
  null.deviceObject = 0xFFFF9A8C30000100ull;
  null.driverObject = m.driverList[1].driverObject;
  null.dpcRoutine = kNullBase + 0x3000;
  TQorDeviceRecord door = null;
  door.name = L"\\Device\\vrlctl";
  door.deviceObject = 0xFFFF9A8C30000200ull;
  door.driverObject = 0xFFFFB20C4A7E0000ull;  // in no driver record
  door.dpcRoutine = kPool;
  TQorDeviceRecord second = door;
  second.name = L"";
  second.deviceObject = 0xFFFF9A8C30000300ull;
  second.dpcRoutine = 0;
  TQorDeviceRecord ownerless = null;  // no owner at all: nothing to say
  ownerless.name = L"\\Device\\Ownerless";
  ownerless.driverObject = 0;
  const auto devices = Reply<TQorDeviceRecord>({null, door, second, ownerless}, kQorKernelListStride, QorEncodeDevices);
  QorCollectDevices(devices.data(), devices.size(), m.devices.view, m.modules, &m.view, &m.marks);
  EXPECT_EQ(m.devices.Notes(L"Object name (OBJ)", L"\\Device\\Null"), L"");
  EXPECT_EQ(m.devices.Notes(L"Object name (OBJ)", L"\\Device\\vrlctl"), L"DX");
  EXPECT_EQ(m.devices.Notes(L"Object name (OBJ)", L"<unnamed>"), L"D");
  EXPECT_EQ(m.devices.Notes(L"Object name (OBJ)", L"\\Device\\Ownerless"), L"");

  TQorDpcRecord timer{};  // a timer of the kernel
  timer.dpcObject = 0xFFFF9A8C30001000ull;
  timer.deferredRoutine = kKernelBase + 0x2F1C0;
  TQorDpcRecord mappedTimer = timer;
  mappedTimer.dpcObject = 0xFFFF9A8C30002000ull;
  mappedTimer.deferredRoutine = kPool + 0x100;
  mappedTimer.deferredContext = kPool + 0x900;  // data: not judged
  TQorDpcRecord idle = timer;
  idle.dpcObject = 0xFFFF9A8C30003000ull;
  idle.deferredRoutine = 0;
  const auto dpcs = Reply<TQorDpcRecord>({timer, mappedTimer, idle}, kQorKernelListStride, QorEncodeDPCs);
  QorCollectDPCs(dpcs.data(), dpcs.size(), m.dpcs.view, &m.devices.db, &m.modules, &m.view, &m.marks);
  EXPECT_EQ(m.dpcs.Notes(0), L"");
  EXPECT_EQ(m.dpcs.Notes(1), L"X");
  EXPECT_EQ(m.dpcs.Notes(2), L"");

  TQorObjectTypeRecord device{};
  device.name = L"Device";
  device.procedures[4] = kPool + 0x200;  // ParseProcedure
  device.procedures[5] = kKernelBase + 0x7A3E0;
  const auto types = Reply<TQorObjectTypeRecord>({device}, kQorKernelListStride, QorEncodeObjectTypes);
  QorCollectObjectTypes(types.data(), types.size(), m.types.view, m.modules, QorCompareLowerCase, &m.view, &m.marks);
  EXPECT_EQ(m.types.Notes(0), L"X");
  EXPECT_EQ(m.types.db.Get(0, L"Responsible"), L"");

  const TQorFindingList f = m.Findings();
  ASSERT_EQ(f.items.size(), 4u);
  EXPECT_EQ(f.items[0].Payload<TQorOutsideModulesItem>().list, L"objectTypes");
  EXPECT_EQ(f.items[0].Payload<TQorOutsideModulesItem>().places.size(), 1u);
  EXPECT_EQ(f.items[0].Payload<TQorOutsideModulesItem>().places[0].entry, L"ParseProcedure");
  EXPECT_EQ(f.items[1].Payload<TQorOutsideModulesItem>().list, L"devices");
  EXPECT_EQ(HidingName(f.items[1]), L"\\Device\\vrlctl");
  EXPECT_EQ(f.items[2].Payload<TQorOutsideModulesItem>().list, L"dpcs");
  EXPECT_EQ(HidingName(f.items[2]), L"0xFFFF9A8C'30002000");
  EXPECT_EQ(f.items[2].Payload<TQorOutsideModulesItem>().places[0].address, L"0xFFFFB20C'4A7E1330");
  EXPECT_EQ(f.items[3].kind, TQorFindingKind::HiddenDriverObject);
  EXPECT_EQ(HidingName(f.items[3]), L"0xFFFFB20C'4A7E0000");
  EXPECT_EQ(f.items[3].Payload<TQorHiddenDriverObjectItem>().devices, (TTexts{L"\\Device\\vrlctl", L"<unnamed>"}));

  // Without a driver list nothing is judged.
  TMachine empty;
  QorCollectDevices(devices.data(), devices.size(), empty.devices.view, empty.modules, nullptr, &empty.marks);
  QorCollectDPCs(dpcs.data(), dpcs.size(), empty.dpcs.view, &empty.devices.db, &empty.modules, nullptr, &empty.marks);
  for (int i = 0; i < empty.devices.db.Count(); ++i) EXPECT_EQ(empty.devices.Notes(i), L"");
  for (int i = 0; i < empty.dpcs.db.Count(); ++i) EXPECT_EQ(empty.dpcs.Notes(i), L"");
}

// Threads of a process missing from the process list, and the processes
// that only look so.
TEST(Hiding, UnlinkedProcesses) {
  constexpr std::uint64_t kListed = 0xFFFF9A8C36000080ull, kEnded = 0xFFFF9A8C36D0B080ull,
                          kLate = 0xFFFF9A8C37000080ull, kUnlinked = 0xFFFFB20C4B1D2080ull;
  const std::vector<TQorThreadRecord> threads = {
      {0xFFFF9A8C40000080ull, 100, kListed, 1200},
      {0xFFFF9A8C40000180ull, 8, 0xFFFF9A8C2F2A6040ull, 4},  // System: not in the list as such
      {0xFFFF9A8C40000280ull, 0, 0, 0},                       // the idle process
      {0xFFFF9A8C40000380ull, 9124, kEnded, 9100},           // of a process that has ended
      {0xFFFF9A8C40000480ull, 7000, kLate, 7000},            // of a process started after the list
      {0xFFFF9A8C40000580ull, 6664, kUnlinked, 6660},
      {0xFFFF9A8C40000680ull, 6668, kUnlinked, 6660},
  };
  const auto reply = Reply(threads, kQorThreadStride, QorEncodeThreads);
  const TQorProcessObjects listed = {kListed, kEnded};
  TMachine m;
  m.facts.running = {4, 1200, 7000};
  QorCollectThreads(reply.data(), reply.size(), m.threads.view, nullptr, &listed, &m.facts, &m.view, &m.marks);
  TTexts notes;
  for (int i = 0; i < m.threads.db.Count(); ++i) notes.push_back(m.threads.Notes(i));
  EXPECT_EQ(notes, (TTexts{L"", L"", L"", L"", L"", L"T", L"T"}));
  EXPECT_EQ(m.facts.asked["snapshot"], 1);

  const TQorFindingList f = m.Findings();
  ASSERT_EQ(f.items.size(), 1u);
  EXPECT_EQ(f.items[0].kind, TQorFindingKind::UnlinkedProcess);
  EXPECT_EQ(HidingName(f.items[0]), L"0xFFFFB20C'4B1D2080");
  EXPECT_EQ(f.items[0].Payload<TQorUnlinkedProcessItem>().processId, L"6660");
  EXPECT_EQ(f.items[0].Payload<TQorUnlinkedProcessItem>().threads, 2u);
  EXPECT_TRUE(f.items[0].severe);
  // The item stands for both threads' rows of the thread list.
  EXPECT_EQ(f.items[0].marks, (TQorMarkedRows{1u << 6, {5, 6}}));

  // Nothing unknown: no snapshot is taken. No process list: nothing judged.
  TMachine quiet;
  const TQorProcessObjects all = {kListed, kEnded, kLate, kUnlinked, 0xFFFF9A8C2F2A6040ull, 0};
  QorCollectThreads(reply.data(), reply.size(), quiet.threads.view, nullptr, &all, &quiet.facts, nullptr, &quiet.marks);
  const TQorProcessObjects none;
  QorCollectThreads(reply.data(), reply.size(), quiet.threads.view, nullptr, &none, &quiet.facts, nullptr,
                    &quiet.marks);
  EXPECT_EQ(quiet.facts.asked["snapshot"], 0);
  for (int i = 0; i < quiet.threads.db.Count(); ++i) EXPECT_EQ(quiet.threads.Notes(i), L"");
}

// Files: a file a listing leaves out while a query finds it, and the cases
// that look alike.
TEST(Hiding, HiddenFiles) {
  const TTexts names = {
      L"\\Device\\HarddiskVolume1\\ProgramData\\Virelle\\vrlhost.exe",  // hidden
      L"\\Device\\HarddiskVolume1\\PROGRAMDATA\\virelle\\VRLHOST.EXE",  // the same, open again
      L"\\Device\\HarddiskVolume1\\ProgramData\\Virelle\\config.dat",   // listed
      L"\\Device\\HarddiskVolume1\\ProgramData\\Virelle\\LONGNA~1.TXT", // listed by its short name
      L"\\Device\\HarddiskVolume1\\ProgramData\\Virelle\\gone.tmp",     // deleted while open
      L"\\Device\\HarddiskVolume1\\ProgramData\\Virelle\\sub",          // a folder
      L"\\Device\\HarddiskVolume1\\$Mft",
      L"\\Device\\HarddiskVolume1\\$Extend\\$UsnJrnl:$J:$DATA",
      L"\\Device\\HarddiskVolume1\\Users\\a.txt:Zone.Identifier",
      L"\\Device\\HarddiskVolume1\\System Volume Information\\tracking.log",  // cannot be listed
      L"\\Device\\NamedPipe\\lsass",
  };
  std::vector<TQorFileRecord> records;
  for (const std::wstring& n : names) records.push_back({n});
  const auto reply = Reply(records, kQorFileStride, QorEncodeFiles);
  const TQorObjectPathTranslation translate = [](const std::wstring& name) {
    const std::wstring volume = L"\\Device\\HarddiskVolume1";
    return name.rfind(volume, 0) == 0 ? L"C:" + name.substr(volume.size()) : name;
  };
  TMachine m;
  m.facts.folders[L"C:\\ProgramData\\Virelle"] = {L"config.dat", L"LONGNA~1.TXT", L"sub"};
  m.facts.paths[L"C:\\ProgramData\\Virelle\\vrlhost.exe"] = TQorPathKind::File;
  m.facts.paths[L"C:\\ProgramData\\Virelle\\sub"] = TQorPathKind::Folder;
  m.facts.paths[L"C:\\System Volume Information\\tracking.log"] = TQorPathKind::File;
  QorCollectFiles(reply.data(), reply.size(), m.files.view, translate, &m.facts, nullptr, &m.marks);
  ASSERT_EQ(m.files.db.Count(), 10);  // the pipe is not listed
  TTexts flagged;
  for (int i = 0; i < m.files.db.Count(); ++i)
    if (m.files.Notes(i) == L"F") flagged.push_back(m.files.db.Get(i, L"Object name (OBJ)"));
  EXPECT_EQ(flagged, (TTexts{names[0], names[1]}));
  // Each folder listed once; only the names a listing lacks are queried.
  EXPECT_EQ(m.facts.asked["list C:\\ProgramData\\Virelle"], 1);
  EXPECT_EQ(m.facts.asked["list C:\\System Volume Information"], 1);
  EXPECT_EQ(m.facts.asked.count("query C:\\ProgramData\\Virelle\\config.dat"), 0u);
  EXPECT_EQ(m.facts.asked.count("query C:\\System Volume Information\\tracking.log"), 0u);
  EXPECT_EQ(m.facts.asked["query C:\\ProgramData\\Virelle\\vrlhost.exe"], 1);

  const TQorFindingList f = m.Findings();
  ASSERT_EQ(f.items.size(), 1u);  // one item however often the file is open
  EXPECT_EQ(f.items[0].kind, TQorFindingKind::HiddenFile);
  EXPECT_EQ(HidingName(f.items[0]), L"C:\\ProgramData\\Virelle\\vrlhost.exe");
  EXPECT_EQ(f.items[0].Payload<TQorHiddenFileItem>().objectName, names[0]);
  EXPECT_FALSE(f.items[0].severe);
  // The item stands for every row of the file in the file list.
  EXPECT_EQ(f.items[0].marks, (TQorMarkedRows{1u << 7, {0, 1}}));
  EXPECT_EQ(f.counts.irregularities, 1);
}

// A folder's listing is matched as the file system compares names: through
// the whole Unicode upper-case table (one unit to one unit), by long or
// short name, in the order asked.
TEST(Hiding, ListingMatchedAsTheFileSystemFoldsCase) {
  const std::vector<TQorListedFile> listing = {
      {L"\u0531\u0532.dll", L""},          // Armenian capitals
      {L"\u13A0data.bin", L""},             // Cherokee
      {L"\u00C9t\u00E9.txt", L"ETE~1.TXT"},
      {L"Stra\u00DFe.doc", L""},            // sharp s: no one-unit capital, stays
  };
  EXPECT_EQ(QorNamesListed(listing, {L"ete~1.txt", L"\u0561\u0562.DLL", L"missing.dll", L"STRASSE.DOC",
                                     L"\u00E9T\u00C9.TXT", L"stra\u00DFe.DOC"}),
            (TTexts{L"ete~1.txt", L"\u0561\u0562.DLL", L"\u00E9T\u00C9.TXT", L"stra\u00DFe.DOC"}));
  EXPECT_EQ(QorFsUpperCase(L"\u0561\u03B1\u0430\u10D0\u1F00"), L"\u0531\u0391\u0410\u10D0\u1F08");

  // Opens of one file in letter cases only the whole table folds are one
  // file: asked about once, one item, every row marked.
  const TTexts names = {L"\\Device\\HarddiskVolume1\\x\\\u0561\u0562.dll",
                        L"\\Device\\HarddiskVolume1\\x\\other.dll",
                        L"\\Device\\HarddiskVolume1\\x\\\u0531\u0532.DLL",
                        L"\\Device\\HarddiskVolume1\\x\\\u0531\u0562.dll"};
  std::vector<TQorFileRecord> records;
  for (const std::wstring& n : names) records.push_back({n});
  const auto reply = Reply(records, kQorFileStride, QorEncodeFiles);
  TMachine m;
  m.facts.folders[L"C:\\x"] = {L"other.dll"};
  m.facts.paths[L"C:\\x\\\u0561\u0562.dll"] = TQorPathKind::File;
  QorCollectFiles(
      reply.data(), reply.size(), m.files.view,
      [](const std::wstring& n) { return L"C:" + n.substr(std::wstring(L"\\Device\\HarddiskVolume1").size()); },
      &m.facts, &m.view, &m.marks);
  TTexts notes;
  for (int i = 0; i < m.files.db.Count(); ++i) notes.push_back(m.files.Notes(i));
  EXPECT_EQ(notes, (TTexts{L"F", L"", L"F", L"F"}));
  EXPECT_EQ(m.facts.asked.size(), 2u);  // one listing, one query
  EXPECT_TRUE(m.view.State(TQorHidingCheck::HiddenFile).judged());
  const TQorFindingList f = m.Findings();
  ASSERT_EQ(f.items.size(), 1u);
  EXPECT_EQ(HidingName(f.items[0]), L"C:\\x\\\u0561\u0562.dll");
}
// Names the file system calls the same hash the same and compare equal;
// other names compare unequal, in opposite signs either way round.
TEST(Hiding, FoldedNamesHashedAndComparedWithoutCopies) {
  const struct {
    const wchar_t *a, *b;
    int order;  // of a against b
  } cases[] = {
      {L"ete~1.txt", L"ETE~1.TXT", 0},
      {L"\u0561\u0562.dll", L"\u0531\u0532.DLL", 0},  // Armenian, folded by the whole table
      {L"stra\u00DFe.doc", L"STRA\u00DFE.DOC", 0},       // sharp s stays
      {L"", L"", 0},
      {L"a.dll", L"b.dll", -1},
      {L"a.dll", L"a.dll2", -1},  // the shorter first
      {L"\u00DF", L"SS", 1},       // no folding to two units
      {L"B", L"a", 1},
  };
  for (const auto& c : cases) {
    const std::string what = TFacts::Narrow(c.a) + " / " + TFacts::Narrow(c.b);
    const int order = QorFsCompareNames(c.a, c.b);
    EXPECT_EQ((order > 0) - (order < 0), c.order) << what;
    const int back = QorFsCompareNames(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.order) << what;
    EXPECT_EQ(QorFsSameName(c.a, c.b), c.order == 0) << what;
    if (c.order == 0) {
      EXPECT_EQ(QorFsNameHash(c.a), QorFsNameHash(c.b)) << what;
    }
  }
  EXPECT_NE(QorFsNameHash(L"a.dll"), QorFsNameHash(L"b.dll"));
  // A name asked twice, in two letter cases: both found, in the order asked.
  EXPECT_EQ(QorNamesListed({{L"x.dll", L""}}, {L"X.DLL", L"y.dll", L"x.dll"}), (TTexts{L"X.DLL", L"x.dll"}));
  EXPECT_EQ(QorNamesListed({}, {L"x.dll"}), TTexts{});
  EXPECT_EQ(QorNamesListed({{L"x.dll", L""}}, {}), TTexts{});
}

// The check for hidden files asks about folders in the order their first
// open appears, and about each folder's files in the order their first
// open appears, whatever the letter case of later opens.
TEST(Hiding, HiddenFilesAskedInTheOrderFirstSeen) {
  class TOrderFacts : public TFacts {
   public:
    std::vector<std::pair<std::wstring, TTexts>> lists;
    std::optional<TTexts> ListedNames(const std::wstring& folder, const TTexts& names) override {
      lists.emplace_back(folder, names);
      return TTexts{};
    }
  };
  const TTexts names = {L"\\Device\\HarddiskVolume1\\b\\z.dll", L"\\Device\\HarddiskVolume1\\a\\y.dll",
                        L"\\Device\\HarddiskVolume1\\B\\a.dll", L"\\Device\\HarddiskVolume1\\b\\Z.DLL",
                        L"\\Device\\HarddiskVolume1\\b\\Z.DLL", L"\\Device\\HarddiskVolume1\\top.sys",  L"\\Device\\HarddiskVolume1\\A\\x.dll",
                        L"\\Device\\HarddiskVolume1\\b\\m.dll"};
  std::vector<TQorFileRecord> records;
  for (const std::wstring& n : names) records.push_back({n});
  const auto reply = Reply(records, kQorFileStride, QorEncodeFiles);
  TMachine m;
  TOrderFacts facts;
  facts.paths[L"C:\\b\\z.dll"] = TQorPathKind::File;
  QorCollectFiles(
      reply.data(), reply.size(), m.files.view,
      [](const std::wstring& n) { return L"C:" + n.substr(std::wstring(L"\\Device\\HarddiskVolume1").size()); },
      &facts, &m.view, &m.marks);
  const std::vector<std::pair<std::wstring, TTexts>> expected = {
      {L"C:\\b", {L"z.dll", L"a.dll", L"m.dll"}},
      {L"C:\\a", {L"y.dll", L"x.dll"}},
      {L"C:\\", {L"top.sys"}},
  };
  EXPECT_EQ(facts.lists, expected);
  // The three opens of z.dll marked (one in another case, two in a row),
  // the others not (missing when queried).
  TTexts notes;
  for (int i = 0; i < m.files.db.Count(); ++i) notes.push_back(m.files.Notes(i));
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, (TTexts{L"", L"", L"", L"", L"", L"F", L"F", L"F"}));
}


// The report names each kind under its own heading, with a rule between the
// sections, and the JSON carries the same items.
TEST(Hiding, ReportSectionsAndJson) {
  TQorFindingList f;
  const auto item = [](TQorFindingKind kind, wchar_t letter, bool severe) {
    TQorFinding i;
    i.kind = kind;
    i.letter = letter;
    i.severe = severe;
    i.counted = true;
    return i;
  };
  TQorFinding x = item(TQorFindingKind::OutsideModules, L'X', true);
  x.payload = TQorOutsideModulesItem{
      L"drivers", L"Null.SYS", {{L"IRP_MJ_CREATE", L"0xFFFFB20C'4A7E1270"}, {L"IRP_MJ_CLOSE", L"0xFFFFB20C'4A7E1270"}}};
  TQorFinding d = item(TQorFindingKind::HiddenDriverObject, L'D', true);
  d.payload = TQorHiddenDriverObjectItem{L"0xFFFFB20C'4A7E0000", {L"\\Device\\<b>ctl"}};
  TQorFinding k = item(TQorFindingKind::NoServiceKey, L'K', false);
  k.modules = {L"vrlboot.sys"};
  k.payload = TQorNoServiceKeyItem{L"vrlboot"};
  TQorFinding t = item(TQorFindingKind::UnlinkedProcess, L'T', true);
  t.payload = TQorUnlinkedProcessItem{L"0xFFFFB20C'4B1D2080", L"6660", 1};
  f.items = {x, d, k, t};
  f.counts = {4, 3};

  class THost : public IQorReportHost {
   public:
    std::optional<std::wstring> DriverUsermodeFile(const std::wstring&) override { return std::nullopt; }
    TQorFileVersionTexts FileVersionTexts(const std::wstring&) override { return {}; }
    bool FileExists(const std::wstring&) override { return false; }
    void ShowPage(const std::wstring&) override {}
  } host;
  TQorReportWriter report(host);
  QorWriteFindingSections(f, report);
  const std::wstring page = report.Page();
  const TTexts expected = {
      L"<b>Code is running outside every loaded module</b>",
      L"<li>The driver <font face=\"Segoe UI,  Arial\" size=\"2\" color=\"FF0000\"><b>Null.SYS </b></font>leads "
      L"into memory outside every loaded module: "
      L"IRP_MJ_CREATE at 0xFFFFB20C&#39;4A7E1270, IRP_MJ_CLOSE at 0xFFFFB20C&#39;4A7E1270.",
      L"<hr>",
      L"<b>Drivers are hiding from the driver list</b>",
      L"is missing from the driver list but owns these devices: \\Device\\&lt;b&gt;ctl.",
      L"<hr>",
      L"<b>Drivers are running without a service key</b>",
      L"has no service key named \"vrlboot\" in the registry.",
      L"<hr>",
      L"<b>Processes have been unlinked from the kernel's process list</b>",
      L"with process id 6660 is missing from the process list while 1 of its threads is running.",
  };
  std::size_t at = 0;
  for (const std::wstring& part : expected) {
    at = page.find(part, at);
    ASSERT_NE(at, std::wstring::npos) << TFacts::Narrow(part) << "\n" << TFacts::Narrow(page);
  }

  TQorScanRecord record;
  record.analysed = true;
  record.findings = f;
  const std::string json = QorFindingsJson(record, nullptr, host);
  for (const char* part : {"\"kind\": \"codeOutsideModules\"", "\"list\": \"drivers\"", "\"entry\": \"IRP_MJ_CLOSE\"",
                           "\"kind\": \"hiddenDriverObject\"", "\"driverObject\": \"0xFFFFB20C'4A7E0000\"",
                           "\"kind\": \"missingServiceKey\"", "\"serviceName\": \"vrlboot\"",
                           "\"kind\": \"unlinkedProcess\"", "\"threads\": 1", "\"letter\": \"T\""})
    EXPECT_NE(json.find(part), std::string::npos) << part;
}

}  // namespace
