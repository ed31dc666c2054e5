// The collectors at the largest reply the driver sends (4,096 records),
// with user mode answered from memory:
//   CollectDrivers    4,096 drivers; each driver's 31 entry points lie in its
//                     own image, in the kernel image (the default dispatch
//                     routine), in a class driver, and now and then in one
//                     of a few foreign modules that overwrite dispatch slots
//   CollectProcesses  4,096 processes, most in the snapshot, some hidden
//   CollectObjectTypes 4,096 object types, each with its eight callouts: most
//                     in the kernel image or 0, some in drivers across the
//                     whole module table of the driver reply
//   CollectRoutines   4,096 routine names in one request, answered by a
//                     driver that places them in the kernel image, hal.dll
//                     and, for a few, in foreign drivers
//   CollectDevices    4,096 devices of the drivers above, a quarter attached
//                     to another device
//   CollectDPCs       4,096 DPCs, most of a listed device, some of timers
//   CollectThreads    65,536 threads of the 4,096 processes above, 16 each,
//                     some of processes the process table does not hold
//   CollectFiles      65,536 open file objects, a quarter of them pipes,
//                     devices and names no translation rule knows
// Each iteration runs one whole collection into the same table and view, as
// the main window does on every analysis. Counters of the driver run: the
// non-zero entry points the dispatch check examines, how many Addr2File
// calls the module table's cache answered (entry points inside a driver's
// own, unshared image need no call), and the rows marked by the check.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qorCollectDPCs.h"
#include "qorCollectDevices.h"
#include "qorCollectDrivers.h"
#include "qorCollectFiles.h"
#include "qorCollectObjectTypes.h"
#include "qorCollectProcesses.h"
#include "qorCollectRoutines.h"
#include "qorCollectThreads.h"
#include "qorDB.h"
#include "qorDBView.h"
#include "qorKelvaroReplies.h"
#include "qorModules.h"
#include "qorObject2File.h"
#include "qorSimEncode.h"
#include "qorStandard.h"
#include "qorStrings.h"

namespace {

constexpr std::uint32_t kRecords = kQorKernelListCapacity;
const std::wstring kWindowsDir = L"C:\\Windows";
const std::wstring kSystemDir = L"C:\\Windows\\system32";

// User mode from maps filled once: version texts and service keys of every
// image, a drivers folder with a few files of the maker's company.
class TMemoryFacts : public IQorUsermodeFacts {
 public:
  std::map<std::wstring, TQorFileVersionTexts> versions;
  std::map<std::wstring, TQorServiceTexts> services;
  std::set<std::wstring> files;                    // full paths, lower case
  std::map<std::wstring, std::wstring> companies;  // full path -> company

  std::wstring UsermodeFileName(const std::wstring& kernelPath) override {
    std::wstring low = QorLowerCase(kernelPath);
    if (QorStartsText(L"\\systemroot\\", low)) return kWindowsDir + low.substr(11);
    if (QorStartsText(L"\\??\\", low)) return low.substr(4);
    if (QorStartsText(L"\\device\\harddiskvolume2\\", low)) return L"C:" + low.substr(23);
    return low;
  }
  TQorFileVersionTexts FileInfo(const std::wstring& userPath) override {
    const auto it = versions.find(userPath);
    return it == versions.end() ? TQorFileVersionTexts() : it->second;
  }
  std::wstring SignatureText(const std::wstring& userPath) override {
    return userPath.size() % 3 == 0 ? L"Signed" : L"Not signed (checksum present)";
  }
  TQorServiceTexts ServiceInfo(const std::wstring& serviceName) override {
    const auto it = services.find(serviceName);
    return it == services.end() ? TQorServiceTexts() : it->second;
  }
  bool IsStandardModule(const std::wstring& fileName) override {
    const TQorStandardProbe probe{[this](const std::wstring& p) { return FileExists(p); },
                                  [this](const std::wstring& p) {
                                    const auto it = companies.find(QorLowerCase(p));
                                    return it == companies.end() ? std::wstring() : it->second;
                                  }};
    return isStandardMSorVmWareModule(fileName, kSystemDir, probe);
  }
  bool FileExists(const std::wstring& path) override { return files.count(QorLowerCase(path)) != 0; }
};

std::wstring Numbered(const wchar_t* prefix, std::uint32_t i, const wchar_t* suffix) {
  return prefix + std::to_wstring(i) + suffix;
}

// ---- drivers

struct TDriverReply {
  std::vector<std::uint8_t> bytes;
  std::size_t entryPoints = 0;  // non-zero entry points the dispatch check examines
};

TDriverReply MakeDriverReply(TMemoryFacts& facts) {
  constexpr std::uint64_t kBase = 0xFFFFF80000000000ull;
  constexpr std::uint32_t kImageSize = 0x40000;
  const auto& standardNames = StandardDriverNames();
  std::vector<TQorDriverRecord> list(kRecords);
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    TQorDriverRecord& d = list[i];
    std::wstring file;
    if (i == 0) file = L"ntoskrnl.exe";
    else if (i == 1) file = L"hal.dll";
    else if (i < 400) file = standardNames[i];  // Windows' own drivers first, as on a real system
    else if (i % 512 == 7) file = Numbered(L"hook", i / 512, L".sys");  // the modules that overwrite slots
    else file = Numbered(L"drv", i, L".sys");
    const std::wstring stem = file.substr(0, file.find(L'.'));
    d.driverObject = 0xFFFFE00100000000ull + static_cast<std::uint64_t>(i) * 0x150;
    d.objType = 26;
    d.objFlags = 0x10;
    d.objAttr = 0x30;
    d.handles = 0;
    d.pointers = 3 + i % 7;
    d.objName = stem;
    d.objPath = i % 5 == 0 ? std::wstring() : L"\\Driver\\" + stem;
    d.imagePath = i % 9 == 0 ? L"\\??\\C:\\Program Files\\Vendor\\" + file
                             : L"\\SystemRoot\\system32\\drivers\\" + file;
    d.imageBase = kBase + static_cast<std::uint64_t>(i) * kImageSize;
    d.imageSize = kImageSize - 0x1000;

    const std::uint64_t own = d.imageBase;
    const std::uint64_t invalidRequest = kBase + 0x1234;          // the kernel's default routine
    const std::uint64_t classDispatch = kBase + 6 * kImageSize + 0x2000;  // one class driver's routine
    d.driverEntry = own + 0x20000;
    d.driverUnload = i % 4 == 0 ? 0 : own + 0x1100;
    d.driverStartIo = i % 3 == 0 ? own + 0x1200 : 0;
    d.fastIoDispatch = i % 11 == 0 ? own + 0x8000 : 0;
    for (std::size_t k = 0; k < kQorDispatchSlots; ++k) d.dispatch[k] = invalidRequest;
    d.dispatch[0] = d.dispatch[2] = own + 0x1300;  // create, close
    d.dispatch[3] = d.dispatch[4] = own + 0x1400;  // read, write
    d.dispatch[14] = own + 0x1500;                 // device control
    d.dispatch[22] = i % 2 ? classDispatch : own + 0x1600;  // power
    if (i >= 400 && i % 64 == 3) {
      // Overwritten by the hook module of this block of 512.
      const std::uint64_t hook = kBase + static_cast<std::uint64_t>(i / 512 * 512 + 7) * kImageSize;
      d.dispatch[14] = hook + 0x2000;
      d.dispatch[15] = hook + 0x2100;
    }

    const std::wstring userPath = facts.UsermodeFileName(d.imagePath);
    if (i % 13 != 0) facts.versions[userPath] = {L"Product " + stem, L"Maker " + std::to_wstring(i % 17), stem};
    if (i % 7 != 0) facts.services[stem] = {L"Service " + stem, stem, L"system32\\drivers\\" + file};
    if (i == 3 * 512 + 7) {
      // One of the hook modules is outside the name tables but its file in
      // the drivers folder names the system's maker: judged standard.
      const std::wstring inFolder = kSystemDir + L"\\drivers\\" + file;
      facts.files.insert(QorLowerCase(inFolder));
      facts.companies[QorLowerCase(inFolder)] = L"Microsoft Corporation";
    }
  }
  TDriverReply reply;
  reply.bytes.assign(kQorKernelListBufferSize, 0);
  QorEncodeDrivers(list, reply.bytes.data(), reply.bytes.size());
  for (const TQorDriverRecord& d : list) {
    for (std::uint64_t v : {d.driverEntry, d.driverUnload, d.driverStartIo, d.fastIoDispatch}) reply.entryPoints += v != 0;
    for (std::uint64_t v : d.dispatch) reply.entryPoints += v != 0;
  }
  return reply;
}

void CollectDrivers(benchmark::State& state) {
  TMemoryFacts facts;
  const TDriverReply reply = MakeDriverReply(facts);
  TQorDb db;
  TQorDbView view;
  view.SetData(&db);
  TQorModuleTable modules;
  std::size_t hits = 0;
  for (auto _ : state) {
    const std::size_t before = modules.cacheHits();
    QorCollectDrivers(reply.bytes.data(), reply.bytes.size(), view, modules, facts);
    hits = modules.cacheHits() - before;
    benchmark::DoNotOptimize(db.Count());
  }
  int marked = 0;
  for (int i = 0; i < db.Count(); ++i) marked += !db.Get(i, L"Notes").empty();
  state.counters["records"] = db.Count();
  state.counters["entry_points"] = static_cast<double>(reply.entryPoints);
  state.counters["addr2file_cache_hits"] = static_cast<double>(hits);
  state.counters["marked_rows"] = marked;
}
BENCHMARK(CollectDrivers)->Unit(benchmark::kMillisecond);

// ---- processes

struct TProcessReply {
  std::vector<std::uint8_t> bytes;
  TQorStringList snapshot;
};

TProcessReply MakeProcessReply(TMemoryFacts& facts) {
  std::vector<TQorProcessRecord> list(kRecords);
  TProcessReply reply;
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    TQorProcessRecord& p = list[i];
    std::wstring file;
    std::wstring folder;
    if (i == 0) {
      file = L"System";
    } else if (i % 50 == 1) {
      file = L"svchost.exe";
      folder = L"\\Device\\HarddiskVolume2\\Windows\\System32\\";
    } else if (i % 97 == 5) {
      file = L"report.pdf      .exe";  // poses as a document
      folder = L"\\Device\\HarddiskVolume2\\Users\\u\\Downloads\\";
    } else {
      file = Numbered(L"app", i, L".exe");
      folder = L"\\Device\\HarddiskVolume2\\Program Files\\App" + std::to_wstring(i % 40) + L"\\";
    }
    p.processObject = 0xFFFFC68000000000ull + static_cast<std::uint64_t>(i) * 0x800;
    p.processId = 4 * (i + 1);
    p.exitStatus = i % 200 == 9 ? 0 : kQorStillActive;
    p.objFlags = 0x10;
    p.objAttr = 0;
    p.handles = 100 + i % 300;
    p.pointers = 1000 + i;
    p.imagePath = folder + file;
    p.recordedName = i % 300 == 17 ? L"explorer.exe" : file;

    const std::wstring userPath = facts.UsermodeFileName(p.imagePath);
    if (i % 10 != 0) facts.versions[userPath] = {L"Product " + file, L"Maker", file};
    if (i % 150 == 33) continue;  // hidden from the snapshot
    const std::wstring snapshotPath = folder.empty() ? file : L"c:" + folder.substr(folder.find(L'\\', 8)) + file;
    reply.snapshot.push_back({QorLowerCase(snapshotPath), p.processId});
  }
  facts.files.insert(QorLowerCase(kSystemDir + L"\\svchost.exe"));
  reply.bytes.assign(kQorKernelListBufferSize, 0);
  QorEncodeProcesses(list, reply.bytes.data(), reply.bytes.size());
  return reply;
}

void CollectProcesses(benchmark::State& state) {
  TMemoryFacts facts;
  const TProcessReply reply = MakeProcessReply(facts);
  TQorDb db;
  TQorDbView view;
  view.SetData(&db);
  for (auto _ : state) {
    QorCollectProcesses(reply.snapshot, reply.bytes.data(), reply.bytes.size(), kWindowsDir, kSystemDir, view,
                        facts);
    benchmark::DoNotOptimize(db.Count());
  }
  state.counters["records"] = db.Count();
}
BENCHMARK(CollectProcesses)->Unit(benchmark::kMillisecond);

// ---- object types and routines: both resolve against the module table of
// the driver reply above.

constexpr std::uint64_t kKernelBase = 0xFFFFF80000000000ull;
constexpr std::uint64_t kImageStride = 0x40000;  // the driver reply's image spacing

// The module table as the driver collection leaves it.
void LoadModules(TQorModuleTable& modules) {
  TMemoryFacts facts;
  const TDriverReply reply = MakeDriverReply(facts);
  TQorDb db;
  TQorDbView view;
  view.SetData(&db);
  QorCollectDrivers(reply.bytes.data(), reply.bytes.size(), view, modules, facts);
}

std::vector<std::uint8_t> MakeTypeReply() {
  std::vector<TQorObjectTypeRecord> list(kRecords);
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    TQorObjectTypeRecord& t = list[i];
    t.name = Numbered(L"Type", i, L"");
    t.handles = i * 37 % 900;
    t.pointers = i * 53 % 1900 + 40;
    for (std::uint32_t k = 0; k < kQorObjectTypeProcedures; ++k) {
      if ((i + k) % 2 == 0) continue;  // no such routine
      t.procedures[k] = kKernelBase + 0x1000 + (i * 0x40 + k * 0x8) % 0x3D000;  // inside the kernel image
    }
    if (i % 16 == 5) {
      // A callout in a driver somewhere in the module table.
      t.procedures[1] = kKernelBase + (i % kRecords) * kImageStride + 0x3000;
    }
    if (i % 512 == 9) t.procedures[4] = kKernelBase + 0x7FFFFFFF0000ull;  // in no module
  }
  std::vector<std::uint8_t> bytes(kQorKernelListBufferSize, 0);
  QorEncodeObjectTypes(list, bytes.data(), bytes.size());
  return bytes;
}

void CollectObjectTypes(benchmark::State& state) {
  TQorModuleTable modules;
  LoadModules(modules);
  const std::vector<std::uint8_t> reply = MakeTypeReply();
  TQorDb db;
  TQorDbView view;
  view.SetData(&db);
  for (auto _ : state) {
    // Every analysis starts with an empty address cache.
    modules.ClearCache();
    QorCollectObjectTypes(reply.data(), reply.size(), view, modules, nullptr);
    benchmark::DoNotOptimize(db.Count());
  }
  int marked = 0;
  for (int i = 0; i < db.Count(); ++i) marked += !db.Get(i, L"Notes").empty();
  state.counters["records"] = db.Count();
  state.counters["marked_rows"] = marked;
}
BENCHMARK(CollectObjectTypes)->Unit(benchmark::kMillisecond);

void CollectRoutines(benchmark::State& state) {
  TQorModuleTable modules;
  LoadModules(modules);
  TQorRoutineNameLists lists;
  for (std::uint32_t i = 0; i < 3300; ++i) lists.kernel.push_back({Numbered(L"KeRoutine", i, L""), 0x1000 + 0x40 * i});
  for (std::uint32_t i = 0; i < 100; ++i) lists.hal.push_back({Numbered(L"HalRoutine", i, L""), 0x100 + 0x10 * i});
  for (std::uint32_t i = 0; i < 800; ++i) lists.services.push_back({Numbered(L"NtService", i, L""), 1 + i});
  for (std::uint32_t i = 0; i < 400; ++i) lists.services.push_back({Numbered(L"KeRoutine", i * 8, L""), 900 + i});
  const std::vector<TQorRoutineRequestItem> names = QorRoutineRequestNames(lists, {10, 0, 0});
  const std::size_t sent = std::min<std::size_t>(names.size(), kQorRoutineCapacity);
  const std::vector<TQorRoutineRequestItem> request(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(sent));
  std::vector<std::uint8_t> buffer(kQorRoutineBufferSize, 0);
  // The driver: kernel exports and services in the kernel image, hal.dll
  // exports in hal.dll, every 200th routine hooked through the service table
  // by a driver, every 300th moved into another.
  const auto answer = [](const std::wstring&, std::uint32_t selector, std::uint32_t i) {
    TQorRoutineAddresses a;
    a.entry = selector == 0 ? kKernelBase + kImageStride + 0x100 + 0x10 * i : kKernelBase + 0x1000 + selector;
    a.serviceTable = i % 3 == 0 ? a.entry : 0;
    if (i % 200 == 7) a.serviceTable = kKernelBase + (i % kRecords) * kImageStride + 0x2000;
    if (i % 300 == 11) a.entry = kKernelBase + ((i * 7) % kRecords) * kImageStride + 0x2400;
    return a;
  };
  TQorDb db;
  TQorDbView view;
  view.SetData(&db);
  for (auto _ : state) {
    modules.ClearCache();
    QorCollectRoutines(
        request, buffer.data(), buffer.size(),
        [&answer](void* b, std::size_t size) { QorCompleteRoutines(b, size, answer); }, view, modules);
    benchmark::DoNotOptimize(db.Count());
  }
  int marked = 0;
  for (int i = 0; i < db.Count(); ++i) marked += !db.Get(i, L"Notes").empty();
  state.counters["records"] = db.Count();
  state.counters["marked_rows"] = marked;
}
BENCHMARK(CollectRoutines)->Unit(benchmark::kMillisecond);

// ---- devices, DPCs, threads and files

constexpr std::uint64_t kDeviceBase = 0xFFFFE00200000000ull;
constexpr std::uint64_t kDriverObjectBase = 0xFFFFE00100000000ull;  // driver i: + i * 0x150

std::vector<std::uint8_t> MakeDeviceReply() {
  std::vector<TQorDeviceRecord> list(kRecords);
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    TQorDeviceRecord& d = list[i];
    d.deviceObject = kDeviceBase + static_cast<std::uint64_t>(i) * 0x310;
    d.deviceType = i % 0x50;
    d.objFlags = 0x2050;
    d.objAttr = 0x100;
    d.handles = i % 13;
    d.pointers = 2 + i % 11;
    d.driverObject = kDriverObjectBase + static_cast<std::uint64_t>((i * 7) % kRecords) * 0x150;
    d.attachedDevice = i % 4 == 3 ? d.deviceObject + 0x310 : 0;
    d.deviceExtension = d.deviceObject + 0x150;
    if (i % 10 != 0) d.name = Numbered(L"\\Device\\Device", i, L"");
    d.dpcRoutine = i % 8 == 1 ? kKernelBase + ((i * 7) % kRecords) * kImageStride + 0x2A10 : 0;
  }
  std::vector<std::uint8_t> bytes(kQorKernelListBufferSize, 0);
  QorEncodeDevices(list, bytes.data(), bytes.size());
  return bytes;
}

void CollectDevices(benchmark::State& state) {
  TQorModuleTable modules;
  LoadModules(modules);
  const std::vector<std::uint8_t> reply = MakeDeviceReply();
  TQorDb db;
  TQorDbView view;
  view.SetData(&db);
  for (auto _ : state) {
    QorCollectDevices(reply.data(), reply.size(), view, modules);
    benchmark::DoNotOptimize(db.Count());
  }
  state.counters["records"] = db.Count();
}
BENCHMARK(CollectDevices)->Unit(benchmark::kMillisecond);

void CollectDPCs(benchmark::State& state) {
  TQorModuleTable modules;
  LoadModules(modules);
  TQorDb devices;
  TQorDbView deviceView;
  deviceView.SetData(&devices);
  const std::vector<std::uint8_t> deviceReply = MakeDeviceReply();
  QorCollectDevices(deviceReply.data(), deviceReply.size(), deviceView, modules);

  std::vector<TQorDpcRecord> list(kRecords);
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    TQorDpcRecord& d = list[i];
    d.dpcObject = kDeviceBase + static_cast<std::uint64_t>(i) * 0x310 + 0xE0;
    d.number = i % 4;
    d.importance = i % 5;
    d.type = i % 3;
    d.deviceObject = i % 6 == 0 ? 0 : kDeviceBase + static_cast<std::uint64_t>(i) * 0x310;  // timers: no device
    d.timer = i % 6 == 0 ? 0xFFFF9A8C31A40000ull + i * 0x40 : 0;
    d.deferredRoutine = kKernelBase + ((i * 3) % kRecords) * kImageStride + 0x4A1C0 % 0x3F000;
    d.deferredContext = d.dpcObject + 0x70;
    d.systemArgument1 = i;
    d.systemArgument2 = 0;
  }
  std::vector<std::uint8_t> reply(kQorKernelListBufferSize, 0);
  QorEncodeDPCs(list, reply.data(), reply.size());
  TQorDb db;
  TQorDbView view;
  view.SetData(&db);
  for (auto _ : state) {
    QorCollectDPCs(reply.data(), reply.size(), view, &devices);
    benchmark::DoNotOptimize(db.Count());
  }
  state.counters["records"] = db.Count();
}
BENCHMARK(CollectDPCs)->Unit(benchmark::kMillisecond);

void CollectThreads(benchmark::State& state) {
  TMemoryFacts facts;
  const TProcessReply processReply = MakeProcessReply(facts);
  TQorDb processes;
  TQorDbView processView;
  processView.SetData(&processes);
  QorCollectProcesses(processReply.snapshot, processReply.bytes.data(), processReply.bytes.size(), kWindowsDir,
                      kSystemDir, processView, facts);

  std::vector<TQorThreadRecord> list(kQorThreadCapacity);
  for (std::uint32_t i = 0; i < kQorThreadCapacity; ++i) {
    TQorThreadRecord& t = list[i];
    const std::uint32_t process = i / 16;
    t.threadObject = 0xFFFFC68100000000ull + static_cast<std::uint64_t>(i) * 0x5C0;
    t.threadId = 8 + 4 * i;
    t.processObject = 0xFFFFC68000000000ull + static_cast<std::uint64_t>(process) * 0x800;
    t.processId = 4 * (process + 1);
    if (i % 1000 == 999) t.processObject += 0x10;  // a process the table does not hold
  }
  std::vector<std::uint8_t> reply(kQorThreadBufferSize, 0);
  QorEncodeThreads(list, reply.data(), reply.size());
  TQorDb db;
  TQorDbView view;
  view.SetData(&db);
  for (auto _ : state) {
    QorCollectThreads(reply.data(), reply.size(), view, &processes);
    benchmark::DoNotOptimize(db.Count());
  }
  state.counters["records"] = db.Count();
}
BENCHMARK(CollectThreads)->Unit(benchmark::kMillisecond);

void CollectFiles(benchmark::State& state) {
  std::vector<TQorFileRecord> list(kQorFileCapacity);
  for (std::uint32_t i = 0; i < kQorFileCapacity; ++i) {
    const std::wstring n = std::to_wstring(i);
    switch (i % 8) {
      case 0: list[i].name = L"\\Device\\NamedPipe\\pipe" + n; break;
      case 1: list[i].name = L"\\Device\\Afd\\Endpoint"; break;
      case 2: list[i].name = L"\\Windows\\System32\\config\\hive" + n; break;
      case 3: list[i].name = L"\\SystemRoot\\System32\\drivers\\file" + n + L".sys"; break;
      default:
        list[i].name = L"\\Device\\HarddiskVolume2\\Users\\user\\AppData\\Local\\App" + std::to_wstring(i % 97) +
                       L"\\cache\\data_" + n + L".bin";
    }
  }
  std::vector<std::uint8_t> reply(kQorFileBufferSize, 0);
  QorEncodeFiles(list, reply.data(), reply.size());
  TQorObject2FilePath translator(
      [](wchar_t letter) -> std::optional<std::wstring> {
        if (letter == L'C') return std::wstring(L"\\Device\\HarddiskVolume2");
        if (letter == L'D') return std::wstring(L"\\Device\\CdRom0");
        return std::nullopt;
      },
      [] { return kWindowsDir; }, true);
  const auto translate = [&translator](const std::wstring& name) {
    bool isFile = false;
    return translator.ObjectPath2FilePath(name, isFile);
  };
  TQorDb db;
  TQorDbView view;
  view.SetData(&db);
  for (auto _ : state) {
    QorCollectFiles(reply.data(), reply.size(), view, translate);
    benchmark::DoNotOptimize(db.Count());
  }
  state.counters["records"] = db.Count();
}
BENCHMARK(CollectFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
