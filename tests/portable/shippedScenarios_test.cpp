// The shipped scenarios through the driver, process, object type and routine
// collections: the clean machine leaves every "Notes" empty, the demo machine
// marks exactly the planted rootkit. User mode is modelled on a Wine prefix: C: is
// \Device\HarddiskVolume1, the program runs from Z: (\Device\HarddiskVolume2),
// every image carries version texts.
#include <gtest/gtest.h>

#include <array>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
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
#include "qorCollectProcesses.h"
#include "qorCollectRoutines.h"
#include "qorCollectThreads.h"
#include "qorFindings.h"
#include "qorHiding.h"
#include "qorObject2File.h"
#include "qorDB.h"
#include "qorDBView.h"
#include "qorKelvaroReplies.h"
#include "qorModules.h"
#include "qorSimEncode.h"
#include "qorRecheck.h"
#include "qorSimKernel.h"
#include "qorSimScenario.h"
#include "qorStandard.h"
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


const std::wstring kWinDir = L"C:\\windows";
const std::wstring kSysDir = L"C:\\windows\\system32";

class TPrefixFacts : public IQorUsermodeFacts {
 public:
  std::set<std::wstring> files;  // lower case

  std::wstring UsermodeFileName(const std::wstring& kernelPath) override {
    const std::wstring low = QorLowerCase(kernelPath);
    const struct {
      const wchar_t* from;
      std::wstring to;
    } map[] = {{L"\\systemroot\\", kWinDir + L"\\"},
               {L"\\device\\harddiskvolume1\\", L"C:\\"},
               {L"\\device\\harddiskvolume2\\", L"Z:\\"},
               {L"\\??\\", L""}};
    for (const auto& m : map) {
      const std::wstring from = m.from;
      if (low.rfind(from, 0) == 0) return m.to + low.substr(from.size());
    }
    return low;
  }
  TQorFileVersionTexts FileInfo(const std::wstring& userPath) override {
    return userPath.empty() ? TQorFileVersionTexts{} : TQorFileVersionTexts{L"Product", L"Maker", L"Description"};
  }
  std::wstring SignatureText(const std::wstring&) override { return L"Checksum OK"; }
  TQorServiceTexts ServiceInfo(const std::wstring&) override { return {}; }
  bool IsStandardModule(const std::wstring& fileName) override {
    const TQorStandardProbe noFiles{[](const std::wstring&) { return false; },
                                    [](const std::wstring&) { return std::wstring(); }};
    return isStandardMSorVmWareModule(fileName, kSysDir, noFiles);
  }
  bool FileExists(const std::wstring& path) override { return files.count(QorLowerCase(path)) != 0; }
};

TQorSimScenario Shipped(const char* name) {
  TQorSimScenario s;
  std::wstring error;
  EXPECT_TRUE(QorLoadScenario(std::filesystem::path(KELVARO_SOURCE_DIR) / "sim" / "scenarios" / name, s, error))
      << QorWideToUtf8(error);
  return s;
}

// "key:notes" of every row whose "Notes" are not empty, sorted.
std::vector<std::wstring> Marked(const TQorDb& db, const wchar_t* key) {
  std::vector<std::wstring> out;
  for (int i = 0; i < db.Count(); ++i)
    if (!db.Get(i, L"Notes").empty()) out.push_back(db.Get(i, key) + L":" + db.Get(i, L"Notes"));
  std::sort(out.begin(), out.end());
  return out;
}

struct TDrivers {
  TQorDb db;
  TQorDbView view;
  TQorModuleTable modules;
  TPrefixFacts facts;

  explicit TDrivers(const TQorSimScenario& s) {
    view.SetData(&db);
    std::vector<std::uint8_t> reply(4 + s.drivers.size() * kQorKernelListStride);
    EXPECT_EQ(QorEncodeDrivers(s.drivers, reply.data(), reply.size()), reply.size());
    QorCollectDrivers(reply.data(), reply.size(), view, modules, facts);
  }
};

// The processes Wine runs for a headless analysis, and the program itself.
const std::vector<TQorSimLiveProcess> kLive = {
    {32, L"\\Device\\HarddiskVolume2\\work\\build\\win64\\app\\KelvaroSim.exe"},
    {56, L"\\Device\\HarddiskVolume1\\windows\\system32\\services.exe"},
    {64, L"\\Device\\HarddiskVolume1\\windows\\system32\\explorer.exe"},
    {76, L"\\Device\\HarddiskVolume1\\windows\\system32\\winedevice.exe"},
    {200, L"\\Device\\HarddiskVolume1\\windows\\system32\\svchost.exe"},
};

struct TProcesses {
  TQorDb db;
  TQorDbView view;
  TPrefixFacts facts;

  explicit TProcesses(const TQorSimScenario& s) {
    view.SetData(&db);
    TQorStringList snapshot;
    for (const auto& p : kLive) {
      facts.files.insert(QorLowerCase(facts.UsermodeFileName(p.imagePath)));
      snapshot.push_back({QorLowerCase(facts.UsermodeFileName(p.imagePath)), p.processId});
    }
    const std::vector<TQorProcessRecord> list = QorSimKernelProcesses(s, kLive);
    std::vector<std::uint8_t> reply(4 + list.size() * kQorKernelListStride);
    EXPECT_EQ(QorEncodeProcesses(list, reply.data(), reply.size()), reply.size());
    QorCollectProcesses(snapshot, reply.data(), reply.size(), kWinDir, kSysDir, view, facts);
  }
};

// The scenario's kernel answering one request into a buffer of the request's
// size; the module table comes from its driver list.
struct TKernelTable {
  TQorDb db;
  TQorDbView view;
  TQorSimKernel kernel;
  TDrivers drivers;
  std::vector<std::uint8_t> buffer;

  TKernelTable(const TQorSimScenario& s, std::uint32_t code) : drivers(s), buffer(QorReplyBufferSize(code)) {
    view.SetData(&db);
    kernel.SetScenario(s);
  }
  void Answer(std::uint32_t code) {
    std::uint32_t returned = 0;
    EXPECT_EQ(kernel.Answer(code, buffer.data(), static_cast<std::uint32_t>(buffer.size()), returned), kQorSimOk);
  }
};

// Names as a Wine prefix gives them: kernel exports with their relative
// addresses, hal.dll exports, and the service stubs of ntdll.dll, some of
// which the kernel exports too.
TQorRoutineNameLists PrefixNames() {
  TQorRoutineNameLists lists;
  for (int i = 0; i < 3300; ++i) lists.kernel.push_back({L"KeRoutine" + std::to_wstring(i), 0x1000u + 0x40u * i});
  lists.kernel.push_back({L"NtOpenProcess", 0x5C8A10});
  for (int i = 0; i < 90; ++i) lists.hal.push_back({L"HalRoutine" + std::to_wstring(i), 0x100u + 0x10u * i});
  lists.services = {{L"NtOpenProcess", 0x26}, {L"NtQuerySystemInformation", 0x36}, {L"NtEnumerateValueKey", 0x13},
                    {L"NtClose", 0xF}};
  for (int i = 0; i < 800; ++i) lists.services.push_back({L"NtService" + std::to_wstring(i), 0x40u + i});
  return lists;
}

}  // namespace

TEST(ShippedScenarios, ObjectTypeMarks) {
  const struct {
    const char* scenario;
    std::vector<std::wstring> marked;
  } cases[] = {
      {"clean.json", {}},
      {"demo.json", {L"Device:X", L"Process:O"}},  // the second rootkit's callout lies in no module
  };
  for (const auto& c : cases) {
    const TQorSimScenario s = Shipped(c.scenario);
    TKernelTable t(s, kQorReqObjectTypes);
    t.Answer(kQorReqObjectTypes);
    QorCollectObjectTypes(t.buffer.data(), t.buffer.size(), t.view, t.drivers.modules, nullptr);
    EXPECT_EQ(t.db.Count(), static_cast<int>(s.objectTypes.size())) << c.scenario;
    EXPECT_EQ(Marked(t.db, L"Object name (OBJ)"), c.marked) << c.scenario;
    const int process = t.db.Find(L"Object name (OBJ)", L"Process", 0);
    EXPECT_EQ(t.db.Get(process, L"Responsible"), c.marked.empty() ? L"" : L"oxalune.sys") << c.scenario;
  }
}

// More names than one request holds (as a Wine prefix may give): every one
// is answered, and only the demo's three service-table hooks are marked.
TEST(ShippedScenarios, RoutineMarks) {
  const std::vector<TQorRoutineRequestItem> names = QorRoutineRequestNames(PrefixNames(), {6, 1, 1});
  ASSERT_GT(names.size(), 4096u);
  const struct {
    const char* scenario;
    std::vector<std::wstring> marked;
  } cases[] = {
      {"clean.json", {}},
      {"demo.json", {L"NtEnumerateValueKey:S", L"NtOpenProcess:S", L"NtQuerySystemInformation:S"}},
  };
  for (const auto& c : cases) {
    const TQorSimScenario s = Shipped(c.scenario);
    TKernelTable t(s, kQorReqRoutines);
    QorCollectRoutines(
        names, t.buffer.data(), t.buffer.size(),
        [&t](void* b, std::size_t size) {
          std::uint32_t returned = 0;
          t.kernel.Answer(kQorReqRoutines, b, static_cast<std::uint32_t>(size), returned);
        },
        t.view, t.drivers.modules);
    ASSERT_EQ(t.db.Count(), static_cast<int>(names.size())) << c.scenario;
    EXPECT_EQ(Marked(t.db, L"Routine name"), c.marked) << c.scenario;
    for (int i = 0; i < t.db.Count(); ++i) {
      if (!t.db.Get(i, L"Notes").empty()) {
        EXPECT_EQ(t.db.Get(i, L"Responsible"), L"oxalune.sys");
      }
    }
    // The hal.dll exports lie in hal.dll, the rest in the kernel.
    EXPECT_EQ(t.db.Get(t.db.Find(L"Routine name", L"HalRoutine7", 0), L"Module"), L"hal.dll");
    EXPECT_EQ(t.db.Get(t.db.Find(L"Routine name", L"NtService799", 0), L"Module"), L"ntoskrnl.exe");
  }
}

TEST(ShippedScenarios, DriverMarks) {
  const struct {
    const char* scenario;
    std::vector<std::wstring> marked;
  } cases[] = {
      {"clean.json", {}},
      {"demo.json", {L"Null.SYS:X", L"oxalune.sys:E", L"tcpip.sys:V"}},
  };
  for (const auto& c : cases) {
    const TQorSimScenario s = Shipped(c.scenario);
    TDrivers d(s);
    EXPECT_EQ(d.db.Count(), static_cast<int>(s.drivers.size())) << c.scenario;
    EXPECT_EQ(Marked(d.db, L"Driver file"), c.marked) << c.scenario;
  }
  TDrivers demo(Shipped("demo.json"));
  EXPECT_EQ(demo.db.Get(demo.db.Find(L"Driver file", L"oxalune.sys", 0), L"Related modules"), L"tcpip.sys");
  EXPECT_EQ(demo.db.Get(demo.db.Find(L"Driver file", L"tcpip.sys", 0), L"Related modules"), L"oxalune.sys");
}

TEST(ShippedScenarios, ProcessMarks) {
  const struct {
    const char* scenario;
    std::vector<std::wstring> marked;  // "Filename (TOOLHELP)":"Notes"
  } cases[] = {
      {"clean.json", {}},
      // The agent is hidden; the desktop shell reports the name svchost.exe
      // from a user folder while svchost.exe exists in the system folder.
      {"demo.json", {L"<HIDDEN>:P", L"explorer.exe:NI"}},
  };
  for (const auto& c : cases) {
    TProcesses p(Shipped(c.scenario));
    // Wine's services.exe, winedevice.exe and svchost.exe are left out of
    // the kernel's list; the demo adds its hidden agent.
    EXPECT_EQ(p.db.Count(), static_cast<int>(kLive.size() - 3 + (c.marked.empty() ? 0 : 1))) << c.scenario;
    EXPECT_EQ(Marked(p.db, L"Filename (TOOLHELP)"), c.marked) << c.scenario;
  }
  TProcesses demo(Shipped("demo.json"));
  const int agent = demo.db.Find(L"Filename (OBJ)", L"oxasvc.exe", 0);
  ASSERT_GE(agent, 0);
  EXPECT_EQ(demo.db.Get(agent, L"Responsible"), L"C:\\programdata\\oxalune\\oxasvc.exe");
  const int shell = demo.db.Find(L"Filename (TOOLHELP)", L"explorer.exe", 0);
  ASSERT_GE(shell, 0);
  EXPECT_EQ(demo.db.Get(shell, L"Filename (OBJ)"), L"svchost.exe");
  EXPECT_EQ(demo.db.Get(shell, L"Responsible"), L"C:\\users\\public\\svchost.exe");
}

namespace {

// The scenario's kernel with the live processes, answering one request at a
// time into a buffer of the request's size.
struct TLiveKernel {
  TQorSimKernel kernel;
  explicit TLiveKernel(const TQorSimScenario& s) {
    kernel.SetScenario(s);
    kernel.SetLiveSnapshot([] { return kLive; });
  }
  std::vector<std::uint8_t> Answer(std::uint32_t code) {
    std::vector<std::uint8_t> buffer(QorReplyBufferSize(code));
    std::uint32_t returned = 0;
    EXPECT_EQ(kernel.Answer(code, buffer.data(), static_cast<std::uint32_t>(buffer.size()), returned), kQorSimOk);
    return buffer;
  }
};

struct TListTable {
  TQorDb db;
  TQorDbView view;
  TListTable() { view.SetData(&db); }
};

}  // namespace

// The device, DPC, thread and file lists of the demo machine, with what the
// scenario plants for their edge cases: DPCs of timers (no device), a thread
// of a process the kernel's list no longer holds, a file name filling its
// field, pipes and names no rule knows.
TEST(ShippedScenarios, KernelLists) {
  const TQorSimScenario s = Shipped("demo.json");
  TDrivers drivers(s);
  TLiveKernel live(s);
  const auto answer = [&live](std::uint32_t code) { return live.Answer(code); };
  TListTable devices, dpcs, threads, files;

  std::vector<std::uint8_t> reply = answer(kQorReqDevices);
  QorCollectDevices(reply.data(), reply.size(), devices.view, drivers.modules);
  EXPECT_EQ(devices.db.Count(), static_cast<int>(s.devices.size()));
  const int volume = devices.db.Find(L"Object name (OBJ)", L"\\Device\\HarddiskVolume1", 0);
  ASSERT_GE(volume, 0);
  EXPECT_EQ(devices.db.Get(volume, L"Driver file"), L"volmgr.sys");
  EXPECT_NE(devices.db.Get(volume, L"DRIVER_OBJECT").find(L"  <volmgr>"), std::wstring::npos);
  EXPECT_GE(devices.db.Find(L"Object name (OBJ)", L"<unnamed>", 0), 0);

  reply = answer(kQorReqDPCs);
  QorCollectDPCs(reply.data(), reply.size(), dpcs.view, &devices.db);
  EXPECT_EQ(dpcs.db.Count(), static_cast<int>(s.dpcs.size()));
  int timers = 0;
  for (int i = 0; i < dpcs.db.Count(); ++i) {
    const std::wstring device = dpcs.db.Get(i, L"related DEVICE_OBJECT");
    if (device == L"[] 0x00000000  ()") {
      ++timers;
      EXPECT_EQ(dpcs.db.Get(i, L"related Driver"), L"()");
    } else {
      EXPECT_NE(dpcs.db.Get(i, L"related Driver"), L"()") << device;
    }
  }
  EXPECT_EQ(timers, 21);  // the clean machine's 20 and the mapped rootkit's

  TProcesses processes(s);
  reply = answer(kQorReqThreads);
  QorCollectThreads(reply.data(), reply.size(), threads.view, &processes.db);
  EXPECT_EQ(threads.db.Count(), static_cast<int>(QorSimKernelThreads(s, kLive).size()));
  const int orphan = threads.db.Find(L"ThreadID", L"9124", 0);
  ASSERT_GE(orphan, 0);
  EXPECT_EQ(threads.db.Get(orphan, L"Process name"), L"()");
  const int agent = threads.db.Find(L"ThreadID", L"7320", 0);
  ASSERT_GE(agent, 0);
  EXPECT_EQ(threads.db.Get(agent, L"Process name"), L"oxasvc.exe");  // found by its object above 4 GB
  EXPECT_EQ(threads.db.Get(threads.db.Find(L"ProcessID", L"4", 0), L"Process name"), L"System");

  // The machine's C: is \Device\HarddiskVolume2.
  TQorObject2FilePath translator(
      [](wchar_t letter) -> std::optional<std::wstring> {
        if (letter == L'C') return std::wstring(L"\\Device\\HarddiskVolume2");
        return std::nullopt;
      },
      [] { return std::wstring(L"C:\\Windows"); }, true);
  reply = answer(kQorReqFiles);
  QorCollectFiles(reply.data(), reply.size(), files.view, [&translator](const std::wstring& name) {
    bool isFile = false;
    return translator.ObjectPath2FilePath(name, isFile);
  });
  int longest = -1;
  for (int i = 0; i < files.db.Count(); ++i) {
    const std::wstring name = files.db.Get(i, L"Object name (OBJ)");
    EXPECT_EQ(name.find(L"\\Device\\NamedPipe"), std::wstring::npos);
    EXPECT_EQ(name.find(L"\\ProgramData"), std::wstring::npos);
    EXPECT_EQ(name.find(L"\\Device\\Afd"), std::wstring::npos);
    if (name.size() == 512) longest = i;
  }
  ASSERT_GE(longest, 0);
  EXPECT_EQ(files.db.Get(longest, L"Filename").rfind(L"C:\\Users\\Public\\Documents\\Reports\\summary-", 0), 0u);
  EXPECT_GT(files.db.Count(), 20);
}

namespace {

// What user mode sees of the scenario's machine for the hiding checks: the
// simulated kernel's module list, the service keys the scenario gives its
// drivers, the live processes, listings without the scenario's hidden files,
// and a file system that holds nothing but those.
class TScenarioHiding : public IQorHidingFacts {
 public:
  explicit TScenarioHiding(const TQorSimScenario& s) : s_(s) {}
  TQorLoadedModuleList LoadedModules() override { return QorSimLoadedModules(s_).value_or(TQorLoadedModuleList{}); }
  bool ServiceKeyExists(const std::wstring& name) override {
    if (name.empty()) return false;
    for (const std::size_t i : s_.driversWithoutServiceKey)
      if (QorSameText(s_.drivers[i].objName, name)) return false;
    return true;
  }
  std::vector<std::uint32_t> ProcessIdsNow() override {
    std::vector<std::uint32_t> ids;
    for (const auto& p : kLive) ids.push_back(p.processId);
    return ids;
  }
  std::optional<std::vector<std::wstring>> ListedNames(const std::wstring& folder,
                                                       const std::vector<std::wstring>& names) override {
    std::vector<std::wstring> shown;
    for (const std::wstring& n : names)
      if (!QorSimHidesFile(s_, folder, n)) shown.push_back(n);
    return shown;
  }
  TQorPathKind PathKind(const std::wstring& path) override {
    for (const std::wstring& hidden : s_.hiddenFiles)
      if (QorSameText(hidden, path)) return TQorPathKind::File;
    return TQorPathKind::Missing;
  }

 private:
  const TQorSimScenario& s_;
};

// Every list of a scenario collected as the analysis with the driver does,
// with the second reading, the marks and their values. routines: the
// routine names to ask for (none: the list is not collected).
struct TCollectedLists {
  TListTable drivers, devices, dpcs, processes, threads, files, types, routines;
  TQorModuleTable modules;
  TQorHidingView view;
  TQorRowMarks marks;

  TCollectedLists(const TQorSimScenario& s, const std::vector<TQorRoutineRequestItem>& routineNames = {});
};

TCollectedLists::TCollectedLists(const TQorSimScenario& s, const std::vector<TQorRoutineRequestItem>& routineNames) {
  TLiveKernel live(s);
  const auto answer = [&live](std::uint32_t code) { return live.Answer(code); };
  TPrefixFacts facts;
  TScenarioHiding hiding(s);
  view.Reset(true);
  std::vector<std::uint8_t> reply = answer(kQorReqDrivers);
  QorCollectDrivers(reply.data(), reply.size(), drivers.view, modules, facts, &hiding, nullptr, nullptr, &view, &marks);
  reply = answer(kQorReqDevices);
  QorCollectDevices(reply.data(), reply.size(), devices.view, modules, &view, &marks);
  reply = answer(kQorReqDPCs);
  QorCollectDPCs(reply.data(), reply.size(), dpcs.view, &devices.db, &modules, &view, &marks);
  TQorStringList snapshot;
  for (const auto& p : kLive) snapshot.push_back({QorLowerCase(facts.UsermodeFileName(p.imagePath)), p.processId});
  TQorProcessObjects processObjects;
  reply = answer(kQorReqProcesses);
  QorCollectProcesses(snapshot, reply.data(), reply.size(), kWinDir, kSysDir, processes.view, facts, &processObjects,
                      &view, &marks);
  reply = answer(kQorReqThreads);
  QorCollectThreads(reply.data(), reply.size(), threads.view, &processes.db, &processObjects, &hiding, &view, &marks);
  // As under Wine: C: is \Device\HarddiskVolume1.
  TQorObject2FilePath translator(
      [](wchar_t letter) -> std::optional<std::wstring> {
        if (letter == L'C') return std::wstring(L"\\Device\\HarddiskVolume1");
        return std::nullopt;
      },
      [] { return std::wstring(L"C:\\windows"); }, true);
  reply = answer(kQorReqFiles);
  QorCollectFiles(
      reply.data(), reply.size(), files.view,
      [&translator](const std::wstring& name) {
        bool isFile = false;
        return translator.ObjectPath2FilePath(name, isFile);
      },
      &hiding, &view, &marks);
  reply = answer(kQorReqObjectTypes);
  QorCollectObjectTypes(reply.data(), reply.size(), types.view, modules, nullptr, &view, &marks);
  QorRecheck(view, answer, hiding, &marks);
  if (routineNames.empty()) return;
  std::vector<std::uint8_t> buffer(QorReplyBufferSize(kQorReqRoutines));
  QorCollectRoutines(
      routineNames, buffer.data(), buffer.size(),
      [&live](void* b, std::size_t size) {
        std::uint32_t returned = 0;
        live.kernel.Answer(kQorReqRoutines, b, static_cast<std::uint32_t>(size), returned);
      },
      routines.view, modules, &marks);
}

// Every list of a shipped scenario collected with the hiding checks and
// read a second time as the program does, as "kind letter name" of each
// finding of those kinds. view (may be null) gets what the checks judged.
std::vector<std::wstring> HidingFindings(const TQorSimScenario& s, TQorHidingView* judged = nullptr) {
  const auto lists = std::make_unique<TCollectedLists>(s);
  TListTable &drivers = lists->drivers, &devices = lists->devices, &dpcs = lists->dpcs,
             &processes = lists->processes, &threads = lists->threads, &files = lists->files, &types = lists->types;
  TQorModuleTable& modules = lists->modules;
  TQorHidingView& view = lists->view;
  TQorRowMarks& marks = lists->marks;
  if (judged) *judged = view;

  TQorFindingTables tables{&processes.db, nullptr, &drivers.db, &types.db, &devices.db,
                           &dpcs.db,      &threads.db, &files.db, &modules};
  tables.hiding = &view;
  tables.marks = &marks;
  TQorNotesTables notes;
  notes[TQorMarkedList::Drivers] = &drivers.db;
  notes[TQorMarkedList::Devices] = &devices.db;
  notes[TQorMarkedList::Processes] = &processes.db;
  notes[TQorMarkedList::Threads] = &threads.db;
  notes[TQorMarkedList::Files] = &files.db;
  notes[TQorMarkedList::ObjectTypes] = &types.db;
  notes[TQorMarkedList::DPCs] = &dpcs.db;
  QorWriteNotes(marks, notes);
  std::vector<std::wstring> out;
  for (const TQorFinding& f : QorCollectFindings(tables, nullptr).items) {
    if (f.kind == TQorFindingKind::Process || f.kind == TQorFindingKind::DispatchHijack ||
        f.kind == TQorFindingKind::ObjectTypes || f.kind == TQorFindingKind::SystemRoutines)
      continue;
    const std::wstring& list = f.Payload<TQorOutsideModulesItem>().list;
    const std::wstring name = HidingName(f).empty() && !f.modules.empty() ? f.modules.front() : HidingName(f);
    out.push_back(std::wstring(1, f.letter) + L" " + list + (list.empty() ? L"" : L" ") + name);
  }
  return out;
}

}  // namespace

// The clean machine's look-alikes that change between the two readings of
// the lists (a USB driver loaded, a tool's driver unloaded, a process that
// started and ended): each is seen once, dropped and counted. The same items
// that do not change are reported.
TEST(ShippedScenarios, CleanRacesAreDroppedByTheSecondReading) {
  const TQorSimScenario clean = Shipped("clean.json");
  TQorHidingView view;
  EXPECT_EQ(HidingFindings(clean, &view), std::vector<std::wstring>{});
  const std::array<std::uint32_t, kQorHidingChecks> dropped = {2, 1, 1, 0, 1, 0};  // X D M K T F
  for (std::size_t k = 0; k < kQorHidingChecks; ++k) EXPECT_EQ(view.checks[k].dropped, dropped[k]) << k;

  TQorSimScenario still = clean;
  still.betweenReadings = {};
  still.loadedModules.unlisted = {L"hwprobe64.sys"};
  EXPECT_EQ(HidingFindings(still), (std::vector<std::wstring>{L"M hwprobe64.sys", L"T 0xFFFF9A8C'37A00080"}));
}

// The module list's two other forms on the clean machine: full bases, and
// the zero bases newer systems give callers without the debug right (then
// compared by path and name). Neither marks anything.
TEST(ShippedScenarios, CleanWithFullAndZeroBases) {
  TQorSimScenario s = Shipped("clean.json");
  s.loadedModules.lowHalves = false;
  EXPECT_EQ(HidingFindings(s), std::vector<std::wstring>{});
  s.loadedModules.zeroBases = true;
  TQorHidingView view;
  EXPECT_EQ(HidingFindings(s, &view), std::vector<std::wstring>{});
  EXPECT_TRUE(view.State(TQorHidingCheck::UnlistedDriver).judged());
  EXPECT_TRUE(view.State(TQorHidingCheck::OutsideModules).judged());
}

// The clean machine models what looks like hidden things and is not (the
// system's own driver objects, a process that has ended, one started between
// the lists, NTFS's files, a stream, a folder, the module list's low halves);
// the demo plants one of each kind.
TEST(ShippedScenarios, HidingMarks) {
  TQorHidingView clean;
  EXPECT_EQ(HidingFindings(Shipped("clean.json"), &clean), std::vector<std::wstring>{});
  for (const TQorCheckState& state : clean.checks) EXPECT_TRUE(state.judged());
  EXPECT_EQ(HidingFindings(Shipped("hostile-names.json")), std::vector<std::wstring>{});
  EXPECT_EQ(HidingFindings(Shipped("demo.json")),
            (std::vector<std::wstring>{L"X drivers Null.SYS", L"X objectTypes Device", L"X devices \\Device\\vrlctl",
                                       L"X dpcs 0xFFFFB20C'4A7E09C0", L"D 0xFFFFB20C'4A5F0E30", L"M vrlboot.sys",
                                       L"K vrlboot.sys", L"T 0xFFFFB20C'4B1D2080",
                                       L"F C:\\ProgramData\\Virelle\\vrlhost.exe"}));
}

// Every marked row of the demo machine's lists carries the texts its finding
// names, and they are the texts the row shows; no row without such a letter
// carries any.
TEST(ShippedScenarios, MarkedRowsRecordTheTextsTheyShow) {
  const auto lists = std::make_unique<TCollectedLists>(Shipped("demo.json"),
                                                       QorRoutineRequestNames(PrefixNames(), {6, 1, 1}));
  const TQorRowMarks& m = lists->marks;
  using TTexts = std::vector<std::pair<const wchar_t*, std::wstring>>;  // column, recorded value
  const auto joined = [](const std::vector<std::wstring>& names) { return JoinText(names, L";"); };
  const struct {
    const char* list;
    const TQorDb& db;
    TQorMarkedList marked;
    const wchar_t* letters;  // the letters whose rows carry values
    std::function<std::optional<TTexts>(int)> recorded;
    std::size_t rows;  // how many rows carry values
  } cases[] = {
      {"processes", lists->processes.db, TQorMarkedList::Processes, L"PNUICH",
       [&m](int row) -> std::optional<TTexts> {
         const TQorProcessRowValues* v = m.processValues.Find(row);
         if (!v) return std::nullopt;
         return TTexts{{L"Filename (TOOLHELP)", v->snapshotName}, {L"Filepath (OBJ)", v->kernelPath},
                       {L"Usermode file", v->usermodeFile},       {L"Filenname (PEB)", v->recordedName},
                       {L"PID", v->processId},                    {L"PEPROCESS", v->objectAddress}};
       },
       2},
      {"routines", lists->routines.db, TQorMarkedList::Routines, L"SR",
       [&m](int row) -> std::optional<TTexts> {
         const TQorRoutineRowValues* v = m.routineValues.Find(row);
         if (!v) return std::nullopt;
         return TTexts{{L"Routine name", v->name}, {L"Responsible", v->responsible}};
       },
       3},
      {"drivers", lists->drivers.db, TQorMarkedList::Drivers, L"EVK",
       [&m, joined](int row) -> std::optional<TTexts> {
         const TQorDriverRowValues* v = m.driverValues.Find(row);
         if (!v) return std::nullopt;
         return TTexts{{L"Driver file", v->driverFile},
                       {L"ObjName (OBJ)", v->objectName},
                       {L"Related modules", joined(v->related)}};
       },
       3},
      {"object types", lists->types.db, TQorMarkedList::ObjectTypes, L"O",
       [&m, joined](int row) -> std::optional<TTexts> {
         const TQorObjectTypeRowValues* v = m.objectTypeValues.Find(row);
         if (!v) return std::nullopt;
         return TTexts{{L"Object name (OBJ)", v->name}, {L"Responsible", joined(v->responsible)}};
       },
       1},
      {"files", lists->files.db, TQorMarkedList::Files, L"F",
       [&m](int row) -> std::optional<TTexts> {
         const TQorFileRowValues* v = m.fileValues.Find(row);
         if (!v) return std::nullopt;
         return TTexts{{L"Filename", v->path}, {L"Object name (OBJ)", v->objectName}};
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    std::size_t withValues = 0;
    for (int row = 0; row < c.db.Count(); ++row) {
      const std::wstring_view letters = m[c.marked].Letters(row);
      const bool marked = letters.find_first_of(c.letters) != std::wstring_view::npos;
      const std::optional<TTexts> texts = c.recorded(row);
      EXPECT_EQ(texts.has_value(), marked) << "row " << row;
      if (!texts) continue;
      ++withValues;
      for (const auto& [column, value] : *texts) EXPECT_EQ(value, c.db.Get(row, column)) << "row " << row;
    }
    EXPECT_EQ(withValues, c.rows);
  }
}
