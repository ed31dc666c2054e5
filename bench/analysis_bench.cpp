// One whole analysis at full capacity, natively: the replies of the generated
// capacity scenario (4,096 drivers, devices, DPCs, processes and object
// types, 65,536 threads and open files, 4,096 routine names), every
// collector in the analysis order with the checks for hidden things, then
// the findings and the report text, with user mode answered from memory. The same run measures the limit:
// reading every reply byte once. It prints the ratio of the two and the peak
// memory of an analysis.
//
// The scenario is written by the build (sim/tools/make-capacity-scenario.py);
// its path is compiled in, or given with KELVARO_CAPACITY_SCENARIO.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "benchTimes.h"
#include "qorCollectDPCs.h"
#include "qorCollectDevices.h"
#include "qorCollectDrivers.h"
#include "qorCollectFiles.h"
#include "qorCollectObjectTypes.h"
#include "qorCollectProcesses.h"
#include "qorCollectRoutines.h"
#include "qorCollectThreads.h"
#include "qorFolderListing.h"
#include "qorRecheck.h"
#include "qorSimEncode.h"
#include "qorWelcomePage.h"
#include "qorDB.h"
#include "qorDBView.h"
#include "qorFindings.h"
#include "qorHiding.h"
#include "qorKelvaroReplies.h"
#include "qorModules.h"
#include "qorObject2File.h"
#include "qorReport.h"
#include "qorSimKernel.h"
#include "qorSimScenario.h"
#include "qorStandard.h"
#include "qorStrings.h"

namespace {

const std::wstring kWindowsDir = L"C:\\Windows";
const std::wstring kSystemDir = L"C:\\Windows\\system32";

// User mode: C: is \Device\HarddiskVolume1, every image has version texts,
// the Windows and system folders hold no file that a process could imitate,
// the standard test is the real one over an empty drivers folder.
class TMemoryFacts : public IQorUsermodeFacts {
 public:
  std::wstring UsermodeFileName(const std::wstring& kernelPath) override {
    const std::wstring low = QorLowerCase(kernelPath);
    if (QorStartsText(L"\\systemroot\\", low)) return kWindowsDir + low.substr(11);
    if (QorStartsText(L"\\device\\harddiskvolume1\\", low)) return L"C:" + low.substr(23);
    return low;
  }
  TQorFileVersionTexts FileInfo(const std::wstring& userPath) override {
    if (userPath.empty()) return {};
    return {L"Product", L"Maker", L"Description"};
  }
  std::wstring SignatureText(const std::wstring&) override { return L"Signed"; }
  TQorServiceTexts ServiceInfo(const std::wstring& serviceName) override {
    return {L"Service " + serviceName, serviceName, L"system32\\drivers\\" + serviceName + L".sys"};
  }
  bool IsStandardModule(const std::wstring& fileName) override {
    const TQorStandardProbe noFiles{[](const std::wstring&) { return false; },
                                    [](const std::wstring&) { return std::wstring(); }};
    return isStandardMSorVmWareModule(fileName, kSystemDir, noFiles);
  }
  bool FileExists(const std::wstring&) override { return false; }
};

// What user mode sees of hidden things, with every question the lists can
// raise: the system's module list holds every driver, every service key
// exists, the snapshot taken now holds the processes of the first snapshot,
// and every folder has a real listing (matched as the program matches it,
// QorNamesListed): the names of its open files but one in sixteen, each
// with a short name, and as many other entries. The missing names are then
// queried; one query in 32 finds its file (the rest were deleted while
// open). KELVARO_BENCH_HIDDEN_FILES=all: every query finds its file (some
// 3,000 hidden files, a report of as many items).
class TMemoryHiding : public IQorHidingFacts {
 public:
  TQorLoadedModuleList list;
  std::vector<std::uint32_t> running;
  std::map<std::wstring, std::vector<TQorListedFile>> folders;  // by folder as the check asks
  std::size_t listings = 0, queries = 0;
  TQorLoadedModuleList LoadedModules() override { return list; }
  bool ServiceKeyExists(const std::wstring&) override { return true; }
  std::vector<std::uint32_t> ProcessIdsNow() override { return running; }
  std::optional<std::vector<std::wstring>> ListedNames(const std::wstring& folder,
                                                       const std::vector<std::wstring>& names) override {
    ++listings;
    const auto it = folders.find(folder);
    if (it == folders.end()) return std::vector<std::wstring>();
    return QorNamesListed(it->second, names);
  }
  TQorPathKind PathKind(const std::wstring&) override {
    ++queries;
    return allFound || queries % 32 == 0 ? TQorPathKind::File : TQorPathKind::Missing;
  }
  bool allFound = std::getenv("KELVARO_BENCH_HIDDEN_FILES") != nullptr;
};

// The report's host: module files from the driver table, no page shown until
// the end (the text is built once).
class TReportHost : public IQorReportHost {
 public:
  const TQorDb* drivers = nullptr;
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring& driverFile) override {
    if (!drivers) return std::nullopt;
    return QorDriverUsermodeFile(*drivers, driverFile);
  }
  TQorFileVersionTexts FileVersionTexts(const std::wstring&) override { return {L"Product", L"Maker", L"Description"}; }
  bool FileExists(const std::wstring&) override { return true; }
  void ShowPage(const std::wstring&) override {}
  bool ShowsPages() const override { return false; }
};

// As under Wine: C: is \\Device\\HarddiskVolume1.
TQorObject2FilePath Translator() {
  return TQorObject2FilePath{[](wchar_t letter) -> std::optional<std::wstring> {
                               if (letter == L'C') return std::wstring(L"\\Device\\HarddiskVolume1");
                               return std::nullopt;
                             },
                             [] { return kWindowsDir; }, true};
}

std::string ScenarioPath() {
  if (const char* env = std::getenv("KELVARO_CAPACITY_SCENARIO")) return env;
  return KELVARO_CAPACITY_SCENARIO;
}

// The replies of the capacity scenario and what user mode sees beside them.
struct TMachine {
  std::map<std::uint32_t, std::vector<std::uint8_t>> replies;  // by request code, each of its buffer's size
  std::vector<std::uint8_t> routineReply;                      // request 9 as the driver completes it
  std::vector<TQorRoutineRequestItem> names;
  TQorStringList snapshot;
  std::size_t largestReply = 0;

  TMachine() {
    TQorSimScenario s;
    std::wstring error;
    if (!QorLoadScenario(ScenarioPath(), s, error)) {
      std::fprintf(stderr, "analysis_bench: %s\n", QorWideToUtf8(error).c_str());
      std::exit(66);
    }
    TQorSimKernel kernel;
    kernel.SetScenario(s);
    for (const std::uint32_t code : {kQorReqDrivers, kQorReqDevices, kQorReqDPCs, kQorReqProcesses, kQorReqThreads,
                                     kQorReqFiles, kQorReqObjectTypes}) {
      std::vector<std::uint8_t>& reply = replies[code];
      reply.assign(QorReplyBufferSize(code), 0);
      std::uint32_t returned = 0;
      kernel.Answer(code, reply.data(), static_cast<std::uint32_t>(reply.size()), returned);
      largestReply = std::max(largestReply, reply.size());
    }
    // 4,096 names: kernel exports (some also services), hal.dll exports and
    // services the kernel does not export.
    TQorRoutineNameLists lists;
    for (std::uint32_t i = 0; i < 3300; ++i) lists.kernel.push_back({L"KeRoutine" + std::to_wstring(i), 0x1000 + 0x40 * i});
    for (std::uint32_t i = 0; i < 96; ++i) lists.hal.push_back({L"HalRoutine" + std::to_wstring(i), 0x100 + 0x10 * i});
    for (std::uint32_t i = 0; i < 700; ++i) lists.services.push_back({L"NtService" + std::to_wstring(i), 1 + i});
    for (std::uint32_t i = 0; i < 300; ++i) lists.services.push_back({L"KeRoutine" + std::to_wstring(i * 9), 800 + i});
    names = QorRoutineRequestNames(lists, {10, 0, 0});
    routineReply.assign(kQorRoutineBufferSize, 0);
    QorWriteRoutineRequest(names, routineReply.data(), routineReply.size());
    std::uint32_t returned = 0;
    kernel.Answer(kQorReqRoutines, routineReply.data(), static_cast<std::uint32_t>(routineReply.size()), returned);
    // The snapshot holds every process but one in 512 (those read as hidden).
    TMemoryFacts facts;
    for (const TQorProcessRecord& p : s.extraProcesses) {
      if (p.processId % 512 == 0) continue;
      snapshot.push_back({QorLowerCase(facts.UsermodeFileName(p.imagePath)), p.processId});
    }
    // The folders' listings, from the open files as the analysis translates
    // their names.
    TQorObject2FilePath translator = Translator();
    std::size_t entry = 0;
    for (const TQorFileRecord& f : s.files) {
      bool isFile = false;
      const std::wstring path = translator.ObjectPath2FilePath(f.name, isFile);
      std::wstring folder, name;
      if (!QorHiddenFileCandidate(path, folder, name)) continue;
      std::vector<TQorListedFile>& listing = hiding.folders[folder];
      ++entry;
      listing.push_back({L"other-" + std::to_wstring(entry) + L".tmp", L"OTHER-~" + std::to_wstring(entry % 10) + L".TMP"});
      if (entry % 16 == 15) continue;  // left out of the listing
      listing.push_back({name, L"DATA_~" + std::to_wstring(entry % 10) + L".BIN"});
    }
    folderCount = hiding.folders.size();
    hiding.list.available = true;
    for (const TQorDriverRecord& d : s.drivers) hiding.list.modules.push_back({d.imageBase, d.imageSize, d.imagePath});
    for (const TQorStringItem& p : snapshot) hiding.running.push_back(static_cast<std::uint32_t>(p.value));
  }
  TMemoryHiding hiding;
  std::size_t folderCount = 0;
};

TMachine& Machine() {
  static TMachine machine;
  return machine;
}

// The main window's tables and views, kept from one analysis to the next.
struct TWindow {
  struct TTable {
    TQorDb db;
    TQorDbView view;
    TTable() { view.SetData(&db); }
  };
  TTable drivers, devices, dpcs, processes, threads, files, types, routines;
  TQorModuleTable modules;
  TQorProcessObjects processObjects;
  TQorFindingCounts counts;
  TMemoryFacts facts;
  TReportHost host;
  TQorObject2FilePath translator = Translator();
  TQorHidingView view;
  TQorRowMarks marks;
  std::vector<std::uint8_t> routineBuffer = std::vector<std::uint8_t>(kQorRoutineBufferSize);

  // One analysis; returns the length of the report text. Without the
  // user-mode answers of the hiding checks, those that need them judge
  // nothing (the cost of the checks is the difference).
  std::size_t Analyze(TMachine& m, bool hidingChecks = true) {
    IQorHidingFacts* hiding = hidingChecks ? &m.hiding : nullptr;
    modules.SetResolutionSupported(false);
    modules.ClearCache();
    TQorReportWriter report(host);
    host.drivers = &drivers.db;
    QorShowWelcomePage(report);
    report.AddHeading(L"Analysis");
    const auto reply = [&m](std::uint32_t code) -> const std::vector<std::uint8_t>& { return m.replies[code]; };
    view.Reset(true);
    QorCollectDrivers(reply(kQorReqDrivers).data(), reply(kQorReqDrivers).size(), drivers.view, modules, facts,
                      hiding, nullptr, nullptr, &view, &marks);
    QorCollectDevices(reply(kQorReqDevices).data(), reply(kQorReqDevices).size(), devices.view, modules, &view, &marks);
    QorCollectDPCs(reply(kQorReqDPCs).data(), reply(kQorReqDPCs).size(), dpcs.view, &devices.db, &modules, &view,
                   &marks);
    QorCollectProcesses(m.snapshot, reply(kQorReqProcesses).data(), reply(kQorReqProcesses).size(), kWindowsDir,
                        kSystemDir, processes.view, facts, &processObjects, &view, &marks);
    QorCollectThreads(reply(kQorReqThreads).data(), reply(kQorReqThreads).size(), threads.view, &processes.db,
                      &processObjects, hiding, &view, &marks);
    QorCollectFiles(
        reply(kQorReqFiles).data(), reply(kQorReqFiles).size(), files.view,
        [this](const std::wstring& n) {
          bool isFile = false;
          return translator.ObjectPath2FilePath(n, isFile);
        },
        hiding, &view, &marks);
    QorCollectObjectTypes(reply(kQorReqObjectTypes).data(), reply(kQorReqObjectTypes).size(), types.view, modules,
                          nullptr, &view, &marks);
    QorCollectRoutines(
        m.names, routineBuffer.data(), routineBuffer.size(),
        [&m](void* b, std::size_t size) { std::memcpy(b, m.routineReply.data(), std::min(size, m.routineReply.size())); },
        routines.view, modules, &marks);
    // The second reading, whole: the driver list with the module list, the
    // process list, the threads and a snapshot (the program reads only what
    // its items need).
    if (hiding)
      QorRecheck(view, [&m](std::uint32_t code) { return m.replies[code]; }, *hiding,
                 &marks, true);
    TQorFindingTables tables{&processes.db, &routines.db, &drivers.db, &types.db, &devices.db,
                             &dpcs.db,      &threads.db,  &files.db,   &modules};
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
    notes[TQorMarkedList::Routines] = &routines.db;
    QorWriteNotes(marks, notes);
    QorWriteFindings(tables, report, counts, nullptr);
    TQorSystemSummary summary;
    summary.windowsVersionStr = L"Windows 10";
    summary.generatedOn = L"14.12.2026 01:00:00";
    QorWriteConclusion(counts, summary, report);
    return report.Page().size();
  }
};

void Analysis(benchmark::State& state) {
  TMachine& m = Machine();
  TWindow window;
  std::size_t text = 0;
  for (auto _ : state) {
    text = window.Analyze(m);
    benchmark::DoNotOptimize(text);
  }
  state.counters["report_chars"] = static_cast<double>(text);
  state.counters["thread_rows"] = window.threads.db.Count();
  state.counters["file_rows"] = window.files.db.Count();
  state.counters["irregularities"] = window.counts.irregularities;
  state.counters["listed_folders"] = static_cast<double>(m.folderCount);
}
BENCHMARK(Analysis)->Unit(benchmark::kMillisecond);

// The files list at capacity alone: with the check for hidden files (the
// real listings of every folder, matched through their hash sets, and the
// queries) and without it.
void FilesList(benchmark::State& state) {
  TMachine& m = Machine();
  TWindow window;
  const bool check = state.range(0) != 0;
  for (auto _ : state)
    QorCollectFiles(
        m.replies[kQorReqFiles].data(), m.replies[kQorReqFiles].size(), window.files.view,
        [&window](const std::wstring& n) {
          bool isFile = false;
          return window.translator.ObjectPath2FilePath(n, isFile);
        },
        check ? &m.hiding : nullptr);
  state.counters["file_rows"] = window.files.db.Count();
}
BENCHMARK(FilesList)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The check for hidden files on 65,536 opens of one hidden file: grouped
// without walking the opens before each one.
void HiddenFileOpenEverywhere(benchmark::State& state) {
  class TOneHidden : public TMemoryHiding {
   public:
    std::optional<std::vector<std::wstring>> ListedNames(const std::wstring&,
                                                         const std::vector<std::wstring>&) override {
      return std::vector<std::wstring>();
    }
    TQorPathKind PathKind(const std::wstring&) override { return TQorPathKind::File; }
  } hiding;
  std::vector<TQorFileRecord> records(kQorThreadCapacity, TQorFileRecord{L"\\Device\\HarddiskVolume1\\x\\a.dll"});
  std::vector<std::uint8_t> reply(QorReplyBufferSize(kQorReqFiles));
  QorEncodeFiles(records, reply.data(), reply.size());
  TWindow window;
  for (auto _ : state)
    QorCollectFiles(
        reply.data(), reply.size(), window.files.view,
        [&window](const std::wstring& n) {
          bool isFile = false;
          return window.translator.ObjectPath2FilePath(n, isFile);
        },
        &hiding);
  state.counters["file_rows"] = window.files.db.Count();
}
BENCHMARK(HiddenFileOpenEverywhere)->Unit(benchmark::kMillisecond);

// The same analysis without the questions of the hiding checks.
void AnalysisWithoutHidingQuestions(benchmark::State& state) {
  TMachine& m = Machine();
  TWindow window;
  for (auto _ : state) benchmark::DoNotOptimize(window.Analyze(m, false));
}
BENCHMARK(AnalysisWithoutHidingQuestions)->Unit(benchmark::kMillisecond);

// The limit: every byte of every reply read once.
void ReadReplies(benchmark::State& state) {
  TMachine& m = Machine();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::uint64_t sum = 0;
    bytes = 0;
    for (const auto& [code, reply] : m.replies) {
      const std::size_t words = reply.size() / 8;
      const auto* p = reply.data();
      for (std::size_t i = 0; i < words; ++i) {
        std::uint64_t w;
        std::memcpy(&w, p + 8 * i, 8);
        sum += w;
      }
      bytes += reply.size();
    }
    for (const std::uint8_t b : m.routineReply) sum += b;
    bytes += m.routineReply.size();
    benchmark::DoNotOptimize(sum);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(ReadReplies)->Unit(benchmark::kMillisecond);

void PrintRatio(const TBenchTimes& times) {
  const auto analysis = times.Nanoseconds("Analysis");
  const auto read = times.Nanoseconds("ReadReplies");
  if (!analysis || !read) return;
  std::printf("\nAnalysis time / time to read every reply byte once: %.1f (goal: at most 15)\n", *analysis / *read);
  if (const auto without = times.Nanoseconds("AnalysisWithoutHidingQuestions"))
    std::printf("The hiding checks' questions and what they mark: %.1f%% of the analysis\n",
                100.0 * (*analysis - *without) / *analysis);
}

long long ProcessKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field));
  return -1;
}

long long HeapInUse() {
  const struct mallinfo2 mi = mallinfo2();
  return static_cast<long long>(mi.uordblks + mi.hblkhd);
}

// One analysis with fresh tables, its peak resident size measured from a
// reset of the high-water mark.
void PrintMemory() {
  TMachine& m = Machine();
  std::size_t replyBytes = m.routineReply.size();
  for (const auto& [code, reply] : m.replies) replyBytes += reply.size();
  std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM
  const long long rssBefore = ProcessKiB("VmRSS:");
  const long long heapBefore = HeapInUse();
  long long heapHeld = 0;
  {
    auto window = std::make_unique<TWindow>();
    window->Analyze(m);
    heapHeld = HeapInUse() - heapBefore;
  }
  const long long peak = ProcessKiB("VmHWM:");
  std::printf("\nMemory of one analysis at full capacity\n");
  std::printf("  tables, module table and report held after it  %8.1f MiB\n", heapHeld / 1048576.0);
  std::printf("  process peak during it                         %8.1f MiB (before it: %.1f MiB, of which the "
              "replies of all requests %.1f MiB)\n",
              peak / 1024.0, rssBefore / 1024.0, replyBytes / 1048576.0);
  std::printf("  the program holds one reply at a time: largest %8.1f MiB\n", m.largestReply / 1048576.0);
  std::printf("  estimate for the program: peak - all replies + largest reply = %.1f MiB (goal: under 512 MiB)\n",
              (peak * 1024.0 - static_cast<double>(replyBytes) + static_cast<double>(m.largestReply)) / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Machine();  // the scenario is read before any measurement
  TBenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  PrintRatio(times);
  PrintMemory();
  benchmark::Shutdown();
  return 0;
}
