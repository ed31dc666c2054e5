// The hashes of the check for known drivers against reading the same files
// once: about 300 driver-like PE files of 100 MB in all (a third signed, i.e.
// with a certificate table at the end), read in the pieces the program reads
// them in. Each job runs cold (the files' pages dropped from the cache with
// posix_fadvise before each pass, so that they come from the disk as on a
// machine that has not read its drivers lately) and warm (from the page
// cache). Also the list's look-up: one hash-table probe per hash.
//
//   build/bench/bench/hash_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "qorFileHashes.h"
#include "qorKnownDrivers.h"

namespace {

constexpr std::size_t kFiles = 300;
constexpr std::uint64_t kTotal = 100ull * 1024 * 1024;

struct TFiles {
  std::filesystem::path folder;
  std::vector<std::filesystem::path> paths;
  std::uint64_t bytes = 0;
};

void Put32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A PE32+ image of the given size: headers, then bytes of a fixed seed; a
// signed one ends in a certificate table of 8 KB.
std::vector<std::uint8_t> Image(std::size_t size, bool signedFile, std::mt19937_64& random) {
  std::vector<std::uint8_t> d(size);
  for (std::size_t i = 0x200; i + 8 <= size; i += 8) {
    const std::uint64_t v = random();
    for (int k = 0; k < 8; ++k) d[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  d[0] = 'M';
  d[1] = 'Z';
  Put32(d, 0x3C, 0x80);
  d[0x80] = 'P';
  d[0x81] = 'E';
  d[0x84] = 0x64;
  d[0x85] = 0x86;                   // x64
  d[0x86] = 1;                      // one section
  d[0x94] = 0xF0;                   // optional header size
  d[0x98] = 0x0B;
  d[0x99] = 0x02;                   // PE32+
  Put32(d, 0x98 + 60, 0x200);       // SizeOfHeaders
  Put32(d, 0x98 + 108, 16);         // NumberOfRvaAndSizes
  if (signedFile) {
    Put32(d, 0x98 + 112 + 32, static_cast<std::uint32_t>(size - 8192));
    Put32(d, 0x98 + 112 + 36, 8192);
  }
  return d;
}

const TFiles& Files() {
  static const TFiles files = [] {
    TFiles f;
    f.folder = std::filesystem::temp_directory_path() / ("kelvaro-hash-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(f.folder);
    std::mt19937_64 random(1234);
    // Sizes like a system's drivers: most small, a few large; scaled to 100 MB.
    std::vector<double> weights;
    std::lognormal_distribution<double> size(11.0, 1.3);
    double sum = 0;
    for (std::size_t i = 0; i < kFiles; ++i) sum += weights.emplace_back(size(random));
    for (std::size_t i = 0; i < kFiles; ++i) {
      const auto bytes = std::max<std::size_t>(16384, static_cast<std::size_t>(weights[i] / sum * kTotal) & ~std::size_t(511));
      const std::vector<std::uint8_t> image = Image(bytes, i % 3 == 0, random);
      f.paths.push_back(f.folder / ("driver" + std::to_string(i) + ".sys"));
      std::ofstream(f.paths.back(), std::ios::binary).write(reinterpret_cast<const char*>(image.data()), bytes);
      f.bytes += bytes;
    }
    return f;
  }();
  return files;
}

// Drops the files' pages from the page cache (our own files only).
void DropFromCache(const TFiles& files) {
  for (const auto& path : files.paths) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) continue;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
}

void ReadOnce(const std::filesystem::path& path, std::vector<char>& buffer, std::uint64_t& sum) {
  std::ifstream in(path, std::ios::binary);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    sum += static_cast<unsigned char>(buffer[0]);
    if (!in) break;
  }
}

template <bool Cold, bool Hash>
void BM_Files(benchmark::State& state) {
  const TFiles& files = Files();
  std::vector<char> buffer(kQorHashPieceSize);
  const TQorSha256Maker sha256 = QorOpenSslSha256();
  std::uint64_t sum = 0;
  for (auto _ : state) {
    if (Cold) {
      state.PauseTiming();
      DropFromCache(files);
      state.ResumeTiming();
    }
    for (const auto& path : files.paths) {
      if (Hash) {
        const TQorFileHashes h = QorHashFile(path, sha256);
        sum += h.file ? (*h.file)[0] : 0;
      } else {
        ReadOnce(path, buffer, sum);
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.bytes));
}

void BM_ReadOnceCold(benchmark::State& s) { BM_Files<true, false>(s); }
void BM_BothHashesCold(benchmark::State& s) { BM_Files<true, true>(s); }
void BM_ReadOnceWarm(benchmark::State& s) { BM_Files<false, false>(s); }
void BM_BothHashesWarm(benchmark::State& s) { BM_Files<false, true>(s); }
BENCHMARK(BM_ReadOnceCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BothHashesCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ReadOnceWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BothHashesWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// 300 look-ups in the built-in list, half of them hits.
void BM_ListLookups(benchmark::State& state) {
  const TQorKnownDriverList& list = QorBuiltinKnownDriverList();
  std::vector<TQorSha256> keys;
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i < kFiles; ++i) {
    TQorSha256 d{};
    for (auto& b : d) b = static_cast<std::uint8_t>(random());
    keys.push_back(d);
  }
  TQorSha256 hit{};
  QorParseSha256(std::string_view("090d409f86430e078694e621ad0bd5e458d32aa727f0eb99bda3961577df8d49"), hit);
  for (std::size_t i = 0; i < kFiles; i += 2) keys[i] = hit;
  std::size_t found = 0;
  for (auto _ : state)
    for (const TQorSha256& k : keys) found += list.Find(k, k).has_value();
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_ListLookups);

// Keeps each job's wall time per iteration (the median with repetitions):
// a cold read's time is mostly waiting for the disk, which CPU time leaves
// out.
class TRealTimes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      auto& slot = times_[run.run_name.function_name];
      if (median || !slot.second) slot = {run.GetAdjustedRealTime(), median};
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::optional<double> Time(const std::string& job) const {
    const auto it = times_.find(job);
    if (it == times_.end()) return std::nullopt;
    return it->second.first;
  }

 private:
  std::map<std::string, std::pair<double, bool>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRealTimes times;
  // Wall time for the file jobs: the cold reads wait for the disk.
  std::printf("%zu files, %.1f MB\n", Files().paths.size(), Files().bytes / 1048576.0);
  benchmark::RunSpecifiedBenchmarks(&times);
  const auto ratio = [&times](const char* hash, const char* read) {
    const auto h = times.Time(hash), r = times.Time(read);
    if (h && r) std::printf("%s / %s: %.2f\n", hash, read, *h / *r);
  };
  ratio("BM_BothHashesCold", "BM_ReadOnceCold");
  ratio("BM_BothHashesWarm", "BM_ReadOnceWarm");
  std::filesystem::remove_all(Files().folder);
  benchmark::Shutdown();
  return 0;
}
