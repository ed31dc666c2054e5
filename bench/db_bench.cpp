// Record table at the sizes the kernel replies allow, against SQLite in
// memory doing the same three jobs:
//   Fill   65,536 thread rows as the thread collector writes them: Add of the
//          first field, then SetRec of four more fields by name
//   Find   a case-insensitive look-up by value on a 4,096-record column,
//          for a value near the end
//   Sort   building a table view's sort order over a 65,536-record column
// After the runs it prints our time divided by SQLite's for each job, and the
// memory a full table holds.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "QorFsStringList.h"
#include "benchTimes.h"
#include "qorDB.h"

// ---- allocation counting ----
// operator new is counted here (with its peak); malloc's own count
// (mallinfo2) also sees the slot tables, which the table takes from calloc.

namespace {
// Counts the bytes callers asked for, without the 16-byte headers. Relaxed order is enough,
// because the counters guard no other data.
std::atomic<long long> g_inUse{0};
std::atomic<long long> g_peak{0};

void CountAlloc(std::size_t size) {
  // fetch_add returns the total from before the addition, so size is added once more to get the
  // total this allocation reached.
  const long long now = g_inUse.fetch_add(static_cast<long long>(size), std::memory_order_relaxed) +
                        static_cast<long long>(size);
  long long peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends either when now is stored or when another
  // thread has already stored something at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
}  // namespace

// Every block carries its size in front, so that delete can count it back.
void* operator new(std::size_t size) {
  // The size needs only 8 of the 16 bytes on a 64-bit build. The full 16 keep the returned pointer
  // on the 16-byte boundary malloc gives.
  void* p = std::malloc(size + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = size;
  CountAlloc(size);
  return static_cast<char*>(p) + 16;
}
// The array forms forward to the single-object ones, so both kinds of block have the same header
// and either path can count them back.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  // delete on null is legal and must stop here, since stepping back 16 bytes would give a bogus
  // block.
  if (!p) return;
  char* block = static_cast<char*>(p) - 16;
  g_inUse.fetch_sub(static_cast<long long>(*reinterpret_cast<std::size_t*>(block)), std::memory_order_relaxed);
  std::free(block);
}
void operator delete[](void* p) noexcept { operator delete(p); }
// The size passed by the compiler is ignored; the header holds the figure that was counted.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr int kThreads = 65536;
constexpr int kFindRecords = 4096;
constexpr int kProcesses = 120;

struct TThreadRow {
  std::wstring ethread, threadId, eprocess, processId, processName;
};

std::wstring Hex8(std::uint32_t v) {
  wchar_t buf[16];
  std::swprintf(buf, 16, L"0x%08X", v);
  return buf;
}

// Rows as a thread reply of a busy system gives them: threads grouped by
// process, thread objects scattered over the pool.
const std::vector<TThreadRow>& Rows() {
  // Built once, on the first call. The fixed seed gives the same rows on each run of the same
  // build, so timings can be compared.
  static const std::vector<TThreadRow> rows = [] {
    std::vector<TThreadRow> r;
    r.reserve(kThreads);
    std::mt19937 rng(7);
    std::vector<std::uint32_t> objects(kThreads);
    // The 0x2F8 step makes each value distinct, so a look-up by value can match one record only.
    // The last one is 0x86F7FD08, well inside 32 bits.
    for (int i = 0; i < kThreads; ++i) objects[static_cast<size_t>(i)] = 0x84000000u + static_cast<std::uint32_t>(i) * 0x2F8u;
    std::shuffle(objects.begin(), objects.end(), rng);
    for (int i = 0; i < kThreads; ++i) {
      // Splits the rows into 120 nearly equal runs: row 546 gives 65520 / 65536 = 0, row 547 gives
      // 65640 / 65536 = 1. The largest product, 65535 * 120, still fits an int.
      const int proc = i * kProcesses / kThreads;
      const int pid = proc == 0 ? 4 : 400 + proc * 52;
      r.push_back({Hex8(objects[static_cast<size_t>(i)]), std::to_wstring(8 + i * 4),
                   Hex8(0x86000000u + static_cast<std::uint32_t>(proc) * 0x1A0u), std::to_wstring(pid),
                   proc == 0 ? L"System" : L"process" + std::to_wstring(proc) + L".exe"});
    }
    return r;
  }();
  return rows;
}

std::string Utf8(const std::wstring& s) { return std::string(s.begin(), s.end()); }  // rows are ASCII

// The fields stand in the column order of the threads table, because FillSqlite binds them by
// position.
struct TUtf8Row {
  std::string f[5];
};

// Converted ahead of the timed loops, so SQLite's figures don't include the narrowing. The static
// rows also outlive every statement that points into them.
const std::vector<TUtf8Row>& Utf8Rows() {
  static const std::vector<TUtf8Row> rows = [] {
    std::vector<TUtf8Row> r;
    for (const auto& row : Rows())
      r.push_back({{Utf8(row.ethread), Utf8(row.threadId), Utf8(row.eprocess), Utf8(row.processId),
                    Utf8(row.processName)}});
    return r;
  }();
  return rows;
}

// Add returns the record number that the SetRec calls then use. n must not exceed kThreads, as the
// row index isn't checked.
void FillDb(TQorDb& db, int n) {
  const auto& rows = Rows();
  for (int i = 0; i < n; ++i) {
    const auto& row = rows[static_cast<size_t>(i)];
    const int r = db.Add(L"PETHREAD", row.ethread);
    db.SetRec(r, L"ThreadID", row.threadId);
    db.SetRec(r, L"PEPROCESS", row.eprocess);
    db.SetRec(r, L"ProcessID", row.processId);
    db.SetRec(r, L"Process name", row.processName);
  }
}

// Accepts the three codes that mean success: OK from ordinary calls, ROW and DONE from
// sqlite3_step. Anything else ends the run, since a time taken after a failure would mean nothing.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

sqlite3* OpenSqlite() {
  sqlite3* db = nullptr;
  Check(sqlite3_open(":memory:", &db), db);
  Check(sqlite3_exec(db,
                     "CREATE TABLE threads(PETHREAD TEXT, ThreadID TEXT, PEPROCESS TEXT, ProcessID TEXT, "
                     "\"Process name\" TEXT)",
                     nullptr, nullptr, nullptr),
        db);
  return db;
}

void FillSqlite(sqlite3* db, int n) {
  // One transaction around all the inserts; without it each insert would commit by itself and the
  // commits would weigh on the time.
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO threads VALUES(?1, ?2, ?3, ?4, ?5)", -1, &st, nullptr), db);
  const auto& rows = Utf8Rows();
  for (int i = 0; i < n; ++i) {
    const auto& row = rows[static_cast<size_t>(i)];
    for (int f = 0; f < 5; ++f)
      sqlite3_bind_text(st, f + 1, row.f[f].data(), static_cast<int>(row.f[f].size()), SQLITE_STATIC);
    Check(sqlite3_step(st), db);
    // A stepped statement has to be reset before new values can be bound to it.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
}

std::wstring FindTarget() {
  // Record 4090 of 4096, counted from 0. Both Find benchmarks check for this position, so the
  // three expressions must change together.
  std::wstring v = Rows()[kFindRecords - 6].ethread;
  for (auto& c : v) c = static_cast<wchar_t>(std::tolower(c));  // found only without regard to case
  return v;
}

// ---- 1. fill ----

void Fill_Kelvaro(benchmark::State& state) {
  // Generates the rows before timing starts; otherwise the first pass would pay for them.
  Rows();
  for (auto _ : state) {
    // Created inside the loop, so each pass also pays for freeing the table, as the SQLite job
    // does by closing its database.
    TQorDb db;
    FillDb(db, kThreads);
    benchmark::DoNotOptimize(db.Count());
  }
}
BENCHMARK(Fill_Kelvaro)->Unit(benchmark::kMillisecond);

void Fill_SQLite(benchmark::State& state) {
  Utf8Rows();
  for (auto _ : state) {
    sqlite3* db = OpenSqlite();
    FillSqlite(db, kThreads);
    sqlite3_close(db);
  }
}
BENCHMARK(Fill_SQLite)->Unit(benchmark::kMillisecond);

// ---- 2. find ----

void Find_Kelvaro(benchmark::State& state) {
  TQorDb db;
  FillDb(db, kFindRecords);
  const std::wstring target = FindTarget();
  for (auto _ : state) {
    const int r = db.Find(L"PETHREAD", target, 0);
    if (r != kFindRecords - 6) state.SkipWithError("wrong record");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(Find_Kelvaro)->Unit(benchmark::kMicrosecond);

void Find_SQLite(benchmark::State& state) {
  sqlite3* db = OpenSqlite();
  FillSqlite(db, kFindRecords);
  const std::string target = Utf8(FindTarget());
  sqlite3_stmt* st = nullptr;
  // The table has no index on this column, so SQLite compares row by row and LIMIT 1 stops it at
  // the match.
  Check(sqlite3_prepare_v2(db, "SELECT rowid FROM threads WHERE PETHREAD = ?1 COLLATE NOCASE LIMIT 1", -1, &st,
                           nullptr),
        db);
  for (auto _ : state) {
    sqlite3_bind_text(st, 1, target.data(), static_cast<int>(target.size()), SQLITE_STATIC);
    // rowid starts at 1, so record 4090 is row 4091, which is kFindRecords - 5.
    if (sqlite3_step(st) != SQLITE_ROW || sqlite3_column_int(st, 0) != kFindRecords - 5)
      state.SkipWithError("wrong row");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(Find_SQLite)->Unit(benchmark::kMicrosecond);

// ---- 3. sort order ----

void Sort_Kelvaro(benchmark::State& state) {
  TQorDb db;
  FillDb(db, kThreads);
  for (auto _ : state) {
    // What a table view does to build its order over column 0.
    TQorFsStringList order;
    // Fetched anew in each pass, because the strings are moved into the list below.
    std::vector<std::wstring> values;
    db.GetValues(0, values);
    order.Reserve(static_cast<int>(values.size()));
    // Each value carries its record number as the object, so after the sort GetObject(i) tells
    // which record belongs at place i.
    for (size_t i = 0; i < values.size(); ++i) order.Add(std::move(values[i]), static_cast<std::int64_t>(i));
    order.Sort();
    benchmark::DoNotOptimize(order.GetObject(0));
  }
}
BENCHMARK(Sort_Kelvaro)->Unit(benchmark::kMillisecond);

void Sort_SQLite(benchmark::State& state) {
  sqlite3* db = OpenSqlite();
  FillSqlite(db, kThreads);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT rowid FROM threads ORDER BY PETHREAD COLLATE NOCASE", -1, &st, nullptr), db);
  std::vector<int> order;
  order.reserve(kThreads);
  for (auto _ : state) {
    order.clear();
    while (sqlite3_step(st) == SQLITE_ROW) order.push_back(sqlite3_column_int(st, 0));
    // Rewinds the statement, so the next pass runs the query and its sort again.
    sqlite3_reset(st);
    benchmark::DoNotOptimize(order.data());
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(Sort_SQLite)->Unit(benchmark::kMillisecond);

void PrintRatios(const TBenchTimes& times) {
  std::printf("\nKelvaro time / SQLite time (below 1: ours is faster)\n");
  for (const char* job : {"Fill", "Find", "Sort"}) {
    // The names are put together from the job and must match the registered function names. A job
    // without both times, for example one left out by a filter, is skipped.
    const auto ours = times.Nanoseconds(std::string(job) + "_Kelvaro");
    const auto theirs = times.Nanoseconds(std::string(job) + "_SQLite");
    if (!ours || !theirs) continue;
    std::printf("  %-5s %8.3f   (%.3f ms vs %.3f ms CPU)\n", job, *ours / *theirs, *ours / 1e6, *theirs / 1e6);
  }
}

long long HeapInUse() {
  const struct mallinfo2 mi = mallinfo2();
  // Large blocks are mapped separately and appear only in hblkhd, so both fields are needed to see
  // a big slot table.
  return static_cast<long long>(mi.uordblks + mi.hblkhd);
}

void PrintMemory() {
  // Builds the shared rows before the baselines are read, so their strings aren't charged to the
  // table.
  Rows();
  const long long base = g_inUse.load();
  const long long heapBase = HeapInUse();
  // Brings the peak down to the present level; otherwise it would still show the highest point of
  // the benchmarks.
  g_peak.store(base);
  long long held = 0, peak = 0, heapHeld = 0;
  {
    TQorDb db;
    FillDb(db, kThreads);
    // All three figures are read while db is alive, since its destructor gives the memory back at
    // the end of this block.
    held = g_inUse.load() - base;
    peak = g_peak.load() - base;
    heapHeld = HeapInUse() - heapBase;
  }
  sqlite3* db = OpenSqlite();
  // Taken after the table is created, so the difference covers the rows and not the connection or
  // schema.
  sqlite3_int64 sqliteBase = sqlite3_memory_used();
  FillSqlite(db, kThreads);
  const sqlite3_int64 sqliteHeld = sqlite3_memory_used() - sqliteBase;
  sqlite3_close(db);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("\nMemory of a full thread table (65,536 records, 5 fields)\n");
  std::printf("  held after the fill  %8.2f MiB (malloc's count, with the slot tables from calloc)\n",
              static_cast<double>(heapHeld) / 1048576.0);
  std::printf("  operator new blocks  %8.2f MiB after the fill, %.2f MiB at the peak (no slot tables)\n",
              held / 1048576.0, peak / 1048576.0);
  std::printf("  SQLite, same rows    %8.2f MiB\n", static_cast<double>(sqliteHeld) / 1048576.0);
  // Linux reports ru_maxrss in KiB, so one division by 1024 gives MiB.
  std::printf("  process peak RSS     %8.2f MiB (whole benchmark run)\n", ru.ru_maxrss / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TBenchTimes times;
  // The run fills times through the reporter interface, so PrintRatios can only come after it.
  benchmark::RunSpecifiedBenchmarks(&times);
  PrintRatios(times);
  PrintMemory();
  benchmark::Shutdown();
  return 0;
}
