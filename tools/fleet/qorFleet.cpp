#include "qorFleet.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <unordered_map>

#include "qorFleetHistory.h"
#include "qorMachineOutput.h"
#include "qorScanCompare.h"
#include "qorToolIo.h"

namespace fs = std::filesystem;
using nlohmann::json;

// Reads one machine's folder, with the small exit code file looked at before the findings. scan
// and exitCode are written after the last check, so they are unchanged on failure.
// QorLoadScanOutput would also take a findings file or a capture; the folder test rules these out,
// since an exit code must lie beside the findings.
bool QorReadFleetFolder(const fs::path& folder, TQorScanOutput& scan, int& exitCode, std::string& error) {
  const std::string where = QorToolPathText(folder);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    error = where + ": not a folder";
    return false;
  }
  std::string text;
  const fs::path codeFile = folder / "exitcode.txt";
  std::string why;
  if (!QorToolReadFile(codeFile, text, 4096, why)) {
    error = QorToolPathText(codeFile) + ": " + why;
    return false;
  }
  // "echo %ERRORLEVEL% > file" leaves a blank and a line end after it.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  // A file of "2 \r\n" gives "2"; one of blanks alone gives an empty text and is refused below.
  const std::string digits = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  // Nine digits fit an int (999999999 is below 2147483647), so std::stoi cannot throw. A minus
  // sign is refused like a letter.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
    error = QorToolPathText(codeFile) + ": not an exit code";
    return false;
  }
  const int code = std::stoi(digits);
  // With these codes the scan did not do its work, so the findings are not even opened.
  if (code == 64 || code == 70 || code == 74) {
    error = QorToolPathText(codeFile) + ": the scan itself failed (exit code " + digits + "); run it again";
    return false;
  }
  TQorScanOutput read;
  if (!QorLoadScanOutput(folder, read, error)) return false;
  // The two files must tell of the same run: an exitcode.txt with 2 beside findings that say 0 is
  // refused. The reader has checked that exitCode is an integer, which get needs.
  if (read.findings["exitCode"].get<long long>() != code) {
    error = QorToolPathText(codeFile) + ": exit code " + digits + ", but findings.json field \"exitCode\" is " +
            read.findings["exitCode"].dump();
    return false;
  }
  scan = std::move(read);
  exitCode = code;
  return true;
}

namespace {

// What a failed SQLite call says: "disk full" when the disk (or the
// database's page limit) has no room, else SQLite's own message.
std::string DbErrorText(sqlite3* db, int rc) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if ((rc & 0xff) == SQLITE_FULL) return std::string("disk full (") + message + ")";
  return message;
}

// One prepared statement, reset after each use. Every call's result is
// checked: a bind that fails makes the next step fail, and the first failure
// is kept with its message (taken at once, before any other call replaces it).
class TStmt {
 public:
  TStmt(sqlite3* db, const char* sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (rc_ != SQLITE_OK) Failed(rc_);
  }
  ~TStmt() { sqlite3_finalize(stmt_); }
  TStmt(const TStmt&) = delete;
  TStmt& operator=(const TStmt&) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  // How many parameters the statement takes.
  int Params() const { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }
  // The first failure's message ("" while none failed).
  const std::string& Error() const { return error_; }
  TStmt& Bind(int i, const std::string& s) {
    Check(sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT));
    return *this;
  }
  TStmt& Bind(int i, long long v) {
    Check(sqlite3_bind_int64(stmt_, i, v));
    return *this;
  }
  TStmt& BindNull(int i) {
    Check(sqlite3_bind_null(stmt_, i));
    return *this;
  }
  // SQLITE_ROW or SQLITE_DONE; anything else is an error (kept).
  int Step() {
    if (bindFailed_) return bindFailed_;
    const int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Failed(rc);
    return rc;
  }
  bool Run() {
    const int rc = Step();
    Reset();
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    bindFailed_ = 0;
  }
  std::string Text(int col) const {
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  long long Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

 private:
  void Check(int rc) {
    if (rc == SQLITE_OK || bindFailed_) return;
    bindFailed_ = rc;
    Failed(rc);
  }
  void Failed(int rc) {
    if (error_.empty()) error_ = DbErrorText(db_, rc);
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
  int bindFailed_ = 0;
  std::string error_;
};

// The tables machine, finding, driver, process and hook hold each thing once; the machine_ tables
// link them, with a count or the notes. The links' primary keys begin with machine_id, which
// serves the deletes of one machine, and the indexes at the end serve the other direction, from an
// item to its machines. Open compares the stored text of these statements with that in a file, so
// even a changed blank among a table's columns makes existing databases be refused.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS machine (
  machine_id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  folder TEXT NOT NULL,
  scan_time TEXT NOT NULL,
  previous_scan_time TEXT,
  loaded_at TEXT NOT NULL,
  verdict TEXT,
  exit_code INTEGER NOT NULL,
  irregularities INTEGER,
  severe_irregularities INTEGER,
  windows_version TEXT,
  build INTEGER,
  format_version INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS finding (
  finding_id INTEGER PRIMARY KEY,
  identity TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL,
  letter TEXT NOT NULL,
  severe INTEGER NOT NULL,
  summary TEXT NOT NULL,
  facts TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS machine_finding (
  machine_id INTEGER NOT NULL REFERENCES machine,
  finding_id INTEGER NOT NULL REFERENCES finding,
  items INTEGER NOT NULL,
  PRIMARY KEY (machine_id, finding_id)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS driver (
  driver_id INTEGER PRIMARY KEY,
  file_name TEXT NOT NULL,
  kernel_path TEXT NOT NULL,
  company TEXT NOT NULL,
  product TEXT NOT NULL,
  description TEXT NOT NULL,
  signature TEXT NOT NULL,
  UNIQUE (file_name, kernel_path, company, product, description, signature)
);
CREATE TABLE IF NOT EXISTS machine_driver (
  machine_id INTEGER NOT NULL REFERENCES machine,
  driver_id INTEGER NOT NULL REFERENCES driver,
  notes TEXT NOT NULL,
  PRIMARY KEY (machine_id, driver_id)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS process (
  process_id INTEGER PRIMARY KEY,
  image_path TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS machine_process (
  machine_id INTEGER NOT NULL REFERENCES machine,
  process_id INTEGER NOT NULL REFERENCES process,
  instances INTEGER NOT NULL,
  PRIMARY KEY (machine_id, process_id)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS hook (
  hook_id INTEGER PRIMARY KEY,
  module TEXT NOT NULL,
  list TEXT NOT NULL,
  UNIQUE (module, list)
);
CREATE TABLE IF NOT EXISTS machine_hook (
  machine_id INTEGER NOT NULL REFERENCES machine,
  hook_id INTEGER NOT NULL REFERENCES hook,
  entries INTEGER NOT NULL,
  PRIMARY KEY (machine_id, hook_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS machine_finding_by_finding ON machine_finding (finding_id);
CREATE INDEX IF NOT EXISTS machine_driver_by_driver ON machine_driver (driver_id);
CREATE INDEX IF NOT EXISTS machine_process_by_process ON machine_process (process_id);
CREATE INDEX IF NOT EXISTS machine_hook_by_hook ON machine_hook (hook_id);
PRAGMA user_version = 1;
)sql";

// What version 2 adds: the hooks and implants the memory scan found, by
// module, function and final target; and the machine's mode, coverage and
// what of its scan was not loaded (columns added to machine, so that a
// database of version 1 is migrated in place when add opens it).
const char* const kSchemaV2 = R"sql(
CREATE TABLE IF NOT EXISTS code_hook (
  code_hook_id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  module TEXT NOT NULL,
  function TEXT NOT NULL,
  target TEXT NOT NULL,
  UNIQUE (kind, module, function, target)
);
CREATE TABLE IF NOT EXISTS machine_code_hook (
  machine_id INTEGER NOT NULL REFERENCES machine,
  code_hook_id INTEGER NOT NULL REFERENCES code_hook,
  entries INTEGER NOT NULL,
  PRIMARY KEY (machine_id, code_hook_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS machine_code_hook_by_code_hook ON machine_code_hook (code_hook_id);
)sql";

// The columns version 2 adds to machine, in this order.
const char* const kMachineColumnsV2[][2] = {
    {"scan_mode", "TEXT"},
    {"kernel_lists_read", "INTEGER"},
    {"kernel_not_read_reason", "TEXT"},
    {"memory_scan_ran", "INTEGER"},
    {"memory_processes_read", "INTEGER"},
    {"memory_processes_not_read", "INTEGER"},
    {"findings_not_loaded", "INTEGER"},
    {"rows_not_loaded", "INTEGER"},
};

// The load time for loaded_at, in UTC and in the form 2026-12-14T04:06:07Z.
std::string NowUtc() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
#ifdef _WIN32
  // The two functions take their arguments in opposite order.
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A CSV list's cell by column; "" when the column is absent.
struct TColumns {
  // Column numbers in the order of the names given, -1 for an absent one. Get takes the position
  // in that list of names, not the column in the file.
  std::vector<int> at;
  TColumns(const TQorCsvList& list, std::initializer_list<const char*> names) {
    for (const char* n : names) at.push_back(list.Column(n));
  }
  const std::string& Get(const std::vector<std::string>& row, std::size_t i) const {
    // Static, because Get returns a reference that must outlive the call.
    static const std::string empty;
    return at[i] < 0 ? empty : row[static_cast<std::size_t>(at[i])];
  }
};

// What one machine adds, gathered before anything is written so that a
// damaged folder writes nothing. Each part holds at most what a scan can
// give (qorFleet.h); what lies beyond is counted, not kept.
struct TMachineRows {
  std::map<std::vector<std::string>, std::string> drivers;  // the driver's texts -> notes
  std::map<std::string, long long> processes;                // image path -> instances
  std::map<std::pair<std::string, std::string>, long long> hooks;  // module, list -> entries
  std::map<std::vector<std::string>, long long> codeHooks;   // kind, module, function, target -> entries
  std::map<std::string, std::pair<const json*, long long>> findings;  // identity -> first, items
  long long findingsNotLoaded = 0;  // distinct findings beyond kQorFleetMaxFindings
  long long rowsNotLoaded = 0;      // distinct list rows beyond their limits
};

// The module a memory finding leads into, without the offset there:
// "evil.dll+0x1A2B" stacks as "evil.dll", so that versions of one module
// stack together.
std::string TargetModule(const std::string& leadsTo) {
  const std::size_t plus = leadsTo.rfind("+0x");
  if (plus == std::string::npos || plus == 0) return leadsTo;
  const std::string hex = leadsTo.substr(plus + 3);
  if (hex.empty() || hex.find_first_not_of("0123456789abcdefABCDEF'") != std::string::npos) return leadsTo;
  return leadsTo.substr(0, plus);
}

bool Gather(const TQorScanOutput& scan, TMachineRows& rows, std::string& error) {
  const auto list = [&](const char* name) -> const TQorCsvList* {
    const auto it = scan.lists.find(name);
    return it == scan.lists.end() ? nullptr : &it->second;
  };
  const auto need = [&](const TQorCsvList& l, const char* list, const char* column) {
    if (l.rows.empty() || l.Column(column) >= 0) return true;
    error = scan.listsFolder + "/" + list + ".csv: no column \"" + column + "\"";
    return false;
  };
  // Counts one more entry of key in map, unless the map is full and the key new.
  const auto count = [&rows](auto& map, const auto& key, std::size_t limit) {
    const auto it = map.find(key);
    if (it != map.end()) {
      ++it->second;
    } else if (map.size() < limit) {
      map.emplace(key, 1);
    } else {
      ++rows.rowsNotLoaded;
    }
  };
  if (const TQorCsvList* d = list("drivers")) {
    if (!need(*d, "drivers", "Driver file")) return false;
    const TColumns c(*d, {"Driver file", "Full path (AUX)", "Company (FILE)", "Product (FILE)", "Description (FILE)",
                          "Signature", "Notes"});
    for (const auto& row : d->rows) {
      std::vector<std::string> key;
      for (std::size_t i = 0; i < 6; ++i) key.push_back(c.Get(row, i));
      if (rows.drivers.size() < kQorFleetMaxListRows || rows.drivers.count(key))
        rows.drivers.emplace(std::move(key), c.Get(row, 6));
      else
        ++rows.rowsNotLoaded;
      if (c.Get(row, 6).find('E') != std::string::npos)
        count(rows.hooks, std::pair<std::string, std::string>{c.Get(row, 0), "drivers"}, kQorFleetMaxListRows);
    }
  }
  if (const TQorCsvList* p = list("processes")) {
    // The image path the kernel holds, else (a scan without the driver) the
    // one Windows shows: one row per image.
    const TQorProcessNamer namer(*p);
    if (!p->rows.empty() && !namer.Usable()) {
      error = scan.listsFolder + "/processes.csv: no column \"Filepath (OBJ)\" nor \"Usermode file\"";
      return false;
    }
    for (const auto& row : p->rows) count(rows.processes, namer.Image(row), kQorFleetMaxListRows);
  }
  for (const char* name : {"routines", "objecttypes"}) {
    const TQorCsvList* l = list(name);
    if (!l) continue;
    const TColumns c(*l, {"Notes", "Responsible", "Module"});
    for (const auto& row : l->rows) {
      if (c.Get(row, 0).empty()) continue;
      const std::string& module = !c.Get(row, 1).empty() ? c.Get(row, 1) : c.Get(row, 2);
      if (!module.empty()) count(rows.hooks, std::pair<std::string, std::string>{module, name}, kQorFleetMaxListRows);
    }
  }
  // The memory scan's hooks and implants: by kind, the module patched (or
  // the one an import names), the function (or what the entry is) and the
  // module it finally leads into.
  if (const TQorCsvList* m = list("memoryfindings")) {
    if (!need(*m, "memoryfindings", "Kind")) return false;
    const TColumns c(*m, {"Kind", "Module", "Function or entry", "Leads to"});
    for (const auto& row : m->rows)
      count(rows.codeHooks, std::vector<std::string>{c.Get(row, 0), c.Get(row, 1), c.Get(row, 2), TargetModule(c.Get(row, 3))},
            kQorFleetMaxFindings);
  }
  for (const json& f : scan.findings["findings"]) {
    std::string key = QorFindingKey(f);
    auto it = rows.findings.find(key);
    if (it == rows.findings.end()) {
      if (rows.findings.size() >= kQorFleetMaxFindings) {
        ++rows.findingsNotLoaded;
        continue;
      }
      it = rows.findings.emplace(std::move(key), std::pair<const json*, long long>{&f, 0}).first;
    }
    ++it->second.second;
  }
  return true;
}

// Invalid UTF-8 becomes the replacement character; with the default handler dump would throw in
// the middle of Add.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

struct TQorFleetDb::TImpl {
  sqlite3* db = nullptr;
  // Whether the file has the tables and columns of version 2 (a report of a
  // database of version 1, opened read-only, reads without them).
  bool v2 = false;
  ~TImpl() { sqlite3_close(db); }
  std::string Error(const std::string& what) { return what + ": " + sqlite3_errmsg(db); }
  bool Exec(const char* sql, std::string& error) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return true;
    const std::string text = message ? message : sqlite3_errstr(rc);
    error = "database: " + ((rc & 0xff) == SQLITE_FULL ? "disk full (" + text + ")" : text);
    sqlite3_free(message);
    return false;
  }
};

// Defined here, where TImpl is a complete type and can be destroyed.
TQorFleetDb::TQorFleetDb() = default;
TQorFleetDb::~TQorFleetDb() = default;
// Null until Open has succeeded. The connection stays owned by this object, so a caller must not
// close it.
sqlite3* TQorFleetDb::Handle() const { return impl_ ? impl_->db : nullptr; }

namespace {

// The schema's objects as SQLite keeps them: type, name, table and text.
bool SchemaObjects(sqlite3* db, std::set<std::vector<std::string>>& objects) {
  // Indexes that SQLite makes by itself for UNIQUE have a NULL text; COALESCE turns it into an
  // empty one, so that they can be compared like the rest.
  TStmt rows(db, "SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_schema");
  if (!rows.ok()) return false;
  int rc;
  while ((rc = rows.Step()) == SQLITE_ROW) objects.insert({rows.Text(0), rows.Text(1), rows.Text(2), rows.Text(3)});
  // A read that broke off must not pass for a shorter schema.
  return rc == SQLITE_DONE;
}

// Brings a database of version 1 (or a new one) to version 2: the tables
// of version 2 and the columns machine lacks. Call inside a transaction.
bool MigrateToV2(sqlite3* db, std::string& error) {
  char* message = nullptr;
  const auto exec = [&](const std::string& sql) {
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return true;
    const std::string text = message ? message : sqlite3_errstr(rc);
    error = "database: " + ((rc & 0xff) == SQLITE_FULL ? "disk full (" + text + ")" : text);
    sqlite3_free(message);
    return false;
  };
  if (!exec(kSchemaV2)) return false;
  std::set<std::string> columns;
  {
    TStmt info(db, "SELECT name FROM pragma_table_info('machine')");
    int rc;
    while ((rc = info.Step()) == SQLITE_ROW) columns.insert(info.Text(0));
    if (rc != SQLITE_DONE) {
      error = "database: " + info.Error();
      return false;
    }
  }
  for (const auto& column : kMachineColumnsV2)
    if (!columns.count(column[0]) &&
        !exec(std::string("ALTER TABLE machine ADD COLUMN ") + column[0] + " " + column[1]))
      return false;
  return exec("PRAGMA user_version = 2;");
}

// The tool's own schema of one version (1 or 2), made in memory once.
const std::set<std::vector<std::string>>& OwnSchema(int version = 2) {
  const auto make = [](int v) {
    std::set<std::vector<std::string>> made;
    sqlite3* db = nullptr;
    std::string error;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK && QorFleetHistorySchema(db, error) &&
        (v < 2 || MigrateToV2(db, error)))
      SchemaObjects(db, made);
    sqlite3_close(db);
    return made;
  };
  static const std::set<std::vector<std::string>> one = make(1), two = make(2);
  return version < 2 ? one : two;
}

}  // namespace

bool TQorFleetDb::Open(const fs::path& file, std::string& error, bool readOnly) {
  auto impl = std::make_unique<TImpl>();
  const std::string name = QorToolPathText(file);
  const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (sqlite3_open_v2(name.c_str(), &impl->db, flags, nullptr) != SQLITE_OK) {
    error = name + ": " + (impl->db ? sqlite3_errmsg(impl->db) : "cannot be opened");
    return false;
  }
  // Another kelvaro-fleet (or a reader) holding the file is waited for.
  // Nothing in the file runs as code of ours: no functions from the schema,
  // no writes to the schema through the back door. Without these settings
  // the file is not opened.
  if (sqlite3_busy_timeout(impl->db, 30000) != SQLITE_OK ||
      sqlite3_db_config(impl->db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK ||
      sqlite3_db_config(impl->db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK) {
    error = name + ": " + sqlite3_errmsg(impl->db);
    return false;
  }
  // A fleet's add touches the end of each driver's index range at once: a
  // page cache of 64 MiB holds them (the default 2 MiB would read and write
  // the same pages again and again).
  if (!impl->Exec("PRAGMA foreign_keys = ON; PRAGMA cache_size = -65536;", error)) return false;
  // The file's schema: only objects of the tool's own schema, as it makes them.
  std::set<std::vector<std::string>> found;
  if (!SchemaObjects(impl->db, found)) {
    error = name + ": " + sqlite3_errmsg(impl->db);
    return false;
  }
  // Of either version: a database of version 1 is migrated by add, and
  // read as it is by report.
  const auto& own = OwnSchema(2);
  const auto& one = OwnSchema(1);
  if (own.empty() || one.empty()) {
    error = "database: the tables cannot be made";
    return false;
  }
  for (const auto& object : found)
    if (!own.count(object) && !one.count(object)) {
      error = name + ": not a database of kelvaro-fleet (" + object[0] + " \"" + object[1] +
              "\" is not one of its own): refused";
      return false;
    }
  if (readOnly) {
    // A database made before the history table holds every other object of
    // version 1; its report reads the machines' last scans instead.
    std::size_t history = 0;
    for (const auto& object : one) history += object[1].rfind("machine_history", 0) == 0;
    std::size_t ofOne = 0, ofTwo = 0;
    for (const auto& object : found) {
      ofOne += one.count(object);
      ofTwo += own.count(object);
    }
    impl->v2 = ofTwo == own.size() || ofTwo + history == own.size();
    const bool v1 = ofOne == one.size() || ofOne + history == one.size();
    if (!impl->v2 && !v1) {
      error = name + ": not a database of kelvaro-fleet (tables are missing)";
      return false;
    }
  } else {
    if (!impl->Exec("BEGIN IMMEDIATE;", error)) {
      error = name + ": " + error;
      return false;
    }
    if (!impl->Exec(kSchema, error) || !QorFleetHistorySchema(impl->db, error) || !MigrateToV2(impl->db, error)) {
      error = name + ": " + error;
      std::string ignored;
      impl->Exec("ROLLBACK;", ignored);
      return false;
    }
    if (!impl->Exec("COMMIT;", error)) {
      error = name + ": " + error;
      std::string ignored;
      impl->Exec("ROLLBACK;", ignored);
      return false;
    }
    impl->v2 = true;
  }
  impl_ = std::move(impl);
  return true;
}

bool TQorFleetDb::Add(const std::vector<fs::path>& folders,
                      const std::function<void(const std::string&, const std::string&)>& damaged, std::size_t& loaded,
                      std::string& error, const std::function<void(const std::string&, const std::string&)>& older) {
  sqlite3* db = impl_->db;
  if (!impl_->Exec("BEGIN IMMEDIATE;", error)) return false;
  // The first failure of any call, with its message; once set, nothing
  // more is written and the transaction is rolled back.
  std::string failure;
  std::size_t machines = 0;
  {
    TStmt findMachine(db, "SELECT machine_id, scan_time FROM machine WHERE name = ?1");
    TStmt insertMachine(db,
                        "INSERT INTO machine (name, folder, scan_time, previous_scan_time, loaded_at, verdict, exit_code, "
                        "irregularities, severe_irregularities, windows_version, build, format_version, scan_mode, "
                        "kernel_lists_read, kernel_not_read_reason, memory_scan_ran, memory_processes_read, "
                        "memory_processes_not_read, findings_not_loaded, rows_not_loaded) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)");
    TStmt deleteMachine(db, "DELETE FROM machine WHERE machine_id = ?1");
    TStmt deleteFindings(db, "DELETE FROM machine_finding WHERE machine_id = ?1");
    TStmt deleteDrivers(db, "DELETE FROM machine_driver WHERE machine_id = ?1");
    TStmt deleteProcesses(db, "DELETE FROM machine_process WHERE machine_id = ?1");
    TStmt deleteHooks(db, "DELETE FROM machine_hook WHERE machine_id = ?1");
    TStmt deleteCodeHooks(db, "DELETE FROM machine_code_hook WHERE machine_id = ?1");
    TStmt findFinding(db, "SELECT finding_id FROM finding WHERE identity = ?1");
    TStmt insertFinding(db, "INSERT INTO finding (identity, kind, letter, severe, summary, facts) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    TStmt findDriver(db, "SELECT driver_id FROM driver WHERE file_name = ?1 AND kernel_path = ?2 AND company = ?3 AND "
                         "product = ?4 AND description = ?5 AND signature = ?6");
    TStmt insertDriver(db, "INSERT INTO driver (file_name, kernel_path, company, product, description, signature) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    TStmt findProcess(db, "SELECT process_id FROM process WHERE image_path = ?1");
    TStmt insertProcess(db, "INSERT INTO process (image_path) VALUES (?1)");
    TStmt findHook(db, "SELECT hook_id FROM hook WHERE module = ?1 AND list = ?2");
    TStmt insertHook(db, "INSERT INTO hook (module, list) VALUES (?1, ?2)");
    TStmt findCodeHook(db, "SELECT code_hook_id FROM code_hook WHERE kind = ?1 AND module = ?2 AND function = ?3 AND "
                           "target = ?4");
    TStmt insertCodeHook(db, "INSERT INTO code_hook (kind, module, function, target) VALUES (?1, ?2, ?3, ?4)");
    TStmt machineFinding(db, "INSERT INTO machine_finding (machine_id, finding_id, items) VALUES (?1, ?2, ?3)");
    TStmt machineDriver(db, "INSERT INTO machine_driver (machine_id, driver_id, notes) VALUES (?1, ?2, ?3)");
    TStmt machineProcess(db, "INSERT INTO machine_process (machine_id, process_id, instances) VALUES (?1, ?2, ?3)");
    TStmt machineHook(db, "INSERT INTO machine_hook (machine_id, hook_id, entries) VALUES (?1, ?2, ?3)");
    TStmt machineCodeHook(db, "INSERT INTO machine_code_hook (machine_id, code_hook_id, entries) VALUES (?1, ?2, ?3)");
    TStmt* const all[] = {&findMachine,   &insertMachine,   &deleteMachine,  &deleteFindings, &deleteDrivers,
                          &deleteProcesses, &deleteHooks,   &deleteCodeHooks, &findFinding,   &insertFinding,
                          &findDriver,    &insertDriver,    &findProcess,    &insertProcess,  &findHook,
                          &insertHook,    &findCodeHook,    &insertCodeHook, &machineFinding, &machineDriver,
                          &machineProcess, &machineHook,    &machineCodeHook};
    // Whether a statement failed; the first failure's message is kept.
    const auto stop = [&](const TStmt& s) {
      if (failure.empty()) failure = s.Error().empty() ? std::string("failed") : s.Error();
      return false;
    };
    for (const TStmt* s : all)
      if (!s->ok()) stop(*s);

    // The ids of texts seen in this run, so that each is looked up once.
    std::map<std::vector<std::string>, long long> driverIds, codeHookIds;
    std::unordered_map<std::string, long long> processIds, findingIds;
    std::map<std::pair<std::string, std::string>, long long> hookIds;
    // Looks a row up with find, inserts it with insert when absent; false
    // (failure set) when either fails: id is then not to be used.
    const auto idOf = [&](TStmt& find, TStmt& insert, const std::vector<std::string>& values, long long& id,
                          const std::vector<long long>& extraInts = {}, std::size_t intAt = 0) -> bool {
      // The look-up takes the first values (the identity alone for a finding).
      for (std::size_t i = 0; i < values.size() && static_cast<int>(i) < find.Params(); ++i)
        find.Bind(static_cast<int>(i + 1), values[i]);
      const int rc = find.Step();
      if (rc == SQLITE_ROW) {
        id = find.Int(0);
        find.Reset();
        return true;
      }
      find.Reset();
      if (rc != SQLITE_DONE) return stop(find);
      int at = 1;
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (!extraInts.empty() && i == intAt)
          for (long long v : extraInts) insert.Bind(at++, v);
        insert.Bind(at++, values[i]);
      }
      if (!insert.Run()) return stop(insert);
      id = sqlite3_last_insert_rowid(db);
      return true;
    };
    // The id of a text, from this run's ids or the database.
    const auto cached = [&](auto& ids, const auto& key, TStmt& find, TStmt& insert,
                            const std::vector<std::string>& values, long long& id,
                            const std::vector<long long>& extraInts = {}, std::size_t intAt = 0) -> bool {
      const auto it = ids.find(key);
      if (it != ids.end()) {
        id = it->second;
        return true;
      }
      if (!idOf(find, insert, values, id, extraInts, intAt)) return false;
      ids.emplace(key, id);
      return true;
    };

    // The folders of this call by their full path, and the machines loaded
    // by it with the folder each came from.
    std::set<fs::path> seen;
    std::map<std::string, std::string> loadedFrom;
    bool replaced = false;
    const auto notLoaded = [&](const std::string& folder, const std::string& what) {
      if (older) older(folder, what);
    };
    for (const fs::path& folder : folders) {
      if (!failure.empty()) break;
      std::error_code ec;
      fs::path full = fs::weakly_canonical(folder, ec);
      if (ec) full = fs::absolute(folder, ec).lexically_normal();
      if (!seen.insert(full).second) continue;  // the same folder again
      TQorScanOutput scan;
      int code = 0;
      std::string why;
      TMachineRows rows;
      bool read = false;
      try {
        read = QorReadFleetFolder(folder, scan, code, why) && Gather(scan, rows, why);
      } catch (const std::bad_alloc&) {
        why = "too large to be held in memory";
      }
      if (!read) {
        damaged(QorToolPathText(folder), why);
        continue;
      }
      const json& f = scan.findings;
      const std::string scanTime = QorJsonText(f, "scanTime");
      long long newSeconds = 0;
      QorScanTimeSeconds(scanTime, newSeconds);  // checked by the reader
      // The newest scan of a machine wins; of two with the same time, the
      // one loaded first (in this call) or the new one (loaded again later).
      bool held = false;
      long long old = 0;
      std::string previous;
      findMachine.Bind(1, scan.machineName);
      const int found = findMachine.Step();
      if (found == SQLITE_ROW) {
        held = true;
        old = findMachine.Int(0);
        previous = findMachine.Text(1);
      }
      findMachine.Reset();
      if (found != SQLITE_ROW && found != SQLITE_DONE) {
        stop(findMachine);
        break;
      }
      if (held) {
        long long heldSeconds = 0;
        const bool heldValid = QorScanTimeSeconds(previous, heldSeconds);
        const auto same = loadedFrom.find(scan.machineName);
        const bool sameCall = same != loadedFrom.end();
        if (heldValid && (newSeconds < heldSeconds || (sameCall && newSeconds == heldSeconds))) {
          notLoaded(QorToolPathText(folder),
                    "not loaded: its scan (" + scanTime + ") is not newer than the one of " + scan.machineName +
                        " already loaded (" + previous + (sameCall ? ", from " + same->second : std::string()) + ")");
          continue;
        }
        if (sameCall)
          notLoaded(same->second, "replaced: " + QorToolPathText(folder) + " holds a newer scan of " +
                                      scan.machineName + " (" + scanTime + ")");
        bool deleted = true;
        for (TStmt* s : {&deleteFindings, &deleteDrivers, &deleteProcesses, &deleteHooks, &deleteCodeHooks, &deleteMachine})
          if (!s->Bind(1, old).Run()) {
            deleted = stop(*s);
            break;
          }
        if (!deleted) break;
        replaced = true;
      }
      const json system = f.contains("system") && f["system"].is_object() ? f["system"] : json::object();
      insertMachine.Bind(1, scan.machineName).Bind(2, QorToolPathText(full));
      insertMachine.Bind(3, scanTime);
      if (held) insertMachine.Bind(4, previous); else insertMachine.BindNull(4);
      insertMachine.Bind(5, NowUtc());
      if (f["verdict"].is_string()) insertMachine.Bind(6, f["verdict"].get<std::string>()); else insertMachine.BindNull(6);
      insertMachine.Bind(7, static_cast<long long>(code));
      const auto bindInt = [&](int at, const json& object, const char* key) {
        const auto v = object.is_object() ? object.find(key) : object.end();
        if (object.is_object() && v != object.end() && v->is_number_integer()) insertMachine.Bind(at, v->get<long long>());
        else insertMachine.BindNull(at);
      };
      bindInt(8, f, "irregularities");
      bindInt(9, f, "severeIrregularities");
      insertMachine.Bind(10, QorJsonText(system, "windowsVersion"));
      bindInt(11, system, "build");
      insertMachine.Bind(12, f["formatVersion"].get<long long>());
      // The mode, whether the kernel's lists were read and why not, and what
      // the memory scan covered (NULL where the file does not say).
      const TQorScanCoverage coverage = QorScanCoverageOf(f);
      insertMachine.Bind(13, coverage.mode);
      if (coverage.kernelListsRead < 0) insertMachine.BindNull(14);
      else insertMachine.Bind(14, static_cast<long long>(coverage.kernelListsRead));
      if (coverage.kernelNotReadReason.empty()) insertMachine.BindNull(15);
      else insertMachine.Bind(15, coverage.kernelNotReadReason);
      if (coverage.memoryScanRan < 0) insertMachine.BindNull(16);
      else insertMachine.Bind(16, static_cast<long long>(coverage.memoryScanRan));
      if (coverage.memoryProcessesRead < 0) insertMachine.BindNull(17);
      else insertMachine.Bind(17, coverage.memoryProcessesRead);
      if (coverage.memoryProcessesNotRead < 0) insertMachine.BindNull(18);
      else insertMachine.Bind(18, coverage.memoryProcessesNotRead);
      insertMachine.Bind(19, rows.findingsNotLoaded).Bind(20, rows.rowsNotLoaded);
      if (!insertMachine.Run()) {
        stop(insertMachine);
        break;
      }
      const long long machine = sqlite3_last_insert_rowid(db);

      bool ok = true;
      for (const auto& [identity, first] : rows.findings) {
        long long id = 0;
        const json& one = *first.first;
        ok = cached(findingIds, identity, findFinding, insertFinding,
                    {identity, QorJsonText(one, "kind"), QorJsonText(one, "letter"), QorFindingSummary(one),
                     Dump(QorFindingStable(one))},
                    id, {QorFindingSevere(one) ? 1 : 0}, 3) &&
             (machineFinding.Bind(1, machine).Bind(2, id).Bind(3, first.second).Run() || stop(machineFinding));
        if (!ok) break;
      }
      for (auto it = rows.drivers.begin(); ok && it != rows.drivers.end(); ++it) {
        long long id = 0;
        ok = cached(driverIds, it->first, findDriver, insertDriver, it->first, id) &&
             (machineDriver.Bind(1, machine).Bind(2, id).Bind(3, it->second).Run() || stop(machineDriver));
      }
      for (auto it = rows.processes.begin(); ok && it != rows.processes.end(); ++it) {
        long long id = 0;
        ok = cached(processIds, it->first, findProcess, insertProcess, {it->first}, id) &&
             (machineProcess.Bind(1, machine).Bind(2, id).Bind(3, it->second).Run() || stop(machineProcess));
      }
      for (auto it = rows.hooks.begin(); ok && it != rows.hooks.end(); ++it) {
        long long id = 0;
        ok = cached(hookIds, it->first, findHook, insertHook, {it->first.first, it->first.second}, id) &&
             (machineHook.Bind(1, machine).Bind(2, id).Bind(3, it->second).Run() || stop(machineHook));
      }
      for (auto it = rows.codeHooks.begin(); ok && it != rows.codeHooks.end(); ++it) {
        long long id = 0;
        ok = cached(codeHookIds, it->first, findCodeHook, insertCodeHook, it->first, id) &&
             (machineCodeHook.Bind(1, machine).Bind(2, id).Bind(3, it->second).Run() || stop(machineCodeHook));
      }
      if (!ok) break;
      loadedFrom[scan.machineName] = QorToolPathText(folder);
      if (rows.findingsNotLoaded || rows.rowsNotLoaded)
        notLoaded(QorToolPathText(folder),
                  "cut: " + std::to_string(rows.findingsNotLoaded) + " findings beyond the first " +
                      std::to_string(kQorFleetMaxFindings) + " and " + std::to_string(rows.rowsNotLoaded) +
                      " list rows beyond the first " + std::to_string(kQorFleetMaxListRows) +
                      " of a list were not loaded: no scan gives so many; look at this machine by itself");
    }
    // A replaced scan leaves texts no machine refers to any more: they go,
    // so that loading the same machines again and again does not grow the
    // database.
    if (failure.empty() && replaced) {
      static const char* const kOrphans[] = {
          "DELETE FROM finding WHERE NOT EXISTS (SELECT 1 FROM machine_finding x WHERE x.finding_id = finding.finding_id)",
          "DELETE FROM driver WHERE NOT EXISTS (SELECT 1 FROM machine_driver x WHERE x.driver_id = driver.driver_id)",
          "DELETE FROM process WHERE NOT EXISTS (SELECT 1 FROM machine_process x WHERE x.process_id = process.process_id)",
          "DELETE FROM hook WHERE NOT EXISTS (SELECT 1 FROM machine_hook x WHERE x.hook_id = hook.hook_id)",
          ("DELETE FROM code_hook WHERE NOT EXISTS "
           "(SELECT 1 FROM machine_code_hook x WHERE x.code_hook_id = code_hook.code_hook_id)")};
      for (const char* sql : kOrphans) {
        TStmt orphans(db, sql);
        if (!orphans.ok() || !orphans.Run()) {
          stop(orphans);
          break;
        }
      }
    }
    machines = loadedFrom.size();
  }
  std::string ignored;
  if (!failure.empty()) {
    impl_->Exec("ROLLBACK;", ignored);
    error = "database: " + failure;
    loaded = 0;
    return false;
  }
  if (!impl_->Exec("COMMIT;", error)) {
    impl_->Exec("ROLLBACK;", ignored);
    loaded = 0;
    return false;
  }
  loaded = machines;
  return true;
}

namespace {

// The report's CSV files as the scan writes its lists: a cell a spreadsheet
// would run as a formula gets an apostrophe in front.
std::string CsvRecord(const std::vector<std::string>& fields) { return QorCsvRecordUtf8(fields); }

// Texts from the database pass through here on their way into the page; the CSV records are built
// from the unescaped texts.
std::string E(const std::string& s) { return QorHtmlEscapeUtf8(s); }

// How many rows of a stack, findings, machines or names of a finding the
// fleet's page shows, and findings a machine's page shows; the CSV files
// hold them all.
constexpr long long kPageRows = 200;
constexpr long long kPageMachines = 1000;
constexpr long long kPageNames = 50;
constexpr long long kMachinePageFindings = 1000;
// The facts of a finding on a machine's page, in characters at most.
constexpr std::size_t kMachinePageFacts = 4000;
// A stack row names its machines when it has at most this many.
constexpr long long kNamedMachines = 10;

// Severe, irregular, then a missing or unknown verdict, then clean. An unknown verdict thus comes
// before the clean machines and is not lost behind them.
const char* const kVerdictOrder =
    "CASE verdict WHEN 'severe' THEN 0 WHEN 'irregular' THEN 1 WHEN 'clean' THEN 3 ELSE 2 END";

struct TStack {
  const char* file;    // the CSV file
  const char* title;   // the page's heading
  std::vector<const char*> columns;
  std::string sql;     // the texts, then the machine count, then the named machines
};

// The stacked hooks: the hooking modules the kernel's lists flag, and (in a
// database of version 2) the memory scan's hooks and implants.
std::string HooksSql(bool v2) {
  const std::string names = "CASE WHEN s.n <= ?1 THEN (SELECT group_concat(name, '; ') FROM (SELECT m.name FROM ";
  std::string sql =
      "SELECT module, list, function, target, n, names FROM (SELECT h.module AS module, h.list AS list, '' AS function, "
      "'' AS target, s.n AS n, " + names +
      "machine_hook x JOIN machine m USING (machine_id) WHERE x.hook_id = s.hook_id ORDER BY m.name)) ELSE '' END "
      "AS names FROM (SELECT hook_id, COUNT(*) AS n FROM machine_hook GROUP BY hook_id) s JOIN hook h USING (hook_id)";
  if (v2)
    sql += " UNION ALL SELECT c.module, c.kind, c.function, c.target, s.n, " + names +
           "machine_code_hook x JOIN machine m USING (machine_id) WHERE x.code_hook_id = s.code_hook_id ORDER BY "
           "m.name)) ELSE '' END FROM (SELECT code_hook_id, COUNT(*) AS n FROM machine_code_hook GROUP BY "
           "code_hook_id) s JOIN code_hook c USING (code_hook_id)";
  return sql + ") ORDER BY n, module, list, function, target";
}

// A machine's page in the report's folder: "machines/" and the machine's
// name with every character but letters, digits, '-' and '_' made '_' (at
// most 40 of them), then 16 hexadecimal digits of a hash of the whole name
// (64-bit FNV-1a), so that no name from a machine makes a path of its own,
// two names alike in those characters stay apart, and a machine keeps its
// page's name from report to report.
std::string MachinePage(const std::string& name) {
  std::string safe;
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : name) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    if (safe.size() >= 40) continue;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    safe += plain ? c : '_';
  }
  static const char kHex[] = "0123456789abcdef";
  std::string digits(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) digits[static_cast<std::size_t>(i)] = kHex[hash & 15];
  return "machines/" + (safe.empty() ? std::string("machine") : safe) + "-" + digits + ".html";
}

}  // namespace

bool TQorFleetDb::Report(std::vector<std::pair<std::string, std::string>>& files, std::string& error) {
  sqlite3* db = impl_->db;
  const bool v2 = impl_->v2;
  const auto fail = [&](const TStmt& s) {
    error = "database: " + (s.Error().empty() ? std::string(sqlite3_errmsg(db)) : s.Error());
    return false;
  };
  const char* const kStyle =
      "<style>body{font-family:sans-serif;margin:1em 2em}table{border-collapse:collapse;margin-bottom:1em}"
      "td,th{border:1px solid #bbb;padding:2px 6px;text-align:left;vertical-align:top}td.n{text-align:right}"
      ".severe{color:#a00}pre{white-space:pre-wrap;margin:0}</style>";
  std::string html = std::string("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Kelvaro: the fleet</title>\n") +
                     kStyle + "</head><body>\n<h1>The fleet</h1>\n";
  std::vector<std::pair<std::string, std::string>> pages;

  // The columns of version 2, or NULLs in a database of version 1.
  const std::string coverage =
      v2 ? "scan_mode, kernel_lists_read, kernel_not_read_reason, memory_scan_ran, memory_processes_read, "
           "memory_processes_not_read, findings_not_loaded, rows_not_loaded"
         : "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL";
  // Machines by verdict and mode.
  std::string machinesCsv = CsvRecord({"machine", "verdict", "exit code", "scan time", "previous scan time",
                                       "irregularities", "severe irregularities", "windows version", "build", "folder",
                                       "mode", "kernel lists read", "kernel not read reason", "memory scan ran",
                                       "memory processes read",
                                       "memory processes not read", "findings not loaded", "list rows not loaded",
                                       "page"});
  struct TMachine {
    long long id;
    std::vector<std::string> f;  // as machines.csv has them, without the page
  };
  std::vector<TMachine> all;
  {
    TStmt counts(db, (std::string("SELECT COALESCE(verdict, 'none'), COALESCE(") + (v2 ? "scan_mode" : "NULL") +
                      ", ''), COUNT(*) FROM machine GROUP BY 1, 2 ORDER BY " + kVerdictOrder + ", 2")
                         .c_str());
    if (!counts.ok()) return fail(counts);
    html += "<h2>Machines by verdict</h2>\n<table><tr><th>Verdict</th><th>Mode</th><th>Machines</th></tr>\n";
    int rc;
    while ((rc = counts.Step()) == SQLITE_ROW)
      html += "<tr><td>" + E(counts.Text(0)) + "</td><td>" + E(counts.Text(1)) + "</td><td class=\"n\">" +
              std::to_string(counts.Int(2)) + "</td></tr>\n";
    if (rc != SQLITE_DONE) return fail(counts);
    html += "</table>\n";
    TStmt list(db, ("SELECT machine_id, name, COALESCE(verdict, 'none'), exit_code, scan_time, previous_scan_time, "
                    "irregularities, severe_irregularities, windows_version, build, folder, " + coverage +
                    " FROM machine ORDER BY " + kVerdictOrder + ", name").c_str());
    if (!list.ok()) return fail(list);
    html += "<p>Machines that need a look: every machine that is not clean, and the clean ones whose scan did not "
            "read the kernel's lists (every machine: machines.csv). Each machine's page is written here from what its "
            "scan found; open it, not the machine's own report.html.</p>\n<table><tr><th>Machine</th><th>Verdict</th>"
            "<th>Irregularities</th><th>Severe</th><th>Scan time</th><th>Mode</th><th>Memory scan</th>"
            "<th>Page</th></tr>\n";
    long long listed = 0, more = 0;
    while ((rc = list.Step()) == SQLITE_ROW) {
      TMachine m{list.Int(0), {}};
      for (int i = 1; i < 11; ++i) m.f.push_back(list.Text(i));
      m.f.push_back(list.Text(11));  // mode
      m.f.push_back(list.IsNull(12) ? std::string() : list.Int(12) ? "yes" : "no");
      m.f.push_back(list.Text(13));  // why not
      m.f.push_back(list.IsNull(14) ? std::string() : list.Int(14) ? "yes" : "no");
      for (int i = 15; i < 19; ++i) m.f.push_back(list.Text(i));
      // The memory scan's coverage, in words.
      std::string memory;
      if (!list.IsNull(14) && list.Int(14) == 0) memory = "not run";
      else if (!list.IsNull(15))
        memory = list.Text(15) + " processes read" + (list.IsNull(16) ? "" : ", " + list.Text(16) + " not read");
      if (!list.IsNull(17) && (list.Int(17) || list.Int(18)))
        memory += std::string(memory.empty() ? "" : "; ") + "scan cut: " + list.Text(17) + " findings and " +
                  list.Text(18) + " list rows not loaded";
      const std::string page = MachinePage(m.f[0]);
      std::vector<std::string> row = m.f;
      row.push_back(page);
      machinesCsv += CsvRecord(row);
      if (m.f[1] != "clean" || (!m.f[10].empty() && m.f[10] != "complete")) {
        if (listed < kPageMachines) {
          ++listed;
          html += "<tr class=\"" + std::string(m.f[1] == "severe" ? "severe" : "") + "\"><td>" + E(m.f[0]) + "</td><td>" +
                  E(m.f[1]) + "</td><td class=\"n\">" + E(m.f[5]) + "</td><td class=\"n\">" + E(m.f[6]) + "</td><td>" +
                  E(m.f[3]) + "</td><td>" + E(m.f[10]) + (m.f[12].empty() ? "" : " (" + E(m.f[12]) + ")") +
                  "</td><td>" + E(memory) + "</td><td><a href=\"" + E(page) + "\">page</a></td></tr>\n";
        } else {
          ++more;
        }
      }
      m.f.push_back(memory);
      all.push_back(std::move(m));
    }
    if (rc != SQLITE_DONE) return fail(list);
    html += "</table>\n";
    if (more) html += "<p>and " + std::to_string(more) + " more machines in machines.csv.</p>\n";
  }

  // Each finding with the machines that have it, the rarest first.
  std::string findingsCsv = CsvRecord({"machines", "letter", "kind", "severe", "finding", "facts"});
  std::string findingMachinesCsv = CsvRecord({"letter", "kind", "finding", "machine", "items"});
  {
    TStmt findings(db,
                   "SELECT f.finding_id, f.letter, f.kind, f.severe, f.summary, f.facts, COUNT(*) AS n "
                   "FROM machine_finding mf JOIN finding f USING (finding_id) GROUP BY f.finding_id "
                   "ORDER BY n, f.severe DESC, f.letter, f.summary");
    TStmt names(db, "SELECT m.name, mf.items FROM machine_finding mf JOIN machine m USING (machine_id) "
                    "WHERE mf.finding_id = ?1 ORDER BY m.name");
    if (!findings.ok()) return fail(findings);
    if (!names.ok()) return fail(names);
    html += "<h2>Findings</h2>\n<p>Each finding with the machines that have it, the rarest first "
            "(findings.csv, finding-machines.csv).</p>\n<table><tr><th>Machines</th><th>Letter</th><th>Finding</th>"
            "<th>Which machines</th></tr>\n";
    int rc;
    long long rows = 0;
    while ((rc = findings.Step()) == SQLITE_ROW) {
      const std::string letter = findings.Text(1), kind = findings.Text(2), summary = findings.Text(4);
      const long long n = findings.Int(6);
      const bool severe = findings.Int(3) != 0;
      findingsCsv += CsvRecord({std::to_string(n), letter, kind, severe ? "yes" : "no", summary, findings.Text(5)});
      names.Bind(1, findings.Int(0));
      std::string shown;
      long long count = 0;
      int nrc;
      while ((nrc = names.Step()) == SQLITE_ROW) {
        findingMachinesCsv += CsvRecord({letter, kind, summary, names.Text(0), std::to_string(names.Int(1))});
        if (count++ < kPageNames) shown += (shown.empty() ? "" : ", ") + E(names.Text(0));
      }
      names.Reset();
      if (nrc != SQLITE_DONE) return fail(names);
      if (count > kPageNames) shown += " and " + std::to_string(count - kPageNames) + " more";
      if (rows++ < kPageRows)
        html += std::string("<tr class=\"") + (severe ? "severe" : "") + "\"><td class=\"n\">" + std::to_string(n) +
                "</td><td>" + E(letter) + "</td><td>" + E(summary) + "</td><td>" + shown + "</td></tr>\n";
    }
    if (rc != SQLITE_DONE) return fail(findings);
    html += "</table>\n";
    if (rows > kPageRows)
      html += "<p>and " + std::to_string(rows - kPageRows) + " more findings in findings.csv.</p>\n";
  }

  // The stacks.
  const TStack stacks[] = {
      {"stack-drivers.csv", "Drivers",
       {"Driver file", "Full path (AUX)", "Company (FILE)", "Product (FILE)", "Description (FILE)", "Signature"},
       "SELECT d.file_name, d.kernel_path, d.company, d.product, d.description, d.signature, s.n, "
       "CASE WHEN s.n <= ?1 THEN (SELECT group_concat(name, '; ') FROM (SELECT m.name FROM machine_driver x "
       "JOIN machine m USING (machine_id) WHERE x.driver_id = s.driver_id ORDER BY m.name)) ELSE '' END "
       "FROM (SELECT driver_id, COUNT(*) AS n FROM machine_driver GROUP BY driver_id) s JOIN driver d USING (driver_id) "
       "ORDER BY s.n, d.file_name, d.kernel_path, d.company, d.product, d.description, d.signature"},
      {"stack-processes.csv", "Processes by image path",
       {"Filepath (OBJ)"},
       "SELECT p.image_path, s.n, "
       "CASE WHEN s.n <= ?1 THEN (SELECT group_concat(name, '; ') FROM (SELECT m.name FROM machine_process x "
       "JOIN machine m USING (machine_id) WHERE x.process_id = s.process_id ORDER BY m.name)) ELSE '' END "
       "FROM (SELECT process_id, COUNT(*) AS n FROM machine_process GROUP BY process_id) s JOIN process p USING (process_id) "
       "ORDER BY s.n, p.image_path"},
      {"stack-hooks.csv", "Hooking modules, hooks and implants",
       {"Module", "List", "Function or entry", "Leads to"},
       HooksSql(v2)},
  };
  std::vector<std::pair<std::string, std::string>> stackFiles;
  for (const TStack& stack : stacks) {
    TStmt rows(db, stack.sql.c_str());
    if (!rows.ok()) return fail(rows);
    rows.Bind(1, kNamedMachines);
    std::vector<std::string> header = {"machines"};
    header.insert(header.end(), stack.columns.begin(), stack.columns.end());
    header.push_back("which machines (up to " + std::to_string(kNamedMachines) + ")");
    std::string csv = CsvRecord(header);
    html += "<h2>" + E(stack.title) + "</h2>\n<p>The rarest first: how many machines have each (the whole stack: " +
            E(stack.file) + ").</p>\n<table><tr>";
    for (const std::string& h : header) html += "<th>" + E(h) + "</th>";
    html += "</tr>\n";
    const int texts = static_cast<int>(stack.columns.size());
    long long shown = 0, total = 0;
    int rc;
    while ((rc = rows.Step()) == SQLITE_ROW) {
      std::vector<std::string> f = {std::to_string(rows.Int(texts))};
      for (int i = 0; i < texts; ++i) f.push_back(rows.Text(i));
      f.push_back(rows.Text(texts + 1));
      csv += CsvRecord(f);
      ++total;
      if (shown < kPageRows) {
        ++shown;
        html += "<tr><td class=\"n\">" + E(f[0]) + "</td>";
        for (std::size_t i = 1; i < f.size(); ++i) html += "<td>" + E(f[i]) + "</td>";
        html += "</tr>\n";
      }
    }
    if (rc != SQLITE_DONE) return fail(rows);
    html += "</table>\n";
    if (total > shown)
      html += "<p>" + std::to_string(total - shown) + " more rows in " + E(stack.file) + ".</p>\n";
    stackFiles.emplace_back(stack.file, std::move(csv));
  }
  html += "</body></html>\n";

  // Each machine's page, written here from what its findings.json gave: every
  // text escaped, nothing of the machine's own report.html or lists copied.
  {
    TStmt findings(db,
                   "SELECT f.letter, f.kind, f.severe, f.summary, f.facts, mf.items, "
                   "(SELECT COUNT(*) FROM machine_finding o WHERE o.finding_id = f.finding_id) "
                   "FROM machine_finding mf JOIN finding f USING (finding_id) WHERE mf.machine_id = ?1 "
                   "ORDER BY f.severe DESC, 7, f.letter, f.summary");
    if (!findings.ok()) return fail(findings);
    std::string hookSql =
        "SELECT module, list, function, target, entries, n FROM (SELECT h.module AS module, h.list AS list, "
        "'' AS function, '' AS target, x.entries AS entries, (SELECT COUNT(*) FROM machine_hook o WHERE o.hook_id = "
        "x.hook_id) AS n FROM machine_hook x JOIN hook h USING (hook_id) WHERE x.machine_id = ?1";
    if (v2)
      hookSql += " UNION ALL SELECT c.module, c.kind, c.function, c.target, x.entries, (SELECT COUNT(*) FROM "
                 "machine_code_hook o WHERE o.code_hook_id = x.code_hook_id) FROM machine_code_hook x JOIN code_hook c "
                 "USING (code_hook_id) WHERE x.machine_id = ?1";
    hookSql += ") ORDER BY n, module, list, function, target";
    TStmt hooks(db, hookSql.c_str());
    if (!hooks.ok()) return fail(hooks);
    const char* const facts[] = {"Verdict", "Exit code", "Scan time", "Previous scan time", "Irregularities",
                                 "Severe irregularities", "Windows version", "Build", "Loaded from", "Mode",
                                 "Kernel's lists read", "Why not"};
    for (const TMachine& m : all) {
      std::string p = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Kelvaro: " + E(m.f[0]) +
                      "</title>\n" + kStyle + "</head><body>\n<h1>" + E(m.f[0]) + "</h1>\n"
                      "<p>This page is written by kelvaro-fleet from the findings this machine's scan gave "
                      "(findings.json), every text escaped. The machine's own files (report.html, its lists) are "
                      "written by the machine itself: if it is compromised, they may show anything, so do not open "
                      "them in a browser; read them as text, if at all. <a href=\"../fleet.html\">The fleet</a></p>\n"
                      "<table>\n";
      for (std::size_t i = 0; i < sizeof facts / sizeof *facts; ++i)
        if (!m.f[i + 1].empty())
          p += std::string("<tr><th>") + facts[i] + "</th><td>" + E(m.f[i + 1]) + "</td></tr>\n";
      if (!m.f.back().empty()) p += "<tr><th>Memory scan</th><td>" + E(m.f.back()) + "</td></tr>\n";
      p += "</table>\n<h2>Findings</h2>\n<table><tr><th>Letter</th><th>Severe</th><th>Finding</th><th>Items</th>"
           "<th>Machines with it</th><th>Facts</th></tr>\n";
      findings.Bind(1, m.id);
      int rc;
      long long rows = 0;
      while ((rc = findings.Step()) == SQLITE_ROW) {
        if (rows++ >= kMachinePageFindings) continue;
        const bool severe = findings.Int(2) != 0;
        std::string text = findings.Text(4);
        if (text.size() > kMachinePageFacts) {
          // Cut at a character's start, so that the page stays UTF-8.
          std::size_t cut = kMachinePageFacts;
          while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
          text = text.substr(0, cut) + " ...";
        }
        p += std::string("<tr class=\"") + (severe ? "severe" : "") + "\"><td>" + E(findings.Text(0)) + "</td><td>" +
             (severe ? "yes" : "no") + "</td><td>" + E(findings.Text(3)) + "</td><td class=\"n\">" +
             std::to_string(findings.Int(5)) + "</td><td class=\"n\">" + std::to_string(findings.Int(6)) +
             "</td><td><pre>" + E(text) + "</pre></td></tr>\n";
      }
      findings.Reset();
      if (rc != SQLITE_DONE) return fail(findings);
      p += "</table>\n";
      if (rows > kMachinePageFindings)
        p += "<p>and " + std::to_string(rows - kMachinePageFindings) + " more findings in finding-machines.csv.</p>\n";
      if (rows == 0) p += "<p>No findings.</p>\n";
      // Its hooks, as the stack counts them, the rarest first.
      hooks.Bind(1, m.id);
      long long hookRows = 0;
      std::string table;
      while ((rc = hooks.Step()) == SQLITE_ROW) {
        if (hookRows++ >= kMachinePageFindings) continue;
        table += "<tr><td>" + E(hooks.Text(0)) + "</td><td>" + E(hooks.Text(1)) + "</td><td>" + E(hooks.Text(2)) +
                 "</td><td>" + E(hooks.Text(3)) + "</td><td class=\"n\">" + std::to_string(hooks.Int(4)) +
                 "</td><td class=\"n\">" + std::to_string(hooks.Int(5)) + "</td></tr>\n";
      }
      hooks.Reset();
      if (rc != SQLITE_DONE) return fail(hooks);
      if (hookRows) {
        p += "<h2>Hooks and implants</h2>\n<table><tr><th>Module</th><th>List</th><th>Function or entry</th>"
             "<th>Leads to</th><th>Entries</th><th>Machines with it</th></tr>\n" + table + "</table>\n";
        if (hookRows > kMachinePageFindings)
          p += "<p>and " + std::to_string(hookRows - kMachinePageFindings) + " more in stack-hooks.csv.</p>\n";
      }
      p += "</body></html>\n";
      pages.emplace_back(MachinePage(m.f[0]), std::move(p));
    }
  }
  // Only a whole report is handed out.
  for (auto& file : stackFiles) files.push_back(std::move(file));
  files.emplace_back("fleet.html", std::move(html));
  files.emplace_back("machines.csv", std::move(machinesCsv));
  files.emplace_back("findings.csv", std::move(findingsCsv));
  files.emplace_back("finding-machines.csv", std::move(findingMachinesCsv));
  for (auto& page : pages) files.push_back(std::move(page));
  return true;
}
