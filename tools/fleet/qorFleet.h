// The fleet database: one scan per machine, loaded from the folders the
// README's fleet job collects (findings.json, lists\, exitcode.txt), into one
// SQLite file; and the report over it: machines by verdict, the findings with
// the machines that have them, and the stacks (least frequent first) of
// drivers, processes by image path and hooking modules. The tables and
// columns are described in docs/fleet.md.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qorScanOutput.h"

struct sqlite3;

// One folder read and checked; the machine's name is the folder's.
// On damage returns false, error naming the file and field (or the run's
// failed exit code).
bool QorReadFleetFolder(const std::filesystem::path& folder, TQorScanOutput& scan, int& exitCode, std::string& error);

class TQorFleetDb {
 public:
  TQorFleetDb();
  ~TQorFleetDb();
  TQorFleetDb(const TQorFleetDb&) = delete;
  TQorFleetDb& operator=(const TQorFleetDb&) = delete;
  // Opens (or makes) the database file and its tables; false with error.
  bool Open(const std::filesystem::path& file, std::string& error);

  // Loads the folders in one transaction. A damaged folder is reported
  // through damaged (its path and what is wrong) and skipped; the others
  // are loaded. A machine loaded before is replaced. Returns false (and
  // nothing is kept) only when the database itself fails.
  bool Add(const std::vector<std::filesystem::path>& folders,
           const std::function<void(const std::string& folder, const std::string& what)>& damaged,
           std::size_t& loaded, std::string& error);

  // The report's files (name, content): fleet.html and the CSV files.
  bool Report(std::vector<std::pair<std::string, std::string>>& files, std::string& error);

  // The open database, for the report's part over time (qorFleetHistory.h).
  sqlite3* Handle() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};
