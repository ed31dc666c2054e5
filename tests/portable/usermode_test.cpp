// The scan without the driver: the system's raw module and process lists
// decoded in both layouts (offsets pinned here as numbers) and on hostile
// buffers; the four process sources judged over two readings; the drivers
// and processes lists, the findings, the conclusion and the JSON of a run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qorCapture.h"
#include "qorCaptureRecorder.h"
#include "qorCaptureReplay.h"
#include "qorCollectDrivers.h"
#include "qorCollectUsermode.h"
#include "qorDB.h"
#include "qorDBView.h"
#include "qorFindings.h"
#include "qorFindingsOutput.h"
#include "qorKnownDrivers.h"
#include "qorModules.h"
#include "qorProcessViews.h"
#include "qorReport.h"
#include "qorSystemAnswers.h"
#include "qorStrings.h"
#include "qorUsermodeFindings.h"

namespace {

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}
void Put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
  for (int k = 0; k < 8; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// RTL_PROCESS_MODULES: the count, then records of 296 bytes from offset 8
// (64-bit) or of 284 bytes from offset 4 (32-bit); ImageBase at 16 / 8,
// ImageSize at 24 / 12, FullPathName at 40 / 28.
std::vector<std::uint8_t> ModuleList(bool wide, std::uint32_t count, const std::vector<std::pair<std::uint64_t, std::string>>& mods) {
  const std::size_t first = wide ? 8 : 4, record = wide ? 296 : 284;
  std::vector<std::uint8_t> b(first + record * mods.size(), 0);
  Put32(b, 0, count);
  for (std::size_t i = 0; i < mods.size(); ++i) {
    const std::size_t r = first + i * record;
    if (wide) Put64(b, r + 16, mods[i].first); else Put32(b, r + 8, static_cast<std::uint32_t>(mods[i].first));
    Put32(b, r + (wide ? 24 : 12), 0x1000 * static_cast<std::uint32_t>(i + 1));
    std::memcpy(b.data() + r + (wide ? 40 : 28), mods[i].second.data(), std::min<std::size_t>(mods[i].second.size(), 256));
  }
  return b;
}

TEST(SystemAnswers, ModuleListInBothLayoutsAndHostileCounts) {
  for (const bool wide : {true, false}) {
    const auto bytes = ModuleList(wide, 2, {{0xFFFFF80000400000ull, "\\SystemRoot\\system32\\ntoskrnl.exe"},
                                            {0, std::string(256, 'A')}});
    TQorLoadedModuleList list;
    ASSERT_TRUE(QorDecodeModuleList(bytes.data(), bytes.size(), wide, false, list)) << wide;
    ASSERT_EQ(list.modules.size(), 2u);
    EXPECT_TRUE(list.available);
    EXPECT_EQ(list.modules[0].imageBase, wide ? 0xFFFFF80000400000ull : 0x00400000ull);
    EXPECT_EQ(list.modules[0].imageSize, 0x1000u);
    EXPECT_EQ(list.modules[0].name, L"\\SystemRoot\\system32\\ntoskrnl.exe");
    // A path without terminator ends with its field.
    EXPECT_EQ(list.modules[1].name, std::wstring(256, L'A'));
    // A count beyond the buffer: only the records that fit.
    const auto cut = ModuleList(wide, 1000000, {{0x1000, "a.sys"}});
    ASSERT_TRUE(QorDecodeModuleList(cut.data(), cut.size(), wide, true, list));
    EXPECT_EQ(list.modules.size(), 1u);
  }
  // The low halves of the bases only; all bases zero is no list to compare with.
  TQorLoadedModuleList list;
  const auto high = ModuleList(true, 1, {{0xFFFFF80000000000ull, "x.sys"}});
  ASSERT_TRUE(QorDecodeModuleList(high.data(), high.size(), true, true, list));
  EXPECT_EQ(list.modules[0].imageBase, 0u);
  EXPECT_FALSE(list.available);
  EXPECT_FALSE(QorDecodeModuleList(high.data(), 3, true, false, list));
  EXPECT_EQ(list.modules.size(), 1u) << "a failing decode leaves its output untouched";
}

// SYSTEM_PROCESS_INFORMATION, 64-bit: 0x100 bytes a record, NextEntryOffset
// at 0, NumberOfThreads at 4, CreateTime at 0x20, ImageName at 0x38 (length)
// and 0x40 (buffer), UniqueProcessId at 0x50, parent at 0x58, HandleCount at
// 0x60, SessionId at 0x64; threads of 0x50 bytes with the thread id at 0x30.
// 32-bit: 0xB8 bytes, ImageName at 0x38 / 0x3C, ids at 0x44 / 0x48, handles
// at 0x4C, session at 0x50; threads of 0x40 bytes, thread id at 0x24.
struct TProc {
  std::uint32_t pid;
  std::u16string name;
  std::vector<std::uint32_t> threads;
};
std::vector<std::uint8_t> ProcessList(bool wide, std::uint64_t base, const std::vector<TProc>& procs) {
  const std::size_t rec = wide ? 0x100 : 0xB8, thr = wide ? 0x50 : 0x40;
  std::vector<std::uint8_t> b;
  for (std::size_t i = 0; i < procs.size(); ++i) {
    const TProc& p = procs[i];
    const std::size_t at = b.size();
    const std::size_t nameAt = at + rec + thr * p.threads.size();
    const std::size_t size = (rec + thr * p.threads.size() + p.name.size() * 2 + 7) & ~std::size_t{7};
    b.resize(at + size, 0);
    Put32(b, at, i + 1 < procs.size() ? static_cast<std::uint32_t>(size) : 0);
    Put32(b, at + 4, static_cast<std::uint32_t>(p.threads.size()));
    Put16(b, at + 0x38, static_cast<std::uint16_t>(p.name.size() * 2));
    if (wide) {
      Put64(b, at + 0x40, p.name.empty() ? 0 : base + nameAt);
      Put64(b, at + 0x50, p.pid);
      Put64(b, at + 0x58, 4);
      Put32(b, at + 0x60, 77);
    } else {
      Put32(b, at + 0x3C, p.name.empty() ? 0 : static_cast<std::uint32_t>(base + nameAt));
      Put32(b, at + 0x44, p.pid);
      Put32(b, at + 0x48, 4);
      Put32(b, at + 0x4C, 77);
    }
    for (std::size_t k = 0; k < p.threads.size(); ++k) Put32(b, at + rec + k * thr + (wide ? 0x30 : 0x24), p.threads[k]);
    for (std::size_t k = 0; k < p.name.size(); ++k) Put16(b, nameAt + 2 * k, p.name[k]);
  }
  return b;
}

TEST(SystemAnswers, ProcessListInBothLayoutsAndHostileChains) {
  for (const bool wide : {true, false}) {
    const std::uint64_t base = 0x10000;
    auto bytes = ProcessList(wide, base, {{0, u"", {0}}, {4, u"System", {8, 12}}, {400, u"notepad.exe", {404}}});
    std::vector<TQorSystemProcess> list;
    ASSERT_TRUE(QorDecodeProcessList(bytes.data(), bytes.size(), base, wide, list)) << wide;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].processId, 4u);
    EXPECT_EQ(list[1].name, L"System");
    EXPECT_EQ(list[1].threadIds, (std::vector<std::uint32_t>{8, 12}));
    EXPECT_EQ(list[2].name, L"notepad.exe");
    EXPECT_EQ(list[2].parentId, 4u);
    EXPECT_EQ(list[2].handleCount, 77u);

    // A name pointing outside the buffer is no name; a thread count beyond
    // the record's extent reads only what is there.
    bytes = ProcessList(wide, base, {{400, u"notepad.exe", {404}}});
    std::vector<TQorSystemProcess> other;
    ASSERT_TRUE(QorDecodeProcessList(bytes.data(), bytes.size(), base + 0x100000, wide, other));
    EXPECT_EQ(other[0].name, L"");
    Put32(bytes, 4, 0xFFFFFFFF);
    ASSERT_TRUE(QorDecodeProcessList(bytes.data(), bytes.size(), base, wide, other));
    EXPECT_LE(other[0].threadIds.size(), 1u);

    // Offsets that do not move forward by a record, or leave the buffer, end the chain.
    for (const std::uint32_t next : {1u, 0x7FFFFFFFu}) {
      auto chain = ProcessList(wide, base, {{8, u"a.exe", {}}, {12, u"b.exe", {}}});
      Put32(chain, 0, next);
      Put32(chain, 4, 1000);  // threads claimed beyond the record's extent
      ASSERT_TRUE(QorDecodeProcessList(chain.data(), chain.size(), base, wide, other));
      EXPECT_EQ(other.size(), 1u) << next;
    }
    EXPECT_FALSE(QorDecodeProcessList(bytes.data(), wide ? 0xFF : 0xB7, base, wide, other));
  }
}

// A reading of the four sources.
TQorProcessSources Reading(std::vector<std::uint32_t> snapshot, std::vector<std::uint32_t> system,
                           std::vector<TQorOpenedProcess> opened, std::vector<std::uint32_t> owners = {}) {
  TQorProcessSources r;
  r.snapshotRead = r.systemListRead = r.idsSwept = r.threadsSwept = true;
  r.sweptUpTo = 65536;
  for (const std::uint32_t id : snapshot) r.snapshot.push_back({id, 4, L"p" + std::to_wstring(id) + L".exe"});
  for (const std::uint32_t id : system) {
    TQorSystemProcess p;
    p.processId = id;
    p.name = L"p" + std::to_wstring(id) + L".exe";
    r.systemList.push_back(p);
  }
  r.opened = std::move(opened);
  r.threadOwners = std::move(owners);
  return r;
}
constexpr auto R = TQorOpenAnswer::Running;
constexpr auto D = TQorOpenAnswer::Denied;
constexpr auto E = TQorOpenAnswer::Exited;
using S = TQorProcessSource;

TEST(ProcessViews, OneReadingJudgesOnlyWhatASourceCanMiss) {
  struct Case {
    const char* what;
    TQorProcessSources reading;
    std::vector<TQorProcessMissing> expected;
  };
  const std::vector<Case> cases = {
      {"all agree", Reading({0, 4, 8}, {0, 4, 8}, {{4, D}, {8, R}}), {}},
      {"hidden from the snapshot", Reading({4}, {4, 8}, {{4, D}, {8, R}}, {8}),
       {{8, L"p8.exe", {S::SystemList, S::IdSweep, S::ThreadSweep}, {S::Snapshot}}}},
      {"hidden from both lists, seen by the sweeps", Reading({4}, {4}, {{4, D}, {8, R}}),
       {{8, L"", {S::IdSweep}, {S::Snapshot, S::SystemList}}}},
      {"access denied proves the process", Reading({4, 8}, {4, 8}, {{4, D}, {8, D}}), {}},
      {"an ended process held by a handle", Reading({4}, {4}, {{4, D}, {8, E}}), {}},
      {"no such process for a listed id", Reading({4, 8}, {4, 8}, {{4, D}}),
       {{8, L"p8.exe", {S::Snapshot, S::SystemList}, {S::IdSweep}}}},
      {"an id above the sweep is not missed", Reading({4, 70000}, {4, 70000}, {{4, D}}), {}},
      {"only the thread sweep never misses", Reading({4, 8}, {4, 8}, {{4, D}, {8, R}}, {4}), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(QorProcessesMissing(c.reading), c.expected) << c.what;

  TQorProcessSources unread = Reading({4}, {4, 8}, {{4, D}, {8, R}});
  unread.snapshotRead = false;
  EXPECT_TRUE(QorProcessesMissing(unread).empty()) << "a source not read misses nothing";
}

TEST(ProcessViews, OnlyWhatHoldsInBothReadingsIsReported) {
  const TQorProcessSources hidden = Reading({4}, {4, 8}, {{4, D}, {8, R}});
  const TQorProcessSources clean = Reading({4, 8}, {4, 8}, {{4, D}, {8, R}});
  // A process that started between the snapshot and the system list in the
  // first reading, and is seen by all in the second: dropped and counted.
  TQorProcessViews views = QorConfirmProcessViews(hidden, clean);
  EXPECT_TRUE(views.hidden.empty());
  EXPECT_EQ(views.dropped, 1u);
  // A process that ended during the second reading (gone from every source
  // but the first): the later candidate is another one, both are dropped.
  views = QorConfirmProcessViews(clean, Reading({4, 12}, {4}, {{4, D}}));
  EXPECT_TRUE(views.hidden.empty());
  EXPECT_EQ(views.dropped, 1u);
  // Held twice: reported with the sources that missed it both times.
  views = QorConfirmProcessViews(hidden, Reading({4}, {4, 8}, {{4, D}, {8, R}}));
  ASSERT_EQ(views.hidden.size(), 1u);
  EXPECT_EQ(views.hidden[0].processId, 8u);
  EXPECT_EQ(views.hidden[0].missedBy, std::vector<S>{S::Snapshot});
  EXPECT_EQ(views.dropped, 0u);
  // The id taken by another process between the readings.
  TQorProcessSources renamed = hidden;
  renamed.systemList[1].name = L"other.exe";
  EXPECT_TRUE(QorConfirmProcessViews(hidden, renamed).hidden.empty());
  // A source unread in one reading judged nothing, and says so.
  TQorProcessSources noSweep = hidden;
  noSweep.idsSwept = false;
  views = QorConfirmProcessViews(hidden, noSweep);
  EXPECT_EQ(views.notRead, std::vector<S>{S::IdSweep});
  EXPECT_EQ(views.hidden.size(), 1u);
}

// User mode as tables: files, version texts, hashes, process image paths;
// the module list and the readings are planted.
class TPlanted : public IQorUsermodeFacts,
                 public IQorHidingFacts,
                 public IQorKnownDriverFacts,
                 public IQorProcessSourceFacts,
                 public IQorReportHost {
 public:
  TQorLoadedModuleList moduleList;
  std::vector<TQorProcessSources> readings;
  std::size_t read = 0;
  std::map<std::wstring, TQorFileHashTexts> hashes;
  std::map<std::uint32_t, std::wstring> images;
  std::map<std::wstring, TQorFileVersionTexts> versions;
  std::vector<std::uint32_t> imagesAsked;

  std::wstring UsermodeFileName(const std::wstring& p) override { return L"c:\\windows\\" + p.substr(p.rfind(L'\\') + 1); }
  TQorFileVersionTexts FileInfo(const std::wstring& p) override { return versions.count(p) ? versions[p] : TQorFileVersionTexts(); }
  std::wstring SignatureText(const std::wstring&) override { return L"Signed"; }
  TQorServiceTexts ServiceInfo(const std::wstring&) override {
    ADD_FAILURE() << "the module list names no service key";
    return {};
  }
  bool IsStandardModule(const std::wstring&) override { return false; }
  // The processes' files exist, and no other (none in the system folders).
  bool FileExists(const std::wstring& p) override {
    for (const auto& [id, path] : images)
      if (path == p) return true;
    return false;
  }
  TQorLoadedModuleList LoadedModules() override { return moduleList; }
  bool ServiceKeyExists(const std::wstring&) override { return true; }
  std::vector<std::uint32_t> ProcessIdsNow() override { return {}; }
  std::optional<std::vector<std::wstring>> ListedNames(const std::wstring&, const std::vector<std::wstring>&) override {
    return std::nullopt;
  }
  TQorPathKind PathKind(const std::wstring&) override { return TQorPathKind::File; }
  TQorFileHashTexts FileHashes(const std::wstring& p) override { return hashes[p]; }
  TQorListFileAnswer KnownDriverListFile() override { return listFile; }
  TQorListFileAnswer listFile;
  TQorProcessSources ReadProcessSources() override { return readings.at(read++); }
  std::wstring ProcessImagePath(std::uint32_t id) override {
    imagesAsked.push_back(id);
    return images.count(id) ? images[id] : std::wstring();
  }
  bool IsSystemBuiltin(const std::wstring& p) override { return p == L"c:\\windows\\builtin.exe"; }
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring& f) override { return L"c:\\windows\\" + f; }
  TQorFileVersionTexts FileVersionTexts(const std::wstring& p) override { return FileInfo(p); }
  void ShowPage(const std::wstring&) override {}
};

struct TRun {
  TQorDb drivers, processes;
  TQorDbView driversView, processesView;
  TRun() {
    driversView.SetData(&drivers);
    processesView.SetData(&processes);
  }
  TQorModuleTable modules;
  TQorKnownDriverListInUse known;
  TQorUsermodeRun run;
  TQorRowMarks marks;
  TQorFindingList findings;

  // The rows' letters written as the analysis writes them before its findings.
  void WriteNotes() {
    QorWriteNotes(marks[TQorMarkedList::Drivers], drivers);
    QorWriteNotes(marks[TQorMarkedList::Processes], processes);
  }
  void Collect(TPlanted& planted) {
    run.ran = true;
    QorCollectUsermodeDrivers(planted, planted, &planted, driversView, modules, &known, run, &marks);
    QorCollectUsermodeProcesses(planted, planted, L"c:\\windows", L"c:\\windows\\system32", processesView, run,
                                &marks);
    WriteNotes();
    TQorFindingTables tables;
    tables.marks = &marks;
    tables.drivers = &drivers;
    tables.processes = &processes;
    tables.modules = &modules;
    tables.knownDrivers = &known;
    tables.usermode = &run;
    findings = QorCollectFindings(tables, nullptr);
  }
};

TEST(UsermodeScan, ListsFindingsConclusionAndJsonOfARun) {
  TPlanted planted;
  planted.moduleList.available = true;
  planted.moduleList.modules = {{0xFFFFF80000400000ull, 0x800000, L"\\SystemRoot\\system32\\ntoskrnl.exe"},
                                {0xFFFFF80001000000ull, 0x10000, L"\\SystemRoot\\system32\\drivers\\vuln.sys"}};
  // vuln.sys carries the hash the list file beside the program names.
  const std::string hash(64, 'a');
  planted.listFile = {true, true,
                      "id,category,original_filename,filename,sha256,authentihash_sha256,company,file_version,"
                      "loads_despite_hvci\n"
                      "t-1,vulnerable,vuln.sys,vuln.sys," + hash + ",,Maker,1.0,\n"};
  planted.hashes[L"c:\\windows\\vuln.sys"] = {std::wstring(hash.begin(), hash.end()), L""};
  // Process 8 is hidden from the snapshot in both readings; 12 only in the first.
  planted.readings = {Reading({4, 12}, {4, 8}, {{4, D}, {8, R}, {12, R}}),
                      Reading({4, 12}, {4, 8, 12}, {{4, D}, {8, R}, {12, R}})};
  planted.readings[1].snapshot.erase(planted.readings[1].snapshot.begin() + 1);
  planted.readings[1].snapshot.push_back({12, 4, L"p12.exe"});
  planted.images = {{4, L"c:\\windows\\builtin.exe"}, {8, L"c:\\users\\x\\p8.exe"}, {12, L"c:\\windows\\p12.exe"}};
  planted.versions[L"c:\\windows\\p12.exe"] = {L"Product", L"Description", L"Company"};

  TRun r;
  r.Collect(planted);
  // The drivers list: one row per module, kernel-only columns empty.
  ASSERT_EQ(r.drivers.Count(), 2);
  const int vuln = r.drivers.Find(L"Driver file", L"vuln.sys", 0);
  ASSERT_GE(vuln, 0);
  EXPECT_EQ(r.drivers.Get(vuln, L"DRIVER_OBJECT"), L"");
  EXPECT_EQ(r.drivers.Get(vuln, L"DriverEntry"), L"");
  EXPECT_EQ(r.drivers.Get(vuln, L"Usermode file"), L"c:\\windows\\vuln.sys");
  EXPECT_EQ(r.drivers.Get(vuln, L"Notes"), L"W");
  EXPECT_TRUE(r.run.moduleListRead);
  // The processes list: the hidden one marked, its image path, no kernel columns.
  const int hidden = r.processes.Find(L"PID", L"8", 0);
  ASSERT_GE(hidden, 0);
  EXPECT_EQ(r.processes.Get(hidden, L"Filename (TOOLHELP)"), L"<HIDDEN>");
  EXPECT_EQ(r.processes.Get(hidden, L"Usermode file"), L"c:\\users\\x\\p8.exe");
  EXPECT_NE(r.processes.Get(hidden, L"Notes").find(L'H'), std::wstring::npos);
  EXPECT_EQ(r.processes.Get(hidden, L"PEPROCESS"), L"");
  // Its mark carries the texts the row shows, for the finding that names it.
  const TQorProcessRowValues* values = r.marks.processValues.Find(hidden);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(*values, (TQorProcessRowValues{L"<HIDDEN>", L"", L"c:\\users\\x\\p8.exe", L"", L"8", L""}));
  EXPECT_EQ(r.processes.Find(L"PID", L"0", 0), -1) << "the idle process has no row";
  // No version texts: C, but not for the system's own builtin module.
  EXPECT_EQ(r.processes.Get(hidden, L"Notes"), L"CH");
  EXPECT_EQ(r.processes.Get(r.processes.Find(L"PID", L"4", 0), L"Notes"), L"");
  EXPECT_EQ(r.processes.Get(r.processes.Find(L"PID", L"12", 0), L"Notes"), L"");
  // Findings: the known driver and the hidden process (severe), 12 dropped.
  int hiddenItems = 0;
  for (const TQorFinding& item : r.findings.items) {
    if (item.kind != TQorFindingKind::HiddenFromView) continue;
    ++hiddenItems;
    EXPECT_TRUE(item.severe);
    EXPECT_EQ(item.Payload<TQorHiddenFromViewItem>().process.processId, L"8");
    EXPECT_EQ(item.Payload<TQorHiddenFromViewItem>().missedBy, std::vector<S>{S::Snapshot});
  }
  EXPECT_EQ(hiddenItems, 1);
  EXPECT_EQ(r.findings.usermode.processViews.dropped, 1u);
  EXPECT_EQ(QorVerdictOf(r.findings.counts), TQorVerdict::Severe);

  // The report: the section, the dropped count, and the conclusion's statement.
  TQorReportWriter report(planted);
  QorWriteFindingSections(r.findings, report);
  QorWriteConclusion(r.findings.counts, {}, report, &r.known, &r.run);
  const std::wstring page = report.Page();
  EXPECT_NE(page.find(L"Processes are hidden from some of the system's own process lists"), std::wstring::npos);
  EXPECT_NE(page.find(L"missed by the process snapshot (toolhelp)"), std::wstring::npos);
  EXPECT_NE(page.find(L"1 process was missing from a process list in one reading only"), std::wstring::npos);
  EXPECT_NE(page.find(L"The kernel's lists were not read"), std::wstring::npos);

  // The JSON says the kernel was not read, and why.
  TQorScanRecord record;
  record.analysed = true;
  record.findings = r.findings;
  const nlohmann::json json = nlohmann::json::parse(QorFindingsJson(record, &r.drivers, planted));
  EXPECT_EQ(json["scanMode"], "usermode");
  EXPECT_EQ(json["kernelListsRead"], false);
  EXPECT_EQ(json["kernelNotReadReason"], "userChoice");
  EXPECT_EQ(json["usermodeChecks"]["processesSeenOnce"], 1);
  bool found = false;
  for (const auto& item : json["findings"]) {
    if (item["kind"] != "processHiddenFromView") continue;
    found = true;
    EXPECT_EQ(item["letter"], "H");
    EXPECT_EQ(item["missedBy"], nlohmann::json::array({"toolhelp"}));
    EXPECT_EQ(item["process"]["usermodeFile"], "c:\\users\\x\\p8.exe");
  }
  EXPECT_TRUE(found);
}

TEST(UsermodeScan, CleanRunNeverConcludesAsIfTheKernelWasRead) {
  TPlanted planted;
  planted.readings = {Reading({4, 8}, {4, 8}, {{4, D}, {8, R}}), Reading({4, 8}, {4, 8}, {{4, D}, {8, R}})};
  planted.readings[0].systemListRead = false;
  planted.readings[0].systemList.clear();
  TRun r;
  r.Collect(planted);
  EXPECT_EQ(QorVerdictOf(r.findings.counts), TQorVerdict::Clean);
  EXPECT_FALSE(r.run.moduleListRead);
  const std::wstring sentence = QorVerdictSentence(TQorVerdict::Clean, r.run);
  EXPECT_NE(sentence, QorVerdictSentence(TQorVerdict::Clean));
  EXPECT_NE(sentence.find(L"what programs can see"), std::wstring::npos);
  TQorReportWriter report(planted);
  QorWriteFindingSections(r.findings, report);
  QorWriteConclusion(r.findings.counts, {}, report, nullptr, &r.run);
  const std::wstring page = report.Page();
  EXPECT_EQ(page.find(L"No irregularities have been detected. "), std::wstring::npos);
  EXPECT_NE(page.find(L"Not checked: the loaded drivers, because the system's module list could not be read."),
            std::wstring::npos);
  EXPECT_NE(page.find(L"Not checked: whether processes hide from the system&#39;s process list"), std::wstring::npos)
      << "the escaped source name";
  // A full run's JSON: the kernel was read.
  TQorScanRecord full;
  full.analysed = true;
  const nlohmann::json json = nlohmann::json::parse(QorFindingsJson(full, nullptr, planted));
  EXPECT_EQ(json["scanMode"], "full");
  EXPECT_EQ(json["kernelListsRead"], true);
  EXPECT_TRUE(json["kernelNotReadReason"].is_null());
  EXPECT_TRUE(json["usermodeChecks"].is_null());
}

// A capture of the analysis without the driver: every reading and answer
// recorded, written, read back, and replayed to the same findings, report
// and JSON; the reader refuses what no analysis takes.
TEST(UsermodeScan, CaptureReplaysToTheSameFindings) {
  TPlanted planted;
  planted.moduleList.available = true;
  planted.moduleList.modules = {{0xFFFFF80000400000ull, 0x800000, L"\\SystemRoot\\system32\\ntoskrnl.exe"}};
  planted.readings = {Reading({4}, {4, 8}, {{4, D}, {8, R}}, {8}), Reading({4}, {4, 8}, {{4, D}, {8, R}}, {8})};
  planted.images = {{8, L"c:\\users\\x\\p8.exe"}};

  TQorCapture capture;
  capture.program = L"Kelvaro";
  capture.version = L"3.52";
  capture.takenAt = L"2026-12-14T22:00:00+00:00";
  capture.withoutDriver = true;
  capture.windowsDir = L"c:\\windows";
  capture.systemDir = L"c:\\windows\\system32";
  TQorCaptureRecorder recorder(planted, planted, planted, QorCompareLowerCase, capture, &planted);
  recorder.RecordProcessSources(planted);
  TRun r;
  r.run.ran = true;
  QorCollectUsermodeDrivers(recorder, recorder, &recorder, r.driversView, r.modules, &r.known, r.run, &r.marks);
  QorCollectUsermodeProcesses(recorder, recorder, capture.windowsDir, capture.systemDir, r.processesView, r.run,
                              &r.marks);
  r.WriteNotes();
  TQorFindingTables tables;
  tables.marks = &r.marks;
  tables.drivers = &r.drivers;
  tables.processes = &r.processes;
  tables.modules = &r.modules;
  tables.knownDrivers = &r.known;
  tables.usermode = &r.run;
  const TQorFindingList findings = QorCollectFindings(tables, recorder.CompareFunction());
  TQorScanRecord record;
  record.analysed = true;
  record.findings = findings;
  const std::string scanned = QorFindingsJson(record, &r.drivers, recorder);
  recorder.FinishSortOrder();
  ASSERT_EQ(capture.processSources.size(), 2u);

  TQorCapture back;
  std::string error;
  ASSERT_TRUE(QorParseCapture(QorCaptureJson(capture), back, error)) << error;
  EXPECT_TRUE(back.withoutDriver);
  EXPECT_EQ(back.processSources, capture.processSources);
  EXPECT_EQ(back.processImagePaths, capture.processImagePaths);
  TQorReplay replay(back);
  replay.Run();
  EXPECT_EQ(replay.ExitCode(), 2);
  EXPECT_TRUE(replay.findings.usermode.ran);
  nlohmann::json a = nlohmann::json::parse(scanned), b = nlohmann::json::parse(replay.FindingsJson());
  for (const char* key : {"findings", "scanMode", "kernelListsRead", "kernelNotReadReason", "usermodeChecks"})
    EXPECT_EQ(a[key], b[key]) << key;
  EXPECT_NE(replay.html.Page().find(L"The kernel's lists were not read"), std::wstring::npos);

  // A capture of the analysis with the driver holds none of these fields;
  // a third reading, or a list longer than a system's, is refused.
  nlohmann::json j = nlohmann::json::parse(QorCaptureJson(capture));
  nlohmann::json three = j;
  three["usermode"]["processSources"].push_back(three["usermode"]["processSources"][0]);
  EXPECT_FALSE(QorParseCapture(three.dump(), back, error));
  EXPECT_NE(error.find("more readings than the analysis takes"), std::string::npos) << error;
  nlohmann::json answer = j;
  answer["usermode"]["processSources"][0]["opened"][0]["answer"] = "maybe";
  EXPECT_FALSE(QorParseCapture(answer.dump(), back, error));
  nlohmann::json full = j;
  full.erase("withoutDriver");
  EXPECT_FALSE(QorParseCapture(full.dump(), back, error)) << "process sources in a capture of the full analysis";

  // The analysis with the driver asked for, gone on without it: the capture
  // keeps where the link stopped, and the replay says why as the scan did.
  TQorLinkStart refused;
  refused.stage = TQorLinkStage::Load;
  refused.hresult = 0x80070241u;
  refused.missingFiles = {L"qorKelvaro64.inf"};
  capture.driverLink = refused;
  TQorScanRecord fallback = record;
  fallback.findings.usermode.driverLink = refused;
  const nlohmann::json fellBack = nlohmann::json::parse(QorFindingsJson(fallback, &r.drivers, recorder));
  EXPECT_EQ(fellBack["kernelNotReadReason"], "signatureRefused");
  EXPECT_EQ(fellBack["kernelNotReadHresult"], "0x80070241");
  EXPECT_EQ(fellBack["kernelNotReadMeaning"],
            "ERROR_INVALID_IMAGE_HASH: Windows cannot verify the digital signature of the driver's file");
  ASSERT_TRUE(QorParseCapture(QorCaptureJson(capture), back, error)) << error;
  ASSERT_TRUE(back.driverLink.has_value());
  EXPECT_EQ(*back.driverLink, refused);
  TQorReplay told(back);
  told.Run();
  const nlohmann::json toldJson = nlohmann::json::parse(told.FindingsJson());
  for (const char* key : {"scanMode", "kernelListsRead", "kernelNotReadReason", "kernelNotReadHresult",
                          "kernelNotReadMeaning", "kernelNotReadText"})
    EXPECT_EQ(fellBack[key], toldJson[key]) << key;
  const std::wstring page = told.html.Page();
  EXPECT_NE(page.find(L"because Kelvaro's driver could not be started: it covers only"), std::wstring::npos);
  EXPECT_EQ(page.find(L"because you chose the analysis without driver"), std::wstring::npos);
  EXPECT_NE(page.find(L"Windows refused to load Kelvaro&#39;s driver because it does not accept the driver&#39;s "
                      L"signature."),
            std::wstring::npos);
  // An older capture without the field replays as the user's choice (above);
  // the field only in a capture without the driver, with a stage where a
  // start stops.
  nlohmann::json linked = nlohmann::json::parse(QorCaptureJson(capture));
  EXPECT_EQ(linked["driverLink"]["stage"], "load");
  EXPECT_EQ(linked["driverLink"]["hresult"], 0x80070241u);
  nlohmann::json started = linked;
  started["driverLink"]["stage"] = "started";
  EXPECT_FALSE(QorParseCapture(started.dump(), back, error));
  nlohmann::json withDriver = linked;
  withDriver.erase("withoutDriver");
  withDriver["usermode"].erase("processSources");
  withDriver["usermode"].erase("processImagePath");
  withDriver["usermode"].erase("isSystemBuiltin");
  EXPECT_FALSE(QorParseCapture(withDriver.dump(), back, error));
  EXPECT_NE(error.find("driverLink"), std::string::npos) << error;
}

}  // namespace


namespace {

// The conclusion's paragraph of the analysis the user chose keeps its text;
// after a driver that did not start it says so, and the reason follows as a
// sentence of its own before the way to the complete analysis.
TEST(UsermodeScan, ConclusionSaysWhyTheDriverWasNotUsed) {
  TQorUsermodeRun chosen;
  chosen.ran = true;
  EXPECT_EQ(QorUsermodeConclusionHtml(chosen),
            L"<b>The kernel's lists were not read</b><br><br>This analysis ran without Kelvaro's driver, because you "
            L"chose the analysis without driver: it covers only what programs can see, namely the loaded drivers named "
            L"by the system's module list (compared with the list of known drivers) and the running processes (their "
            L"names, files, the system's different process lists, and what their memory holds). Drivers and processes "
            L"hidden in the kernel, intercepted system services and kernel routines, hijacked dispatch entry points and "
            L"object type callouts, code outside every module and hidden files cannot be detected this way. Run "
            L"\"Analyze\" with the driver for the complete analysis. ");
  EXPECT_EQ(QorKernelNotReadKey(chosen), L"userChoice");
  TQorUsermodeRun fallback = chosen;
  TQorLinkStart denied;
  denied.stage = TQorLinkStage::NotElevated;
  fallback.driverLink = denied;
  const std::wstring html = QorUsermodeConclusionHtml(fallback);
  EXPECT_NE(html.find(L"because Kelvaro's driver could not be started: it covers only"), std::wstring::npos);
  EXPECT_NE(html.find(L"cannot be detected this way. Kelvaro runs without administrator rights, so it did not install "
                      L"or load its driver."),
            std::wstring::npos)
      << std::string(html.begin(), html.end());
  EXPECT_NE(html.find(L"Error code 0x80070005: E_ACCESSDENIED: access is denied. Run \"Analyze\" with the driver"),
            std::wstring::npos) << "the reason escaped, then the closing sentence";
  EXPECT_EQ(QorKernelNotReadKey(fallback), L"accessDenied");
}

}  // namespace
