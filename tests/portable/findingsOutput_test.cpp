// The findings as a list of items with their facts, and that list as the
// scan's JSON record; the CSV files of the tables.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qorDB.h"
#include "qorFindings.h"
#include "markedTables.h"
#include "qorFindingsOutput.h"
#include "qorMachineOutput.h"
#include "qorReport.h"
#include "qorStrings.h"
#include "qorUtf8Text.h"

namespace {

// Drivers by lower-case file name; version texts and existence per path.
class THost : public IQorReportHost {
 public:
  std::map<std::wstring, std::wstring> drivers;
  std::map<std::wstring, TQorFileVersionTexts> versions;
  std::map<std::wstring, bool> exists;

  std::optional<std::wstring> DriverUsermodeFile(const std::wstring& driverFile) override {
    auto it = drivers.find(QorLowerCase(driverFile));
    if (it == drivers.end()) return std::nullopt;
    return it->second;
  }
  TQorFileVersionTexts FileVersionTexts(const std::wstring& path) override { return versions[path]; }
  bool FileExists(const std::wstring& path) override { return exists[path]; }
  std::wstring SignatureSource(const std::wstring& path) override {
    auto it = sources.find(path);
    return it == sources.end() ? std::wstring() : it->second;
  }
  void ShowPage(const std::wstring&) override {}
  std::map<std::wstring, std::wstring> sources;
};

int CompareNoCase(const std::wstring& a, const std::wstring& b) { return QorLowerCase(a).compare(QorLowerCase(b)); }

using TFields = std::vector<std::pair<const wchar_t*, std::wstring>>;

void AddRow(TQorDb& db, const TFields& values) {
  const int row = db.Add(values.front().first, values.front().second);
  for (std::size_t k = 1; k < values.size(); ++k) db.SetRec(row, values[k].first, values[k].second);
}

std::string U8(const std::wstring& text) { return QorToUtf8(text); }

// The tables with the marks and values a collection records for rows like
// these.
TQorFindingTables WithMarks(TQorFindingTables tables, TQorRowMarks& marks) {
  return QorTestWithMarks(tables, marks);
}

// A machine with one item of every kind, and names that HTML, JSON and CSV
// each have to take care of.
struct TMachine {
  TQorDb processes, routines, drivers, types;
  THost host;
  const std::wstring evil = L"c:\\temp\\<e&v\"il>, \u00e9\n.exe";

  TMachine() {
    AddRow(processes, {{L"Filename (OBJ)", L"explorer.exe"}, {L"Filename (TOOLHELP)", L"explorer.exe"},
                       {L"Filenname (PEB)", L"explorer.exe"}, {L"Filepath (OBJ)", L"C:\\Windows\\explorer.exe"},
                       {L"Usermode file", L"c:\\windows\\explorer.exe"}, {L"PEPROCESS", L"0x81000000"},
                       {L"PID", L"1200"}, {L"Notes", L""}});
    AddRow(processes, {{L"Filename (OBJ)", L"evil.exe"}, {L"Filename (TOOLHELP)", L"<HIDDEN>"},
                       {L"Filenname (PEB)", L"svc\"host.exe"}, {L"Filepath (OBJ)", L"\\Device\\X\\evil.exe"},
                       {L"Usermode file", evil}, {L"PEPROCESS", L"0xFFFF9A8C'35D7E080"}, {L"PID", L"7316"},
                       {L"Notes", L"PN"}});
    for (const wchar_t* file : {L"rk.sys", L"tcpip.sys", L"second.sys"}) {
      host.drivers[QorLowerCase(file)] = std::wstring(L"c:\\windows\\system32\\drivers\\") + file;
    }
    host.versions[L"c:\\windows\\system32\\drivers\\rk.sys"] = {L"Prod", L"Co, \"Ltd\"", L"Desc"};
    host.exists[L"c:\\windows\\system32\\drivers\\rk.sys"] = true;
    host.sources[L"c:\\windows\\system32\\drivers\\rk.sys"] = L"catalog: C:\\Windows\\x.cat";
    host.versions[evil] = {L"", L"", L"Evil <desc>"};
    AddRow(drivers, {{L"Driver file", L"tcpip.sys"}, {L"Signature", L"Signed"}, {L"Notes", L"V"},
                     {L"Related modules", L"rk.sys"}});
    AddRow(drivers, {{L"Driver file", L"RK.SYS"}, {L"Signature", L"No signature"}, {L"Notes", L"E"},
                     {L"Related modules", L"tcpip.sys;ndis.sys"}});
    AddRow(drivers, {{L"Driver file", L"second.sys"}, {L"Signature", L""}, {L"Notes", L"E"},
                     {L"Related modules", L"tcpip.sys"}});
    AddRow(routines, {{L"Routine name", L"NtOpenProcess"}, {L"Notes", L"S"}, {L"Responsible", L"rk.sys"}});
    AddRow(routines, {{L"Routine name", L"NtClose"}, {L"Notes", L""}, {L"Responsible", L"ntoskrnl.exe"}});
    AddRow(routines, {{L"Routine name", L"KeBugCheck"}, {L"Notes", L"R"}, {L"Responsible", L"<not found>"}});
    AddRow(routines, {{L"Routine name", L"NtOpenKey"}, {L"Notes", L"R"}, {L"Responsible", L"Rk.Sys"}});
    AddRow(types, {{L"Object name (OBJ)", L"Process"}, {L"Notes", L"O"}, {L"Responsible", L"rk.sys;x.sys"}});
    AddRow(types, {{L"Object name (OBJ)", L"File"}, {L"Notes", L""}, {L"Responsible", L""}});
    AddRow(types, {{L"Object name (OBJ)", L"We<i>rd, \"type\""}, {L"Notes", L"O"}, {L"Responsible", L""}});
  }
  TQorRowMarks marks;
  TQorFindingTables Tables() {
    marks = {};
    return WithMarks({&processes, &routines, &drivers, &types}, marks);
  }
};

TEST(FindingsList, OneItemPerListedThingWithItsFacts) {
  TMachine m;
  const TQorFindingList list = QorCollectFindings(m.Tables(), CompareNoCase);
  ASSERT_EQ(list.items.size(), 7u);
  struct TExpected {
    TQorFindingKind kind;
    wchar_t letter;
    bool severe, counted;
    std::vector<std::wstring> modules;
  };
  const TExpected expected[] = {
      {TQorFindingKind::Process, L'P', false, true, {}},
      {TQorFindingKind::Process, L'N', true, true, {}},
      {TQorFindingKind::SystemRoutines, L'R', false, true, {L"<not found>"}},
      {TQorFindingKind::SystemRoutines, L'S', false, true, {L"rk.sys"}},
      {TQorFindingKind::DispatchHijack, L'E', false, true, {L"RK.SYS"}},
      {TQorFindingKind::DispatchHijack, L'E', false, false, {L"second.sys"}},  // the section counts once
      {TQorFindingKind::ObjectTypes, L'O', true, true, {L"", L"rk.sys", L"x.sys"}},
  };
  for (std::size_t k = 0; k < list.items.size(); ++k) {
    SCOPED_TRACE(k);
    const TQorFinding& item = list.items[k];
    EXPECT_EQ(item.kind, expected[k].kind);
    EXPECT_EQ(item.letter, expected[k].letter);
    EXPECT_EQ(item.severe, expected[k].severe);
    EXPECT_EQ(item.counted, expected[k].counted);
    EXPECT_EQ(item.modules, expected[k].modules);
  }
  const TQorProcessFacts& p = list.items[1].Payload<TQorProcessItem>().process;
  EXPECT_EQ(p.snapshotName, L"<HIDDEN>");
  EXPECT_EQ(p.kernelPath, L"\\Device\\X\\evil.exe");
  EXPECT_EQ(p.usermodeFile, m.evil);
  EXPECT_EQ(p.recordedName, L"svc\"host.exe");
  EXPECT_EQ(p.processId, L"7316");
  EXPECT_EQ(p.objectAddress, L"0xFFFF9A8C'35D7E080");
  // The routines behind each module, in table order, whatever the spelling.
  ASSERT_EQ(list.items[3].Payload<TQorRoutinesItem>().routines.size(), 2u);
  EXPECT_EQ(list.items[3].Payload<TQorRoutinesItem>().routines[0].name, L"NtOpenProcess");
  EXPECT_EQ(list.items[3].Payload<TQorRoutinesItem>().routines[0].letter, L'S');
  EXPECT_EQ(list.items[3].Payload<TQorRoutinesItem>().routines[1].name, L"NtOpenKey");
  EXPECT_EQ(list.items[3].Payload<TQorRoutinesItem>().routines[1].letter, L'R');
  EXPECT_EQ(list.items[4].Payload<TQorDispatchItem>().victims, (std::vector<std::wstring>{L"tcpip.sys", L"ndis.sys"}));
  EXPECT_EQ(list.items[6].Payload<TQorObjectTypesItem>().objectTypes, (std::vector<std::wstring>{L"Process", L"We<i>rd, \"type\""}));
  EXPECT_EQ(list.counts.irregularities, 6);
  EXPECT_EQ(list.counts.severeIrregularities, 2);

  // The report's counts are the list's.
  TQorReportWriter report(m.host);
  TQorFindingCounts counts;
  QorWriteFindings(m.Tables(), report, counts, CompareNoCase);
  EXPECT_EQ(counts.irregularities, list.counts.irregularities);
  EXPECT_EQ(counts.severeIrregularities, list.counts.severeIrregularities);
}

// Reads a value of an item's payload when it is a T.
template <class T, class F>
std::function<std::wstring(const TQorFinding&)> PayloadValue(F value) {
  return [value](const TQorFinding& item) {
    const T* payload = item.As<T>();
    return payload ? value(*payload) : std::wstring(L"(another payload)");
  };
}

// The machine's hooks with one thing of every other family: each kind's item
// carries the payload of its kind, filled from what made it.
TEST(FindingsList, EachKindCarriesItsPayload) {
  TMachine m;
  AddRow(m.drivers, {{L"Driver file", L"keyless.sys"}, {L"ObjName (OBJ)", L"keyless"}, {L"Notes", L"K"}});
  AddRow(m.drivers, {{L"Driver file", L"bad.sys"}, {L"Notes", L"L"}});
  AddRow(m.drivers, {{L"Driver file", L"weak.sys"}, {L"Notes", L"W"}});
  TQorFindingTables tables = m.Tables();
  const TQorKnownDriver entry;  // the findings know no list: no entry is named, no hash said to match
  m.marks.knownDrivers = {{4, L"bad.sys", entry, false, L"aa", L"bb"}, {5, L"weak.sys", entry, true, L"cc", L"dd"}};
  TQorDb files;
  AddRow(files, {{L"Filename", L"C:\\hidden.exe"}, {L"Object name (OBJ)", L"\\Device\\HarddiskVolume1\\hidden.exe"}});
  m.marks[TQorMarkedList::Files].Append(0, L"F");
  m.marks.fileValues.Set(0, {L"C:\\hidden.exe", L"\\Device\\HarddiskVolume1\\hidden.exe"});
  tables.files = &files;
  TQorHidingView hiding;
  hiding.outside[static_cast<std::size_t>(TQorCodeList::Drivers)].push_back(
      {0, {{L"IRP_MJ_CREATE", 0xFFFFB20C4A7E1270ull}}, 0, L"tcpip.sys"});
  hiding.hiddenDrivers.push_back({0, 0xFFFFB20C4A7E0000ull, L"\\Device\\ghost"});
  hiding.unlisted.push_back({1, 0xFFFFB20C4A7E0100ull, 0xFFFFF80312000000ull, L"RK.SYS"});
  hiding.unlinked.push_back({0, 0xFFFFB20C4B1D3080ull, 0xFFFFB20C4B1D2080ull, 6660});
  tables.hiding = &hiding;
  TQorUsermodeRun usermode;
  usermode.ran = true;
  usermode.processViews.hidden = {{4242, L"ghost.exe", {TQorProcessSource::IdSweep}, {TQorProcessSource::Snapshot}}};
  tables.usermode = &usermode;
  TQorMemoryRun memory;
  memory.scan.ran = true;
  TQorProcessMemoryReport victim;
  victim.processId = 900;
  victim.name = L"victim.exe";
  victim.patchedExports.resize(1);
  victim.patchedExports[0].function = L"NtClose";
  victim.redirectedImports.resize(1);
  victim.redirectedImports[0].function = L"CreateFileW";
  victim.implants.resize(1);
  victim.implants[0].base = 0x7000;
  victim.differingImages.resize(1);
  victim.differingImages[0].module = L"victim.exe";
  victim.differingImages[0].what = TQorImageDifference::Code;
  victim.loaderMismatches.resize(1);
  victim.loaderMismatches[0].module = L"ntdll.dll";
  victim.loaderMismatches[0].what = TQorLoaderDisagreement::OtherFile;
  memory.scan.processes = {victim};
  tables.memory = &memory;

  const TQorFindingList list = QorCollectFindings(tables, CompareNoCase);
  const auto process = PayloadValue<TQorProcessItem>([](const auto& p) { return p.process.processId; });
  const auto routine = PayloadValue<TQorRoutinesItem>([](const auto& p) { return p.routines.front().name; });
  const auto victims = PayloadValue<TQorDispatchItem>([](const auto& p) { return JoinText(p.victims, L";"); });
  const auto known = PayloadValue<TQorKnownDriverItem>(
      [](const auto& p) { return p.sha256 + L" " + p.authenticode + (p.byAuthenticode ? L" image" : L" file"); });
  const auto exported = PayloadValue<TQorMemoryFinding>([](const auto& p) { return p.patchedExport.function; });
  const auto imported = PayloadValue<TQorMemoryFinding>([](const auto& p) { return p.redirectedImport.function; });
  const struct {
    TQorFindingKind kind;
    wchar_t letter;
    std::function<std::wstring(const TQorFinding&)> value;
    std::wstring expected;
  } expected[] = {
      {TQorFindingKind::Process, L'P', process, L"7316"},
      {TQorFindingKind::Process, L'N', process, L"7316"},
      {TQorFindingKind::SystemRoutines, L'R', routine, L"KeBugCheck"},
      {TQorFindingKind::SystemRoutines, L'S', routine, L"NtOpenProcess"},
      {TQorFindingKind::DispatchHijack, L'E', victims, L"tcpip.sys;ndis.sys"},
      {TQorFindingKind::DispatchHijack, L'E', victims, L"tcpip.sys"},
      {TQorFindingKind::ObjectTypes, L'O',
       PayloadValue<TQorObjectTypesItem>([](const auto& p) { return JoinText(p.objectTypes, L";"); }),
       L"Process;We<i>rd, \"type\""},
      {TQorFindingKind::OutsideModules, L'X',
       PayloadValue<TQorOutsideModulesItem>(
           [](const auto& p) { return p.list + L" " + p.name + L" " + p.places.front().entry; }),
       L"drivers tcpip.sys IRP_MJ_CREATE"},
      {TQorFindingKind::HiddenDriverObject, L'D',
       PayloadValue<TQorHiddenDriverObjectItem>([](const auto& p) { return JoinText(p.devices, L";"); }),
       L"\\Device\\ghost"},
      {TQorFindingKind::UnlistedDriver, L'M', PayloadValue<TQorUnlistedDriverItem>([](const auto& p) { return p.imageBase; }),
       L"0xFFFFF803'12000000"},
      {TQorFindingKind::NoServiceKey, L'K', PayloadValue<TQorNoServiceKeyItem>([](const auto& p) { return p.serviceName; }),
       L"keyless"},
      {TQorFindingKind::UnlinkedProcess, L'T',
       PayloadValue<TQorUnlinkedProcessItem>(
           [](const auto& p) { return p.name + L" " + p.processId + L" " + std::to_wstring(p.threads); }),
       L"0xFFFFB20C'4B1D2080 6660 1"},
      {TQorFindingKind::HiddenFile, L'F', PayloadValue<TQorHiddenFileItem>([](const auto& p) { return p.objectName; }),
       L"\\Device\\HarddiskVolume1\\hidden.exe"},
      {TQorFindingKind::KnownMaliciousDriver, L'L', known, L"aa bb file"},
      {TQorFindingKind::KnownVulnerableDriver, L'W', known, L"cc dd file"},
      {TQorFindingKind::HiddenFromView, L'H',
       PayloadValue<TQorHiddenFromViewItem>(
           [](const auto& p) { return p.process.processId + L" " + p.process.snapshotName; }),
       L"4242 ghost.exe"},
      {TQorFindingKind::PatchedExport, L'J', exported, L"NtClose"},
      {TQorFindingKind::RedirectedImport, L'A', imported, L"CreateFileW"},
      {TQorFindingKind::ImplantedCode, L'Y',
       PayloadValue<TQorMemoryFinding>([](const auto& p) { return std::to_wstring(p.implant.base); }), L"28672"},
      {TQorFindingKind::ImageDiffersFromFile, L'G',
       PayloadValue<TQorMemoryFinding>([](const auto& p) { return p.image.module; }), L"victim.exe"},
      {TQorFindingKind::LoaderListDisagrees, L'B',
       PayloadValue<TQorMemoryFinding>([](const auto& p) { return p.loaderMismatch.module; }), L"ntdll.dll"},
  };
  ASSERT_EQ(list.items.size(), std::size(expected));
  std::set<TQorFindingKind> kinds;
  for (std::size_t k = 0; k < list.items.size(); ++k) {
    SCOPED_TRACE(k);
    const TQorFinding& item = list.items[k];
    EXPECT_EQ(item.kind, expected[k].kind);
    EXPECT_EQ(item.letter, expected[k].letter);
    EXPECT_EQ(expected[k].value(item), expected[k].expected);
    kinds.insert(item.kind);
  }
  // Every kind that makes items is in the table.
  for (const TQorKindEntry& entry : QorFindingKinds()) {
    if (!entry.finding) continue;
    EXPECT_EQ(kinds.count(entry.kind), 1u) << QorWideToUtf8(entry.jsonKind);
  }
}

TEST(FindingsList, VerdictOfTheCounts) {
  EXPECT_EQ(QorVerdictOf({0, 0}), TQorVerdict::Clean);
  EXPECT_EQ(QorVerdictOf({3, 0}), TQorVerdict::Irregular);
  EXPECT_EQ(QorVerdictOf({3, 1}), TQorVerdict::Severe);
  EXPECT_STREQ(QorVerdictName(TQorVerdict::Clean), L"clean");
  EXPECT_STREQ(QorVerdictName(TQorVerdict::Irregular), L"irregular");
  EXPECT_STREQ(QorVerdictName(TQorVerdict::Severe), L"severe");
  // The exit codes callers script against.
  EXPECT_EQ(QorVerdictExitCode(TQorVerdict::Clean), 0);
  EXPECT_EQ(QorVerdictExitCode(TQorVerdict::Irregular), 1);
  EXPECT_EQ(QorVerdictExitCode(TQorVerdict::Severe), 2);
}

TEST(FindingsJson, RecordOfAScan) {
  TMachine m;
  TQorScanRecord record;
  record.program = L"Kelvaro";
  record.version = L"3.52";
  record.scanTime = QorIso8601(2026, 12, 14, 5, 6, 7, 60);
  record.exitCode = 2;
  record.analysed = true;
  record.findings = QorCollectFindings(m.Tables(), CompareNoCase);
  record.summary.windowsVersionStr = L"Windows 10";
  record.summary.windowsDir = L"C:\\Windows";
  record.summary.activeProcessorMask = 0xFFFFFFFFFFFFFFFFull;
  record.summary.generatedOn = L"14.12.2026 05:06:07";
  const nlohmann::json j = nlohmann::json::parse(QorFindingsJson(record, &m.drivers, m.host));

  EXPECT_EQ(j["program"], "Kelvaro");
  EXPECT_EQ(j["version"], "3.52");
  EXPECT_EQ(j["formatVersion"], 7);
  EXPECT_EQ(j["scanTime"], "2026-12-14T05:06:07+01:00");
  EXPECT_EQ(j["verdict"], "severe");
  EXPECT_EQ(j["exitCode"], 2);
  EXPECT_EQ(j["irregularities"], 6);
  EXPECT_EQ(j["severeIrregularities"], 2);
  EXPECT_EQ(j["system"]["windowsVersion"], "Windows 10");
  EXPECT_EQ(j["system"]["windowsDir"], "C:\\Windows");
  EXPECT_EQ(j["system"]["activeProcessorMask"].get<std::uint64_t>(), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(j["system"]["generatedOn"], "14.12.2026 05:06:07");

  const nlohmann::json& f = j["findings"];
  ASSERT_EQ(f.size(), 7u);
  // Names exactly as the tables hold them, never escaped for HTML.
  EXPECT_EQ(f[1]["kind"], "process");
  EXPECT_EQ(f[1]["letter"], "N");
  EXPECT_EQ(f[1]["severe"], true);
  EXPECT_EQ(f[1]["process"]["snapshotName"], "<HIDDEN>");
  EXPECT_EQ(f[1]["process"]["usermodeFile"], U8(m.evil));
  EXPECT_EQ(f[1]["process"]["recordedName"], "svc\"host.exe");
  EXPECT_EQ(f[1]["process"]["processId"], 7316);
  EXPECT_EQ(f[1]["process"]["objectAddress"], "0xFFFF9A8C'35D7E080");
  EXPECT_EQ(f[1]["process"]["description"], "Evil <desc>");
  EXPECT_EQ(f[1]["process"]["fileExists"], false);
  // A module the driver table does not know.
  EXPECT_EQ(f[2]["kind"], "systemRoutines");
  EXPECT_TRUE(f[2]["module"]["fileName"].is_null());
  EXPECT_TRUE(f[2]["module"]["usermodeFile"].is_null());
  EXPECT_EQ(f[2]["routines"][0]["name"], "KeBugCheck");
  EXPECT_EQ(f[2]["routines"][0]["letter"], "R");
  // A known module: the facts of its information block and its signature.
  const nlohmann::json& rk = f[3]["module"];
  EXPECT_EQ(rk["fileName"], "rk.sys");
  EXPECT_EQ(rk["usermodeFile"], "c:\\windows\\system32\\drivers\\rk.sys");
  EXPECT_EQ(rk["company"], "Co, \"Ltd\"");
  EXPECT_EQ(rk["product"], "Prod");
  EXPECT_EQ(rk["description"], "Desc");
  EXPECT_EQ(rk["fileExists"], true);
  EXPECT_EQ(rk["signature"], "No signature");
  EXPECT_EQ(rk["signatureSource"], "catalog: C:\\Windows\\x.cat");
  EXPECT_FALSE(f[2]["module"].contains("signatureSource"));
  EXPECT_EQ(f[4]["kind"], "dispatchHijack");
  EXPECT_EQ(f[4]["victims"], nlohmann::json::array({"tcpip.sys", "ndis.sys"}));
  EXPECT_EQ(f[5]["counted"], false);
  EXPECT_EQ(f[5]["module"]["signature"], "");
  EXPECT_EQ(f[5]["module"]["signatureSource"], "");
  EXPECT_EQ(f[6]["kind"], "objectTypes");
  EXPECT_EQ(f[6]["objectTypes"], nlohmann::json::array({"Process", "We<i>rd, \"type\""}));
  ASSERT_EQ(f[6]["modules"].size(), 3u);
  EXPECT_TRUE(f[6]["modules"][0]["fileName"].is_null());
  EXPECT_TRUE(f[6]["modules"][2]["usermodeFile"].is_null());  // x.sys: no driver row
  // The counted items add up to the counters.
  int counted = 0, severe = 0;
  for (const nlohmann::json& item : f) {
    counted += item["counted"].get<bool>();
    severe += item["counted"].get<bool>() && item["severe"].get<bool>();
  }
  EXPECT_EQ(counted, 6);
  EXPECT_EQ(severe, 2);
}

TEST(FindingsJson, ScanWithoutAnalysis) {
  THost host;
  TQorScanRecord record;
  record.program = L"Kelvaro";
  record.version = L"3.52";
  record.scanTime = QorIso8601(2026, 1, 2, 3, 4, 5, 0);
  record.exitCode = 3;
  const nlohmann::json j = nlohmann::json::parse(QorFindingsJson(record, nullptr, host));
  EXPECT_TRUE(j["verdict"].is_null());
  EXPECT_TRUE(j["system"].is_null());
  EXPECT_EQ(j["exitCode"], 3);
  EXPECT_EQ(j["findings"], nlohmann::json::array());
}

TEST(FindingsJson, TimeWithOffset) {
  struct TCase {
    int offset;
    const wchar_t* text;
  };
  const TCase cases[] = {{0, L"2026-03-04T05:06:07+00:00"},
                         {330, L"2026-03-04T05:06:07+05:30"},
                         {-210, L"2026-03-04T05:06:07-03:30"},
                         {-720, L"2026-03-04T05:06:07-12:00"}};
  for (const TCase& c : cases) EXPECT_EQ(QorIso8601(2026, 3, 4, 5, 6, 7, c.offset), c.text);
}

TEST(FindingsCsv, OneFilePerTableInOrder) {
  TMachine m;
  TQorDb devices;
  TQorCsvTables tables;
  tables.drivers = &m.drivers;
  tables.devices = &devices;
  tables.processes = &m.processes;
  tables.types = &m.types;
  tables.routines = &m.routines;
  const std::vector<TQorCsvFile> files = QorCsvFiles(tables);
  std::vector<std::wstring> names;
  for (const TQorCsvFile& file : files) names.push_back(file.name);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"drivers.csv", L"devices.csv", L"processes.csv", L"threads.csv",
                                              L"files.csv", L"objecttypes.csv", L"routines.csv", L"dpcs.csv",
                                              L"memoryscan.csv", L"memoryfindings.csv", L"signatures.csv"}));
  std::vector<std::wstring> fixed;
  for (const wchar_t* name : QorCsvFileNames()) fixed.push_back(name);
  EXPECT_EQ(fixed, names) << "the names the scan makes its files under before the analysis";
  EXPECT_EQ(files[0].text, QorCsvTable(m.drivers));
  EXPECT_EQ(files[1].text, "");
  EXPECT_EQ(files[3].text, "");
  EXPECT_EQ(files[5].text.substr(0, files[5].text.find("\r\n")), "Object name (OBJ),Notes,Responsible");
  EXPECT_NE(files[5].text.find("\"We<i>rd, \"\"type\"\"\",O,\r\n"), std::string::npos);
}

// A memory finding of the kind given, leading into the module file given
// ("" for none).
TQorFinding MemoryItem(TQorFindingKind kind, const std::wstring& modulePath, const std::wstring& signature) {
  TQorFinding item;
  item.kind = kind;
  TQorMemoryFinding& memory = item.payload.emplace<TQorMemoryFinding>();
  memory.targetSignature = signature;
  TQorCodePlaceInProcess place;
  place.module = modulePath.empty() ? std::wstring() : modulePath.substr(modulePath.rfind(L'\\') + 1);
  place.modulePath = modulePath;
  if (kind == TQorFindingKind::PatchedExport) {
    memory.patchedExport.targetKnown = true;
    memory.patchedExport.transfer = TQorTransfer::Jump;
    memory.patchedExport.finalTarget = place;
  } else {
    memory.redirectedImport.finalTarget = place;
  }
  return item;
}

TEST(FindingsCsv, SignaturesListTellsHowEachReportedFileIsSigned) {
  const std::wstring formula = L"=cmd|' /C calc'!A0.sys";
  TQorDb drivers;
  AddRow(drivers, {{L"Driver file", L"own.sys"}, {L"Usermode file", L"C:\\Drivers\\own.sys"}, {L"Signature", L"Signed"}});
  AddRow(drivers, {{L"Driver file", L"tcpip.sys"}, {L"Usermode file", L"C:\\Windows\\System32\\drivers\\tcpip.sys"},
                   {L"Signature", L"Signed"}});
  AddRow(drivers, {{L"Driver file", L"rk.sys"}, {L"Usermode file", L"C:\\Temp\\rk.sys"}, {L"Signature", L"Checksum OK"}});
  AddRow(drivers, {{L"Driver file", L"gone.sys"}, {L"Usermode file", L""}, {L"Signature", L""}});
  AddRow(drivers, {{L"Driver file", L"TCPIP.SYS"}, {L"Usermode file", L"c:\\windows\\system32\\DRIVERS\\TCPIP.SYS"},
                   {L"Signature", L"Signed"}});
  AddRow(drivers, {{L"Driver file", L"x.sys"}, {L"Usermode file", formula}, {L"Signature", L"No signature"}});
  TQorFindingList findings;
  findings.items.push_back(MemoryItem(TQorFindingKind::PatchedExport, L"C:\\Windows\\System32\\sechost.dll", L"Signed"));
  findings.items.push_back(MemoryItem(TQorFindingKind::RedirectedImport, L"C:\\Temp\\RK.sys", L"Checksum OK"));
  findings.items.push_back(MemoryItem(TQorFindingKind::RedirectedImport, L"", L""));  // into no module
  TQorFinding breakpoint = MemoryItem(TQorFindingKind::PatchedExport, L"C:\\Windows\\bp.dll", L"Signed");
  breakpoint.As<TQorMemoryFinding>()->patchedExport.transfer = TQorTransfer::Breakpoint;  // leads nowhere
  findings.items.push_back(breakpoint);
  findings.items.push_back(MemoryItem(TQorFindingKind::ImplantedCode, L"", L""));
  THost host;
  host.sources[L"C:\\Drivers\\own.sys"] = L"embedded";
  host.sources[L"C:\\Windows\\System32\\drivers\\tcpip.sys"] = L"catalog: C:\\Windows\\System32\\CatRoot\\{F7}\\nt5.cat";
  host.sources[L"C:\\Windows\\System32\\sechost.dll"] = L"catalog: C:\\Windows\\System32\\CatRoot\\{F7}\\os.cat";

  const std::vector<TQorSignatureRow> expected = {
      {L"C:\\Drivers\\own.sys", L"Signed", L"embedded", L""},
      {L"C:\\Windows\\System32\\drivers\\tcpip.sys", L"Signed", L"catalog", L"C:\\Windows\\System32\\CatRoot\\{F7}\\nt5.cat"},
      {L"C:\\Temp\\rk.sys", L"Checksum OK", L"", L""},
      {formula, L"No signature", L"", L""},
      {L"C:\\Windows\\System32\\sechost.dll", L"Signed", L"catalog", L"C:\\Windows\\System32\\CatRoot\\{F7}\\os.cat"},
  };
  EXPECT_EQ(QorSignatureRows(&drivers, &findings, host), expected);

  TQorCsvTables tables;
  tables.drivers = &drivers;
  tables.findings = &findings;
  tables.host = &host;
  const std::vector<TQorCsvFile> files = QorCsvFiles(tables);
  ASSERT_EQ(files.size(), 11u);
  EXPECT_EQ(std::wstring(files[10].name), L"signatures.csv");
  EXPECT_EQ(files[10].text,
            "File,Signature,Signed through,Catalog\r\n"
            "C:\\Drivers\\own.sys,Signed,embedded,\r\n"
            "C:\\Windows\\System32\\drivers\\tcpip.sys,Signed,catalog,C:\\Windows\\System32\\CatRoot\\{F7}\\nt5.cat\r\n"
            "C:\\Temp\\rk.sys,Checksum OK,,\r\n"
            "'=cmd|' /C calc'!A0.sys,No signature,,\r\n"
            "C:\\Windows\\System32\\sechost.dll,Signed,catalog,C:\\Windows\\System32\\CatRoot\\{F7}\\os.cat\r\n");
  EXPECT_EQ(QorCsvRowCounts(tables).back(), (std::pair<std::wstring, std::size_t>(L"signatures", 5)));
  TQorScanRecord record;
  record.listRows = QorCsvRowCounts(tables);
  EXPECT_EQ(nlohmann::json::parse(QorFindingsJson(record, &drivers, host))["listRows"]["signatures"], 5);

  // Without a host (nothing to ask) the list is an empty file of no rows;
  // with one but nothing reported, the header alone.
  tables.host = nullptr;
  EXPECT_EQ(QorCsvFiles(tables)[10].text, "");
  EXPECT_EQ(QorCsvRowCounts(tables).back().second, 0u);
  TQorCsvTables none;
  none.host = &host;
  EXPECT_EQ(QorCsvFiles(none)[10].text, "File,Signature,Signed through,Catalog\r\n");
}

}  // namespace

// Counts every question the writers ask.
class TCountingHost : public THost {
 public:
  explicit TCountingHost(const THost& answers) : THost(answers) {}
  int asked = 0;
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring& driverFile) override {
    ++asked;
    return THost::DriverUsermodeFile(driverFile);
  }
  TQorFileVersionTexts FileVersionTexts(const std::wstring& path) override {
    ++asked;
    return THost::FileVersionTexts(path);
  }
  bool FileExists(const std::wstring& path) override {
    ++asked;
    return THost::FileExists(path);
  }
  std::wstring SignatureSource(const std::wstring& path) override {
    ++asked;
    return THost::SignatureSource(path);
  }
};

// The report asks the host about the findings' modules and files once and
// keeps the answers: the JSON and the lists then ask nothing, and write what
// they wrote when each asked for itself.
TEST(FindingsFacts, AskedOnceForTheReportAndTheMachineOutput) {
  TMachine m;
  m.drivers.SetRec(1, L"Usermode file", L"c:\\windows\\system32\\drivers\\rk.sys");
  m.drivers.SetRec(2, L"Usermode file", L"c:\\windows\\system32\\drivers\\second.sys");
  const auto outputs = [&m](TQorFindingList& findings, bool keep, IQorReportHost& host) {
    TQorReportWriter report(host);
    if (keep)
      QorWriteFindingSections(findings, report);
    else
      QorWriteFindingSections(std::as_const(findings), report);
    TQorScanRecord record;
    record.analysed = true;
    record.findings = findings;
    TQorCsvTables tables;
    tables.drivers = &m.drivers;
    tables.findings = &findings;
    tables.host = &host;
    return std::vector<std::string>{U8(report.Page()), QorFindingsJson(record, &m.drivers, host),
                                    QorCsvFiles(tables).back().text};
  };
  TCountingHost each(m.host);
  TQorFindingList asked = QorCollectFindings(m.Tables(), CompareNoCase);
  const std::vector<std::string> before = outputs(asked, false, each);
  EXPECT_FALSE(asked.factsAsked);

  TCountingHost once(m.host);
  TQorFindingList kept = QorCollectFindings(m.Tables(), CompareNoCase);
  TQorReportWriter report(once);
  QorWriteFindingSections(kept, report);
  ASSERT_TRUE(kept.factsAsked);
  const int questions = once.asked;
  EXPECT_GT(questions, 0);
  EXPECT_LT(questions, each.asked);
  const std::vector<std::string> after = outputs(kept, true, once);
  EXPECT_EQ(once.asked, questions);  // the JSON and the lists asked nothing
  EXPECT_EQ(after, before);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_NE(after[2].find("rk.sys,No signature,catalog,C:\\Windows\\x.cat"), std::string::npos) << after[2];

  // Collecting with the host asks the same, once.
  TCountingHost collecting(m.host);
  const TQorFindingList direct = QorCollectFindings(m.Tables(), CompareNoCase, collecting);
  EXPECT_TRUE(direct.factsAsked);
  EXPECT_EQ(collecting.asked, questions);
  TQorFindingList again = direct;
  QorAskFindingFacts(again, collecting);
  EXPECT_EQ(collecting.asked, questions);
}

// Each item names the rows it stands for: the list and the rows' indexes.
TEST(FindingsList, ItemsNameTheRowsTheyMark) {
  TMachine m;
  const TQorFindingList list = QorCollectFindings(m.Tables(), CompareNoCase);
  const TQorMarkedRows expected[] = {
      {1u << 0, {1}},     // P: the second process
      {1u << 0, {1}},     // N: the same row
      {1u << 1, {2}},     // R: <not found>'s routine
      {1u << 1, {0, 3}},  // S: rk.sys's two routines, in table order
      {1u << 2, {1}},     // E: RK.SYS
      {1u << 2, {2}},     // E: second.sys
      {1u << 3, {0, 2}},  // O: the two hijacked types
  };
  ASSERT_EQ(list.items.size(), std::size(expected));
  for (std::size_t k = 0; k < list.items.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(list.items[k].marks, expected[k]);
  }
}
