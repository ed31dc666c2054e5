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

// What one machine's scan adds to the database at most. A scan gives at
// most 65,536 distinct findings (the capacity of the largest kernel lists,
// threads and open files, each of which gives at most one) and 4,096 rows of
// each of the other lists (drivers, processes, hooking modules); a folder
// that holds more was not written by a scan as it is. Its first findings
// and rows (in the files' order) are loaded, the rest is counted: the
// machine's row says how many were not loaded, add names the cut, and the
// pages say it.
inline constexpr std::size_t kQorFleetMaxFindings = 65536;
inline constexpr std::size_t kQorFleetMaxListRows = 4096;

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
  // readOnly (for the report) opens an existing file without writing to it.
  // An existing file must hold the tool's own tables and indexes and nothing
  // else (a table of this version may be missing; it is made): a database
  // with other objects (a trigger, a view, a changed table) is refused.
  // Another process that holds the database is waited for up to 30 s.
  bool Open(const std::filesystem::path& file, std::string& error, bool readOnly = false);

  // Loads the folders in one transaction. A damaged folder is reported
  // through damaged (its path and what is wrong) and skipped; the others
  // are loaded. One machine (by its folder's name) keeps its newest scan:
  // a machine loaded before is replaced by a scan at least as new, and a
  // folder with an older scan than the one the database holds (or than
  // another folder of the same machine in this call) is not loaded and
  // reported through older. A folder given twice (by any path to it) is
  // loaded once. loaded counts the machines loaded. Returns false (and
  // nothing is kept) only when the database itself fails.
  bool Add(const std::vector<std::filesystem::path>& folders,
           const std::function<void(const std::string& folder, const std::string& what)>& damaged,
           std::size_t& loaded, std::string& error,
           const std::function<void(const std::string& folder, const std::string& what)>& older = {});

  // The report's files (name, content): fleet.html and the CSV files.
  bool Report(std::vector<std::pair<std::string, std::string>>& files, std::string& error);

  // The open database, for the report's part over time (qorFleetHistory.h).
  sqlite3* Handle() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};
