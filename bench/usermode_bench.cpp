// The scan without the driver at the size of a busy machine: 200 loaded
// drivers (PE-like files of 40 MB in all on disk, each hashed twice over as
// the check for known drivers does: SHA-256 of the file and Authenticode)
// and 300 processes read from four sources twice, with 16,384 ids swept;
// the drivers and processes lists, the judgement, the findings and the
// JSON. Every question is answered from tables in memory but the hashes,
// which read the files. The OpenProcess/OpenThread sweeps themselves cost
// what the system makes them cost (docs/performance.md).
//
//   build/bench/bench/usermode_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "qorCollectUsermode.h"
#include "qorDB.h"
#include "qorDBView.h"
#include "qorFileHashes.h"
#include "qorFindings.h"
#include "qorFindingsOutput.h"
#include "qorKnownDrivers.h"
#include "qorModules.h"

namespace {

constexpr std::size_t kDrivers = 200;
constexpr std::size_t kProcesses = 300;
constexpr std::uint64_t kDriverBytes = 40ull * 1024 * 1024;

struct TMachine {
  std::filesystem::path folder;
  TQorLoadedModuleList modules;
  TQorProcessSources reading;
};

const TMachine& Machine() {
  static const TMachine machine = [] {
    TMachine m;
    m.folder = std::filesystem::temp_directory_path() / ("kelvaro-usermode-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(m.folder);
    std::mt19937_64 random(42);
    m.modules.available = true;
    for (std::size_t i = 0; i < kDrivers; ++i) {
      const std::string name = "drv" + std::to_string(i) + ".sys";
      std::vector<char> bytes(kDriverBytes / kDrivers);
      for (char& c : bytes) c = static_cast<char>(random());
      bytes[0] = 'M';
      bytes[1] = 'Z';
      std::ofstream(m.folder / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      m.modules.modules.push_back({0xFFFFF80000000000ull + i * 0x100000, 0x80000,
                                   L"\\SystemRoot\\system32\\drivers\\" + std::wstring(name.begin(), name.end())});
    }
    TQorProcessSources& r = m.reading;
    r.snapshotRead = r.systemListRead = r.idsSwept = r.threadsSwept = true;
    r.sweptUpTo = 65536;
    for (std::uint32_t i = 0; i < kProcesses; ++i) {
      const std::uint32_t id = 4 + 8 * i;
      const std::wstring name = L"process" + std::to_wstring(i) + L".exe";
      r.snapshot.push_back({id, 4, name});
      TQorSystemProcess p;
      p.processId = id;
      p.name = name;
      for (std::uint32_t t = 0; t < 10; ++t) p.threadIds.push_back(id + 4 + t);
      r.systemList.push_back(p);
      r.opened.push_back({id, TQorOpenAnswer::Running});
      r.threadOwners.push_back(id);
    }
    return m;
  }();
  return machine;
}

class TFacts : public IQorUsermodeFacts,
               public IQorHidingFacts,
               public IQorKnownDriverFacts,
               public IQorProcessSourceFacts,
               public IQorReportHost {
 public:
  explicit TFacts(const TMachine& m) : m_(m) {}
  std::wstring UsermodeFileName(const std::wstring& p) override {
    return (m_.folder / p.substr(p.rfind(L'\\') + 1)).wstring();
  }
  TQorFileVersionTexts FileInfo(const std::wstring&) override { return {L"Product", L"Description", L"Company"}; }
  std::wstring SignatureText(const std::wstring&) override { return L"Signed"; }
  TQorServiceTexts ServiceInfo(const std::wstring&) override { return {}; }
  bool IsStandardModule(const std::wstring&) override { return false; }
  bool FileExists(const std::wstring&) override { return true; }
  TQorLoadedModuleList LoadedModules() override { return m_.modules; }
  bool ServiceKeyExists(const std::wstring&) override { return true; }
  std::vector<std::uint32_t> ProcessIdsNow() override { return {}; }
  std::optional<std::vector<std::wstring>> ListedNames(const std::wstring&, const std::vector<std::wstring>&) override {
    return std::nullopt;
  }
  TQorPathKind PathKind(const std::wstring&) override { return TQorPathKind::File; }
  TQorFileHashTexts FileHashes(const std::wstring& p) override {
    const TQorFileHashes h = QorHashFile(std::filesystem::path(p), QorOpenSslSha256());
    return {h.file ? QorSha256Text(*h.file) : L"", h.authenticode ? QorSha256Text(*h.authenticode) : L""};
  }
  TQorListFileAnswer KnownDriverListFile() override { return {}; }
  TQorProcessSources ReadProcessSources() override { return m_.reading; }
  std::wstring ProcessImagePath(std::uint32_t id) override {
    return L"c:\\program files\\app\\process" + std::to_wstring(id) + L".exe";
  }
  bool IsSystemBuiltin(const std::wstring& p) override { return p == L"c:\\windows\\builtin.exe"; }
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring& f) override { return f; }
  TQorFileVersionTexts FileVersionTexts(const std::wstring& p) override { return FileInfo(p); }
  void ShowPage(const std::wstring&) override {}

 private:
  const TMachine& m_;
};

void BM_UsermodeScan(benchmark::State& state) {
  const TMachine& machine = Machine();
  TFacts facts(machine);
  for (auto _ : state) {
    TQorDb drivers, processes;
    TQorDbView driversView, processesView;
    driversView.SetData(&drivers);
    processesView.SetData(&processes);
    TQorModuleTable modules;
    TQorKnownDriverListInUse known;
    TQorUsermodeRun run;
    run.ran = true;
    QorCollectUsermodeDrivers(facts, facts, &facts, driversView, modules, &known, run);
    QorCollectUsermodeProcesses(facts, facts, L"c:\\windows", L"c:\\windows\\system32", processesView, run);
    TQorFindingTables tables;
    tables.drivers = &drivers;
    tables.processes = &processes;
    tables.modules = &modules;
    tables.knownDrivers = &known;
    tables.usermode = &run;
    TQorScanRecord record;
    record.analysed = true;
    record.findings = QorCollectFindings(tables, nullptr);
    benchmark::DoNotOptimize(QorFindingsJson(record, &drivers, facts));
    benchmark::DoNotOptimize(QorCsvFiles({&drivers, nullptr, &processes}));
  }
  state.counters["drivers"] = kDrivers;
  state.counters["processes"] = kProcesses;
}
BENCHMARK(BM_UsermodeScan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(Machine().folder);
  return 0;
}
