/*
 * Keeps the newest scan of many machines in one SQLite database and builds report texts from it.
 * Open must succeed before Add or Report, which use impl_ without a test. In Add a folder passes
 * through QorReadFleetFolder into a TQorScanOutput, through Gather into a TMachineRows, and then
 * into the tables, inside a single transaction for the whole call. Drivers, processes, hooks and
 * findings are stored once and linked to machines by id, so that Report can count the machines of
 * an item. Report returns file names with their texts and leaves the writing to its caller.
 */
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

// One prepared statement, reset after each use.
class TStmt {
 public:
  // A failed prepare shows in ok(), which callers ask before the first Step.
  TStmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  // Runs after a failed prepare too, as sqlite3_finalize ignores null. A statement must go before
  // its connection, because sqlite3_close refuses to close while one is left.
  ~TStmt() { sqlite3_finalize(stmt_); }
  // A copy would finalize the same statement twice.
  TStmt(const TStmt&) = delete;
  TStmt& operator=(const TStmt&) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  // Parameters count from 1, the columns in Text and Int from 0. SQLITE_TRANSIENT makes SQLite
  // copy the bytes, so a temporary may be bound. An empty string is stored as an empty text and
  // not as NULL, which the NOT NULL columns rely on.
  TStmt& Bind(int i, const std::string& s) {
    sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TStmt& Bind(int i, long long v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  TStmt& BindNull(int i) {
    sqlite3_bind_null(stmt_, i);
    return *this;
  }
  // SQLITE_ROW or SQLITE_DONE; anything else is an error.
  int Step() { return sqlite3_step(stmt_); }
  // For statements whose rows are not wanted. The reset makes the statement ready for the next
  // values, and clearing the bindings turns a parameter left unbound next time into NULL instead
  // of the value of the row before.
  bool Run() {
    const int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }
  // Needed between Step and the next Bind: SQLite refuses to bind to a statement that has been
  // stepped and not reset. Texts of the current row must be read first, as the reset ends the row.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::string Text(int col) const {
    // The text is asked for before its length, since the first call may convert the value and
    // change its byte count. NULL comes back as an empty string.
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  long long Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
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
// damaged folder writes nothing.
struct TMachineRows {
  // The key holds six texts in the order of the driver table's columns, so it can be bound to the
  // driver statements as it is.
  std::map<std::vector<std::string>, std::string> drivers;  // the driver's texts -> notes
  std::map<std::string, long long> processes;                // image path -> instances
  std::map<std::pair<std::string, std::string>, long long> hooks;  // module, list -> entries
  // The pointer leads into scan.findings, so the TQorScanOutput must live unchanged as long as
  // these rows.
  std::map<std::string, std::pair<const json*, long long>> findings;  // identity -> first, items
};

// Folds the lists into one entry per distinct item, with the maps merging equal rows. An absent
// list adds nothing and is no error. The result is false only for a driver or process list that
// has rows but lacks its name column.
bool Gather(const TQorScanOutput& scan, TMachineRows& rows, std::string& error) {
  const auto list = [&](const char* name) -> const TQorCsvList* {
    const auto it = scan.lists.find(name);
    return it == scan.lists.end() ? nullptr : &it->second;
  };
  // A list without rows passes whatever its header says. With rows and no such column, Get would
  // give an empty text and the rows would be stored under an empty name.
  const auto need = [&](const TQorCsvList& l, const char* list, const char* column) {
    if (l.rows.empty() || l.Column(column) >= 0) return true;
    error = scan.listsFolder + "/" + list + ".csv: no column \"" + column + "\"";
    return false;
  };
  if (const TQorCsvList* d = list("drivers")) {
    if (!need(*d, "drivers", "Driver file")) return false;
    const TColumns c(*d, {"Driver file", "Full path (AUX)", "Company (FILE)", "Product (FILE)", "Description (FILE)",
                          "Signature", "Notes"});
    for (const auto& row : d->rows) {
      std::vector<std::string> key;
      for (std::size_t i = 0; i < 6; ++i) key.push_back(c.Get(row, i));
      // Of two rows with the same six texts the first one's notes stay; emplace drops the second.
      rows.drivers.emplace(std::move(key), c.Get(row, 6));
      // A capital E anywhere in the notes enters the driver file as a hook under the list name
      // "drivers". This is done per row, so a repeated driver row raises the count although it
      // adds no driver.
      if (c.Get(row, 6).find('E') != std::string::npos) ++rows.hooks[{c.Get(row, 0), "drivers"}];
    }
  }
  if (const TQorCsvList* p = list("processes")) {
    if (!need(*p, "processes", "Filepath (OBJ)")) return false;
    const TColumns c(*p, {"Filepath (OBJ)"});
    // A new key starts at 0, so three rows with the same path give 3 instances.
    for (const auto& row : p->rows) ++rows.processes[c.Get(row, 0)];
  }
  for (const char* name : {"routines", "objecttypes"}) {
    const TQorCsvList* l = list(name);
    if (!l) continue;
    const TColumns c(*l, {"Notes", "Responsible", "Module"});
    for (const auto& row : l->rows) {
      // Rows without notes are no hooks. Responsible goes before Module: with Responsible empty
      // and Module a.sys, a row of the routines counts for {a.sys, routines}; with both empty it
      // is dropped.
      if (c.Get(row, 0).empty()) continue;
      const std::string& module = !c.Get(row, 1).empty() ? c.Get(row, 1) : c.Get(row, 2);
      if (!module.empty()) ++rows.hooks[{module, name}];
    }
  }
  for (const json& f : scan.findings["findings"]) {
    // A new slot is {nullptr, 0}. The first finding of a key stands for the later ones, which just
    // raise the count: two findings with one key are stored once, with items 2.
    auto& slot = rows.findings[QorFindingKey(f)];
    if (!slot.first) slot.first = &f;
    ++slot.second;
  }
  return true;
}

// Invalid UTF-8 becomes the replacement character; with the default handler dump would throw in
// the middle of Add.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// Owns the connection. Closing also ends a transaction left open, as SQLite then rolls it back;
// Open relies on this when it returns between BEGIN and COMMIT.
struct TQorFleetDb::TImpl {
  sqlite3* db = nullptr;
  ~TImpl() { sqlite3_close(db); }
  // sqlite3_errmsg tells of the latest call on the connection, so this must be asked before a
  // ROLLBACK or another statement runs.
  std::string Error(const std::string& what) { return what + ": " + sqlite3_errmsg(db); }
  // Runs the statements of a text one after another and stops at the first that fails. SQLite
  // allocates the message, hence sqlite3_free.
  bool Exec(const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = std::string("database: ") + (message ? message : "failed");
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

// The tool's own schema, made in memory once.
const std::set<std::vector<std::string>>& OwnSchema() {
  // Running the same statements in an empty database yields the texts as SQLite keeps them, its
  // own indexes included, so no second copy of the schema has to be kept in step. Built at the
  // first call; when the database cannot be opened or a schema step fails the set stays empty,
  // which Open reports.
  static const std::set<std::vector<std::string>> objects = [] {
    std::set<std::vector<std::string>> made;
    sqlite3* db = nullptr;
    std::string error;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK && QorFleetHistorySchema(db, error))
      SchemaObjects(db, made);
    sqlite3_close(db);
    return made;
  }();
  return objects;
}

}  // namespace

// Accepts a database in steps: connection settings, comparison of the schema, then a check for
// missing tables (read-only) or the creation of what is missing. impl_ is set at the very end, so
// on failure the object keeps what it had and the new connection is closed by its owner.
bool TQorFleetDb::Open(const fs::path& file, std::string& error, bool readOnly) {
  auto impl = std::make_unique<TImpl>();
  const std::string name = QorToolPathText(file);
  const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // SQLite mostly hands back a connection even when opening fails; it carries the message, and
  // TImpl closes it. db is null when there was no memory for one.
  if (sqlite3_open_v2(name.c_str(), &impl->db, flags, nullptr) != SQLITE_OK) {
    error = name + ": " + (impl->db ? sqlite3_errmsg(impl->db) : "cannot be opened");
    return false;
  }
  // Another kelvaro-fleet (or a reader) holding the file is waited for.
  sqlite3_busy_timeout(impl->db, 30000);
  // Nothing in the file runs as code of ours: no functions from the schema,
  // no writes to the schema through the back door.
  sqlite3_db_config(impl->db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(impl->db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // A fleet's add touches the end of each driver's index range at once: a
  // page cache of 64 MiB holds them (the default 2 MiB would read and write
  // the same pages again and again).
  if (!impl->Exec("PRAGMA foreign_keys = ON; PRAGMA cache_size = -65536;", error)) return false;
  // The file's schema: only objects of the tool's own schema, as it makes them.
  std::set<std::vector<std::string>> found;
  // A new file gives an empty set and passes the comparison below. SQLite opens lazily, so a file
  // that is no database may come to light only when a statement first reads it.
  if (!SchemaObjects(impl->db, found)) {
    error = name + ": " + sqlite3_errmsg(impl->db);
    return false;
  }
  const auto& own = OwnSchema();
  if (own.empty()) {
    error = "database: the tables cannot be made";
    return false;
  }
  // Compared by type, name, table and text, so a trigger added by hand is refused, and so is a
  // table of the right name with a different column.
  for (const auto& object : found)
    if (!own.count(object)) {
      error = name + ": not a database of kelvaro-fleet (" + object[0] + " \"" + object[1] +
              "\" is not one of its own): refused";
      return false;
    }
  if (readOnly) {
    // A database made before the history table holds every other object;
    // its report reads the machines' last scans instead.
    std::size_t history = 0;
    for (const auto& object : own) history += object[1].rfind("machine_history", 0) == 0;
    // found holds nothing but own objects by now, so the sizes can be compared. Say the own schema
    // has 20 objects, 2 of them the history's: a file with 18 is accepted, one with 17 is refused.
    if (found.size() + history < own.size()) {
      error = name + ": not a database of kelvaro-fleet (tables are missing)";
      return false;
    }
  } else {
    // Takes the write lock at once, so two tools opening the same new file make the tables in
    // turn.
    if (!impl->Exec("BEGIN IMMEDIATE;", error)) {
      error = name + ": " + error;
      return false;
    }
    // Runs at each writable open; IF NOT EXISTS in kSchema leaves the tables that are there alone.
    if (!impl->Exec(kSchema, error) || !QorFleetHistorySchema(impl->db, error)) {
      error = name + ": " + error;
      return false;
    }
    if (!impl->Exec("COMMIT;", error)) return false;
  }
  impl_ = std::move(impl);
  return true;
}

// Loads the folders in one transaction. A folder that cannot be read or holds an older scan is
// passed over and the rest go on; a database error undoes the whole call, folders already stored
// included. older may be empty; damaged may not, as it is called without a test.
bool TQorFleetDb::Add(const std::vector<fs::path>& folders,
                      const std::function<void(const std::string&, const std::string&)>& damaged, std::size_t& loaded,
                      std::string& error, const std::function<void(const std::string&, const std::string&)>& older) {
  sqlite3* db = impl_->db;
  // Takes the write lock before the first read, so that no other process can change a machine's
  // held scan between the comparison of times and its replacement.
  if (!impl_->Exec("BEGIN IMMEDIATE;", error)) return false;
  bool ok = false;
  {
    // The statements are prepared once and reused for the folders; the end of the block finalizes
    // them before COMMIT.
    TStmt findMachine(db, "SELECT machine_id, scan_time FROM machine WHERE name = ?1");
    TStmt insertMachine(db,
                        "INSERT INTO machine (name, folder, scan_time, previous_scan_time, loaded_at, verdict, exit_code, "
                        "irregularities, severe_irregularities, windows_version, build, format_version) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    TStmt deleteMachine(db, "DELETE FROM machine WHERE machine_id = ?1");
    TStmt deleteFindings(db, "DELETE FROM machine_finding WHERE machine_id = ?1");
    TStmt deleteDrivers(db, "DELETE FROM machine_driver WHERE machine_id = ?1");
    TStmt deleteProcesses(db, "DELETE FROM machine_process WHERE machine_id = ?1");
    TStmt deleteHooks(db, "DELETE FROM machine_hook WHERE machine_id = ?1");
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
    TStmt machineFinding(db, "INSERT INTO machine_finding (machine_id, finding_id, items) VALUES (?1, ?2, ?3)");
    TStmt machineDriver(db, "INSERT INTO machine_driver (machine_id, driver_id, notes) VALUES (?1, ?2, ?3)");
    TStmt machineProcess(db, "INSERT INTO machine_process (machine_id, process_id, instances) VALUES (?1, ?2, ?3)");
    TStmt machineHook(db, "INSERT INTO machine_hook (machine_id, hook_id, entries) VALUES (?1, ?2, ?3)");
    for (const TStmt* s : {&findMachine, &insertMachine, &deleteMachine, &deleteFindings, &deleteDrivers,
                           &deleteProcesses, &deleteHooks, &findFinding, &insertFinding, &findDriver, &insertDriver,
                           &findProcess, &insertProcess, &findHook, &insertHook, &machineFinding, &machineDriver,
                           &machineProcess, &machineHook})
      if (!s->ok()) {
        error = impl_->Error("database");
        std::string ignored;
        impl_->Exec("ROLLBACK;", ignored);
        return false;
      }

    // The ids of texts seen in this run, so that each is looked up once.
    std::map<std::vector<std::string>, long long> driverIds;
    // Ids may be kept from folder to folder because this transaction deletes no finding, driver,
    // process or hook row.
    std::unordered_map<std::string, long long> processIds, findingIds;
    std::map<std::pair<std::string, std::string>, long long> hookIds;
    // Looks a row up with find, inserts it with insert when absent.
    const auto idOf = [&](TStmt& find, TStmt& insert, const std::vector<std::string>& values, long long& id,
                          const std::vector<long long>& extraInts = {}, std::size_t intAt = 0) -> bool {
      // find gets the values from ?1 on. findFinding has just the one parameter, so the identity
      // must be the first value; SQLite turns the further binds down and their result is not
      // looked at.
      for (std::size_t i = 0; i < values.size() && i < 6; ++i) find.Bind(static_cast<int>(i + 1), values[i]);
      if (find.Step() == SQLITE_ROW) {
        id = find.Int(0);
        find.Reset();
        return true;
      }
      find.Reset();
      int at = 1;
      for (std::size_t i = 0; i < values.size(); ++i) {
        // The integers go in before the value at intAt. For a finding intAt is 3: identity, kind
        // and letter take ?1 to ?3, severe takes ?4, summary ?5 and facts ?6.
        if (!extraInts.empty() && i == intAt)
          for (long long v : extraInts) insert.Bind(at++, v);
        insert.Bind(at++, values[i]);
      }
      if (!insert.Run()) return false;
      id = sqlite3_last_insert_rowid(db);
      return true;
    };

    bool failed = false;
    // The folders of this call by their full path, and the machines loaded
    // by it with the folder each came from.
    std::set<fs::path> seen;
    std::map<std::string, std::string> loadedFrom;
    const auto notLoaded = [&](const std::string& folder, const std::string& what) {
      if (older) older(folder, what);
    };
    for (const fs::path& folder : folders) {
      std::error_code ec;
      // Makes fleet/pc1 and fleet/./pc1 one folder; the second is dropped without a message and
      // without being counted. When the path cannot be resolved, the absolute path, tidied as
      // text, is used instead.
      fs::path full = fs::weakly_canonical(folder, ec);
      if (ec) full = fs::absolute(folder, ec).lexically_normal();
      if (!seen.insert(full).second) continue;  // the same folder again
      TQorScanOutput scan;
      int code = 0;
      std::string why;
      TMachineRows rows;
      bool read = false;
      // A folder too large for memory is treated like a damaged one, so it does not end the
      // loading of the others. Nothing of this folder has been written yet.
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
      // Times are compared as seconds, not as texts: 2026-12-14T05:06:07+01:00 is 04:06:07 UTC, so
      // 2026-12-14T04:30:00Z is newer although its text sorts first.
      long long newSeconds = 0;
      QorScanTimeSeconds(scanTime, newSeconds);  // checked by the reader
      // The newest scan of a machine wins; of two with the same time, the
      // one loaded first (in this call) or the new one (loaded again later).
      findMachine.Bind(1, scan.machineName);
      if (findMachine.Step() == SQLITE_ROW) {
        const std::string held = findMachine.Text(1);
        long long heldSeconds = 0;
        // A held time that cannot be parsed gives way to the new scan.
        const bool heldValid = QorScanTimeSeconds(held, heldSeconds);
        findMachine.Reset();
        const auto same = loadedFrom.find(scan.machineName);
        const bool sameCall = same != loadedFrom.end();
        if (heldValid && (newSeconds < heldSeconds || (sameCall && newSeconds == heldSeconds))) {
          // kelvaro-fleet.cpp counts the messages that begin with "not loaded", so these words
          // must stay in front.
          notLoaded(QorToolPathText(folder),
                    "not loaded: its scan (" + scanTime + ") is not newer than the one of " + scan.machineName +
                        " already loaded (" + held + (sameCall ? ", from " + same->second : std::string()) + ")");
          continue;
        }
        // Names the folder that is losing its place, not the one being loaded.
        if (sameCall)
          notLoaded(same->second, "replaced: " + QorToolPathText(folder) + " holds a newer scan of " +
                                      scan.machineName + " (" + scanTime + ")");
      } else {
        findMachine.Reset();
      }
      // With an empty object for a missing or ill-typed system field, the reads below find no keys
      // and need no test of their own.
      const json system = f.contains("system") && f["system"].is_object() ? f["system"] : json::object();
      std::string previous;
      bool hadPrevious = false;
      findMachine.Bind(1, scan.machineName);
      if (findMachine.Step() == SQLITE_ROW) {
        // The held scan's time becomes previous_scan_time of the new row. When three folders of
        // one machine come in this call, each newer than the last, that is the time of the second
        // folder's scan and not of the one held before the call.
        const long long old = findMachine.Int(0);
        previous = findMachine.Text(1);
        hadPrevious = true;
        findMachine.Reset();
        // The links go first and the machine last: with foreign_keys on, SQLite refuses to delete
        // a machine that is still referenced. The finding, driver, process and hook rows stay even
        // when no machine has them any more; Report starts from the link tables and so does not
        // show them.
        for (TStmt* s : {&deleteFindings, &deleteDrivers, &deleteProcesses, &deleteHooks, &deleteMachine})
          if (!s->Bind(1, old).Run()) failed = true;
      } else {
        findMachine.Reset();
      }
      insertMachine.Bind(1, scan.machineName).Bind(2, QorToolPathText(full));
      insertMachine.Bind(3, QorJsonText(f, "scanTime"));
      if (hadPrevious) insertMachine.Bind(4, previous); else insertMachine.BindNull(4);
      insertMachine.Bind(5, NowUtc());
      // f is const, and there operator[] needs the key to exist. The reader requires verdict and
      // formatVersion; the optional fields are tested with contains first.
      if (f["verdict"].is_string()) insertMachine.Bind(6, f["verdict"].get<std::string>()); else insertMachine.BindNull(6);
      insertMachine.Bind(7, static_cast<long long>(code));
      // An absent or non-integer count is stored as NULL, which the report shows as an empty cell
      // and so keeps apart from a real 0.
      for (const auto& [at, key] : {std::pair{8, "irregularities"}, std::pair{9, "severeIrregularities"}}) {
        if (f.contains(key) && f[key].is_number_integer()) insertMachine.Bind(at, f[key].get<long long>());
        else insertMachine.BindNull(at);
      }
      insertMachine.Bind(10, QorJsonText(system, "windowsVersion"));
      if (system.contains("build") && system["build"].is_number_integer()) insertMachine.Bind(11, system["build"].get<long long>());
      else insertMachine.BindNull(11);
      insertMachine.Bind(12, f["formatVersion"].get<long long>());
      if (!insertMachine.Run()) failed = true;
      // Read at once, because the inserts made by idOf below change it.
      const long long machine = sqlite3_last_insert_rowid(db);

      for (const auto& [identity, first] : rows.findings) {
        long long id = 0;
        auto it = findingIds.find(identity);
        if (it != findingIds.end()) {
          id = it->second;
        } else {
          const json& one = *first.first;
          // Summary, facts and severity come from the scan that first brought this identity; later
          // scans reuse the row as it stands.
          if (!idOf(findFinding, insertFinding,
                    {identity, QorJsonText(one, "kind"), QorJsonText(one, "letter"), QorFindingSummary(one),
                     Dump(QorFindingStable(one))},
                    id, {QorFindingSevere(one) ? 1 : 0}, 3))
            failed = true;
          findingIds.emplace(identity, id);
        }
        // No clash with the primary key can arise: the map holds each identity once, and the
        // machine's old links are gone.
        if (!machineFinding.Bind(1, machine).Bind(2, id).Bind(3, first.second).Run()) failed = true;
      }
      // Drivers, processes and hooks take the same path as the findings: the id from this call's
      // map, else from the table, else from a new row, and then the link to the machine.
      for (const auto& [texts, notes] : rows.drivers) {
        long long id = 0;
        auto it = driverIds.find(texts);
        if (it != driverIds.end()) {
          id = it->second;
        } else {
          if (!idOf(findDriver, insertDriver, texts, id)) failed = true;
          driverIds.emplace(texts, id);
        }
        if (!machineDriver.Bind(1, machine).Bind(2, id).Bind(3, notes).Run()) failed = true;
      }
      for (const auto& [path, instances] : rows.processes) {
        long long id = 0;
        auto it = processIds.find(path);
        if (it != processIds.end()) {
          id = it->second;
        } else {
          if (!idOf(findProcess, insertProcess, {path}, id)) failed = true;
          processIds.emplace(path, id);
        }
        if (!machineProcess.Bind(1, machine).Bind(2, id).Bind(3, instances).Run()) failed = true;
      }
      for (const auto& [hook, entries] : rows.hooks) {
        long long id = 0;
        auto it = hookIds.find(hook);
        if (it != hookIds.end()) {
          id = it->second;
        } else {
          if (!idOf(findHook, insertHook, {hook.first, hook.second}, id)) failed = true;
          hookIds.emplace(hook, id);
        }
        if (!machineHook.Bind(1, machine).Bind(2, id).Bind(3, entries).Run()) failed = true;
      }
      // Tested once per folder; the ROLLBACK below undoes the partly written machine together with
      // those before it.
      if (failed) break;
      // Keyed by machine, so loaded counts machines and not folders: two folders of pc1, the
      // second newer, and one of pc2 give 2.
      loadedFrom[scan.machineName] = QorToolPathText(folder);
    }
    loaded = loadedFrom.size();
    if (failed) {
      error = impl_->Error("database");
    } else {
      ok = true;
    }
  }
  std::string ignored;
  if (!ok) {
    // The message of the ROLLBACK itself goes to ignored, so that error keeps the cause.
    impl_->Exec("ROLLBACK;", ignored);
    loaded = 0;
    return false;
  }
  return impl_->Exec("COMMIT;", error);
}

namespace {

// The report's CSV files as the scan writes its lists: a cell a spreadsheet
// would run as a formula gets an apostrophe in front.
std::string CsvRecord(const std::vector<std::string>& fields) { return QorCsvRecordUtf8(fields); }

// Texts from the database pass through here on their way into the page; the CSV records are built
// from the unescaped texts.
std::string E(const std::string& s) { return QorHtmlEscapeUtf8(s); }

// How many rows of a stack or names of a finding the page shows; the CSV
// files hold them all.
constexpr long long kPageRows = 200;
constexpr long long kPageNames = 50;
// A stack row names its machines when it has at most this many.
constexpr long long kNamedMachines = 10;

// Severe, irregular, then a missing or unknown verdict, then clean. An unknown verdict thus comes
// before the clean machines and is not lost behind them.
const char* const kVerdictOrder =
    "CASE verdict WHEN 'severe' THEN 0 WHEN 'irregular' THEN 1 WHEN 'clean' THEN 3 ELSE 2 END";

// One stack: a table in the page and its CSV file. columns must have as many entries as sql has
// leading texts, because its size tells Report where the machine count stands. The drivers have 6
// texts, so their count is in column 6 and the machine names in column 7.
struct TStack {
  const char* file;    // the CSV file
  const char* title;   // the page's heading
  std::vector<const char*> columns;
  const char* sql;     // the texts, then the machine count, then the named machines
};

}  // namespace

// Builds the page and the CSV files side by side from the same query rows, the page cut to a limit
// and the CSV files whole. On failure files may already hold some of the stacks, so the caller
// must not write it then.
bool TQorFleetDb::Report(std::vector<std::pair<std::string, std::string>>& files, std::string& error) {
  sqlite3* db = impl_->db;
  const auto fail = [&]() {
    error = impl_->Error("database");
    return false;
  };
  std::string html =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Kelvaro: the fleet</title>\n"
      "<style>body{font-family:sans-serif;margin:1em 2em}table{border-collapse:collapse;margin-bottom:1em}"
      "td,th{border:1px solid #bbb;padding:2px 6px;text-align:left;vertical-align:top}td.n{text-align:right}"
      ".severe{color:#a00}</style></head><body>\n<h1>The fleet</h1>\n";

  // Machines by verdict.
  std::string machinesCsv = CsvRecord({"machine", "verdict", "exit code", "scan time", "previous scan time",
                                       "irregularities", "severe irregularities", "windows version", "build", "folder"});
  {
    // COALESCE names a missing verdict "none" for display; the ordering looks at the column
    // itself, where NULL falls into the ELSE rank.
    TStmt counts(db, (std::string("SELECT COALESCE(verdict, 'none'), COUNT(*) FROM machine GROUP BY verdict ORDER BY ") +
                      kVerdictOrder).c_str());
    if (!counts.ok()) return fail();
    html += "<h2>Machines by verdict</h2>\n<table><tr><th>Verdict</th><th>Machines</th></tr>\n";
    int rc;
    while ((rc = counts.Step()) == SQLITE_ROW)
      html += "<tr><td>" + E(counts.Text(0)) + "</td><td class=\"n\">" + std::to_string(counts.Int(1)) + "</td></tr>\n";
    if (rc != SQLITE_DONE) return fail();
    html += "</table>\n";
    TStmt list(db, (std::string("SELECT name, COALESCE(verdict, 'none'), exit_code, scan_time, previous_scan_time, "
                                "irregularities, severe_irregularities, windows_version, build, folder FROM machine "
                                "ORDER BY ") + kVerdictOrder + ", name").c_str());
    if (!list.ok()) return fail();
    html += "<p>Machines that need a look (every machine: machines.csv):</p>\n<table><tr><th>Machine</th><th>Verdict</th>"
            "<th>Irregularities</th><th>Severe</th><th>Scan time</th></tr>\n";
    while ((rc = list.Step()) == SQLITE_ROW) {
      std::vector<std::string> f;
      // The ten columns follow the header of machines.csv above; f[5], f[6] and f[3] below are the
      // irregularities, the severe ones and the scan time.
      for (int i = 0; i < 10; ++i) f.push_back(list.Text(i));
      machinesCsv += CsvRecord(f);
      if (f[1] != "clean")
        html += "<tr class=\"" + std::string(f[1] == "severe" ? "severe" : "") + "\"><td>" + E(f[0]) + "</td><td>" +
                E(f[1]) + "</td><td class=\"n\">" + E(f[5]) + "</td><td class=\"n\">" + E(f[6]) + "</td><td>" + E(f[3]) +
                "</td></tr>\n";
    }
    if (rc != SQLITE_DONE) return fail();
    html += "</table>\n";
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
    if (!findings.ok() || !names.ok()) return fail();
    html += "<h2>Findings</h2>\n<p>Each finding with the machines that have it, the rarest first "
            "(findings.csv, finding-machines.csv).</p>\n<table><tr><th>Machines</th><th>Letter</th><th>Finding</th>"
            "<th>Which machines</th></tr>\n";
    int rc;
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
        // With 53 machines the page names 50 and adds "and 3 more", while finding-machines.csv
        // gets 53 records.
        if (count++ < kPageNames) shown += (shown.empty() ? "" : ", ") + E(names.Text(0));
      }
      // The next finding binds its id to this statement, which SQLite permits only after a reset.
      names.Reset();
      if (nrc != SQLITE_DONE) return fail();
      if (count > kPageNames) shown += " and " + std::to_string(count - kPageNames) + " more";
      html += std::string("<tr class=\"") + (severe ? "severe" : "") + "\"><td class=\"n\">" + std::to_string(n) +
              "</td><td>" + E(letter) + "</td><td>" + E(summary) + "</td><td>" + shown + "</td></tr>\n";
    }
    if (rc != SQLITE_DONE) return fail();
    html += "</table>\n";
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
      {"stack-hooks.csv", "Hooking modules",
       {"Module", "List"},
       "SELECT h.module, h.list, s.n, "
       "CASE WHEN s.n <= ?1 THEN (SELECT group_concat(name, '; ') FROM (SELECT m.name FROM machine_hook x "
       "JOIN machine m USING (machine_id) WHERE x.hook_id = s.hook_id ORDER BY m.name)) ELSE '' END "
       "FROM (SELECT hook_id, COUNT(*) AS n FROM machine_hook GROUP BY hook_id) s JOIN hook h USING (hook_id) "
       "ORDER BY s.n, h.module, h.list"},
  };
  // The queries count by id before they join the texts, and break ties in the count by the texts,
  // so the same database gives the stacks in the same order.
  for (const TStack& stack : stacks) {
    TStmt rows(db, stack.sql);
    if (!rows.ok()) return fail();
    // The limit up to which the query names machines: an item on 10 machines gets their names, one
    // on 11 an empty cell. Common items thus cost no name lookup.
    rows.Bind(1, kNamedMachines);
    std::vector<std::string> header = {"machines"};
    header.insert(header.end(), stack.columns.begin(), stack.columns.end());
    header.push_back("which machines (up to " + std::to_string(kNamedMachines) + ")");
    std::string csv = CsvRecord(header);
    html += "<h2>" + E(stack.title) + "</h2>\n<p>The rarest first: how many machines have each (the whole stack: " +
            E(stack.file) + ").</p>\n<table><tr>";
    for (const std::string& h : header) html += "<th>" + E(h) + "</th>";
    html += "</tr>\n";
    // Columns count from 0, so the number of texts is also the place of the machine count.
    const int texts = static_cast<int>(stack.columns.size());
    long long shown = 0, total = 0;
    int rc;
    while ((rc = rows.Step()) == SQLITE_ROW) {
      // The count moves from behind the texts to the front, as in the header; for the drivers both
      // f and header have 8 entries.
      std::vector<std::string> f = {std::to_string(rows.Int(texts))};
      for (int i = 0; i < texts; ++i) f.push_back(rows.Text(i));
      f.push_back(rows.Text(texts + 1));
      csv += CsvRecord(f);
      ++total;
      // Rows past the limit still go into the CSV text and into total: of 250 rows the page shows
      // 200 and says that 50 more are in the file.
      if (shown < kPageRows) {
        ++shown;
        html += "<tr><td class=\"n\">" + E(f[0]) + "</td>";
        for (std::size_t i = 1; i < f.size(); ++i) html += "<td>" + E(f[i]) + "</td>";
        html += "</tr>\n";
      }
    }
    if (rc != SQLITE_DONE) return fail();
    html += "</table>\n";
    if (total > shown)
      html += "<p>" + std::to_string(total - shown) + " more rows in " + E(stack.file) + ".</p>\n";
    files.emplace_back(stack.file, std::move(csv));
  }
  html += "</body></html>\n";
  // These texts grow until here, so they are handed over after the stacks; they are moved and must
  // not be used afterwards.
  files.emplace_back("fleet.html", std::move(html));
  files.emplace_back("machines.csv", std::move(machinesCsv));
  files.emplace_back("findings.csv", std::move(findingsCsv));
  files.emplace_back("finding-machines.csv", std::move(findingMachinesCsv));
  return true;
}
