// The fleet over time: each machine's earlier verdicts kept when a new scan
// replaces the loaded one, and the machines whose last scan is older than
// the age the report is asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "qorFleet.h"
#include "qorFleetHistory.h"
#include "qorToolIo.h"

namespace fs = std::filesystem;

namespace {

// A fleet job's folder written by hand: no findings, an empty drivers list,
// the verdict, exit code and scan time given.
void WriteMachine(const fs::path& folder, const std::string& scanTime, const char* verdict, int code,
                  int irregularities) {
  fs::remove_all(folder);
  fs::create_directories(folder / "lists");
  std::ofstream(folder / "exitcode.txt", std::ios::binary) << code << " \r\n";
  std::ofstream(folder / "lists" / "drivers.csv", std::ios::binary) << "";
  std::ofstream(folder / "findings.json", std::ios::binary)
      << R"({"program": "Kelvaro", "version": "1.0.0", "formatVersion": 3, "scanTime": ")" << scanTime
      << R"(", "verdict": )" << (verdict ? std::string("\"") + verdict + "\"" : std::string("null"))
      << R"(, "exitCode": )" << code << R"(, "irregularities": )" << irregularities
      << R"(, "severeIrregularities": 0, "listsAtCapacity": [], "system": null, "findings": []})";
}

std::map<std::string, std::string> HistoryReport(TQorFleetDb& db, const std::string& now, long long days) {
  TQorFleetHistoryReport part;
  std::string error;
  EXPECT_TRUE(QorFleetHistoryReport(db.Handle(), now, days, part, error)) << error;
  std::map<std::string, std::string> files(part.files.begin(), part.files.end());
  files["html"] = part.html;
  return files;
}

bool Add(TQorFleetDb& db, const std::vector<fs::path>& folders) {
  std::size_t loaded = 0;
  std::string error;
  int damaged = 0;
  const bool ok = db.Add(folders, [&](const std::string&, const std::string& what) { ++damaged; ADD_FAILURE() << what; },
                         loaded, error);
  EXPECT_TRUE(ok) << error;
  return ok && loaded == folders.size() && damaged == 0;
}

}  // namespace

TEST(FleetHistory, EarlierVerdictsStayAndOldScansAreListed) {
  const fs::path dir = fs::path(KELVARO_BINARY_DIR) / "fleet-test" / "history";
  fs::remove_all(dir);
  const fs::path alpha = dir / "week1" / "ALPHA", beta = dir / "week1" / "BETA", gamma = dir / "week1" / "GAMMA";
  WriteMachine(alpha, "2026-12-01T08:00:00+01:00", "clean", 0, 0);
  WriteMachine(beta, "2026-12-13T23:30:00-05:00", "clean", 0, 0);  // 2026-12-14T04:30Z
  WriteMachine(gamma, "2026-11-01T00:00:00Z", nullptr, 3, 0);  // the driver link did not start
  TQorFleetDb db;
  std::string error;
  ASSERT_TRUE(db.Open(dir / "fleet.db", error)) << error;
  ASSERT_TRUE(Add(db, {alpha, beta, gamma}));

  // A week later ALPHA is irregular, then clean again; the same scan loaded
  // twice is one row.
  const fs::path alpha2 = dir / "week2" / "ALPHA", alpha3 = dir / "week3" / "ALPHA";
  WriteMachine(alpha2, "2026-12-08T08:00:00+01:00", "irregular", 1, 2);
  WriteMachine(alpha3, "2026-12-14T08:00:00+01:00", "clean", 0, 0);
  ASSERT_TRUE(Add(db, {alpha2}));
  ASSERT_TRUE(Add(db, {alpha2}));
  ASSERT_TRUE(Add(db, {alpha3}));

  // Ages by the offset each scan carries: BETA is 0.3 days old at noon UTC.
  auto files = HistoryReport(db, "2026-12-14T12:00:00Z", 0);
  std::istringstream history(files["history.csv"]);
  std::vector<std::string> lines;
  for (std::string line; std::getline(history, line);) lines.push_back(line.substr(0, line.rfind(',')));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "machine,scan time,verdict,exit code,irregularities,severe irregularities",
                       "ALPHA,2026-12-14T08:00:00+01:00,clean,0,0,0",
                       "ALPHA,2026-12-08T08:00:00+01:00,irregular,1,2,0",
                       "ALPHA,2026-12-01T08:00:00+01:00,clean,0,0,0",
                       "BETA,2026-12-13T23:30:00-05:00,clean,0,0,0",
                       "GAMMA,2026-11-01T00:00:00Z,none,3,0,0",
                   }));
  // Only ALPHA's verdict changed: its scans on the page, the newest first.
  const std::string changed = files["html"].substr(files["html"].find("<h2>Machines whose verdict changed"));
  EXPECT_NE(changed.find("<td>ALPHA</td><td>2026-12-14T08:00:00+01:00</td><td>clean</td><td class=\"n\">0</td></tr>\n"
                         "<tr class=\"\"><td></td><td>2026-12-08T08:00:00+01:00</td><td>irregular</td>"),
            std::string::npos);
  EXPECT_EQ(changed.find("BETA"), std::string::npos);
  EXPECT_EQ(changed.find("GAMMA"), std::string::npos);

  // Older than 0 days: every machine, the oldest first.
  const std::string header = "machine,scan time,days since,verdict,folder\r\n";
  EXPECT_EQ(files["stale-machines.csv"].substr(0, header.size()), header);
  std::istringstream stale(files["stale-machines.csv"]);
  lines.clear();
  for (std::string line; std::getline(stale, line);) lines.push_back(line.substr(0, line.rfind(',')));
  EXPECT_EQ(lines, (std::vector<std::string>{"machine,scan time,days since,verdict", "GAMMA,2026-11-01T00:00:00Z,43,none",
                                             "BETA,2026-12-13T23:30:00-05:00,0,clean",
                                             "ALPHA,2026-12-14T08:00:00+01:00,0,clean"}));
  // Older than 7 days ten days later: only the scans before 2026-12-17T12:00Z.
  files = HistoryReport(db, "2026-12-24T12:00:00Z", 7);
  lines.clear();
  std::istringstream stale7(files["stale-machines.csv"]);
  for (std::string line; std::getline(stale7, line);) lines.push_back(line.substr(0, line.rfind(',')));
  EXPECT_EQ(lines, (std::vector<std::string>{"machine,scan time,days since,verdict", "GAMMA,2026-11-01T00:00:00Z,53,none",
                                             "BETA,2026-12-13T23:30:00-05:00,10,clean",
                                             "ALPHA,2026-12-14T08:00:00+01:00,10,clean"}));
  // Seven days after 04:00 UTC on the 14th: BETA's scan (04:30 UTC, though
  // the 13th by its own clock) and ALPHA's (07:00 UTC) are not yet old; at
  // 06:00 UTC BETA's is.
  files = HistoryReport(db, "2026-12-21T04:00:00Z", 7);
  EXPECT_EQ(files["stale-machines.csv"].find("BETA"), std::string::npos);
  EXPECT_EQ(files["stale-machines.csv"].find("ALPHA"), std::string::npos);
  EXPECT_NE(files["html"].find("Machines not scanned for more than 7 days</h2>\n<p>1 machine,"), std::string::npos)
      << "GAMMA only";
  files = HistoryReport(db, "2026-12-21T06:00:00Z", 7);
  EXPECT_NE(files["stale-machines.csv"].find("\r\nBETA,2026-12-13T23:30:00-05:00,7,clean,"), std::string::npos);
  EXPECT_EQ(files["stale-machines.csv"].find("ALPHA"), std::string::npos);
  EXPECT_NE(files["html"].find("Machines not scanned for more than 7 days</h2>\n<p>2 machines,"), std::string::npos);

  // Merged into the report: the sections after the machines, before the
  // findings; the two files beside the others.
  std::vector<std::pair<std::string, std::string>> report;
  ASSERT_TRUE(db.Report(report, error)) << error;
  TQorFleetHistoryReport part;
  ASSERT_TRUE(QorFleetHistoryReport(db.Handle(), "2026-12-24T12:00:00Z", 7, part, error));
  QorFleetMergeHistory(report, std::move(part));
  std::map<std::string, std::string> merged(report.begin(), report.end());
  ASSERT_EQ(merged.count("history.csv") + merged.count("stale-machines.csv"), 2u);
  const std::string& page = merged["fleet.html"];
  EXPECT_LT(page.find("<h2>Machines by verdict</h2>"), page.find("<h2>Machines not scanned"));
  EXPECT_LT(page.find("<h2>Machines whose verdict changed</h2>"), page.find("<h2>Findings</h2>"));
}

// A hostile machine name reaches the page escaped and the CSV file without
// a formula (a scan time that is no time is refused by add).
TEST(FleetHistory, HostileTextsAreEscapedAndNeverFormulas) {
  const fs::path dir = fs::path(KELVARO_BINARY_DIR) / "fleet-test" / "history-hostile";
  fs::remove_all(dir);
  const fs::path evil = dir / "=cmd|' calc'!A1<b>";
  WriteMachine(evil, "2026-12-01T00:00:00Z", "clean", 0, 0);
  TQorFleetDb db;
  std::string error;
  ASSERT_TRUE(db.Open(dir / "fleet.db", error)) << error;
  ASSERT_TRUE(Add(db, {evil}));
  auto files = HistoryReport(db, "2026-12-14T12:00:00Z", 7);
  EXPECT_EQ(files["html"].find("A1<b>"), std::string::npos);
  EXPECT_NE(files["html"].find("A1&lt;b&gt;"), std::string::npos);
  EXPECT_NE(files["stale-machines.csv"].find("\r\n'=cmd|' calc'!A1<b>,2026-12-01T00:00:00Z,13,clean,"),
            std::string::npos);
  EXPECT_NE(files["history.csv"].find("\r\n'=cmd|' calc'!A1<b>,2026-12-01T00:00:00Z,clean,0,0,0,"),
            std::string::npos);
}
