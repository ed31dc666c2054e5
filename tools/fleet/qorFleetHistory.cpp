#include "qorFleetHistory.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>

#include "qorMachineOutput.h"
#include "qorScanCompare.h"

namespace {

const char* const kHistorySchema = R"sql(
CREATE TABLE IF NOT EXISTS machine_history (
  name TEXT NOT NULL,
  scan_time TEXT NOT NULL,
  loaded_at TEXT NOT NULL,
  verdict TEXT,
  exit_code INTEGER NOT NULL,
  irregularities INTEGER,
  severe_irregularities INTEGER,
  PRIMARY KEY (name, scan_time)
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS machine_history_keep AFTER INSERT ON machine BEGIN
  INSERT OR REPLACE INTO machine_history (name, scan_time, loaded_at, verdict, exit_code, irregularities,
                                          severe_irregularities)
  VALUES (NEW.name, NEW.scan_time, NEW.loaded_at, NEW.verdict, NEW.exit_code, NEW.irregularities,
          NEW.severe_irregularities);
END;
INSERT OR IGNORE INTO machine_history (name, scan_time, loaded_at, verdict, exit_code, irregularities,
                                       severe_irregularities)
  SELECT name, scan_time, loaded_at, verdict, exit_code, irregularities, severe_irregularities FROM machine;
)sql";

// One prepared statement; finalized on every path.
class TQuery {
 public:
  TQuery(sqlite3* db, const std::string& sql) { ok_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) == SQLITE_OK; }
  ~TQuery() { sqlite3_finalize(stmt_); }
  TQuery(const TQuery&) = delete;
  TQuery& operator=(const TQuery&) = delete;
  bool ok() const { return ok_; }
  sqlite3_stmt* get() const { return stmt_; }
  std::string Text(int col) const {
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

// The history's CSV files as the scan writes its lists (QorCsvRecordUtf8):
// control characters written visibly, a cell a spreadsheet would run as a
// formula with an apostrophe in front.
std::string CsvRecord(const std::vector<std::string>& fields) { return QorCsvRecordUtf8(fields); }

std::string E(const std::string& s) { return QorHtmlEscapeUtf8(s); }

bool HasHistory(sqlite3* db) {
  TQuery q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'machine_history'");
  return q.ok() && sqlite3_step(q.get()) == SQLITE_ROW;
}

}  // namespace

bool QorFleetHistorySchema(sqlite3* db, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db, kHistorySchema, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = std::string("database: ") + (message ? message : "failed");
  sqlite3_free(message);
  return false;
}

std::string QorFleetNowUtc() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

bool QorFleetHistoryReport(sqlite3* db, const std::string& now, long long olderThanDays, TQorFleetHistoryReport& out,
                           std::string& error) {
  const auto fail = [&]() {
    error = std::string("database: ") + sqlite3_errmsg(db);
    return false;
  };
  TQorFleetHistoryReport part;
  const std::string days = std::to_string(olderThanDays);

  // Machines not scanned lately: the oldest first; an unreadable scan time
  // counts as old (julianday gives NULL).
  {
    TQuery stale(db,
                 "SELECT name, scan_time, COALESCE(verdict, 'none'), "
                 "CAST(julianday(?1) - julianday(scan_time) AS INTEGER), folder FROM machine "
                 "WHERE julianday(scan_time) IS NULL OR julianday(scan_time) < julianday(?1) - ?2 "
                 "ORDER BY julianday(scan_time) IS NOT NULL, julianday(scan_time), name");
    if (!stale.ok()) return fail();
    if (sqlite3_bind_text(stale.get(), 1, now.data(), static_cast<int>(now.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_bind_int64(stale.get(), 2, olderThanDays) != SQLITE_OK)
      return fail();
    std::string csv = CsvRecord({"machine", "scan time", "days since", "verdict", "folder"});
    std::string rows;
    long long count = 0;
    int rc;
    while ((rc = sqlite3_step(stale.get())) == SQLITE_ROW) {
      const bool readable = sqlite3_column_type(stale.get(), 3) != SQLITE_NULL;
      const std::string age = readable ? stale.Text(3) : "unreadable";
      csv += CsvRecord({stale.Text(0), stale.Text(1), age, stale.Text(2), stale.Text(4)});
      if (count++ < 200)
        rows += "<tr><td>" + E(stale.Text(0)) + "</td><td>" + E(stale.Text(1)) + "</td><td class=\"n\">" + E(age) +
                "</td><td>" + E(stale.Text(2)) + "</td></tr>\n";
    }
    if (rc != SQLITE_DONE) return fail();
    part.html += "<h2>Machines not scanned for more than " + days + " days</h2>\n";
    if (count == 0) {
      part.html += "<p>None: every machine's last scan is at most " + days + " days old.</p>\n";
    } else {
      part.html += "<p>" + std::to_string(count) + " machine" + (count == 1 ? "" : "s") +
                   ", the oldest scan first (stale-machines.csv). Their job did not run or did not reach the share: "
                   "see docs/troubleshooting.md.</p>\n<table><tr><th>Machine</th><th>Last scan</th><th>Days</th>"
                   "<th>Verdict then</th></tr>\n" + rows + "</table>\n";
      if (count > 200) part.html += "<p>" + std::to_string(count - 200) + " more in stale-machines.csv.</p>\n";
    }
    part.files.emplace_back("stale-machines.csv", std::move(csv));
  }

  // Each machine's scans, the newest first; the page shows the machines
  // whose verdict changed, with their last scans.
  {
    const std::string source = HasHistory(db)
                                   ? "machine_history"
                                   : "(SELECT name, scan_time, loaded_at, verdict, exit_code, irregularities, "
                                     "severe_irregularities FROM machine)";
    TQuery history(db, "SELECT name, scan_time, COALESCE(verdict, 'none'), exit_code, irregularities, "
                       "severe_irregularities, loaded_at FROM " + source +
                       " ORDER BY name, julianday(scan_time) DESC, scan_time DESC");
    if (!history.ok()) return fail();
    std::string csv = CsvRecord({"machine", "scan time", "verdict", "exit code", "irregularities",
                                 "severe irregularities", "loaded at"});
    std::string rows, name, shownRows;
    int shown = 0;
    bool changed = false;
    long long machinesChanged = 0;
    const auto flush = [&]() {
      if (changed && machinesChanged++ < 200) rows += shownRows;
      shownRows.clear();
      shown = 0;
      changed = false;
    };
    int rc;
    bool any = false;
    std::string firstVerdict;
    while ((rc = sqlite3_step(history.get())) == SQLITE_ROW) {
      std::vector<std::string> f;
      for (int i = 0; i < 7; ++i) f.push_back(history.Text(i));
      csv += CsvRecord(f);
      if (!any || f[0] != name) {
        flush();
        any = true;
        name = f[0];
        firstVerdict = f[2];
      }
      if (f[2] != firstVerdict) changed = true;
      if (shown < kQorFleetHistoryOnPage) {
        shownRows += "<tr class=\"" + std::string(f[2] == "severe" ? "severe" : "") + "\"><td>" +
                     (shown == 0 ? E(f[0]) : std::string()) + "</td><td>" + E(f[1]) + "</td><td>" + E(f[2]) +
                     "</td><td class=\"n\">" + E(f[4]) + "</td></tr>\n";
        ++shown;
      }
    }
    if (rc != SQLITE_DONE) return fail();
    flush();
    part.html += "<h2>Machines whose verdict changed</h2>\n";
    if (machinesChanged == 0) {
      part.html += "<p>None: every machine's scans so far have the same verdict (all scans: history.csv).</p>\n";
    } else {
      part.html += "<p>Their last " + std::to_string(kQorFleetHistoryOnPage) +
                   " scans, the newest first (all scans of every machine: history.csv).</p>\n<table><tr>"
                   "<th>Machine</th><th>Scan time</th><th>Verdict</th><th>Irregularities</th></tr>\n" + rows +
                   "</table>\n";
      if (machinesChanged > 200)
        part.html += "<p>" + std::to_string(machinesChanged - 200) + " more machines in history.csv.</p>\n";
    }
    part.files.emplace_back("history.csv", std::move(csv));
  }
  out = std::move(part);
  return true;
}

void QorFleetMergeHistory(std::vector<std::pair<std::string, std::string>>& files, TQorFleetHistoryReport&& part) {
  for (auto& [name, text] : files) {
    if (name != "fleet.html") continue;
    std::size_t at = text.find("<h2>Findings</h2>");
    if (at == std::string::npos) at = text.rfind("</body>");
    if (at == std::string::npos) at = text.size();
    text.insert(at, part.html);
  }
  for (auto& file : part.files) files.push_back(std::move(file));
}
