// The fleet database and the comparison at size. Not a Google Benchmark
// loop: each job runs once in a child process of its own, so that its CPU
// time and peak resident set are its own (wait4's resource use).
//
//   fleet_bench fleet DIR N [DB]  generates N machines of 300 drivers and 150
//                                 processes into DIR when missing
//                                 (sim/tools/make-fleet.py), then measures
//                                 kelvaro-fleet's add of all of them into a new
//                                 database and its report
//   fleet_bench compare OLD NEW   measures kelvaro-compare's work on two scans
//
// Numbers and how they were taken: docs/dev/performance.md.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qorFleet.h"
#include "qorScanCompare.h"

namespace fs = std::filesystem;

namespace {

struct TUse {
  double cpu = 0, wall = 0;
  long peakKiB = 0;
  int status = -1;
};

// Runs job in a child; its CPU time (user + system), wall time and peak
// resident set.
TUse InChild(const std::function<int()>& job) {
  const auto start = std::chrono::steady_clock::now();
  std::fflush(nullptr);  // the child must not print the parent's buffer again
  const pid_t pid = fork();
  if (pid == 0) {
    const int rc = job();
    std::fflush(nullptr);
    _exit(rc);
  }
  TUse use;
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return use;
  use.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  use.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  use.peakKiB = ru.ru_maxrss;
  use.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return use;
}

void Print(const char* job, const TUse& u) {
  std::printf("%-28s %8.2f s CPU %8.2f s wall %8.1f MiB peak  (exit %d)\n", job, u.cpu, u.wall,
              static_cast<double>(u.peakKiB) / 1024.0, u.status);
}

long long Scalar(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  long long v = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    v = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return v;
}

int Fleet(const fs::path& dir, int n, const fs::path& dbFile) {
  char last[16];
  std::snprintf(last, sizeof last, "PC-%04d", n);
  if (!fs::exists(dir / last / "exitcode.txt")) {
    const std::string command = "python3 \"" KELVARO_SOURCE_DIR "/sim/tools/make-fleet.py\" \"" + dir.string() + "\" " +
                                std::to_string(n) + " --drivers 300 --processes 150";
    const auto t = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return 1;
    std::printf("generated %d machines in %.1f s\n", n,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
  }
  std::vector<fs::path> folders;
  for (int i = 1; i <= n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "PC-%04d", i);
    folders.push_back(dir / name);
  }
  fs::remove(dbFile);
  const TUse add = InChild([&] {
    TQorFleetDb db;
    std::string error;
    std::size_t loaded = 0;
    if (!db.Open(dbFile, error)) return 74;
    if (!db.Add(folders, [](const std::string&, const std::string&) {}, loaded, error)) return 74;
    return loaded == folders.size() ? 0 : 65;
  });
  Print("add", add);
  const TUse report = InChild([&] {
    TQorFleetDb db;
    std::string error;
    std::vector<std::pair<std::string, std::string>> files;
    if (!db.Open(dbFile, error) || !db.Report(files, error)) return 70;
    std::size_t bytes = 0;
    for (const auto& f : files) bytes += f.second.size();
    std::printf("report: %zu bytes in %zu files\n", bytes, files.size());
    return 0;
  });
  Print("report", report);
  sqlite3* db = nullptr;
  sqlite3_open(dbFile.string().c_str(), &db);
  long long rows = 0;
  for (const char* table : {"machine", "finding", "machine_finding", "driver", "machine_driver", "process",
                            "machine_process", "hook", "machine_hook"}) {
    const long long count = Scalar(db, std::string("SELECT COUNT(*) FROM ") + table);
    std::printf("  %-16s %12lld rows\n", table, count);
    rows += count;
  }
  sqlite3_close(db);
  const auto size = fs::file_size(dbFile);
  std::printf("database: %ju bytes, %lld rows, %.1f bytes per row, %.0f bytes per machine\n",
              static_cast<std::uintmax_t>(size), rows, static_cast<double>(size) / static_cast<double>(rows),
              static_cast<double>(size) / n);
  return add.status || report.status;
}

int Compare(const fs::path& before, const fs::path& after) {
  const TUse use = InChild([&] {
    TQorScanOutput a, b;
    TQorComparison c;
    std::string error;
    if (!QorLoadScanOutput(before, a, error) || !QorLoadScanOutput(after, b, error) ||
        !QorCompareScans(a, b, c, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 65;
    }
    const std::size_t bytes =
        QorComparisonText(c).size() + QorComparisonJson(c).size() + QorComparisonHtml(c).size();
    std::printf("compare: %zu bytes of text, JSON and page\n", bytes);
    return 0;
  });
  Print("compare (load both, compare, write)", use);
  return use.status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() >= 3 && a[0] == "fleet")
    return Fleet(a[1], std::atoi(a[2].c_str()), a.size() > 3 ? fs::path(a[3]) : fs::path(a[1]) / "fleet.db");
  if (a.size() == 3 && a[0] == "compare") return Compare(a[1], a[2]);
  std::fprintf(stderr, "usage: fleet_bench fleet DIR N [DB] | fleet_bench compare OLD NEW\n");
  return 64;
}
