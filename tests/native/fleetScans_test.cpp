// kelvaro-fleet on scans without the driver (processes without a kernel
// object, hooks and implants of the memory scan, each machine's mode and
// coverage), a machine's folder that would flood the fleet, a database that
// cannot grow, a database of the earlier version, and the machines' own
// pages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qorFleet.h"
#include "qorToolIo.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

fs::path Fresh(const std::string& name) {
  const fs::path p = fs::path(KELVARO_BINARY_DIR) / "fleet-scans-test" / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The lists' headers as the scan writes them.
const std::string kProcessesHeader =
    "Filename (OBJ),Filename (TOOLHELP),Filenname (PEB),Filepath (OBJ),Usermode file,Description (FILE),"
    "Company (FILE),Product (FILE),PEPROCESS,PID,Obj Flags,Obj Attr,Handles,Pointers,Notes,Responsible\r\n";
const std::string kMemoryHeader = "PID,Process,Letter,Kind,Severe,Module,Function or entry,Address,Leads to,Details\r\n";

// A process row of a scan without the driver: no kernel object.
std::string UsermodeProcess(const std::string& name, const std::string& path, int pid) {
  return "," + name + ",,," + path + ",,,,," + std::to_string(pid) + ",,,16,,,\r\n";
}

// A findings JSON as a scan writes it; mode "usermode" or "full".
json Findings(const std::string& mode, const std::vector<json>& findings, const std::string& verdict,
              int processesScanned, int accessDenied) {
  const bool full = mode == "full";
  return {{"program", "Kelvaro"},
          {"version", "3.52"},
          {"formatVersion", 6},
          {"scanTime", "2027-01-04T00:44:10+00:00"},
          {"verdict", verdict},
          {"exitCode", verdict == "clean" ? 0 : verdict == "irregular" ? 1 : 2},
          {"irregularities", findings.size()},
          {"severeIrregularities", 0},
          {"system", {{"windowsVersion", "Windows 10"}, {"build", 19045}}},
          {"findings", findings},
          {"scanMode", mode},
          {"kernelListsRead", full},
          {"kernelNotReadReason", full ? json() : json("signatureRefused")},
          {"memoryScan",
           {{"ran", true},
            {"processesScanned", processesScanned},
            {"processesNotRead", {{"accessDenied", accessDenied}, {"ended", 1}, {"widerThanProgram", 0}, {"otherMachine", 0}}},
            {"processesTotal", processesScanned + accessDenied + 1}}}};
}

fs::path Machine(const fs::path& at, const json& findings, const std::string& processes, const std::string& memory) {
  Write(at / "findings.json", findings.dump(1));
  Write(at / "lists" / "processes.csv", kProcessesHeader + processes);
  Write(at / "lists" / "memoryfindings.csv", kMemoryHeader + memory);
  Write(at / "exitcode.txt", std::to_string(findings["exitCode"].get<int>()) + "\r\n");
  return at;
}

json PatchedExport(const std::string& module, const std::string& function) {
  return {{"kind", "patchedExport"}, {"letter", "J"}, {"severe", true}, {"counted", true}, {"processId", 688},
          {"processName", "victim.exe"}, {"moduleName", module}, {"function", function}};
}

std::map<std::string, std::string> Report(TQorFleetDb& db) {
  std::vector<std::pair<std::string, std::string>> files;
  std::string error;
  EXPECT_TRUE(db.Report(files, error)) << error;
  return {files.begin(), files.end()};
}

std::string Query(sqlite3* db, const char* sql) {
  std::string out;
  sqlite3_exec(
      db, sql,
      [](void* o, int n, char** values, char**) {
        auto& s = *static_cast<std::string*>(o);
        for (int i = 0; i < n; ++i) s += std::string(i ? "|" : "") + (values[i] ? values[i] : "NULL");
        s += "\n";
        return 0;
      },
      &out, nullptr);
  return out;
}

std::string Query(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(QorToolPathText(file).c_str(), &db);
  const std::string out = Query(db, sql);
  sqlite3_close(db);
  return out;
}

std::size_t Lines(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) n += c == '\n';
  return n;
}

// Two machines scanned without the driver: ALPHA with a J finding, BETA with
// the same hook and an implant, both running services.exe, BETA an updater.
std::vector<fs::path> TwoScansWithoutDriver(const fs::path& dir) {
  const std::string services = UsermodeProcess("services.exe", "c:\\windows\\system32\\services.exe", 56);
  const std::string hook =
      "688,victim.exe,J,patchedExport,yes,ntdll.dll,RtlComputeCrc32,0x00000001'7004C580,no module,moveJump\r\n";
  return {Machine(dir / "ALPHA", Findings("usermode", {PatchedExport("ntdll.dll", "RtlComputeCrc32")}, "severe", 8, 2),
                  services + UsermodeProcess("svchost.exe", "c:\\windows\\system32\\svchost.exe", 196) +
                      UsermodeProcess("svchost.exe", "c:\\windows\\system32\\svchost.exe", 204),
                  hook),
          Machine(dir / "BETA",
                  Findings("usermode", {PatchedExport("ntdll.dll", "RtlComputeCrc32")}, "severe", 10, 0),
                  services + UsermodeProcess("<b>upd.exe", "c:\\users\\public\\<b>upd.exe", 900),
                  hook + "900,<b>upd.exe,Y,implantedCode,yes,,PE image,0x010B0000,,8192 bytes\r\n" +
                      "900,<b>upd.exe,A,redirectedImport,yes,KERNEL32.dll,FindNextFileW,0x00000001'400243F0,"
                      "evil.dll+0x1A2B,to evil.dll\r\n"),
          Machine(dir / "GAMMA", Findings("full", {}, "clean", 12, 0), "", "")};
}

}  // namespace

// Processes stack by image path where no kernel object is known, hooks and
// implants of the memory scan stack by module, function and the module they
// lead into, and every machine's mode and coverage is in machines.csv, on
// the page and in the database.
TEST(FleetScans, ScansWithoutTheDriverStackAsCompleteOnesDo) {
  const fs::path dir = Fresh("usermode");
  TQorFleetDb db;
  std::string error;
  ASSERT_TRUE(db.Open(dir / "fleet.db", error)) << error;
  std::size_t loaded = 0;
  ASSERT_TRUE(db.Add(TwoScansWithoutDriver(dir / "fleet"),
                     [](const std::string& f, const std::string& w) { ADD_FAILURE() << f << ": " << w; }, loaded, error))
      << error;
  EXPECT_EQ(loaded, 3u);
  auto files = Report(db);
  EXPECT_EQ(files["stack-processes.csv"],
            "machines,Filepath (OBJ),which machines (up to 10)\r\n"
            "1,c:\\users\\public\\<b>upd.exe,BETA\r\n"
            "1,c:\\windows\\system32\\svchost.exe,ALPHA\r\n"
            "2,c:\\windows\\system32\\services.exe,ALPHA; BETA\r\n");
  EXPECT_EQ(files["stack-hooks.csv"],
            "machines,Module,List,Function or entry,Leads to,which machines (up to 10)\r\n"
            "1,,implantedCode,PE image,,BETA\r\n"
            "1,KERNEL32.dll,redirectedImport,FindNextFileW,evil.dll,BETA\r\n"
            "2,ntdll.dll,patchedExport,RtlComputeCrc32,no module,ALPHA; BETA\r\n");
  const std::string header =
      "machine,verdict,exit code,scan time,previous scan time,irregularities,severe irregularities,windows version,"
      "build,folder,mode,kernel lists read,kernel not read reason,memory scan ran,memory processes read,"
      "memory processes not read,findings not loaded,list rows not loaded,page\r\n";
  const std::string& machines = files["machines.csv"];
  ASSERT_EQ(machines.substr(0, header.size()), header);
  EXPECT_NE(machines.find(",without driver,no,signatureRefused,yes,8,3,0,0,machines/ALPHA-e68905d37913ae8b.html\r\n"),
            std::string::npos)
      << machines;
  EXPECT_NE(machines.find(",complete,yes,,yes,12,1,0,0,machines/GAMMA-ce385d182e247cca.html\r\n"), std::string::npos) << machines;
  EXPECT_EQ(Query(dir / "fleet.db",
                  "SELECT name, scan_mode, kernel_lists_read, kernel_not_read_reason, memory_processes_read, "
                  "memory_processes_not_read FROM machine ORDER BY name"),
            "ALPHA|without driver|0|signatureRefused|8|3\nBETA|without driver|0|signatureRefused|10|1\n"
            "GAMMA|complete|1|NULL|12|1\n");
  // The page: the mode beside the verdict, each machine's own page linked.
  const std::string& page = files["fleet.html"];
  EXPECT_NE(page.find("<td>ALPHA</td><td>severe</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>without driver (signatureRefused)</td><td>8 processes read, 3 not read</td>"
                      "<td><a href=\"machines/ALPHA-e68905d37913ae8b.html\">page</a></td>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<tr><td>severe</td><td>without driver</td><td class=\"n\">2</td></tr>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>clean</td><td>complete</td><td class=\"n\">1</td></tr>"), std::string::npos);
  // BETA's own page, from its findings: its texts escaped, the warning about
  // the machine's own files.
  const std::string& beta = files["machines/BETA-8a3f62a6f8a0eca7.html"];
  EXPECT_NE(beta.find("<h1>BETA</h1>"), std::string::npos);
  EXPECT_NE(beta.find("The machine's own files (report.html, its lists) are written by the machine itself"),
            std::string::npos);
  EXPECT_NE(beta.find("<tr><th>Mode</th><td>without driver</td></tr>"), std::string::npos);
  EXPECT_NE(beta.find("<td>[J] patchedExport: RtlComputeCrc32, ntdll.dll, victim.exe</td><td class=\"n\">1</td>"
                      "<td class=\"n\">2</td>"),
            std::string::npos)
      << beta;
  EXPECT_NE(beta.find("<h2>Hooks and implants</h2>\n<table><tr><th>Module</th><th>List</th><th>Function or entry</th>"
                      "<th>Leads to</th><th>Entries</th><th>Machines with it</th></tr>\n"
                      "<tr><td></td><td>implantedCode</td><td>PE image</td><td></td><td class=\"n\">1</td>"
                      "<td class=\"n\">1</td></tr>\n"),
            std::string::npos)
      << beta;
  EXPECT_NE(beta.find("<tr><td>ntdll.dll</td><td>patchedExport</td><td>RtlComputeCrc32</td><td>no module</td>"
                      "<td class=\"n\">1</td><td class=\"n\">2</td></tr>"),
            std::string::npos);
  EXPECT_EQ(files.count("machines/GAMMA-ce385d182e247cca.html"), 1u);
  EXPECT_EQ(files["machines/GAMMA-ce385d182e247cca.html"].find("Hooks and implants"), std::string::npos);
  EXPECT_NE(files["machines/GAMMA-ce385d182e247cca.html"].find("<p>No findings.</p>"), std::string::npos);
  for (const auto& [name, text] : files)
    if (name.find(".html") != std::string::npos) EXPECT_EQ(text.find("<b>"), std::string::npos) << name;
}

// Machine names become page names that stay inside the report's folder and
// stay the same from report to report (a hash of the whole name).
TEST(FleetScans, MachinePagesHaveNamesOfTheirOwn) {
  const fs::path dir = Fresh("names");
  TQorFleetDb db;
  std::string error;
  ASSERT_TRUE(db.Open(dir / "fleet.db", error)) << error;
  std::vector<fs::path> folders;
  for (const char* name : {"..", "CON", "a b\\c", "=cmd|' calc'!A1"})
    folders.push_back(Machine(dir / "fleet" / "x" / name, Findings("full", {}, "clean", 1, 0), "", ""));
  folders[0] = Machine(dir / "fleet" / "dots..", Findings("full", {}, "clean", 1, 0), "", "");
  std::size_t loaded = 0;
  ASSERT_TRUE(db.Add(folders, [](const std::string& f, const std::string& w) { ADD_FAILURE() << f << w; }, loaded,
                     error));
  std::vector<std::string> pages;
  for (const auto& [name, text] : Report(db))
    if (name.rfind("machines/", 0) == 0) pages.push_back(name);
  EXPECT_EQ(pages, (std::vector<std::string>{"machines/CON-0ba0f119aa5d684b.html", "machines/_cmd___calc__A1-e6dea8d1b7a05f20.html",
                                             "machines/a_b_c-6a2f300885ff646b.html", "machines/dots__-e17d6c962c948e51.html"}));
}

// One machine's folder with 200,000 distinct findings: 65,536 of them are
// loaded and the cut is named; the page shows the rarest 200 and "and N
// more"; loading the same folder again and again leaves as many rows as the
// first time, and a scan replaced by a smaller one leaves no rows behind.
TEST(FleetScans, OneMachineCannotFloodTheFleet) {
  const fs::path dir = Fresh("flood");
  std::string findings = Findings("full", {}, "irregular", 1, 0).dump();
  std::string many = "[";
  for (int i = 0; i < 200000; ++i)
    many += std::string(i ? "," : "") + "{\"kind\":\"hiddenFile\",\"letter\":\"F\",\"path\":\"C:\\\\f\\\\" +
            std::to_string(i) + "\"}";
  many += "]";
  findings.replace(findings.find("\"findings\":[]"), 13, "\"findings\":" + many);
  const fs::path flood = dir / "fleet" / "FLOOD";
  Write(flood / "findings.json", findings);
  Write(flood / "lists" / "processes.csv", kProcessesHeader);
  Write(flood / "exitcode.txt", "1\r\n");
  const fs::path other = Machine(dir / "fleet" / "OTHER", Findings("full", {PatchedExport("a.dll", "F")}, "severe", 1, 0),
                                 "", "");
  TQorFleetDb db;
  std::string error;
  ASSERT_TRUE(db.Open(dir / "fleet.db", error)) << error;
  std::vector<std::string> cuts;
  const auto add = [&](const std::vector<fs::path>& folders) {
    std::size_t loaded = 0;
    ASSERT_TRUE(db.Add(
        folders, [](const std::string& f, const std::string& w) { ADD_FAILURE() << f << w; }, loaded, error,
        [&](const std::string& f, const std::string& w) { cuts.push_back(w); }))
        << error;
  };
  const char* const kCounts =
      "SELECT (SELECT COUNT(*) FROM finding), (SELECT COUNT(*) FROM machine_finding), "
      "(SELECT findings_not_loaded FROM machine WHERE name = 'FLOOD')";
  add({flood, other});
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(cuts[0],
            "cut: 134464 findings beyond the first 65536 and 0 list rows beyond the first 4096 of a list were not "
            "loaded: no scan gives so many; look at this machine by itself");
  EXPECT_EQ(Query(dir / "fleet.db", kCounts), "65537|65537|134464\n");
  auto files = Report(db);
  EXPECT_LT(files["fleet.html"].size(), 200000u);
  EXPECT_NE(files["fleet.html"].find("<p>and 65337 more findings in findings.csv.</p>"), std::string::npos);
  EXPECT_EQ(Lines(files["findings.csv"]), 65538u);
  EXPECT_LT(files["findings.csv"].size(), 16u << 20);
  EXPECT_LT(files["machines/FLOOD-ca976716304cc81b.html"].size(), 400000u);
  EXPECT_NE(files["machines/FLOOD-ca976716304cc81b.html"].find("<p>and 64536 more findings in finding-machines.csv.</p>"),
            std::string::npos);
  // The same folder again: as many rows as after the first run.
  add({flood});
  EXPECT_EQ(Query(dir / "fleet.db", kCounts), "65537|65537|134464\n");
  // FLOOD scanned again, with one finding left: the others go.
  Machine(flood, Findings("full", {PatchedExport("b.dll", "G")}, "severe", 1, 0), "", "");
  add({flood});
  EXPECT_EQ(Query(dir / "fleet.db", kCounts), "2|2|0\n");
}

// A database that cannot grow (here: a page limit, as a full disk would
// make it): the first failed insert ends the load, says "disk full", and
// nothing after it runs: the later folder is not even read, and nothing of
// the load is kept.
TEST(FleetScans, FullDiskStopsAtTheFirstFailure) {
  const fs::path dir = Fresh("full");
  const std::vector<fs::path> scans = TwoScansWithoutDriver(dir / "fleet");
  const fs::path damaged = dir / "fleet" / "DAMAGED";
  Write(damaged / "exitcode.txt", "not a number");
  TQorFleetDb db;
  std::string error;
  ASSERT_TRUE(db.Open(dir / "fleet.db", error)) << error;
  std::size_t loaded = 0;
  ASSERT_TRUE(db.Add({scans[2]}, [](const std::string&, const std::string&) {}, loaded, error)) << error;
  const std::string before = Query(dir / "fleet.db", "SELECT name FROM machine");
  // Room for a few more pages only.
  const std::string pages = Query(db.Handle(), "PRAGMA page_count");
  const std::string limit = "PRAGMA max_page_count = " + std::to_string(std::stoi(pages) + 1);
  Query(db.Handle(), limit.c_str());
  // Long names, so that the machine's rows need more pages than there are.
  std::string processes;
  for (int i = 0; i < 400; ++i)
    processes += UsermodeProcess("p.exe", "c:\\" + std::string(200, 'x') + std::to_string(i) + ".exe", 1000 + i);
  const fs::path big = Machine(dir / "fleet" / "BIG", Findings("usermode", {}, "clean", 1, 0), processes, "");
  std::vector<std::string> named;
  loaded = 7;
  EXPECT_FALSE(db.Add({scans[0], big, damaged},
                      [&](const std::string& f, const std::string&) { named.push_back(f); }, loaded, error));
  EXPECT_EQ(error.rfind("database: disk full (", 0), 0u) << error;
  EXPECT_EQ(error.find("FOREIGN KEY"), std::string::npos) << error;
  EXPECT_TRUE(named.empty()) << "a folder after the failure was read";
  EXPECT_EQ(loaded, 0u);
  EXPECT_EQ(Query(dir / "fleet.db", "SELECT name FROM machine"), before);
}

// A database the earlier kelvaro-fleet made (version 1, its tables exactly
// as it made them, with a machine loaded): report reads it as it is, add
// migrates it in place and keeps its machine, and a folder in today's
// format loads beside it.
TEST(FleetScans, DatabaseOfTheEarlierVersionIsMigrated) {
  const fs::path dir = Fresh("migrate");
  const fs::path file = dir / "fleet.db";
  {
    std::string schema, readError;
    ASSERT_TRUE(QorToolReadFile(fs::path(KELVARO_SOURCE_DIR) / "tests" / "fixtures" / "fleet-v1.sql", schema, 1 << 20,
                                readError))
        << readError;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QorToolPathText(file).c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_close(db);
  }
  {
    TQorFleetDb reader;
    std::string error;
    ASSERT_TRUE(reader.Open(file, error, true)) << error;
    auto files = Report(reader);
    EXPECT_NE(files["machines.csv"].find("\r\nOLD-PC,irregular,1,2026-12-01T10:00:00+01:00,,2,0,Windows 7,7601,"
                                         "C:\\fleet\\OLD-PC,,,,,,,,,machines/OLD-PC-a139d51f8ea02960.html\r\n"),
              std::string::npos)
        << files["machines.csv"];
    EXPECT_EQ(files["stack-hooks.csv"],
              "machines,Module,List,Function or entry,Leads to,which machines (up to 10)\r\n"
              "1,snoop.sys,routines,,,OLD-PC\r\n");
  }
  TQorFleetDb db;
  std::string error;
  ASSERT_TRUE(db.Open(file, error)) << error;
  EXPECT_EQ(Query(db.Handle(), "PRAGMA user_version"), "2\n");
  std::size_t loaded = 0;
  ASSERT_TRUE(db.Add({TwoScansWithoutDriver(dir / "fleet")[0]},
                     [](const std::string& f, const std::string& w) { ADD_FAILURE() << f << w; }, loaded, error))
      << error;
  EXPECT_EQ(Query(db.Handle(), "SELECT name, scan_mode, memory_processes_read FROM machine ORDER BY name"),
            "ALPHA|without driver|8\nOLD-PC|NULL|NULL\n");
  EXPECT_EQ(Query(db.Handle(), "SELECT name, scan_time FROM machine_history ORDER BY name"),
            "ALPHA|2027-01-04T00:44:10+00:00\nOLD-PC|2026-12-01T10:00:00+01:00\n");
  // Opened again: nothing more to migrate, and the schema is still its own.
  TQorFleetDb again;
  ASSERT_TRUE(again.Open(file, error)) << error;
  EXPECT_NE(Report(again)["stack-hooks.csv"].find("1,snoop.sys,routines,,,OLD-PC\r\n"), std::string::npos);
}
