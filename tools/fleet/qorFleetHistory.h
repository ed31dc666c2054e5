// The fleet over time: every scan that `add` loads stays in machine_history
// (one row per machine and scan time, kept by a trigger on machine), so a
// replaced scan's verdict is not lost; and the report's part over time: the
// machines whose last scan is older than a given age, and each machine's
// scans. The table is described in docs/fleet.md.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct sqlite3;

// Makes machine_history and its trigger when missing, and copies into it the
// machines loaded before it existed. Call inside the schema's transaction.
bool QorFleetHistorySchema(sqlite3* db, std::string& error);

// How many of a machine's scans the page shows (history.csv holds them all).
constexpr int kQorFleetHistoryOnPage = 10;

struct TQorFleetHistoryReport {
  std::string html;  // the page's sections
  std::vector<std::pair<std::string, std::string>> files;  // stale-machines.csv, history.csv
};

// The machines whose last scan is more than olderThanDays days before now
// (UTC, ISO 8601: 2026-12-14T21:00:00Z), or whose scan time cannot be read;
// and every machine's scans, the newest first. A database made before the
// history existed gives each machine's loaded scan only.
bool QorFleetHistoryReport(sqlite3* db, const std::string& now, long long olderThanDays,
                           TQorFleetHistoryReport& out, std::string& error);

// The report's files with the part over time merged in: its sections on
// fleet.html after the machines, its CSV files beside the others.
void QorFleetMergeHistory(std::vector<std::pair<std::string, std::string>>& files, TQorFleetHistoryReport&& part);

// Now, in UTC, as QorFleetHistoryReport takes it.
std::string QorFleetNowUtc();
