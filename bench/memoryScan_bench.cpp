// The memory scan over recorded process memory: 300 processes with 40
// modules each (6 system DLLs, 33 other DLLs, the main image out of 100
// programs; every module's exports, import table and code compared), every
// image loaded at a base of its own so that the relocations are applied. Measured against
// reading the same bytes once: every read the scan makes, replayed alone.
//
//   build/bench/bench/memoryScan_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "memoryFixtures.h"
#include "qorMemoryScan.h"
#include "qorPatchAnalyzer.h"

using namespace memfix;

namespace {

constexpr std::size_t kProcesses = 300;
constexpr std::size_t kPrograms = 100;
const char* const kSystem[] = {"ntdll.dll", "kernel32.dll", "kernelbase.dll", "user32.dll", "advapi32.dll", "ws2_32.dll"};

struct TRead {
  const TFakeProcess* process;
  std::uint64_t address;
  std::size_t size;
};

// The recorded processes, read in place; every read may be logged.
class TRecordedProcess : public IQorProcessMemory {
 public:
  TRecordedProcess(const TFakeProcess& p, std::vector<TRead>* log) : p_(p), log_(log) {}
  bool Is64() override { return true; }
  bool DebuggerAttached() override { return false; }
  std::optional<TQorLoaderRoots> LoaderRoots() override { return const_cast<TFakeProcess&>(p_).LoaderRoots(); }
  std::wstring MappedFileName(std::uint64_t base) override { return const_cast<TFakeProcess&>(p_).MappedFileName(base); }
  std::optional<std::vector<TQorMemoryRegion>> Regions() override { return p_.regions; }
  std::optional<std::vector<TQorMemoryThread>> Threads() override { return p_.threads; }
  std::size_t Read(std::uint64_t address, std::span<std::uint8_t> out) override {
    if (log_) log_->push_back({&p_, address, out.size()});
    return const_cast<TFakeProcess&>(p_).Read(address, out);
  }

 private:
  const TFakeProcess& p_;
  std::vector<TRead>* log_;
};

class TRecordedMachine : public IQorProcessMemorySource {
 public:
  std::vector<TFakeProcess> processes;
  std::map<std::wstring, std::vector<std::uint8_t>> files;
  std::vector<TRead>* log = nullptr;

  std::vector<TQorMemoryTarget> MemoryTargets() override {
    std::vector<TQorMemoryTarget> t;
    for (std::size_t i = 0; i < processes.size(); ++i) t.push_back({static_cast<std::uint32_t>(i + 1), L"p.exe"});
    return t;
  }
  std::unique_ptr<IQorProcessMemory> OpenMemory(std::uint32_t pid, TQorMemoryOpen&) override {
    return std::make_unique<TRecordedProcess>(processes[pid - 1], log);
  }
  bool ModuleFile(const std::wstring& path, std::vector<std::uint8_t>& out, std::uint64_t) override {
    const auto it = files.find(path);
    if (it == files.end()) return false;
    out = it->second;
    return true;
  }
  std::wstring StartedFrom(std::uint32_t pid) override { return processes[pid - 1].modules->front().path; }
};

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TRecordedMachine& Machine() {
  static TRecordedMachine m = [] {
    TRecordedMachine machine;
    std::vector<std::pair<std::wstring, TPeSpec>> dlls;
    for (std::size_t d = 0; d < 39; ++d) {
      TPeSpec spec;
      spec.imageBase = 0x180000000ull;
      const std::string name = d < 6 ? kSystem[d] : "lib" + std::to_string(d) + ".dll";
      for (int e = 0; e < (d < 6 ? 120 : 20); ++e) spec.exports.push_back("Fn" + std::to_string(e));
      const std::wstring path = L"C:\\Windows\\System32\\" + Wide(name);
      machine.files[path] = MakePe(spec);
      dlls.emplace_back(path, spec);
    }
    std::vector<std::pair<std::wstring, TPeSpec>> programs;
    for (std::size_t p = 0; p < kPrograms; ++p) {
      TPeSpec spec;
      spec.imageBase = 0x140000000ull;
      spec.imports = {{"ntdll.dll", {"Fn1", "Fn2", "Fn3"}}, {"kernel32.dll", {"Fn4", "Fn5", "Fn6", "Fn7"}}};
      const std::wstring path = L"C:\\Program Files\\app" + std::to_wstring(p) + L".exe";
      machine.files[path] = MakePe(spec);
      programs.emplace_back(path, spec);
    }
    for (std::size_t i = 0; i < kProcesses; ++i) {
      TFakeProcess p;
      const auto& [mainPath, mainSpec] = programs[i % kPrograms];
      const std::uint64_t mainBase = 0x140000000ull + 0x10000 * (i % 7);
      p.AddImage(mainPath, mainBase, LoadImage(machine.files[mainPath], mainSpec, mainBase));
      for (std::size_t d = 0; d < dlls.size(); ++d) {
        const std::uint64_t base = 0x7FF800000000ull + 0x100000 * d;
        p.AddImage(dlls[d].first, base, LoadImage(machine.files[dlls[d].first], dlls[d].second, base));
      }
      auto& image = p.At(mainBase);
      for (int s = 0; s < 3; ++s) Put64(image, kIat + 8 * s, 0x7FF800000000ull + FunctionRva(1 + s));
      for (int s = 0; s < 4; ++s) Put64(image, kIat + 8 * (4 + s), 0x7FF800100000ull + FunctionRva(4 + s));
      p.AddPrivate(0x20000000, std::vector<std::uint8_t>(0x10000, 0x90), 0x40);  // just-in-time code
      p.threads->push_back({1, true, mainBase + kText});
      machine.processes.push_back(std::move(p));
    }
    return machine;
  }();
  return m;
}

void BM_MemoryScan(benchmark::State& state) {
  TRecordedMachine& m = Machine();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const TQorMemoryScan scan = QorScanProcessMemory(m);
    bytes = scan.bytesRead;
    for (const auto& p : scan.processes)
      if (!p.patchedExports.empty() || !p.redirectedImports.empty() || !p.implants.empty() || !p.differingImages.empty())
        state.SkipWithError("a clean machine gave findings");
    benchmark::DoNotOptimize(scan);
  }
  state.counters["bytesRead"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MemoryScan)->Unit(benchmark::kMillisecond);

// The same answers read once: each process's three lists and every read of
// one scan, replayed alone.
void BM_ReadTheSameBytesOnce(benchmark::State& state) {
  TRecordedMachine& m = Machine();
  std::vector<TRead> log;
  m.log = &log;
  (void)QorScanProcessMemory(m);
  m.log = nullptr;
  std::vector<std::uint8_t> buffer;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (auto& p : m.processes) {
      TRecordedProcess reader(p, nullptr);
      benchmark::DoNotOptimize(reader.LoaderRoots());
      benchmark::DoNotOptimize(reader.Regions());
      benchmark::DoNotOptimize(reader.Threads());
    }
    for (const TRead& r : log) {
      buffer.resize(r.size);
      bytes += const_cast<TFakeProcess*>(r.process)->Read(r.address, buffer);
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.counters["reads"] = static_cast<double>(log.size());
  state.counters["bytesRead"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReadTheSameBytesOnce)->Unit(benchmark::kMillisecond);

// The decoder and path follower alone, on the five forms hooking libraries
// fall back to, each followed into a relay in private memory (jmp [rip+0])
// and on to a module: the cost of one patched export's path.
void BM_FollowTheHookForms(benchmark::State& state) {
  const std::uint64_t at = 0x7FF800001000ull, relay = 0x7FF7F0000000ull, module = 0x7FF810001000ull;
  std::vector<std::vector<std::uint8_t>> forms = {
      {0x90, 0xE9, 0xFA, 0xEF, 0xFF, 0xEF},
      {0x66, 0x90, 0xFF, 0x25, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0xF7, 0x7F, 0, 0},
      {0x48, 0xB8, 0, 0, 0, 0xF0, 0xF7, 0x7F, 0, 0, 0x50, 0xC3},
      {0x50, 0x48, 0xB8, 0, 0, 0, 0xF0, 0xF7, 0x7F, 0, 0, 0x48, 0x87, 0x04, 0x24, 0xC3},
      {0x48, 0x8D, 0x64, 0x24, 0x80, 0x50, 0x48, 0xB8, 0, 0, 0, 0xF0, 0xF7, 0x7F, 0, 0, 0x48, 0x87, 0x04, 0x24, 0xC2, 0x80, 0}};
  std::vector<std::uint8_t> relayCode = {0xFF, 0x25, 0, 0, 0, 0};
  TQorCodeAccess access;
  access.readPointer = [&](std::uint64_t a, std::uint64_t& v) {
    v = a == relay + 6 ? module : relay;
    return true;
  };
  const std::vector<std::uint8_t>* current = nullptr;
  access.readCode = [&](std::uint64_t a, std::span<std::uint8_t> out) -> std::size_t {
    const std::vector<std::uint8_t>& code = a >= relay && a < relay + 0x1000 ? relayCode : *current;
    const std::uint64_t base = &code == &relayCode ? relay : at;
    if (a < base || a - base >= code.size()) return 0;
    const std::size_t n = std::min<std::size_t>(out.size(), code.size() - (a - base));
    std::memcpy(out.data(), code.data() + (a - base), n);
    return n;
  };
  access.followInto = [&](std::uint64_t a) { return a >= relay && a < relay + 0x1000; };
  std::size_t hops = 0;
  for (auto _ : state) {
    for (const auto& form : forms) {
      current = &form;
      const std::size_t window = std::min<std::size_t>(form.size(), 16);
      const TQorCodePath path =
          QorFollowCode(std::span<const std::uint8_t>(form.data(), window), 0, at, true, access);
      hops += path.hops.size();
      benchmark::DoNotOptimize(path.destination);
    }
  }
  state.counters["paths"] = benchmark::Counter(static_cast<double>(state.iterations() * forms.size()),
                                               benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(hops);
}
BENCHMARK(BM_FollowTheHookForms)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
