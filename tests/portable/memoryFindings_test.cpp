// The findings of the scan of the processes' memory, from hand-made scans:
// the judgement of each kind and each severity rule with its look-alikes,
// the report's sections and notes, the JSON (held to the schema), the two
// lists, and a capture that replays to the same findings without the memory.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qorCapture.h"
#include "qorCaptureRecorder.h"
#include "qorAnalysisData.h"
#include "qorCaptureReplay.h"
#include "qorCollectMemory.h"
#include "qorCollectUsermode.h"
#include "qorDB.h"
#include "qorFindings.h"
#include "qorFindingsOutput.h"
#include "qorMachineOutput.h"
#include "qorMemoryFindings.h"
#include "qorReport.h"
#include "qorUtf8Text.h"

namespace {

// The signature and source tables of TPlantedScan are keyed by this exact text, and std::map
// compares it by case. A test that spells the path another way gets "File not found" for its
// signature and an empty source.
const wchar_t kSandbox[] = L"C:\\Program Files\\Sandbox\\sbox.dll";
// Has the file name of a real compatibility shim but lies outside the Windows folder. Used as an
// import's destination, it must still be reported and its signature asked for, which shows that
// the name alone does not excuse a redirection.
const wchar_t kFakeShim[] = L"C:\\Users\\x\\AcLayers.dll";

// A place in memory no file backs: both the module name and its path are empty, the offset is 0
// and the last member is true. The JSON shows that member as "privateExecutable", and the two
// empty texts as null.
TQorCodePlaceInProcess NoModule(std::uint64_t address) { return {address, L"", L"", 0, true}; }
// Builds a place inside a module from its load base and an offset, so that address and offset
// agree by construction. For kSandbox, 0x180000000 + 0x1200 gives the address 0x180001200, which
// the JSON test expects as 0x00000001'80001200 with the offset 4608.
TQorCodePlaceInProcess In(const wchar_t* path, std::uint64_t base, std::uint64_t offset) {
  return {base + offset, QorModuleFileName(path), path, offset, false};
}

// Makes one patched export from the parts that decide its judgement: the kind of transfer, whether
// the destination is known, and the first and final places. The address and both byte runs are the
// same for each patch made here, so a difference between two expected severities cannot come from
// them.
TQorPatchedExport Patch(const wchar_t* module, const wchar_t* function, TQorTransfer transfer, bool known,
                        TQorCodePlaceInProcess target, TQorCodePlaceInProcess finalTarget) {
  TQorPatchedExport e;
  e.module = module;
  e.modulePath = std::wstring(L"C:\\Windows\\System32\\") + module;
  e.function = function;
  // Lies 0x1000 into an ntdll.dll loaded at 0x7FF800000000, which is the first hop PlantedScan
  // writes into the path of NtQuerySystemInformation. Change one and the other must follow, as the
  // expected report, list and JSON texts spell out both.
  e.address = 0x7FF800001000ull;
  e.transfer = transfer;
  e.targetKnown = known;
  e.target = target;
  e.finalTarget = finalTarget;
  // These bytes stay the same for a breakpoint or a push and return too. The lists expect
  // e912345678 beside "breakpoint" and "pushReturn", so the named transfer comes from the record's
  // field and is not decoded from the bytes.
  e.memoryBytes = {0xE9, 0x12, 0x34, 0x56, 0x78};
  e.fileBytes = {0x4C, 0x8B, 0xD1, 0xB8, 0x36};
  return e;
}

// Passes the one place as both the first and the final destination, so the redirection has no
// trampoline between. The list then gives a single "to 0x003B0000", where CreateFileW, whose two
// places differ, gives "first to 0x002A0000 (no module); to 0x00000001'80001200".
TQorRedirectedImport Import(const wchar_t* from, const wchar_t* function, TQorCodePlaceInProcess target) {
  return {from, function, 0x140002000ull, target, target, {}, {}};
}

// Makes one differing image of victim.exe. The base and module stay the same whatever the
// difference, so five such records share 0x140000000 and can be told apart only by what differs;
// the evidence test relies on that to see the dump land on the right one.
TQorDifferingImage Differs(TQorImageDifference what) {
  TQorDifferingImage g;
  g.module = L"victim.exe";
  g.modulePath = L"C:\\Apps\\victim.exe";
  g.base = 0x140000000ull;
  g.what = what;
  // Only differing headers or code have a count of bytes to tell, and the report prints it as "24
  // bytes differ". For the other differences the count stays 0 and their expected texts mention no
  // bytes.
  g.differingBytes = what == TQorImageDifference::Headers || what == TQorImageDifference::Code ? 24 : 0;
  if (what == TQorImageDifference::NotStartedFrom) g.startedFrom = L"C:\\Apps\\other.exe";
  return g;
}

// Makes a process record with fixed counts, so that a list row can be written out in full: 40
// modules, 300 regions, 7 threads, 4096 bytes read. Tests then add findings or caps to the record
// it returns.
TQorProcessMemoryReport Process(std::uint32_t id, const wchar_t* name, TQorMemoryOpen opened = TQorMemoryOpen::Opened) {
  TQorProcessMemoryReport p;
  p.processId = id;
  p.name = name;
  p.opened = opened;
  p.is64 = opened == TQorMemoryOpen::Opened;
  // A process that was not opened keeps its counts as they are by default, and the list shows
  // empty cells for it rather than zeros: "4,System,access denied" is followed by nothing but
  // commas.
  if (opened == TQorMemoryOpen::Opened) {
    p.modules = 40;
    p.regions = 300;
    p.threads = 7;
    p.bytesRead = 4096;
  }
  return p;
}

// One process with every case, one with a hostile name, and the processes
// that could not be read or were read only in part.
TQorMemoryScan PlantedScan() {
  // The scan most tests here start from. It holds six processes, three opened and three not, and
  // fourteen findings that are to be reported: five patched exports, two imports, two implants and
  // five images. The expected indexes, counts and rows below depend on these numbers and on the
  // order in which the records are written.
  TQorMemoryScan scan;
  scan.ran = true;
  // Deliberately not the sum of the processes' own counts, which would be 3 x 4096 = 12288. The
  // JSON test expects 123456, so the total is taken from the scan and not added up again.
  scan.bytesRead = 123456;
  scan.totalCapReached = true;

  TQorProcessMemoryReport victim = Process(700, L"victim.exe");
  victim.patchedExports = {
      // Into memory no file backs: severe. Its address carries a second
      // name; the code there runs in memory no file backs; a second
      // reading found it leading to another trampoline.
      Patch(L"ntdll.dll", L"NtQuerySystemInformation", TQorTransfer::Jump, true, NoModule(0x1F0000),
            NoModule(0x1F0000)),
      // Through a trampoline into a signed module, as a browser sandbox does.
      Patch(L"kernel32.dll", L"CreateFileW", TQorTransfer::Jump, true, NoModule(0x2A0000),
            In(kSandbox, 0x180000000ull, 0x1200)),
      // A breakpoint with no debugger attached.
      Patch(L"ntdll.dll", L"NtClose", TQorTransfer::Breakpoint, false, {}, {}),
      // Through memory that could not be read: where it leads is unknown.
      Patch(L"ws2_32.dll", L"send", TQorTransfer::MoveJump, false, {}, {}),
  };
  // These three extra fields are set on the first patch alone. The other patches leave them empty,
  // which lets the JSON test check that the keys are then absent and the list test that the
  // columns are then blank.
  victim.patchedExports[0].otherNames = {L"RtlGetNativeSystemInformation"};
  // Each hop is a place and whether code other than a jump ran there. The path starts at the
  // patched function and ends in the trampoline, and only the last hop is marked, which the list
  // renders as "(no module, code)" and the report as "code other than jumps runs at 0x001F0000".
  victim.patchedExports[0].path = {{In(L"C:\\Windows\\System32\\ntdll.dll", 0x7FF800000000ull, 0x1000), false},
                                   {NoModule(0x1F0000), true}};
  victim.patchedExports[0].laterTargets = {NoModule(0x1E0000)};
  // Four redirections of which two are reported. The two into shims are dropped without a finding
  // and without a question about their signature, so the list's column for redirected imports
  // holds 2 for this process and not 4.
  victim.redirectedImports = {
      Import(L"kernel32.dll", L"GetProcAddress", NoModule(0x3B0000)),
      // The compatibility shims: in AppPatch, and AcGenral.dll in the system folder.
      Import(L"user32.dll", L"MessageBoxW", In(L"C:\\WINDOWS\\AppPatch\\AppPatch64\\AcLayers.dll", 0x7FF900000000ull, 0x40)),
      Import(L"api-ms-win-core-registry-l1-1-0.dll", L"RegOpenKeyExW",
             In(L"c:\\windows\\system32\\acgenral.dll", 0x7FFA00000000ull, 0x80)),
      // A shim's name outside the Windows folder is no shim.
      Import(L"kernel32.dll", L"LoadLibraryW", In(kFakeShim, 0x10000000ull, 0x500)),
  };
  // The kind of region is left at its default, which the report describes as "private memory". The
  // size 0x3000 appears as 12288 bytes. The program header alone makes this region severe, as no
  // thread is recorded for it.
  TQorImplantedRegion pe;
  pe.base = 0x4000000;
  pe.size = 0x3000;
  pe.protect = 0x40;  // PAGE_EXECUTE_READWRITE
  pe.peHeader = true;
  TQorImplantedRegion started;
  started.base = 0x5000000;
  started.size = 0x1000;
  // Two flags together, to see the protection written as its base value and its modifier:
  // PAGE_EXECUTE_READ+PAGE_GUARD. A table that looks up the whole value 0x120 would not find
  // either name.
  started.protect = 0x20 | 0x100;  // PAGE_EXECUTE_READ, PAGE_GUARD
  started.kind = TQorRegionKind::Mapped;
  // The thread starts at 0x5000010, which is 0x10 into the region of 0x1000 bytes at 0x5000000.
  // The region has no program header, so the thread's start is what the list names as its kind,
  // "thread start".
  started.threads = {{4242, true, 0x5000010}};
  victim.implants = {pe, started};
  victim.differingImages = {Differs(TQorImageDifference::NotImage), Differs(TQorImageDifference::Headers),
                            Differs(TQorImageDifference::Code), Differs(TQorImageDifference::FileGone),
                            Differs(TQorImageDifference::NotStartedFrom)};

  // The name holds angle brackets, a comma and quotes, one trap for each output: the report must
  // escape the tags, and the list must quote the cell and double its quotes. The id 12 is lower
  // than 700 although the record comes later, which shows that the findings are ordered by process
  // id.
  TQorProcessMemoryReport evil = Process(12, L"<b>evil</b>, \"x\".exe");
  evil.patchedExports = {Patch(L"ntdll.dll", L"NtOpenProcess", TQorTransfer::PushReturn, true, NoModule(0x9000),
                               NoModule(0x9000))};

  // A process that was not read judges nothing, whatever its record holds.
  TQorProcessMemoryReport system = Process(4, L"System", TQorMemoryOpen::Denied);
  // Findings in the record of a process that could not be opened cannot come from a real reading,
  // but a capture may hold them. If they were judged, a fifteenth finding would appear and the
  // count of fourteen would fail.
  system.patchedExports = evil.patchedExports;

  TQorProcessMemoryReport capped = Process(800, L"big.exe");
  // This process was opened and read in part, so it counts as scanned. It is the one in
  // processesAtCap and the one in processesNotChecked; its second text has angle brackets, which
  // the report escapes and the list leaves as they are.
  capped.capReached = true;
  capped.notChecked = {L"module list unreadable", L"file of <ntdll.dll> unreadable"};

  // The order is not sorted by id: 700, 4, 12, 900, 901, 800. The list of processes keeps this
  // order row by row, while the findings are sorted, so the two expectations are not to be
  // confused when a process is added.
  scan.processes = {victim, system, evil, Process(900, L"gone.exe", TQorMemoryOpen::Gone),
                    Process(901, L"wide.exe", TQorMemoryOpen::Wider), capped};
  return scan;
}

// The scan from a table, and the signature of each module file, counting
// the questions.
class TPlantedScan : public IQorMemoryScanFacts, public IQorUsermodeFacts, public IQorReportHost {
 public:
  // The scan can be replaced or edited by a test before it collects; ScanProcessMemory returns
  // whatever stands here at that time. One object plays the scanner, the file facts and the
  // report's host, so a test passes it for each of these parameters.
  TQorMemoryScan scan = PlantedScan();
  std::map<std::wstring, std::wstring> signatures = {{kSandbox, L"Signed"}, {kFakeShim, L"No signature"}};
  // Filled in the order of the questions and never cleared here, so repeated and needless
  // questions both show. A test that collects twice and wants the second round's questions must
  // empty it first.
  std::vector<std::wstring> asked;

  TQorMemoryScan ScanProcessMemory() override { return scan; }
  std::wstring SignatureText(const std::wstring& path) override {
    asked.push_back(path);
    // An unlisted path gets a text of its own instead of an empty one, as an empty signature means
    // in a finding that no module was there to ask about. The count comes first because the map's
    // operator[] would insert the missing path.
    return signatures.count(path) ? signatures[path] : L"File not found";
  }
  // How each module file is signed (IQorReportHost::SignatureSource).
  std::map<std::wstring, std::wstring> sources = {{kSandbox, L"catalog: C:\\Windows\\System32\\CatRoot\\sbox.cat"}};
  std::wstring SignatureSource(const std::wstring& path) override {
    // Empty for a file that has no source, such as the unsigned fake shim. The JSON keeps this
    // apart from a destination without a module: the first is written as "" and the second as
    // null.
    return sources.count(path) ? sources[path] : std::wstring();
  }
  std::wstring UsermodeFileName(const std::wstring& p) override { return p; }
  TQorFileVersionTexts FileInfo(const std::wstring&) override { return {}; }
  TQorServiceTexts ServiceInfo(const std::wstring&) override { return {}; }
  bool IsStandardModule(const std::wstring&) override { return false; }
  bool FileExists(const std::wstring&) override { return false; }
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring&) override { return std::nullopt; }
  TQorFileVersionTexts FileVersionTexts(const std::wstring&) override { return {}; }
  void ShowPage(const std::wstring&) override {}
};

// Holds what one collection gives: the run, the two list tables and the sorted findings. The
// tables are filled in the same call as the run, so tests on the lists and tests on the report
// look at the same collection.
struct TMemory {
  TQorMemoryRun run;
  TQorDb processes, findings;
  TQorFindingList list;
  void Collect(IQorMemoryScanFacts& scanner, IQorUsermodeFacts& facts) {
    // The Windows folder passed here is what the shims are measured against. Collecting a second
    // time into the same object replaces what was there: the first test collects fourteen
    // findings, then one, and expects a list of one.
    QorCollectMemory(scanner, facts, L"C:\\Windows", run, processes, findings);
    // Only the memory pointer is set, so the findings come from the run alone and the expected
    // counts need not allow for drivers or other sources. The run must be collected first, as the
    // pointer leads to the finished member.
    TQorFindingTables tables;
    tables.memory = &run;
    list = QorCollectFindings(tables, nullptr);
  }
};

// Moves on by one character after each hit and not by the length of the part, so overlapping hits
// count too: "aa" is found twice in "aaa". The headings and tags looked for here cannot overlap
// themselves, so for them it is a plain count.
std::size_t Occurrences(const std::wstring& text, const std::wstring& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(MemoryFindings, EachKindAndSeverityRule) {
  TPlantedScan planted;
  TMemory m;
  m.Collect(planted, planted);
  // The signatures asked: each module a reported finding leads into, once;
  // none for a shim, a breakpoint or a destination not known.
  EXPECT_EQ(planted.asked, (std::vector<std::wstring>{kSandbox, kFakeShim}));
  EXPECT_EQ(m.run.signatures.size(), 2u);

  // The rules this table fixes: a destination in no module is severe, and so is one that could not
  // be read; a destination in a module is not, even unsigned. Of the images, one that the loader
  // did not map or that is not the file started is severe, while changed headers, changed code or
  // a missing file are not.
  const struct {
    TQorFindingKind kind;
    wchar_t letter;
    std::uint32_t process;
    std::wstring what;  // the function, or how the image differs, or the region's base
    bool severe;
  } expected[] = {
      {TQorFindingKind::PatchedExport, L'J', 12, L"NtOpenProcess", true},
      {TQorFindingKind::PatchedExport, L'J', 700, L"NtQuerySystemInformation", true},
      {TQorFindingKind::PatchedExport, L'J', 700, L"CreateFileW", false},
      {TQorFindingKind::PatchedExport, L'J', 700, L"NtClose", false},
      {TQorFindingKind::PatchedExport, L'J', 700, L"send", true},
      {TQorFindingKind::RedirectedImport, L'A', 700, L"GetProcAddress", true},
      {TQorFindingKind::RedirectedImport, L'A', 700, L"LoadLibraryW", false},
      {TQorFindingKind::ImplantedCode, L'Y', 700, L"0x04000000", true},
      {TQorFindingKind::ImplantedCode, L'Y', 700, L"0x05000000", true},
      {TQorFindingKind::ImageDiffersFromFile, L'G', 700, L"notImage", true},
      {TQorFindingKind::ImageDiffersFromFile, L'G', 700, L"headers", false},
      {TQorFindingKind::ImageDiffersFromFile, L'G', 700, L"code", false},
      {TQorFindingKind::ImageDiffersFromFile, L'G', 700, L"fileGone", false},
      {TQorFindingKind::ImageDiffersFromFile, L'G', 700, L"notStartedFrom", true},
  };
  // Must stop the test when the sizes differ, as the loop below uses one index for both the
  // findings and the expected rows and would read past the end of the shorter one.
  ASSERT_EQ(m.list.items.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const TQorFinding& item = m.list.items[i];
    // One payload type serves the four kinds, with a member for each. Which member holds the
    // finding is told by the kind alone, so the switch below must pick by kind before it reads a
    // name.
    const TQorMemoryFinding& f = item.Payload<TQorMemoryFinding>();
    std::wstring what;
    switch (item.kind) {
      case TQorFindingKind::PatchedExport: what = f.patchedExport.function; break;
      case TQorFindingKind::RedirectedImport: what = f.redirectedImport.function; break;
      // An implant has no name, so its base stands in for one. The address is below 4 GB and is
      // written with eight digits: 0x4000000 becomes 0x04000000, the form used in the table.
      case TQorFindingKind::ImplantedCode: what = Addr2Str(false, f.implant.base); break;
      default: what = QorImageDifferenceName(f.image.what); break;
    }
    SCOPED_TRACE(QorWideToUtf8(what));
    EXPECT_EQ(item.kind, expected[i].kind);
    EXPECT_EQ(item.letter, expected[i].letter);
    EXPECT_EQ(f.processId, expected[i].process);
    EXPECT_EQ(what, expected[i].what);
    EXPECT_EQ(item.severe, expected[i].severe);
    EXPECT_TRUE(item.counted);
  }
  // The indexes follow the expected table: 2 is CreateFileW, 6 is LoadLibraryW and 1 is
  // NtQuerySystemInformation. The last leads into no module, so its signature stays empty instead
  // of reading "File not found".
  EXPECT_EQ(m.list.items[2].Payload<TQorMemoryFinding>().targetSignature, L"Signed");
  EXPECT_EQ(m.list.items[6].Payload<TQorMemoryFinding>().targetSignature, L"No signature");
  EXPECT_EQ(m.list.items[1].Payload<TQorMemoryFinding>().targetSignature, L"");
  // The severe ones are counted in this total as well: eight rows of the table are severe and six
  // are not, and the first count is 14. A single severe finding would be enough for the verdict
  // two lines on.
  EXPECT_EQ(m.list.counts.irregularities, 14);
  EXPECT_EQ(m.list.counts.severeIrregularities, 8);
  EXPECT_EQ(QorVerdictOf(m.list.counts), TQorVerdict::Severe);
  EXPECT_EQ(m.list.items[0].Payload<TQorMemoryFinding>().processName, L"<b>evil</b>, \"x\".exe");

  // Into a signed module alone, with the shims: an irregularity, not severe.
  planted.scan.processes = {Process(700, L"victim.exe")};
  // Taken from a fresh PlantedScan, as the line above has just replaced the processes of this one.
  // Index 1 is CreateFileW, whose first jump goes to memory in no module but whose final place is
  // the signed sandbox module; judged by the first place it would be severe.
  planted.scan.processes[0].patchedExports = {PlantedScan().processes[0].patchedExports[1]};
  planted.scan.processes[0].redirectedImports = PlantedScan().processes[0].redirectedImports;
  // Removes GetProcAddress, which is severe, and the next line removes the fake shim at the end.
  // What remains are the two true shims, so the one finding expected below is the patched export
  // and the verdict is not severe.
  planted.scan.processes[0].redirectedImports.erase(planted.scan.processes[0].redirectedImports.begin());
  planted.scan.processes[0].redirectedImports.pop_back();
  planted.scan.totalCapReached = false;
  m.Collect(planted, planted);
  EXPECT_EQ(QorVerdictOf(m.list.counts), TQorVerdict::Irregular);
  EXPECT_EQ(m.list.items.size(), 1u);
}

TEST(MemoryFindings, CompatibilityShimsAreTheWindowsFoldersOwn) {
  // The rows fix these rules: case does not matter, a forward slash or a trailing backslash on the
  // Windows folder is accepted, and folders are matched by whole names, so WindowsApps and
  // AppPatchX do not pass. Under AppPatch any file name will do; in the system folders only known
  // names will. With no Windows folder nothing is a shim.
  const struct {
    const wchar_t* path;
    const wchar_t* windows;
    bool shim;
  } cases[] = {
      {L"C:\\Windows\\AppPatch\\AcLayers.dll", L"C:\\Windows", true},
      {L"c:\\windows\\apppatch\\AppPatch64\\anything.dll", L"C:\\WINDOWS\\", true},
      {L"C:\\Windows\\System32\\AcGenral.dll", L"C:\\Windows", true},
      {L"C:\\Windows\\SysWOW64\\acspecfc.dll", L"C:\\Windows", true},
      {L"C:\\Windows\\System32\\AcXtrnal.dll", L"C:\\Windows", true},
      {L"C:\\Windows\\System32\\AcWinRT.dll", L"C:\\Windows", true},
      {L"C:\\Windows/System32/aclua.dll", L"C:\\Windows", true},
      {L"C:\\Users\\x\\AcLayers.dll", L"C:\\Windows", false},
      {L"C:\\WindowsApps\\AcLayers.dll", L"C:\\Windows", false},
      {L"C:\\Windows\\AppPatchX\\evil.dll", L"C:\\Windows", false},
      {L"C:\\Windows\\System32\\evil.dll", L"C:\\Windows", false},
      {L"C:\\Windows\\AppPatch\\AcLayers.dll", L"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QorIsCompatibilityShim(c.path, c.windows), c.shim) << QorWideToUtf8(c.path);
}

class TNoHost : public IQorReportHost {
 public:
  // A host that knows no files. It leaves SignatureSource to the interface's default and does not
  // answer for signatures at all: the memory sections must be written from the finished findings
  // alone, with no further question about a file needed.
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring&) override { return std::nullopt; }
  TQorFileVersionTexts FileVersionTexts(const std::wstring&) override { return {}; }
  bool FileExists(const std::wstring&) override { return false; }
  void ShowPage(const std::wstring&) override {}
};

TEST(MemoryFindings, ReportSectionsAndNotes) {
  TPlantedScan planted;
  TMemory m;
  m.Collect(planted, planted);
  TNoHost host;
  TQorReportWriter report(host);
  // Writes from the collected list and nothing else, so the notes on unread processes and reached
  // limits must already be in the list beside the findings. The run itself is not passed to the
  // writer.
  QorWriteFindingSections(m.list, report);
  const std::wstring page = report.Page();
  for (const wchar_t* heading : {L"<b>Functions of the system's DLLs are patched in running processes</b>",
                                 L"<b>Imports of programs are redirected</b>",
                                 L"<b>Code has been implanted into running processes</b>",
                                 L"<b>Program images in memory differ from their files</b>"})
    EXPECT_EQ(Occurrences(page, heading), 1u) << QorWideToUtf8(heading);
  // One list item per finding; the notes are lines of their own.
  EXPECT_EQ(Occurrences(page, L"<li>"), m.list.items.size());
  // The name's markup is taken from the writer itself, so the test does not depend on how a module
  // name is formatted. The text around it is spelled out, since that wording is what is being
  // tested.
  const std::wstring victim = report.GetModuleNameHtml(L"victim.exe") + L"(process id 700): ";
  // Shows how addresses are written in the report: below 4 GB with eight digits, above it with
  // sixteen and an apostrophe in the middle, which escaping turns into &#39;. So 0x140002000 is
  // looked for as 0x00000001&#39;40002000. Sizes are decimal: 0x3000 becomes 12288 bytes.
  for (const std::wstring& item : {
           victim + L"the function NtQuerySystemInformation (also RtlGetNativeSystemInformation) of ntdll.dll at "
                    L"0x00007FF8&#39;00001000 is patched with a jump to 0x001F0000, which lies in no module: memory of "
                    L"the process that no file backs; code other than jumps runs at 0x001F0000, in memory no file "
                    L"backs; read a second time, it led to 0x001E0000 in no module instead: the hook stays while its "
                    L"trampoline moves. Bytes in memory: E9 12 34 56 78; in the file: 4C 8B D1 B8 36.",
           victim + L"the function CreateFileW of kernel32.dll at 0x00007FF8&#39;00001000 is patched with a jump to "
                    L"0x002A0000 in no module, which leads on to sbox.dll+0x1200, in the module sbox.dll "
                    L"(C:\\Program Files\\Sandbox\\sbox.dll), whose file is signed.",
           victim + L"the function NtClose of ntdll.dll at 0x00007FF8&#39;00001000 is patched with a breakpoint (int3) while "
                    L"no debugger is attached to the process.",
           victim + L"the function send of ws2_32.dll at 0x00007FF8&#39;00001000 is patched with a jump through a register, "
                    L"whose destination could not be read: where it leads is not known.",
           victim + L"its import of LoadLibraryW from kernel32.dll (the entry at 0x00000001&#39;40002000) is redirected to "
                    L"aclayers.dll+0x500, in the module aclayers.dll (C:\\Users\\x\\AcLayers.dll), whose file is not "
                    L"signed (No signature).",
           victim + L"executable memory at 0x04000000 (12288 bytes, PAGE_EXECUTE_READWRITE, private memory) that no "
                    L"file backs holds a program image (a PE header).",
           victim + L"executable memory at 0x05000000 (4096 bytes, PAGE_EXECUTE_READ+PAGE_GUARD, a mapped view) that "
                    L"no file backs is where thread 4242 started at 0x05000010.",
           victim + L"its main image at 0x00000001&#39;40000000 is not an image the system's loader mapped from a file; the module "
                    L"list names victim.exe (C:\\Apps\\victim.exe).",
           victim + L"the headers of victim.exe (C:\\Apps\\victim.exe) in memory differ from its file (24 bytes differ).",
           victim + L"the file of victim.exe (C:\\Apps\\victim.exe) no longer exists or cannot be read.",
           victim + L"its main image's file (C:\\Apps\\victim.exe) is not the file the process was started from "
                    L"(C:\\Apps\\other.exe).",
       })
    EXPECT_NE(page.find(L"<li>The process " + item), std::wstring::npos) << QorWideToUtf8(item);
  // A name from the examined process is escaped, and so are the lists'
  // addresses (their apostrophe).
  EXPECT_NE(page.find(L"&lt;b&gt;evil&lt;/b&gt;, &quot;x&quot;.exe"), std::wstring::npos);
  // The search above proves that the escaped name is there; this one proves that the raw one is
  // nowhere else on the page, such as in a second place that prints the name without escaping it.
  EXPECT_EQ(page.find(L"<b>evil"), std::wstring::npos);
  // The notes.
  for (const wchar_t* note :
       {L"3 processes could not be read: 1 (access denied), 1 (ended before it could be read), 1 (a 64-bit process, "
        L"which a 32-bit program cannot read). Their memory has not been checked.",
        L"The memory scan stopped at its limit on the bytes read from all processes together: what it did not read "
        L"has not been checked.",
        L"The memory of 1 process was not read completely because a limit on the bytes read was reached: big.exe "
        L"(process id 800). What was not read has not been checked.",
        L"Not checked in the process big.exe (process id 800): module list unreadable; file of &lt;ntdll.dll&gt; "
        L"unreadable."})
    EXPECT_NE(page.find(note), std::wstring::npos) << QorWideToUtf8(note);
}

// A run whose memory step did not scan says so; a run without the step (a
// table set without the memory) says nothing about memory.
TEST(MemoryFindings, NotScannedIsSaidOnlyWhereTheStepWasTaken) {
  TNoHost host;
  const wchar_t kNotScanned[] = L"The memory of the running processes was not scanned";
  // Left as constructed, so its scan has not run. The difference the test is after lies in the
  // pointer: set to this run it yields the note, while unset, as in the empty tables further down,
  // it yields silence.
  TQorMemoryRun notRun;
  TQorFindingTables tables;
  tables.memory = &notRun;
  TQorReportWriter withStep(host);
  const TQorFindingList list = QorCollectFindings(tables, nullptr);
  QorWriteFindingSections(list, withStep);
  EXPECT_NE(withStep.Page().find(kNotScanned), std::wstring::npos);
  // A scan that did not run adds no finding, so the verdict stays clean. The reader learns from
  // the note, and not from the verdict, that memory was left out.
  EXPECT_EQ(QorVerdictOf(list.counts), TQorVerdict::Clean);

  TQorReportWriter withoutStep(host);
  QorWriteFindingSections(QorCollectFindings({}, nullptr), withoutStep);
  // Looks for the bare word and not for the note, so a heading or another sentence about memory
  // would fail as well.
  EXPECT_EQ(withoutStep.Page().find(L"memory"), std::wstring::npos);

  // Many processes with parts not checked: the report names fifty, the
  // list all.
  TQorMemoryRun many;
  // Without this the run would count as not scanned, and the page would carry that note instead of
  // the ones on the processes added below.
  many.scan.ran = true;
  for (std::uint32_t i = 0; i < 60; ++i) {
    many.scan.processes.push_back(Process(100 + i, L"p.exe"));
    many.scan.processes.back().notChecked = {L"module list unreadable"};
  }
  tables.memory = &many;
  TQorReportWriter report(host);
  QorWriteFindingSections(QorCollectFindings(tables, nullptr), report);
  // Sixty processes with one note each: fifty are written out and the remaining 60 - 50 = 10 are
  // given as a number. The words "Not checked in the process" do not occur in the closing
  // sentence, so they count the notes alone.
  EXPECT_EQ(Occurrences(report.Page(), L"Not checked in the process p.exe"), 50u);
  EXPECT_NE(report.Page().find(L"10 more processes have parts that could not be checked; the list memoryscan.csv "
                               L"names them."),
            std::wstring::npos);
}

// A process's note in the report names its first 16 parts not checked,
// each cut to 1,024 characters, and how many more there are (the list
// memoryscan.csv holds them all): a capture of many long texts does not
// make the report hold them all again.
TEST(MemoryFindings, TheNoteOnPartsNotCheckedIsBounded) {
  // Written as two units so that it takes two wide characters also where wchar_t is wider than 16
  // bits. The last case puts its first half at position 1024, right at the limit of the cut.
  const std::wstring pair = L"\xD83D\xDE00";  // one character as two UTF-16 halves
  struct TCase {
    std::vector<std::wstring> texts;
    std::vector<std::wstring> shown;
    std::size_t more;
    const wchar_t* moreText;  // the report's last part, or nullptr
  };
  // The cases stand on either side of each limit: 17 texts leave one over and take the singular,
  // 256 leave 240. A text of exactly 1024 characters is not cut. In the last one, cutting at 1024
  // would keep half of the pair, so the cut falls back to 1023 before the dots are added.
  const std::vector<TCase> cases = {
      {{L"a", L"b", L"c"}, {L"a", L"b", L"c"}, 0, nullptr},
      {std::vector<std::wstring>(17, L"t"), std::vector<std::wstring>(16, L"t"), 1,
       L"; and 1 more part; the list memoryscan.csv names it."},
      {std::vector<std::wstring>(256, L"t"), std::vector<std::wstring>(16, L"t"), 240,
       L"; and 240 more parts; the list memoryscan.csv names them."},
      {{std::wstring(1024, L'x')}, {std::wstring(1024, L'x')}, 0, nullptr},
      {{std::wstring(2000, L'x')}, {std::wstring(1024, L'x') + L"..."}, 0, nullptr},
      {{std::wstring(1023, L'x') + pair + L"yz"}, {std::wstring(1023, L'x') + L"..."}, 0, nullptr},
  };
  TNoHost host;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    // The note is tried first on its own, then through a whole run and report. The first shows the
    // exact texts and the number left over; the second shows that the collection uses this bounded
    // note and not the raw texts.
    const TQorMemoryProcessNote note = QorMemoryNoteOf(800, L"big.exe", cases[c].texts);
    EXPECT_EQ(note.texts, cases[c].shown) << c;
    EXPECT_EQ(note.moreTexts, cases[c].more) << c;

    TQorMemoryRun run;
    run.scan.ran = true;
    run.scan.processes.push_back(Process(800, L"big.exe"));
    run.scan.processes.back().notChecked = cases[c].texts;
    TQorFindingTables tables;
    tables.memory = &run;
    TQorReportWriter report(host);
    QorWriteFindingSections(QorCollectFindings(tables, nullptr), report);
    // A reference into the writer, which lives until the end of this round of the loop. Page is
    // not called on a temporary, so the text stays valid for the checks below.
    const std::wstring& page = report.Page();
    EXPECT_EQ(Occurrences(page, L"Not checked in the process big.exe"), 1u) << c;
    EXPECT_NE(page.find(L"Not checked in the process big.exe (process id 800): " + cases[c].shown.front()),
              std::wstring::npos)
        << c;
    if (cases[c].moreText) {
      EXPECT_NE(page.find(cases[c].moreText), std::wstring::npos) << c;
    } else {
      // The search covers both forms, "1 more part" and "240 more parts", so a page with nothing
      // left over must contain neither.
      EXPECT_EQ(page.find(L"more part"), std::wstring::npos) << c;
    }
  }
}

// Processes of an ARM64 system whose code the scan cannot decode are
// counted apart from the others not read, in the note, the summary and the
// list.
TEST(MemoryFindings, ArmProcessesAreCountedAsNotRead) {
  TNoHost host;
  TQorMemoryRun run;
  run.scan.ran = true;
  run.scan.processes = {Process(10, L"x64.exe"), Process(11, L"arm64.exe", TQorMemoryOpen::OtherMachine),
                        Process(12, L"arm32.exe", TQorMemoryOpen::OtherMachine)};
  // The summary splits the processes by how opening them ended. One was opened and two are of
  // another machine; wider stays 0, as a 64-bit process a 32-bit program cannot read is a
  // different reason with a sentence of its own.
  const TQorMemoryScanSummary summary = QorMemoryScanSummaryOf(run.scan);
  EXPECT_EQ(summary.scanned, 1u);
  EXPECT_EQ(summary.otherMachine, 2u);
  EXPECT_EQ(summary.wider, 0u);
  TQorFindingTables tables;
  tables.memory = &run;
  TQorReportWriter report(host);
  QorWriteFindingSections(QorCollectFindings(tables, nullptr), report);
  EXPECT_NE(report.Page().find(L"2 processes could not be read: 2 (ARM processes, whose code the scan cannot decode). "
                               L"Their memory has not been checked."),
            std::wstring::npos);
  // The list names the reason of each.
  TPlantedScan planted;
  // Takes the run's scan into the planted source, as TMemory collects from a scanner and fills the
  // list tables, which the run built by hand above does not have.
  planted.scan = run.scan;
  TMemory m;
  m.Collect(planted, planted);
  TQorCsvTables csv;
  csv.memoryScan = &m.processes;
  const std::string list = QorCsvFiles(csv)[8].text;
  // The line ends on both sides make this a match on the whole row. After the reason come eleven
  // commas, which are the eleven further columns left empty, so no count is claimed for a process
  // that was not read.
  EXPECT_NE(list.find("\r\n11,arm64.exe,ARM process,,,,,,,,,,,\r\n"), std::string::npos) << list;

  // The tables still point to this run, so taking one ARM process away is enough to get the
  // singular wording from the same tables.
  run.scan.processes.pop_back();
  TQorReportWriter one(host);
  QorWriteFindingSections(QorCollectFindings(tables, nullptr), one);
  EXPECT_NE(one.Page().find(L"1 process could not be read: 1 (an ARM process, whose code the scan cannot decode)."),
            std::wstring::npos);
}

// What the verdict covers: how many processes of how many the memory scan
// read, in a sentence of its own right after the verdict and on the
// console's verdict line; a clean verdict over fewer than half of the
// processes says that it covers only those.
TEST(MemoryFindings, CoverageSentenceAfterTheVerdict) {
  // The numbers say how many processes of each outcome to build. The capped ones are among the
  // opened, not in addition to them, so they do not add to the total.
  struct TCase {
    const char* what;
    std::size_t opened, denied, gone, wider, capped;
    bool totalCap;
    TQorVerdict verdict;
    const wchar_t* sentence;  // empty: none
  };
  // A clean verdict changes its wording when twice the number read is below the total. With 2 of
  // 4, 4 < 4 is false and the plain sentence stays; with 2 of 5, 4 < 5 is true and "only" appears.
  // The severe case with 1 of 3 is below half as well but keeps the plain sentence, as its verdict
  // claims nothing to be in order.
  const TCase cases[] = {
      {"every process read whole", 4, 0, 0, 0, 0, false, TQorVerdict::Clean, L""},
      {"some denied", 3, 1, 0, 0, 0, false, TQorVerdict::Irregular,
       L"The memory scan read 3 of 4 processes; the memory of the other one has not been checked."},
      {"exactly half read, clean", 2, 1, 1, 0, 0, false, TQorVerdict::Clean,
       L"The memory scan read 2 of 4 processes; the memory of the other 2 has not been checked."},
      {"fewer than half read, clean", 2, 3, 0, 0, 0, false, TQorVerdict::Clean,
       L"The memory scan read only 2 of 5 processes, so this verdict covers only the memory of those 2: the other 3 "
       L"have not been checked."},
      {"a 32-bit program among 64-bit processes, clean", 1, 0, 0, 19, 0, false, TQorVerdict::Clean,
       L"The memory scan read only 1 of 20 processes, so this verdict covers only the memory of that one: the other "
       L"19 have not been checked."},
      {"fewer than half read, severe", 1, 0, 0, 2, 0, false, TQorVerdict::Severe,
       L"The memory scan read 1 of 3 processes; the memory of the other 2 has not been checked."},
      {"none read, clean", 0, 0, 3, 0, 0, false, TQorVerdict::Clean,
       L"The memory scan read 0 of 3 processes, so this verdict does not cover the memory of any process."},
      {"a process at its cap", 3, 0, 0, 0, 1, false, TQorVerdict::Clean,
       L"The memory scan read 3 of 3 processes. A limit on the bytes read stopped the reading of 1 of them before the "
       L"end: what was not read has not been checked. Not fully checked: p.exe (process id 100)."},
      {"the total cap", 2, 0, 0, 0, 2, true, TQorVerdict::Irregular,
       L"The memory scan read 2 of 2 processes. A limit on the bytes read stopped the reading of 2 of them before the "
       L"end: what was not read has not been checked. Not fully checked: p.exe (process id 100), p.exe (process id "
       L"101). The scan stopped at its limit on the bytes read from all processes together."},
  };
  TNoHost host;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TQorMemoryScan scan;
    scan.ran = true;
    scan.totalCapReached = c.totalCap;
    // Ids run on through the four loops, with the opened processes first. That is why the
    // sentences about a reached limit can name p.exe as process 100, and as 100 and 101 where two
    // are capped.
    std::uint32_t id = 100;
    for (std::size_t i = 0; i < c.opened; ++i) {
      scan.processes.push_back(Process(id++, L"p.exe"));
      scan.processes.back().capReached = i < c.capped;
    }
    for (std::size_t i = 0; i < c.denied; ++i) scan.processes.push_back(Process(id++, L"d.exe", TQorMemoryOpen::Denied));
    for (std::size_t i = 0; i < c.gone; ++i) scan.processes.push_back(Process(id++, L"g.exe", TQorMemoryOpen::Gone));
    for (std::size_t i = 0; i < c.wider; ++i) scan.processes.push_back(Process(id++, L"w.exe", TQorMemoryOpen::Wider));
    const TQorMemoryScanSummary summary = QorMemoryScanSummaryOf(scan);
    EXPECT_EQ(QorMemoryProcessesTotal(summary), c.opened + c.denied + c.gone + c.wider);
    const std::wstring sentence = c.sentence;

    // The first number is the irregularities, the second the severe ones among them: 0 and 0 for
    // clean, 2 and 0 for irregular, 2 and 1 for severe. The check below makes sure that the counts
    // give the verdict the case asks for, since the text is looked up by that verdict.
    const TQorFindingCounts counts{c.verdict == TQorVerdict::Clean ? 0 : 2, c.verdict == TQorVerdict::Severe ? 1 : 0};
    ASSERT_EQ(QorVerdictOf(counts), c.verdict);
    TQorReportWriter report(host);
    QorWriteConclusion(counts, {}, report, nullptr, nullptr, &summary);
    const std::wstring page = report.Page();
    const std::wstring verdict = QorVerdictSentence(c.verdict);
    const std::size_t verdictAt = page.find(verdict);
    ASSERT_NE(verdictAt, std::wstring::npos);
    // The verdict's own paragraph is unchanged.
    TQorReportWriter plain(host);
    // The same conclusion without a summary, to compare with. If each process was read whole, the
    // two pages must be equal in full, so no empty paragraph may be left behind.
    QorWriteConclusion(counts, {}, plain);
    if (sentence.empty()) {
      EXPECT_EQ(page, plain.Page());
      EXPECT_EQ(page.find(L"The memory scan read"), std::wstring::npos);
    } else {
      // A paragraph of its own, between the verdict and the fixed paragraphs.
      const std::size_t at = page.find(L">" + sentence + L"</font><br><br>");
      ASSERT_NE(at, std::wstring::npos);
      EXPECT_GT(at, verdictAt);
      EXPECT_LT(at, page.find(L"As always, we suggest"));
      EXPECT_NE(plain.Page().find(verdict), std::wstring::npos);
    }
    // A clean verdict over fewer than half of the processes never stands alone.
    if (c.verdict == TQorVerdict::Clean && 2 * c.opened < QorMemoryProcessesTotal(summary)) {
      EXPECT_FALSE(sentence.empty());
      EXPECT_NE(sentence.find(L"this verdict"), std::wstring::npos);
    }
    // The console's verdict line carries the same sentence.
    EXPECT_EQ(QorVerdictSentence(c.verdict, TQorUsermodeRun{}, summary),
              verdict + (sentence.empty() ? L"" : L" " + sentence));
  }
  // A scan that did not run says nothing about coverage (its note says it
  // did not scan).
  EXPECT_EQ(QorMemoryCoverageSentence(TQorMemoryScanSummary{}, true), L"");
}

// The schema test: the JSON written to a file and validated with Debian's
// python3-jsonschema against docs/findings.schema.json (where the build
// found both).
void ExpectValidJson(const std::string& json) {
#ifdef KELVARO_SCHEMA_CHECK
  // Written to a file because the validator is a program of its own that takes the schema and the
  // document as paths. Both paths are quoted in the command, so blanks in the folders do not split
  // them.
  const std::string file = ::testing::TempDir() + "memory-findings.json";
  {
    // The braces around the stream matter: its destructor flushes and closes the file before the
    // validator opens it. Binary mode keeps the text as it was made, without translated line ends.
    std::ofstream out(file, std::ios::binary);
    out << json;
  }
  const std::string command = std::string(KELVARO_SCHEMA_CHECK) + " \"" + KELVARO_SOURCE_DIR +
                              "/docs/findings.schema.json\" \"" + file + "\"";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::remove(file.c_str());
#else
  (void)json;
  // Ends this helper but not the test that called it, so the caller's remaining checks still run.
  // The test is reported as skipped unless one of those checks fails.
  GTEST_SKIP() << "python3 with jsonschema was not found when the build was configured";
#endif
}

TEST(MemoryFindings, JsonOfEachKindValidatesAgainstTheSchema) {
  TPlantedScan planted;
  TMemory m;
  m.Collect(planted, planted);
  // Filled by hand in place of a program run. The list tables are given only to count their rows,
  // and listRows has to be set before the JSON is made, since the JSON gets the record and not the
  // tables.
  TQorScanRecord record;
  record.program = L"Kelvaro";
  record.version = L"3.52";
  record.scanTime = L"2026-12-14T05:06:07+01:00";
  record.exitCode = 2;
  record.analysed = true;
  record.findings = m.list;
  TQorCsvTables csv;
  csv.memoryScan = &m.processes;
  csv.memoryFindings = &m.findings;
  record.listRows = QorCsvRowCounts(csv);
  const std::string text = QorFindingsJson(record, nullptr, planted);
  const nlohmann::json j = nlohmann::json::parse(text);
  EXPECT_EQ(j["formatVersion"], 7);
  EXPECT_EQ(j["severeIrregularities"], 8);
  // Compared as a whole object, so an extra or missing key fails as well. The total of 6 is 3
  // scanned plus 1 + 1 + 1 not read. processesNotChecked counts the process with unchecked parts,
  // big.exe, and not the ones that could not be opened.
  EXPECT_EQ(j["memoryScan"], nlohmann::json::parse(R"({"ran": true, "processesScanned": 3,
      "processesNotRead": {"accessDenied": 1, "ended": 1, "widerThanProgram": 1, "otherMachine": 0}, "bytesRead": 123456,
      "capReached": true, "totalCapReached": true, "processesAtCap": 1, "processesNotChecked": 1,
      "processesTotal": 6})"));
  EXPECT_EQ(j["listRows"]["memoryscan"], 6);
  EXPECT_EQ(j["listRows"]["memoryfindings"], 14);
  const nlohmann::json& f = j["findings"];
  ASSERT_EQ(f.size(), 14u);
  EXPECT_EQ(f[0]["processId"], 12);
  EXPECT_EQ(f[0]["processName"], "<b>evil</b>, \"x\".exe");
  // A whole finding compared at once. It also proves what is absent: otherNames, path and
  // laterTargets have no key where they are empty. The first target has a null module and the
  // final one the offset 4608, which is 0x1200 in decimal.
  EXPECT_EQ(f[2], nlohmann::json::parse(R"({"kind": "patchedExport", "letter": "J", "severe": false, "counted": true,
      "processId": 700, "processName": "victim.exe", "moduleName": "kernel32.dll",
      "modulePath": "C:\\Windows\\System32\\kernel32.dll", "function": "CreateFileW",
      "address": "0x00007FF8'00001000", "transfer": "jump",
      "target": {"address": "0x002A0000", "moduleName": null, "modulePath": null, "offset": 0, "privateExecutable": true},
      "finalTarget": {"address": "0x00000001'80001200", "moduleName": "sbox.dll",
                      "modulePath": "C:\\Program Files\\Sandbox\\sbox.dll", "offset": 4608, "privateExecutable": false},
      "targetSignature": "Signed", "targetSigned": true,
      "targetSignatureSource": "catalog: C:\\Windows\\System32\\CatRoot\\sbox.cat", "memoryBytes": "e912345678", "fileBytes": "4c8bd1b836"})"));
  // The fields added in version 7, written where they hold something (f[2]
  // above has none of them).
  EXPECT_EQ(f[1]["function"], "NtQuerySystemInformation");
  EXPECT_EQ(f[1]["otherNames"], nlohmann::json::parse(R"(["RtlGetNativeSystemInformation"])"));
  EXPECT_EQ(f[1]["path"], nlohmann::json::parse(R"([
      {"place": {"address": "0x00007FF8'00001000", "moduleName": "ntdll.dll",
                 "modulePath": "C:\\Windows\\System32\\ntdll.dll", "offset": 4096, "privateExecutable": false},
       "ranCode": false},
      {"place": {"address": "0x001F0000", "moduleName": null, "modulePath": null, "offset": 0, "privateExecutable": true},
       "ranCode": true}])"));
  EXPECT_EQ(f[1]["laterTargets"], nlohmann::json::parse(R"([
      {"address": "0x001E0000", "moduleName": null, "modulePath": null, "offset": 0, "privateExecutable": true}])"));
  EXPECT_TRUE(f[3]["target"].is_null()) << "a breakpoint leads nowhere";
  EXPECT_TRUE(f[4]["finalTarget"].is_null()) << "where it leads could not be read";
  EXPECT_EQ(f[5]["kind"], "redirectedImport");
  // GetProcAddress leads into no module, so there is no file that could be signed and both fields
  // are null. LoadLibraryW below does lead into a file, an unsigned one, so its source is an empty
  // text and targetSigned is false.
  EXPECT_TRUE(f[5]["targetSignature"].is_null());
  EXPECT_TRUE(f[5]["targetSignatureSource"].is_null());
  EXPECT_EQ(f[6]["targetSignatureSource"], "") << "not signed";
  EXPECT_EQ(f[6]["targetSigned"], false);
  EXPECT_EQ(f[8]["threads"], nlohmann::json::parse(R"([{"threadId": 4242, "startAddress": "0x05000010"}])"));
  EXPECT_EQ(f[8]["protection"], "PAGE_EXECUTE_READ+PAGE_GUARD");
  EXPECT_EQ(f[8]["regionKind"], "mapped");
  EXPECT_EQ(f[13]["difference"], "notStartedFrom");
  EXPECT_EQ(f[13]["startedFrom"], "C:\\Apps\\other.exe");
  ExpectValidJson(text);

  // A scan that did not run, and a record without analysis, validate too.
  TQorMemoryRun notRun;
  TQorFindingTables tables;
  tables.memory = &notRun;
  // Only the findings are replaced; the record keeps its program, time and row counts. The scan is
  // then written with "ran" false, a form the schema has to accept besides the full one.
  record.findings = QorCollectFindings(tables, nullptr);
  record.exitCode = 0;
  EXPECT_EQ(nlohmann::json::parse(QorFindingsJson(record, nullptr, planted))["memoryScan"]["ran"], false);
  ExpectValidJson(QorFindingsJson(record, nullptr, planted));
  record.analysed = false;
  record.exitCode = 3;
  ExpectValidJson(QorFindingsJson(record, nullptr, planted));
}

// The memory evidence taken after the scan: each implant's and changed
// module's files named in its finding's JSON (schema too), in the list of
// findings' last two columns, and summed up in memoryEvidence.
TEST(MemoryFindings, EvidenceIsNamedInTheJsonAndTheList) {
  TPlantedScan planted;
  TMemory m;
  m.Collect(planted, planted);
  TQorMemoryEvidence evidence;
  evidence.ran = true;
  evidence.folder = L"D:\\evidence";
  evidence.index = L"evidence.csv";
  TQorMemoryDump region;
  // The subject names the finding a dump belongs to: process, whether it is an implant, base, and
  // the kind of difference. The last one has no bearing on an implant, whose base is enough to
  // find it.
  region.subject = {700, true, 0x04000000, TQorImageDifference::Code};
  region.processName = L"victim.exe";
  region.address = 0x04000000;
  region.size = region.bytes = 0x3000;
  region.file = L"700-implant-0x4000000.bin";
  region.sha256 = std::wstring(32, L'a') + std::wstring(32, L'b');
  // Copied from the first dump and then changed, so the size stays at 0x3000 although the region
  // at 0x05000000 has 0x1000 bytes. The JSON expects 12288 here, which shows that the size is
  // taken from the dump and not from the finding.
  TQorMemoryDump left = region;
  left.subject.base = left.address = 0x05000000;
  left.file = left.sha256 = L"";
  left.bytes = 0;
  left.notWritten = L"it would pass the limit of 256 MiB for one process";
  TQorMemoryDump module = region;
  // Five findings share this base, one for each difference, and the subject asks for the changed
  // code. The other four must stay without dumps, which the count of eleven findings without any
  // confirms.
  module.subject = {700, false, 0x140000000ull, TQorImageDifference::Code};
  module.what = TQorDumpWhat::Module;
  module.module = L"victim.exe";
  module.address = 0x140000000ull;
  // The module is larger than what was written of it: 0x9000 against 0x5000 bytes, hence cut.
  // Together with the first region this gives the 12288 + 20480 = 32768 bytes of the summary.
  module.size = 0x9000;
  module.bytes = 0x5000;
  module.cut = true;
  module.file = L"700-victim.exe-0x140000000.bin";
  module.sha256 = std::wstring(64, L'c');
  evidence.dumps = {region, left, module};
  // Needs the collection to be finished, as it hands the dumps to findings that already exist: it
  // keeps the evidence in the run, names the files in the list's items and fills the last columns
  // of the table. The record below is therefore taken from the list after this call.
  QorKeepMemoryEvidence(evidence, m.run, m.list.items, m.processes, m.findings);
  EXPECT_EQ(m.run.evidence, evidence);

  TQorScanRecord record;
  record.program = L"Kelvaro";
  record.version = L"3.52";
  record.scanTime = L"2026-12-14T05:06:07+01:00";
  record.exitCode = 2;
  record.analysed = true;
  record.findings = m.list;
  record.memoryEvidence = m.run.evidence;
  const std::string text = QorFindingsJson(record, nullptr, planted);
  const nlohmann::json j = nlohmann::json::parse(text);
  // Three dumps give two files written, one of them cut, and one not written, which adds no bytes.
  // The limits are 64 MiB for a file, 256 MiB for a process and 1 GiB in total, written in bytes.
  EXPECT_EQ(j["memoryEvidence"], nlohmann::json::parse(R"({"folder": "D:\\evidence", "index": "evidence.csv",
      "filesWritten": 2, "bytesWritten": 32768, "filesCut": 1, "dumpsNotWritten": 1,
      "limits": {"bytesPerFile": 67108864, "bytesPerProcess": 268435456, "bytesInTotal": 1073741824}})"));
  std::map<std::string, nlohmann::json> dumps;
  std::size_t without = 0;
  for (const nlohmann::json& f : j["findings"]) {
    // Findings without a dump have no key at all and not an empty array. The base is read only
    // after this check, as a patched export or a redirected import has none.
    if (!f.contains("dumps")) {
      ++without;
      continue;
    }
    dumps[f["kind"].get<std::string>() + " " + f["base"].get<std::string>()] = f["dumps"];
  }
  // The eleven are the five patched exports, the two imports and the four image differences other
  // than code; 14 - 11 = 3 leaves the two implants and the changed code.
  EXPECT_EQ(without, 11u) << "J, A, and G items other than code carry no dumps";
  EXPECT_EQ(dumps.at("implantedCode 0x04000000"), nlohmann::json::parse(R"([{"what": "region", "address": "0x04000000",
      "size": 12288, "file": "700-implant-0x4000000.bin",
      "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "bytes": 12288, "cut": false,
      "unreadableBytes": 0}])"));
  EXPECT_EQ(dumps.at("implantedCode 0x05000000"), nlohmann::json::parse(R"([{"what": "region", "address": "0x05000000",
      "size": 12288, "file": null, "sha256": null, "bytes": 0, "cut": false, "unreadableBytes": 0,
      "notWritten": "it would pass the limit of 256 MiB for one process"}])"));
  EXPECT_EQ(dumps.at("imageDiffersFromFile 0x00000001'40000000")[0]["cut"], true);
  ExpectValidJson(text);

  TQorCsvTables csv;
  csv.memoryFindings = &m.findings;
  const std::string found = QorCsvFiles(csv)[9].text;
  EXPECT_NE(found.find(",PE image,0x04000000,,12288 bytes; PAGE_EXECUTE_READWRITE; private memory; PE header,,,,"
                       "700-implant-0x4000000.bin,aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\r\n"),
            std::string::npos)
      << found;
  EXPECT_NE(found.find(",code,0x00000001'40000000,,C:\\Apps\\victim.exe; 24 bytes differ,,,,"
                       "700-victim.exe-0x140000000.bin," + std::string(64, 'c') + "\r\n"),
            std::string::npos)
      << found;
  // The five commas before the line end are the empty last columns, the dump's file and hash among
  // them. The reason it was not written goes to the JSON, and the list merely stays blank.
  EXPECT_NE(found.find("mapped memory; thread 4242 started at 0x05000010,,,,,\r\n"), std::string::npos) << "not written";
}

TEST(MemoryFindings, ListsOneRowPerProcessAndPerFinding) {
  TPlantedScan planted;
  TMemory m;
  m.Collect(planted, planted);
  TQorCsvTables csv;
  csv.memoryScan = &m.processes;
  csv.memoryFindings = &m.findings;
  // The place of a file in this vector is fixed: 8 is the processes, 9 the findings and 10 the
  // signatures. Other tests here use these indexes without looking at the names, so this is the
  // test that guards them.
  const std::vector<TQorCsvFile> files = QorCsvFiles(csv);
  ASSERT_EQ(files.size(), 11u);
  EXPECT_EQ(std::wstring(files[8].name), L"memoryscan.csv");
  EXPECT_EQ(std::wstring(files[9].name), L"memoryfindings.csv");
  const std::string& scan = files[8].text;
  const std::string& found = files[9].text;
  // Returns line n, counted from 0 for the heading, without its line end. It skips n line ends
  // first, so n must be a line that exists. Splitting at line ends is enough here, as no cell of
  // the planted scan contains one.
  const auto line = [](const std::string& text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) at = text.find("\r\n", at) + 2;
    return text.substr(at, text.find("\r\n", at) - at);
  };
  EXPECT_EQ(line(scan, 0),
            "PID,Process,Read,Bits,Modules,Regions,Threads,Bytes read,Cap reached,Patched exports (J),Redirected "
            "imports (A),Implanted code (Y),Images differing from file (G),Not checked");
  // The four numbers before the last comma are the findings of each kind that are reported: 4
  // exports, 2 imports without the shims, 2 implants and 5 images. The rows follow the order of
  // the scan, so 700 comes before 4.
  EXPECT_EQ(line(scan, 1), "700,victim.exe,yes,64,40,300,7,4096,no,4,2,2,5,");
  EXPECT_EQ(line(scan, 2), "4,System,access denied,,,,,,,,,,,");
  EXPECT_EQ(line(scan, 4), "900,gone.exe,ended,,,,,,,,,,,");
  EXPECT_EQ(line(scan, 5), "901,wide.exe,64-bit process,,,,,,,,,,,");
  EXPECT_EQ(line(scan, 6), "800,big.exe,yes,64,40,300,7,4096,yes,0,0,0,0,module list unreadable; file of <ntdll.dll> unreadable");
  EXPECT_EQ(line(found, 0), "PID,Process,Letter,Kind,Severe,Module,Function or entry,Address,Leads to,Details,Other names,Path,Second reading,Dump files,Dump SHA-256");
  // The first row of findings is process 12, which stands third in the scan. Its name holds a
  // comma and quotes, so the cell is quoted and the quotes are doubled; the details are quoted for
  // their comma. The angle brackets stay, as the list is not HTML.
  EXPECT_EQ(line(found, 1),
            "12,\"<b>evil</b>, \"\"x\"\".exe\",J,patchedExport,yes,ntdll.dll,NtOpenProcess,0x00007FF8'00001000,no "
            "module,\"pushReturn; to 0x00009000; bytes in memory e912345678, in the file 4c8bd1b836\",,,,,");
  // A patch's other names, path and second reading in the last columns.
  const std::string first = line(found, 2);
  const std::string tail =
      ",RtlGetNativeSystemInformation,\"0x00007FF8'00001000 (ntdll.dll+0x1000) > 0x001F0000 (no module, code)\","
      "0x001E0000 (no module),,";
  // Guards the subtraction on the next line: with a row shorter than the expected end, the
  // unsigned difference would wrap round and substr would throw.
  ASSERT_GE(first.size(), tail.size());
  EXPECT_EQ(first.substr(first.size() - tail.size()), tail) << first;
  // A search backwards that may start at position 0 only, so it compares the beginning of the row.
  // Start and end are checked apart, and the long details between them are left to other rows.
  EXPECT_EQ(first.rfind("700,victim.exe,J,patchedExport,yes,ntdll.dll,NtQuerySystemInformation,", 0), 0u) << first;
  EXPECT_EQ(line(found, 3),
            "700,victim.exe,J,patchedExport,no,kernel32.dll,CreateFileW,0x00007FF8'00001000,sbox.dll+0x1200,\"jump; "
            "first to 0x002A0000 (no module); to 0x00000001'80001200; bytes in memory e912345678, in the file "
            "4c8bd1b836; the module's file: Signed\",,,,,");
  // The column "Leads to" has three different ways of naming no module: empty for a breakpoint,
  // which leads nowhere; "unknown" where the destination could not be read; and "no module" where
  // it was read and lies in memory no file backs.
  EXPECT_EQ(line(found, 4),
            "700,victim.exe,J,patchedExport,no,ntdll.dll,NtClose,0x00007FF8'00001000,,\"breakpoint; bytes in memory "
            "e912345678, in the file 4c8bd1b836\",,,,,");
  EXPECT_EQ(line(found, 5),
            "700,victim.exe,J,patchedExport,yes,ws2_32.dll,send,0x00007FF8'00001000,unknown,\"moveJump; where it leads "
            "could not be read; bytes in memory e912345678, in the file 4c8bd1b836\",,,,,");
  EXPECT_EQ(line(found, 6),
            "700,victim.exe,A,redirectedImport,yes,kernel32.dll,GetProcAddress,0x00000001'40002000,no module,to "
            "0x003B0000,,,,,");
  EXPECT_EQ(line(found, 8),
            "700,victim.exe,Y,implantedCode,yes,,PE image,0x04000000,,12288 bytes; PAGE_EXECUTE_READWRITE; private "
            "memory; PE header,,,,,");
  EXPECT_EQ(line(found, 9),
            "700,victim.exe,Y,implantedCode,yes,,thread start,0x05000000,,4096 bytes; PAGE_EXECUTE_READ+PAGE_GUARD; "
            "mapped memory; thread 4242 started at 0x05000010,,,,,");
  EXPECT_EQ(line(found, 12),
            "700,victim.exe,G,imageDiffersFromFile,no,victim.exe,code,0x00000001'40000000,,C:\\Apps\\victim.exe; 24 "
            "bytes differ,,,,,");
  EXPECT_EQ(line(found, 14),
            "700,victim.exe,G,imageDiffersFromFile,yes,victim.exe,not the file started,0x00000001'40000000,,"
            "C:\\Apps\\victim.exe; "
            "started from C:\\Apps\\other.exe,,,,,");
  EXPECT_EQ(QorCsvRowCounts(csv)[9], (std::pair<std::wstring, std::size_t>(L"memoryfindings", 14)));

  // A scan that did not run leaves both lists empty files.
  TQorMemoryRun notRun;
  // Fills the same two tables again, which still hold the rows from above. They must be emptied
  // and lose their headings too, so an empty file tells a scan that did not run from one that
  // found nothing.
  QorFillMemoryLists(notRun, m.processes, m.findings);
  EXPECT_EQ(QorCsvFiles(csv)[8].text, "");
  EXPECT_EQ(QorCsvFiles(csv)[9].text, "");
}

// --- capture and replay

// The analysis without the driver on an otherwise empty machine, answered
// by tables: the memory scan is what it is about here.
class TQuietMachine : public TPlantedScan,
                      public IQorHidingFacts,
                      public IQorKnownDriverFacts,
                      public IQorProcessSourceFacts {
 public:
  // The answers of this class are chosen so that nothing else is found: no loaded modules, no
  // processes, no known drivers' list. The replay without a memory scan ends with exit code 0, so
  // what the other replay reports comes from memory.
  TQorLoadedModuleList LoadedModules() override { return {}; }
  bool ServiceKeyExists(const std::wstring&) override { return true; }
  std::vector<std::uint32_t> ProcessIdsNow() override { return {}; }
  std::optional<std::vector<std::wstring>> ListedNames(const std::wstring&, const std::vector<std::wstring>&) override {
    return std::nullopt;
  }
  TQorPathKind PathKind(const std::wstring&) override { return TQorPathKind::File; }
  TQorFileHashTexts FileHashes(const std::wstring&) override { return {}; }
  TQorListFileAnswer KnownDriverListFile() override { return {}; }
  TQorProcessSources ReadProcessSources() override { return {}; }
  std::wstring ProcessImagePath(std::uint32_t) override { return {}; }
  bool IsSystemBuiltin(const std::wstring&) override { return false; }
};

// Runs the analysis without the driver through a recorder, as the window's
// capture does, and returns the findings JSON; the capture holds the rest.
std::string Captured(TQuietMachine& machine, TQorCapture& capture, std::string& report,
                     std::string* signatures = nullptr) {
  // The fields that describe the capture are set before the recorder is made. The Windows folder
  // among them is also the one passed to the collection, so the shims are told apart the same way
  // in the scan and in the replay.
  capture.program = L"Kelvaro";
  capture.version = L"3.52";
  capture.takenAt = L"2026-12-14T22:00:00+00:00";
  capture.withoutDriver = true;
  capture.windowsDir = L"C:\\Windows";
  capture.systemDir = L"C:\\Windows\\System32";
  // Stands between the analysis and the machine: it passes questions on and writes the answers
  // into the capture. A step that asked the machine directly would leave its answer out, and the
  // replay could not repeat it.
  TQorCaptureRecorder recorder(machine, machine, machine, QorCompareLowerCase, capture, &machine);
  recorder.RecordProcessSources(machine);
  // The scan is recorded before the analysis starts, and QorCollectMemory below then gets it from
  // the recorder. So the findings are made from the same scan the capture holds, even if the
  // machine would answer differently a second time.
  recorder.RecordMemoryScan(machine);
  TQorAnalysisData data;
  TQorDbView drivers, processes;
  drivers.SetData(&data.dataDrivers);
  processes.SetData(&data.dataProcesses);
  data.usermode.ran = true;
  QorCollectUsermodeDrivers(recorder, recorder, &recorder, drivers, data.modules, &data.knownDrivers, data.usermode);
  QorCollectUsermodeProcesses(recorder, recorder, capture.windowsDir, capture.systemDir, processes, data.usermode);
  QorCollectMemory(recorder, recorder, capture.windowsDir, data.memoryRun, data.dataMemoryScan,
                   data.dataMemoryFindings);
  TQorScanRecord record;
  record.analysed = true;
  record.findings = QorCollectFindings(data.FindingTables(), recorder.CompareFunction());
  // The recorder is the report's host too, since the report and the JSON may ask about files. What
  // they ask becomes part of the capture in this way, such as the source of a module's signature.
  TQorReportWriter html(recorder);
  QorWriteFindingSections(record.findings, html);
  report = QorWideToUtf8(html.Page());
  record.listRows = QorCsvRowCounts(data.CsvTables(record.findings, recorder));
  const std::string json = QorFindingsJson(record, &data.dataDrivers, recorder);
  // Called for its questions and not for its rows, which are dropped: the answers for the list of
  // signatures have to be in the capture for the replay to write that list.
  QorSignatureRows(&data.dataDrivers, &record.findings, recorder);
  // Comes after the last step that uses the recorder, when the texts to be ordered are known. The
  // list of signatures below asks the machine itself and adds nothing to the capture.
  recorder.FinishSortOrder();
  // The list of signatures as the scan writes it, asking the machine.
  if (signatures) *signatures = QorCsvFiles(data.CsvTables(record.findings, machine))[10].text;
  return json;
}

// The part of a page from the first memory heading to the end of the notes.
std::string MemoryPart(const std::string& page) {
  // Cuts the memory part out of a page, as the rest may differ between the scan's bare sections
  // and the replay's full report. It relies on big.exe having the last note. If either end is
  // missing the result is empty, so the caller checks for that first: two empty parts would
  // compare as equal.
  const std::size_t from = page.find("<b>Functions of the system's DLLs");
  const std::size_t to = page.find("</font>", page.find("Not checked in the process big.exe"));
  return from == std::string::npos || to == std::string::npos ? std::string() : page.substr(from, to - from);
}

TEST(MemoryCapture, ReplayGivesTheSameFindingsWithoutTheMemory) {
  TQuietMachine machine;
  TQorCapture capture;
  std::string report, signatures;
  const std::string scanned = Captured(machine, capture, report, &signatures);
  // Has to stop the test here, as the next line reads the value from the optional.
  ASSERT_TRUE(capture.memoryScan.has_value());
  EXPECT_EQ(*capture.memoryScan, machine.scan);
  EXPECT_EQ(capture.signatureTexts.size(), 2u) << "the signatures travel as the answers they are";

  // Written, read back unchanged, and replayed on its own.
  const std::string text = QorCaptureJson(capture);
  TQorCapture back;
  std::string error;
  ASSERT_TRUE(QorParseCapture(text, back, error)) << error;
  EXPECT_EQ(back.memoryScan, capture.memoryScan);
  // Writing the parsed capture again must give the same text to the byte. This catches a field
  // that is written but not read back, also one the comparison of the scan does not cover.
  EXPECT_EQ(QorCaptureJson(back), text);
  TQorReplay replay(back);
  replay.Run();
  EXPECT_EQ(replay.ExitCode(), 2);
  nlohmann::json a = nlohmann::json::parse(scanned), b = nlohmann::json::parse(replay.FindingsJson());
  // Compares chosen keys and not the whole documents: Captured leaves the program, version and
  // time of its record unset, while these four keys are settled by the memory scan on this
  // machine.
  for (const char* key : {"findings", "memoryScan", "irregularities", "severeIrregularities"})
    EXPECT_EQ(a[key], b[key]) << key;
  EXPECT_EQ(a["listRows"]["memoryfindings"], b["listRows"]["memoryfindings"]);
  const std::string part = MemoryPart(report);
  ASSERT_FALSE(part.empty());
  EXPECT_EQ(MemoryPart(QorWideToUtf8(replay.html.Page())), part);
  // The conclusion's coverage comes from the recorded per-process reports:
  // the replay says what the scan said.
  EXPECT_EQ(b["memoryScan"]["processesTotal"], 6);
  // The second argument is false as the verdict here is severe. Three of six is not fewer than
  // half in any case, so the sentence would not change to the form that limits a clean verdict.
  const std::wstring coverage = QorMemoryCoverageSentence(QorMemoryScanSummaryOf(machine.scan), false);
  EXPECT_EQ(coverage, L"The memory scan read 3 of 6 processes; the memory of the other 3 has not been checked. A limit "
                      L"on the bytes read stopped the reading of 1 of them before the end: what was not read has not "
                      L"been checked. Not fully checked: big.exe (process id 800). The scan stopped at its limit on the "
                      L"bytes read from all processes together.");
  EXPECT_NE(replay.html.Page().find(L">" + coverage + L"</font>"), std::wstring::npos);
  const std::vector<TQorCsvFile> lists = QorCsvFiles(replay.CsvTables(replay.findings, replay.facts));
  EXPECT_EQ(lists[8].text, QorCsvTable(replay.dataMemoryScan));
  EXPECT_NE(lists[9].text.find("CreateFileW"), std::string::npos);
  // How the files the findings lead into are signed: asked by the JSON, so
  // recorded, and the replay's list is the scan's.
  EXPECT_EQ(lists[10].text, signatures);
  EXPECT_NE(signatures.find("C:\\Program Files\\Sandbox\\sbox.dll,Signed,catalog,C:\\Windows\\System32\\CatRoot\\sbox.cat\r\n"),
            std::string::npos)
      << signatures;
  EXPECT_EQ(b["listRows"]["signatures"], a["listRows"]["signatures"]);

  // A capture taken before the memory scan holds no "memoryScan": its replay
  // did not scan, and its report and JSON say so.
  nlohmann::ordered_json old = nlohmann::ordered_json::parse(text);
  // Removes the whole key, which differs from a scan recorded with "ran" false. Parsing must
  // accept its absence and leave the optional empty, and the replay then ends with no findings and
  // exit code 0.
  old.erase("memoryScan");
  TQorCapture before;
  ASSERT_TRUE(QorParseCapture(old.dump(1), before, error)) << error;
  EXPECT_FALSE(before.memoryScan.has_value());
  TQorReplay oldReplay(before);
  oldReplay.Run();
  EXPECT_EQ(oldReplay.ExitCode(), 0);
  EXPECT_FALSE(oldReplay.memoryRun.scan.ran);
  EXPECT_NE(oldReplay.html.Page().find(L"The memory of the running processes was not scanned"), std::wstring::npos);
  const nlohmann::json oldJson = nlohmann::json::parse(oldReplay.FindingsJson());
  EXPECT_EQ(oldJson["memoryScan"]["ran"], false);
  EXPECT_EQ(oldJson["listRows"]["memoryscan"], 0);
  EXPECT_EQ(QorCsvFiles(oldReplay.CsvTables())[8].text, "");
}

// The memory scan's record: a capture may claim anything, so each count,
// text and byte run is bounded and each value checked before the replay
// judges it; the field is named.
TEST(MemoryCapture, HostileRecordStaysWithinItsBounds) {
  // A small record with one patched export and one implant, so each case below has a field at
  // index 0 to spoil. It must be valid itself: the first case parses it unchanged and expects it
  // back equal.
  TQorCapture c;
  c.machine = L"HOST";
  TQorProcessMemoryReport p;
  p.processId = 700;
  p.name = L"victim.exe";
  TQorPatchedExport e;
  e.module = L"ntdll.dll";
  e.function = L"NtClose";
  e.memoryBytes = {0xCC};
  p.patchedExports = {e};
  TQorImplantedRegion r;
  r.threads = {{1, true, 0x1000}};
  p.implants = {r};
  c.memoryScan = TQorMemoryScan{true, {p}, 4096, false, {}};
  const nlohmann::ordered_json good = nlohmann::ordered_json::parse(QorCaptureJson(c));
  using J = nlohmann::ordered_json;
  // Works on a copy of the good record for each case, so the one change made is the only possible
  // reason for the refusal.
  const auto with = [&](const std::function<void(J&)>& change) {
    J j = good;
    change(j);
    return j.dump();
  };
  // Entries that each hold a field: empty ones would stop at the bound on
  // brackets in a row first.
  const J entry = J{{"x", 0}};
  const auto many = [](std::size_t n, const J& each) { return J(std::vector<J>(n, each)); };
  // An empty refusal means that the text must be accepted. The cases on numbers go one past the
  // limit: 34 digits are 17 bytes against 16, 9 hops against 8, 257 notes against 256. The
  // refusals name the field by its path, and a part of the message is enough to match.
  const struct {
    const char* name;
    std::string text;
    const char* refusal;
  } cases[] = {
      {"as written", good.dump(), ""},
      {"seventeen bytes", with([](J& j) { j["memoryScan"]["processes"][0]["patchedExports"][0]["memoryBytes"] = std::string(34, 'a'); }),
       "memoryScan.processes[0].patchedExports[0].memoryBytes: more than 16 bytes"},
      {"not hexadecimal", with([](J& j) { j["memoryScan"]["processes"][0]["patchedExports"][0]["fileBytes"] = "zz"; }),
       "memoryScan.processes[0].patchedExports[0].fileBytes: expected the bytes as hexadecimal digits"},
      {"odd digits", with([](J& j) { j["memoryScan"]["processes"][0]["patchedExports"][0]["fileBytes"] = "abc"; }),
       "fileBytes: an odd number of hexadecimal digits"},
      {"a name longer than a path", with([](J& j) { j["memoryScan"]["processes"][0]["name"] = std::string(32768, 'n'); }),
       "memoryScan.processes[0].name: longer than 32767 characters"},
      {"an unknown transfer", with([](J& j) { j["memoryScan"]["processes"][0]["patchedExports"][0]["transfer"] = "teleport"; }),
       "patchedExports[0].transfer: expected one of \"jump\", \"call\""},
      {"an unknown reason", with([](J& j) { j["memoryScan"]["processes"][0]["opened"] = "maybe"; }),
       "memoryScan.processes[0].opened: expected one of"},
      {"a field nobody writes", with([](J& j) { j["memoryScan"]["processes"][0]["implants"][0]["shellcode"] = "90"; }),
       "memoryScan.processes[0].implants[0].shellcode: unknown field"},
      {"a negative id", with([](J& j) { j["memoryScan"]["processes"][0]["processId"] = -1; }),
       "memoryScan.processes[0].processId: expected an unsigned number"},
      {"more processes than a system runs", with([&](J& j) { j["memoryScan"]["processes"] = many(65537, entry); }),
       "memoryScan.processes: more entries than a memory scan gives (65536)"},
      {"more hops than a path holds", with([&](J& j) { j["memoryScan"]["processes"][0]["patchedExports"][0]["path"] = many(9, entry); }),
       "patchedExports[0].path: more entries than a memory scan gives (8)"},
      {"more names than are kept",
       with([&](J& j) { j["memoryScan"]["processes"][0]["patchedExports"][0]["otherNames"] = many(17, "x"); }),
       "patchedExports[0].otherNames: more entries than a memory scan gives (16)"},
      {"more than one later target",
       with([&](J& j) { j["memoryScan"]["processes"][0]["patchedExports"][0]["laterTargets"] = many(2, entry); }),
       "patchedExports[0].laterTargets: more entries than a memory scan gives (1)"},
      {"a hop without its place",
       with([&](J& j) { j["memoryScan"]["processes"][0]["patchedExports"][0]["path"] = J::array({J{{"ranCode", true}}}); }),
       "patchedExports[0].path[0]"},
      {"more notes than a scan makes", with([&](J& j) { j["memoryScan"]["processes"][0]["notChecked"] = many(257, "x"); }),
       "notChecked: more entries than a memory scan gives (256)"},
      {"more findings of one kind than a scan gives",
       with([&](J& j) { j["memoryScan"]["processes"][0]["differingImages"] = many(65537, entry); }),
       "memoryScan.processes[0].differingImages: more entries than a memory scan gives (65536)"},
      {"more findings in all processes than a scan gives", with([&](J& j) {
         J process = j["memoryScan"]["processes"][0];
         // 40000 is within the limit of 65536 for one kind, so no single process is at fault. Six
         // of them hold about 240000 findings, below 262144; the seventh brings about 280000,
         // which is why the refusal names processes[6].
         process["redirectedImports"] = many(40000, entry);
         j["memoryScan"]["processes"] = many(7, process);
       }),
       "memoryScan.processes[6]: more findings in all processes than a memory scan gives (262144)"},
  };
  for (const auto& h : cases) {
    SCOPED_TRACE(h.name);
    TQorCapture out;
    std::string error;
    const bool read = QorParseCapture(h.text, out, error);
    if (*h.refusal == 0) {
      ASSERT_TRUE(read) << error;
      EXPECT_EQ(out.memoryScan, c.memoryScan);
      // The accepted case ends here, as the checks below expect a refusal.
      continue;
    }
    EXPECT_FALSE(read);
    EXPECT_NE(error.find(h.refusal), std::string::npos) << error;
  }
}

// The 32-bit program that runs in place of the 64-bit one says why the
// 64-bit processes were not read: the scanner stamps the program's reason on
// its scan, the report adds it after the count, the JSON names it, and a
// capture keeps it so that its replay says the same.
class TOneWiderProcess : public IQorProcessMemorySource {
 public:
  // A source with a single process that can be listed but not opened. The reason is handed back
  // through the second parameter and the null pointer says that there is nothing to read, so the
  // scanner has to record the process without touching its memory.
  std::vector<TQorMemoryTarget> MemoryTargets() override { return {{4242, L"explorer.exe"}}; }
  std::unique_ptr<IQorProcessMemory> OpenMemory(std::uint32_t, TQorMemoryOpen& why) override {
    why = TQorMemoryOpen::Wider;
    return nullptr;
  }
  bool ModuleFile(const std::wstring&, std::vector<std::uint8_t>&, std::uint64_t) override { return false; }
  std::wstring StartedFrom(std::uint32_t) override { return {}; }
};

TEST(MemoryFindings, WhyTheWiderProcessesWereNotRead) {
  // The text holds quotes and angle brackets so that the outputs can be told apart: the report
  // must escape them, while the JSON and the capture must give the reason back unchanged.
  const std::wstring reason =
      L"The 64-bit program \"Kelvaro64.exe\", which reads them, could not be started: <bad image> (193).";
  TOneWiderProcess source;
  // The scanner gets the reason from outside and does not find it out itself. The process is
  // recorded as wider and the reason is stored once for the scan, not for the process; the scanner
  // made without one leaves it empty.
  TQorMemoryScanner scanner(source, {}, reason);
  const TQorMemoryScan scanned = scanner.ScanProcessMemory();
  ASSERT_EQ(scanned.processes.size(), 1u);
  EXPECT_EQ(scanned.processes[0].opened, TQorMemoryOpen::Wider);
  EXPECT_EQ(scanned.widerNotReadReason, reason);
  EXPECT_EQ(TQorMemoryScanner(source).ScanProcessMemory().widerNotReadReason, L"") << "no reason given, none said";

  TQuietMachine machine;
  // Gives the scanner's result to the machine of tables, so the path from here on is the same as
  // in the other capture test: recorded, judged, reported and written as JSON.
  machine.scan = scanned;
  TQorCapture capture;
  std::string report;
  const std::string json = Captured(machine, capture, report);
  // The existing sentence stays; the reason follows it, escaped.
  const std::string count = "1 process could not be read: 1 (a 64-bit process, which a 32-bit program cannot read). "
                            "Their memory has not been checked.";
  const std::string said = "The 64-bit program &quot;Kelvaro64.exe&quot;, which reads them, could not be started: "
                           "&lt;bad image&gt; (193).";
  // Stops the test if the count is missing, since its position is what the reason's position is
  // compared with on the next line.
  ASSERT_NE(report.find(count), std::string::npos) << report;
  EXPECT_GT(report.find(said), report.find(count));
  const nlohmann::json j = nlohmann::json::parse(json);
  EXPECT_EQ(j["memoryScan"]["processesNotRead"]["widerThanProgram"], 1);
  EXPECT_EQ(j["memoryScan"]["widerNotReadReason"], QorWideToUtf8(reason));
  {
    // The JSON from Captured has no program, version or time, so a complete record is built from
    // the same scan for the schema. The braces keep these names out of the rest of the test.
    TPlantedScan planted;
    planted.scan = scanned;
    TMemory m;
    m.Collect(planted, planted);
    TQorScanRecord record;
    record.program = L"Kelvaro";
    record.version = L"3.52";
    record.scanTime = L"2026-12-14T05:06:07+01:00";
    record.analysed = true;
    record.findings = m.list;
    ExpectValidJson(QorFindingsJson(record, nullptr, planted));
  }

  // The capture holds it and its replay says the same; a capture without it
  // (taken before, or by the 64-bit program) replays without it.
  const std::string text = QorCaptureJson(capture);
  TQorCapture back;
  std::string error;
  ASSERT_TRUE(QorParseCapture(text, back, error)) << error;
  ASSERT_TRUE(back.memoryScan.has_value());
  EXPECT_EQ(back.memoryScan->widerNotReadReason, reason);
  TQorReplay replay(back);
  replay.Run();
  // The whole object is compared, the reason and the counts together, so the replay has to take
  // both from the capture.
  EXPECT_EQ(nlohmann::json::parse(replay.FindingsJson())["memoryScan"], j["memoryScan"]);
  EXPECT_NE(QorWideToUtf8(replay.html.Page()).find(said), std::string::npos);

  nlohmann::ordered_json old = nlohmann::ordered_json::parse(text);
  // Removes the reason alone and leaves the process as wider. The replay must then still count it
  // as not read, while the JSON drops the key instead of writing it empty and the page does not
  // name the program.
  old["memoryScan"].erase("widerNotReadReason");
  TQorCapture before;
  ASSERT_TRUE(QorParseCapture(old.dump(1), before, error)) << error;
  TQorReplay oldReplay(before);
  oldReplay.Run();
  const nlohmann::json oldJson = nlohmann::json::parse(oldReplay.FindingsJson());
  EXPECT_FALSE(oldJson["memoryScan"].contains("widerNotReadReason"));
  EXPECT_EQ(oldJson["memoryScan"]["processesNotRead"]["widerThanProgram"], 1);
  EXPECT_EQ(QorWideToUtf8(oldReplay.html.Page()).find("Kelvaro64.exe"), std::string::npos);
}

}  // namespace

// A process counted as of a machine the scan cannot decode travels in a
// capture under its own reason and comes back as it was.
TEST(MemoryCapture, ArmProcessesKeepTheirReason) {
  TQorCapture c;
  c.machine = L"HOST";
  TQorProcessMemoryReport arm;
  arm.processId = 900;
  arm.name = L"arm64.exe";
  arm.opened = TQorMemoryOpen::OtherMachine;
  // Ran, one process, 0 bytes read, the total limit not reached, and no reason given for wider
  // processes. No bytes fits a scan whose single process could not be decoded.
  c.memoryScan = TQorMemoryScan{true, {arm}, 0, false, {}};
  const std::string text = QorCaptureJson(c);
  const nlohmann::json j = nlohmann::json::parse(text);
  // The spelling in the capture is checked apart from the round trip below, as a changed word
  // could still be read back by the same program while captures already written would be refused.
  EXPECT_EQ(j["memoryScan"]["processes"][0]["opened"], "otherMachine");
  TQorCapture back;
  std::string error;
  ASSERT_TRUE(QorParseCapture(text, back, error)) << error;
  EXPECT_EQ(back.memoryScan, c.memoryScan);
}
