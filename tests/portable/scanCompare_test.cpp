// kelvaro-compare's unit: two scans' outputs read from their files (findings
// JSON, CSV lists by header name, or a capture replayed), findings matched by
// kind, letter and names whatever the kind, list rows by the columns that
// name them; damaged inputs named by file and field; hostile names never
// turned into mark-up.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

#include "qorCapture.h"
#include "qorKelvaroReplies.h"
#include "qorReplyBytes.h"
#include "qorScanCompare.h"
#include "qorSimEncode.h"
#include "qorToolIo.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Empties the folder before use, so files of an earlier run cannot influence a test. Two tests
// must not share a name, or one would delete the other's files. Nothing is removed afterwards, so
// the inputs can be looked at after a failure.
fs::path TestFolder(const std::string& name) {
  const fs::path p = fs::path(KELVARO_BINARY_DIR) / "scan-compare-test" / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Binary mode keeps the "\r\n" in the CSV texts as given; text mode on Windows would turn it into
// "\r\r\n". An empty text still creates the file.
void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Builds the top level of a findings file. The verdict, exit code and count follow from the list:
// no findings give "clean", 0 and 0, while two give "severe", 2 and 2. The processor name is a
// parameter so that a test can pose as another machine.
json Findings(const std::vector<json>& list, const std::string& cpu = "Cpu A") {
  // Converting the vector first makes the value an array even when the list is empty, so the field
  // is written as [] and not as null.
  const json findings = list;
  // The JSON library turns a brace list into an object only if each element is a pair that starts
  // with a string. One element of another shape would silently make this an array.
  return {{"program", "Kelvaro"}, {"version", "3.52"}, {"formatVersion", 2},
          {"scanTime", "2026-12-14T05:06:07+01:00"}, {"verdict", findings.empty() ? "clean" : "severe"},
          {"exitCode", findings.empty() ? 0 : 2}, {"irregularities", findings.size()},
          {"severeIrregularities", 0},
          {"system", {{"cpuVendor", "V"}, {"cpuName", cpu}, {"numberOfProcessors", 2}, {"windowsDir", "C:\\windows"}}},
          {"findings", findings}};
}

// A folder as the fleet job writes it.
fs::path Folder(const fs::path& at, const json& findings, const std::string& driversCsv,
                const std::string& processesCsv = "") {
  Write(at / "findings.json", findings.dump(2));
  Write(at / "lists" / "drivers.csv", driversCsv);
  // With the default argument this file is empty, without even a header, and loading still has to
  // succeed.
  Write(at / "lists" / "processes.csv", processesCsv);
  // The blank and the line end after the number are what a batch file's echo leaves behind, so the
  // loader has to live with them.
  Write(at / "exitcode.txt", std::to_string(findings["exitCode"].get<int>()) + " \r\n");
  return at;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
// the test goes on with whatever was loaded, so later failures may only be consequences of the
// first one.
TQorScanOutput Load(const fs::path& input) {
  TQorScanOutput out;
  std::string error;
  EXPECT_TRUE(QorLoadScanOutput(input, out, error)) << error;
  return out;
}

// The order matters: a is the earlier scan and b the later one. What only b holds is added, what
// only a holds is gone.
TQorComparison Compare(const fs::path& a, const fs::path& b) {
  TQorComparison c;
  std::string error;
  EXPECT_TRUE(QorCompareScans(Load(a), Load(b), c, error)) << error;
  return c;
}

const json kHiddenProcess = {{"kind", "process"}, {"letter", "P"}, {"severe", true}, {"counted", true},
                             {"process",
                              {{"snapshotName", "<HIDDEN>"}, {"kernelPath", "\\Device\\HarddiskVolume1\\a\\agent.exe"},
                               {"usermodeFile", "C:\\a\\agent.exe"}, {"recordedName", "agent.exe"},
                               {"processId", "1234"}, {"objectAddress", "0xFFFF8000'00001000"},
                               {"product", ""}, {"company", ""}, {"description", ""}, {"fileExists", true}}}};

// Takes its finding by value, so the shared constant stays as it is for the other tests. Only the
// two fields a reboot changes are replaced; a key built on either of them would turn the process
// into a new finding.
json Moved(json f) {  // the same process after a reboot
  f["process"]["processId"] = "4321";
  f["process"]["objectAddress"] = "0xFFFF8000'00002000";
  return f;
}

// The routine names belong to what identifies the finding, while the company is a detail that may
// change. The tests vary one and keep the other to tell a new finding from a changed one.
json Hooks(std::vector<std::string> routines, const std::string& company) {
  json list = json::array();
  for (const std::string& r : routines) list.push_back({{"name", r}, {"letter", "S"}});
  return {{"kind", "systemRoutines"}, {"letter", "S"}, {"severe", false}, {"counted", true},
          {"module", {{"fileName", "hook.sys"}, {"usermodeFile", "C:\\windows\\system32\\drivers\\hook.sys"},
                      {"product", "P"}, {"company", company}, {"description", "D"}, {"fileExists", true},
                      {"signature", "Unsigned"}}},
          {"routines", list}};
}

// A kind, letter and fields this reader has never heard of.
const json kUnknownKind = {{"kind", "knownBadDriver"}, {"letter", "W"}, {"severe", true}, {"counted", true},
                           {"module", {{"fileName", "bad.sys"}, {"usermodeFile", nullptr}}},
                           {"sha256", "ABCDEF"}, {"listedAs", {"vulnerable"}}};

// Rows for this header need six fields, which is why those with no note end in a comma. The count
// also appears in an expected error text, so adding a column means changing that too.
const std::string kDriversHeader = "Driver file,Full path (AUX),Company (FILE),Signature,ImageBase,Notes\r\n";

}  // namespace

// A process item of format 7 carries what the process is: its start time
// and parent id differ at every start, its command line and user are
// compared but do not make it another finding; its processId is a number.
TEST(ScanCompare, ProcessFactsOfAnotherStartAreNotAnotherFinding) {
  const fs::path dir = TestFolder("process-facts");
  json before = kHiddenProcess;
  before["process"]["processId"] = 1234;
  before["process"].update({{"sha256", std::string(64, 'a')}, {"signature", "Signed"},
                            {"commandLine", "agent.exe /run"}, {"commandLineCut", false}, {"parentId", 600},
                            {"parentName", "services.exe"}, {"user", "NT AUTHORITY\\SYSTEM"},
                            {"startTime", "2026-03-01T08:00:00.0000000Z"}});
  json after = before;
  after["process"].update({{"processId", 4321}, {"parentId", 640}, {"startTime", "2026-03-02T08:00:00.0000000Z"},
                           {"commandLine", "agent.exe /run /again"}});
  const fs::path a = Folder(dir / "HOST", Findings({before}), kDriversHeader);
  const fs::path b = Folder(dir / "HOST2", Findings({after}), kDriversHeader);
  const TQorComparison c = Compare(a, b);
  EXPECT_EQ(c.findings.added.size(), 0u);
  EXPECT_EQ(c.findings.gone.size(), 0u);
  ASSERT_EQ(c.findings.changed.size(), 1u);
  EXPECT_EQ(c.findings.changed[0].second["process"]["commandLine"], "agent.exe /run /again");
  // Another image file (its hash) is another finding.
  json other = after;
  other["process"]["sha256"] = std::string(64, 'b');
  const fs::path o = Folder(dir / "HOST3", Findings({other}), kDriversHeader);
  const TQorComparison d = Compare(a, o);
  EXPECT_EQ(d.findings.added.size(), 1u);
  EXPECT_EQ(d.findings.gone.size(), 1u);
}

TEST(ScanCompare, FindingsMatchByNamesNotByAddresses) {
  const fs::path dir = TestFolder("findings");
  const json gone = {{"kind", "missingServiceKey"}, {"letter", "K"}, {"severe", false}, {"counted", true},
                     {"module", {{"fileName", "old.sys"}, {"usermodeFile", nullptr}}}, {"serviceName", "old"}};
  const fs::path a = Folder(dir / "HOST", Findings({kHiddenProcess, Hooks({"NtOpenProcess"}, "A"), gone}), kDriversHeader);
  const fs::path b = Folder(dir / "HOST2", Findings({Moved(kHiddenProcess), Hooks({"NtOpenProcess"}, "B"), kUnknownKind}),
                            kDriversHeader);
  const TQorComparison c = Compare(a, b);
  // Three findings stand on each side. The hidden process pairs up despite its new id and address,
  // the hook pairs up with another company, and the missing service key and the unknown kind are
  // left without a partner.
  ASSERT_EQ(c.findings.added.size(), 1u);
  // The summary of an unknown kind is put together from the names it carries: the module's file,
  // the list entry and the hash. The null usermodeFile adds nothing.
  EXPECT_EQ(QorFindingSummary(c.findings.added[0]), "[W] knownBadDriver: bad.sys, vulnerable, ABCDEF");
  ASSERT_EQ(c.findings.gone.size(), 1u);
  EXPECT_EQ(QorFindingSummary(c.findings.gone[0]), "[K] missingServiceKey: old.sys, old");
  ASSERT_EQ(c.findings.changed.size(), 1u);  // the module's company, not the process's address
  // The second of the pair is the later scan's finding.
  EXPECT_EQ(c.findings.changed[0].second["module"]["company"], "B");
  // The new finding here is marked severe. The added hook further down is not, and gives 1.
  EXPECT_EQ(c.ExitCode(), 2);
  // A routine more is a new hook: a new finding, not a change.
  const fs::path more = Folder(dir / "HOST3", Findings({kHiddenProcess, Hooks({"NtOpenProcess", "NtClose"}, "A"), gone}),
                               kDriversHeader);
  const TQorComparison d = Compare(a, more);
  ASSERT_EQ(d.findings.added.size(), 1u);
  EXPECT_EQ(QorFindingSummary(d.findings.added[0]),
            "[S] systemRoutines: hook.sys, NtOpenProcess, NtClose, C:\\windows\\system32\\drivers\\hook.sys");
  EXPECT_EQ(d.ExitCode(), 1);
  // The exit code speaks of differences, not of the state of the machine: a scan with a severe
  // finding compared with itself gives 0.
  EXPECT_EQ(Compare(a, a).ExitCode(), 0);
}

// A hook the memory scan found is the same finding after a reboot: another
// process id, other addresses and patch bytes; another function is another.
TEST(ScanCompare, MemoryFindingsMatchAcrossBoots) {
  // Builds the same hook with only the id, address, bytes and function open. The address is used
  // twice, for the hook and for its final target, so neither may be part of the key.
  const auto hook = [](int processId, const char* address, const char* bytes, const char* function) {
    return json{{"kind", "patchedExport"}, {"letter", "J"}, {"severe", false}, {"counted", true},
                {"processId", processId}, {"processName", "victim.exe"}, {"moduleName", "ntdll.dll"},
                {"modulePath", "C:\\Windows\\System32\\ntdll.dll"}, {"function", function}, {"address", address},
                {"transfer", "jump"},
                {"finalTarget", {{"address", address}, {"moduleName", "sbox.dll"}, {"modulePath", "C:\\sbox.dll"},
                                 {"offset", 16}, {"privateExecutable", false}}},
                {"targetSignature", "Signed"}, {"targetSigned", true}, {"memoryBytes", bytes}, {"fileBytes", "4c8bd1"}};
  };
  const json before = hook(700, "0x00007FF8'00001000", "e912345678", "NtClose");
  EXPECT_EQ(QorFindingKey(before), QorFindingKey(hook(812, "0x00007FF9'00002000", "e9aabbccdd", "NtClose")));
  // Everything but the function equals the first hook, so the function alone must make the keys
  // differ.
  EXPECT_NE(QorFindingKey(before), QorFindingKey(hook(700, "0x00007FF8'00001000", "e912345678", "NtOpenFile")));
}

// Format version 5 wrote implanted code with the letter V; version 6 with Y.
// A scan of each version reads with Y, so that comparing across the change
// shows the same finding, not one gone and one new. Only implanted code
// changes its letter.
TEST(ScanCompare, ImplantedCodeOfVersionFiveReadsWithItsNewLetter) {
  const json implant = {{"kind", "implantedCode"}, {"letter", "V"}, {"severe", true}, {"counted", true},
                        {"processId", 700}, {"processName", "victim.exe"}, {"base", "0x04000000"}};
  json other = implant;
  other["kind"] = "dispatchHijack";
  const struct {
    int version;
    const char* implantLetter;  // as read
  } cases[] = {{4, "Y"}, {5, "Y"}, {6, "V"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    json j = Findings({implant, other});
    j["formatVersion"] = c.version;
    json read;
    std::string error;
    ASSERT_TRUE(QorParseFindings(j.dump(), "f.json", read, error)) << error;
    EXPECT_EQ(read["findings"][0]["letter"], c.implantLetter);
    EXPECT_EQ(read["findings"][1]["letter"], "V");
  }
  json five = Findings({implant}), six = Findings({implant});
  five["formatVersion"] = 5;
  six["formatVersion"] = 6;
  six["findings"][0]["letter"] = "Y";
  json a, b;
  std::string error;
  ASSERT_TRUE(QorParseFindings(five.dump(), "a.json", a, error));
  ASSERT_TRUE(QorParseFindings(six.dump(), "b.json", b, error));
  EXPECT_EQ(QorFindingKey(a["findings"][0]), QorFindingKey(b["findings"][0]));
}

TEST(ScanCompare, ListRowsByHeaderName) {
  const fs::path dir = TestFolder("lists");
  const fs::path a = Folder(dir / "HOST", Findings({}),
                            kDriversHeader + "a.sys,\\SystemRoot\\a.sys,Maker,Signed,0x1000,\r\n"
                                             "b.sys,\\SystemRoot\\b.sys,Maker,Signed,0x2000,\r\n"
                                             "gone.sys,\\SystemRoot\\gone.sys,Maker,Signed,0x3000,\r\n",
                            "Filepath (OBJ),Company (FILE)\r\n\\Device\\x.exe,X\r\n");
  // Other column order, other addresses, and two columns this reader does
  // not know at the end.
  const fs::path b = Folder(dir / "HOST2", Findings({}),
                            "Notes,ImageBase,Signature,Company (FILE),Full path (AUX),Driver file,SHA-256,Authentihash\r\n"
                            ",0x9000,Signed,Maker,\\SystemRoot\\a.sys,a.sys,AA,BB\r\n"
                            ",0x8000,Unsigned,Other,\\SystemRoot\\b.sys,b.sys,CC,DD\r\n"
                            "E,0x7000,Unsigned,,\\SystemRoot\\new.sys,new.sys,EE,FF\r\n",
                            "Filepath (OBJ),Company (FILE)\r\n\\Device\\x.exe,X\r\n\\Device\\x.exe,X\r\n");
  // The row for a.sys moves from 0x1000 to 0x9000 and gains two hash columns, yet must not show up
  // as a change, since neither the load address nor a column missing on one side is a difference
  // of the driver.
  const TQorComparison c = Compare(a, b);
  ASSERT_EQ(c.lists[0].list, "drivers");
  const TQorListDiff& d = c.lists[0];
  // The key is the file name followed by the full path, in that order even though the later file
  // has the two columns the other way round.
  EXPECT_EQ(d.added, (std::vector<std::vector<std::string>>{{"new.sys", "\\SystemRoot\\new.sys"}}));
  EXPECT_EQ(d.gone, (std::vector<std::vector<std::string>>{{"gone.sys", "\\SystemRoot\\gone.sys"}}));
  ASSERT_EQ(d.changed.size(), 1u);
  EXPECT_EQ(d.changed[0].key, (std::vector<std::string>{"b.sys", "\\SystemRoot\\b.sys"}));
  // Two fields and not three: the ImageBase of b.sys went from 0x2000 to 0x8000 as well, and is
  // left out.
  ASSERT_EQ(d.changed[0].fields.size(), 2u);
  // Company comes before Signature although the later file lists them in the opposite order.
  EXPECT_EQ(d.changed[0].fields[0].field, "Company (FILE)");
  EXPECT_EQ(d.changed[0].fields[0].after, "Other");
  EXPECT_EQ(d.changed[0].fields[1].field, "Signature");
  // A second process of one image is not a new image.
  EXPECT_TRUE(c.lists[1].added.empty() && c.lists[1].gone.empty());
  EXPECT_EQ(c.ExitCode(), 0);  // a new driver alone is no irregularity
}

// The list of signatures is read with the others, so that its count in
// listRows holds; a folder written before it (no signatures.csv) still loads.
TEST(ScanCompare, SignaturesListIsCountedAndMayBeMissing) {
  const fs::path dir = TestFolder("signatures");
  json findings = Findings({});
  findings["listRows"] = {{"drivers", 1}, {"signatures", 2}};
  const fs::path now = Folder(dir / "NOW", findings, kDriversHeader + "a.sys,\\SystemRoot\\a.sys,Maker,Signed,0x1000,\r\n");
  Write(now / "lists" / "signatures.csv",
        "File,Signature,Signed through,Catalog\r\nC:\\a.sys,Signed,embedded,\r\nC:\\b.dll,Signed,catalog,C:\\c.cat\r\n");
  const TQorScanOutput read = Load(now);
  ASSERT_EQ(read.lists.count("signatures"), 1u);
  EXPECT_EQ(read.lists.at("signatures").rows.size(), 2u);
  const fs::path old = Folder(dir / "OLD", Findings({}), kDriversHeader + "a.sys,\\SystemRoot\\a.sys,Maker,Signed,0x1000,\r\n");
  EXPECT_EQ(Load(old).lists.count("signatures"), 0u);
  EXPECT_EQ(Compare(old, now).ExitCode(), 0);
  // A list cut short is named, as for the other lists.
  Write(now / "lists" / "signatures.csv", "File,Signature,Signed through,Catalog\r\nC:\\a.sys,Signed,embedded,\r\n");
  TQorScanOutput out;
  std::string error;
  EXPECT_FALSE(QorLoadScanOutput(now, out, error));
  EXPECT_NE(error.find("signatures.csv"), std::string::npos) << error;
}

TEST(ScanCompare, DamagedInputsAreNamed) {
  const fs::path dir = TestFolder("damaged");
  // Holds one finding, because several cases damage findings[0].
  const std::string good = Findings({kHiddenProcess}).dump(2);
  const std::string rows = kDriversHeader + "a.sys,\\SystemRoot\\a.sys,M,S,0x1,\r\n";
  // Each case gives the text of both files and a part of the error expected. One of the two files
  // is damaged, or the two contradict each other, as with the listRows counts.
  const struct {
    std::string findings, drivers, names;
  } cases[] = {
      {good.substr(0, good.size() / 2), rows, "findings.json: not JSON"},
      {"[1, 2]", rows, "findings.json: not a JSON object"},
      {"{\"exitCode\": 1e999}", rows, "findings.json: not JSON"},  // beyond a double
      {[&] { json j = json::parse(good); j.erase("findings"); return j.dump(); }(), rows,
       "findings.json: field \"findings\" is missing"},
      {"{\"program\": \"Other\"}", rows, "findings.json: field \"program\""},
      {[&] { json j = json::parse(good); j["findings"][0].erase("letter"); return j.dump(); }(), rows,
       "findings.json: field \"findings[0].letter\""},
      {[&] { json j = json::parse(good); j["formatVersion"] = "2"; return j.dump(); }(), rows,
       "field \"formatVersion\""},
      {[&] {
         json j = json::parse(good);
         json deep = "x";
         // Each pass wraps the value in one more array. With the top object, the findings array
         // and the finding itself this makes 43 levels, below the limit of 64 for the whole file,
         // so it is the tighter limit for a single finding that must answer.
         for (int d = 0; d < 40; ++d) deep = json::array({deep});
         j["findings"][0]["extra"] = deep;
         return j.dump();
       }(),
       rows, "field \"findings[0]\" is nested too deeply"},
      // A million arrays deep where no finding is: refused before anything
      // copies the value (a recursive copy would overflow the stack).
      {[&] {
         // The brackets are spliced into the finished text, because writing out a JSON value this
         // deep would itself recurse once per level. The 7 is the length of "Cpu A" with its
         // quotes.
         std::string t = good;
         t.replace(t.find("\"Cpu A\""), 7, std::string(1000000, '[') + std::string(1000000, ']'));
         return t;
       }(),
       rows, "findings.json: arrays and objects nested deeper than 64 levels: refused"},
      {[&] {
         std::string t = good;
         // 63 arrays inside the top object and "system" make 65 levels, one more than allowed. The
         // nesting test below has 62 and is accepted.
         t.replace(t.find("\"Cpu A\""), 7, std::string(63, '[') + std::string(63, ']'));
         return t;
       }(),
       rows, "nested deeper than 64 levels"},
      // A list cut at a record boundary reads as sound CSV: the findings'
      // count of its records tells.
      {[&] { json j = json::parse(good); j["listRows"] = {{"drivers", 2}}; return j.dump(); }(), rows,
       "findings.json field \"listRows.drivers\" says 2: the list is cut short or belongs to another scan"},
      {[&] { json j = json::parse(good); j["listRows"] = {{"drivers", 0}}; return j.dump(); }(), rows,
       "lists/drivers.csv: 1 records, but "},
      {[&] { json j = json::parse(good); j["listRows"] = {{"drivers", 1}, {"dpcs", 3}}; return j.dump(); }(), rows,
       "dpcs.csv: 0 records, but"},
      {[&] { json j = json::parse(good); j["listRows"] = {{"drivers", -1}}; return j.dump(); }(), rows,
       "field \"listRows.drivers\" is not a count"},
      {[&] { json j = json::parse(good); j["scanTime"] = "yesterday"; return j.dump(); }(), rows,
       "field \"scanTime\" is not a time"},
      {[&] { json j = json::parse(good); j["scanTime"] = "2026-02-29T05:06:07+01:00"; return j.dump(); }(), rows,
       "field \"scanTime\" is not a time"},
      {[&] { json j = json::parse(good); j["scanTime"] = "2026-12-14T24:00:00Z"; return j.dump(); }(), rows,
       "field \"scanTime\" is not a time"},
      {[&] { json j = json::parse(good); j["scanTime"] = "2026-12-14T05:06:07+15:00"; return j.dump(); }(), rows,
       "field \"scanTime\" is not a time"},
      {[&] { json j = json::parse(good); j["scanTime"] = "2026-12-14T05:06:07+01:00 "; return j.dump(); }(), rows,
       "field \"scanTime\" is not a time"},
      {good, kDriversHeader + "\"a.sys,\\SystemRoot\\a.sys\r\n", "drivers.csv: record 2 ends inside a quoted field"},
      {good, kDriversHeader + "a.sys,b\r\n", "drivers.csv: record 2 has 2 fields, the header 6"},
      {good, kDriversHeader + "a\"b.sys,p,c,s,i,n\r\n", "drivers.csv: record 2 has a quote inside an unquoted field"},
      {good, "Name,Path\r\na.sys,p\r\n", "drivers.csv: no column \"Driver file\""},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A numbered folder for each case keeps the files of one from being found by the next.
    const fs::path at = dir / std::to_string(i++);
    Write(at / "findings.json", c.findings);
    Write(at / "lists" / "drivers.csv", c.drivers);
    TQorScanOutput out;
    TQorComparison cmp;
    std::string error;
    const bool loaded = QorLoadScanOutput(at, out, error);
    // Some damage is noticed on loading, some only when the lists are compared. Comparing the
    // output with itself must then fail, and error holds the text of whichever step refused.
    if (loaded) {
      EXPECT_FALSE(QorCompareScans(out, out, cmp, error)) << c.names;
    }
    EXPECT_NE(error.find(c.names), std::string::npos) << error;
    // The path is put through the same conversion the tools use for their messages, since a plain
    // string of it could be spelled differently.
    EXPECT_NE(error.find(QorToolPathText(at)), std::string::npos) << error;  // with its path
  }
  // A findings file without its CSV folder beside it.
  Write(dir / "alone.json", good);
  TQorScanOutput out;
  std::string error;
  // The cases above put their lists folders one level further down, so there is none beside
  // alone.json.
  EXPECT_FALSE(QorLoadScanOutput(dir / "alone.json", out, error));
  EXPECT_NE(error.find("no CSV folder beside it (alone-csv or lists)"), std::string::npos) << error;
}

// Brackets inside texts are no nesting; 64 levels are read.
TEST(ScanCompare, NestingIsCountedOutsideTexts) {
  const fs::path dir = TestFolder("nesting");
  // After the brackets come a backslash, a quote and a brace, which JSON writes as \\\"{. A
  // counter that mishandles the escapes would take the quote for the end of the text and count the
  // brace as a level.
  json j = Findings({kHiddenProcess}, std::string(100000, '[') + "\\\"{");
  json deep = "x";
  for (int d = 0; d < 62; ++d) deep = json::array({deep});  // 64 with the object and "system"
  j["system"]["extra"] = deep;
  const TQorScanOutput out = Load(Folder(dir / "HOST", j, kDriversHeader));
  // The text must also arrive unchanged, not merely be accepted.
  EXPECT_EQ(out.findings["system"]["cpuName"], std::string(100000, '[') + "\\\"{");
}

// Files larger than any scan writes are refused by their size, before they
// are read (sparse files here: nothing is written to the disk).
TEST(ScanCompare, OversizedFilesAreRefused) {
  const fs::path dir = TestFolder("oversized");
  // The folder is complete and valid before one file is enlarged, so nothing but the size can be
  // the reason for the refusal.
  const fs::path big = Folder(dir / "BIG", Findings({}), kDriversHeader);
  // One byte more than the limit. Enlarging appends zero bytes after the valid JSON, so a reader
  // that skipped the size check would complain about something else.
  fs::resize_file(big / "findings.json", 128ull * 1024 * 1024 + 1);
  const fs::path wide = Folder(dir / "WIDE", Findings({}), kDriversHeader);
  fs::resize_file(wide / "lists" / "drivers.csv", 256ull * 1024 * 1024 + 1);
  const fs::path capture = dir / "huge.kelvaro-capture";
  // The file has to exist before it can be resized.
  Write(capture, "");
  fs::resize_file(capture, 1024ull * 1024 * 1024 + 1);
  for (const auto& [input, message] : {std::pair{big, "findings.json: larger than 128 MiB"},
                                       std::pair{wide, "drivers.csv: larger than 256 MiB"},
                                       std::pair{capture, "huge.kelvaro-capture: larger than 1024 MiB"}}) {
    TQorScanOutput out;
    std::string error;
    EXPECT_FALSE(QorLoadScanOutput(input, out, error));
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
  // The text itself is checked too (a reader handed one directly).
  json findings;
  std::string error;
  // No file is involved here: "f.json" is just the name to appear in the message. The text takes a
  // little over 128 MiB of memory.
  EXPECT_FALSE(QorParseFindings(std::string(128ull * 1024 * 1024 + 1, ' '), "f.json", findings, error));
  EXPECT_EQ(error, "f.json: larger than 128 MiB, more than any scan writes: refused");
}

TEST(ScanCompare, ScanTimesAreTimes) {
  // The offset is subtracted to get UTC: 05:06:07+01:00 is 04:06:07Z, and 23:59:59-05:30 on 29
  // February 2024 is 05:29:59Z on 1 March. Times before 1970 are refused; the last second of 1969
  // would otherwise come out as -1, the mark used here for no time.
  const struct {
    const char* text;
    long long seconds;  // -1: not a time
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-14T05:06:07+01:00", 1797221167},
      {"2024-02-29T23:59:59-05:30", 1709270999},
      {"2024-02-30T00:00:00Z", -1},
      {"2023-02-29T00:00:00Z", -1},
      {"2026-13-01T00:00:00Z", -1},
      {"2026-12-14T05:60:00Z", -1},
      {"2026-12-14T05:06:07", -1},
      {"2026-12-14 05:06:07Z", -1},
      {"2026-12-14T05:06:07+1:00", -1},
      {"1969-12-31T23:59:59Z", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    long long seconds = -1;
    // The return value is checked for each row, the seconds only where a time is expected.
    EXPECT_EQ(QorScanTimeSeconds(c.text, seconds), c.seconds >= 0) << c.text;
    if (c.seconds >= 0) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
  }
}

// What the tools print to the terminal holds no control character of the
// scans: escapes, cursor moves and line ends inside names are written out.
TEST(ScanCompare, TerminalGetsNoControlCharacters) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain \\Device\\x", "plain \\Device\\x"},
      {"\x1b]0;owned\x07\x1b[2J", "\\x1B]0;owned\\x07\\x1B[2J"},
      {"a\r\nb\tc", "a\\x0D\\x0Ab\\x09c"},
      {"\xc2\x9b" "31m \x7f", "\\u009B31m \\x7F"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // other characters stay
      {"\x9b" "2J", "\\x9B2J"},
      {"\xe2\x82", "\\xE2\\x82"},  // a sequence cut short
      {"\xc0\xaf \xff", "\\xC0\\xAF \\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(QorTerminalText(c.in), c.out);
  // With true as second argument line ends stay, for texts that consist of several lines.
  EXPECT_EQ(QorTerminalText("a\nb", true), "a\nb");

  const fs::path dir = TestFolder("terminal");
  json f = kUnknownKind;
  // Written out raw, this name would clear the screen and then add a line that looks like one of
  // the report's own entries.
  f["module"]["fileName"] = "evil\x1b[2J\nnew      [X] forged.sys";
  Folder(dir / "HOST", Findings({}), kDriversHeader);
  // The control characters come in a second way, through a list row. The field is quoted because
  // it holds a line end.
  const fs::path b = Folder(dir / "NEW" / "HOST", Findings({f}), kDriversHeader + "\"a\x1b[31m\r\n.sys\",p,M,S,0x1,\r\n");
  const std::string text = QorComparisonText(Compare(dir / "HOST", b));
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  // The report has line ends of its own, so the search is for the forged line as a whole and not
  // for '\n'.
  EXPECT_EQ(text.find("\nnew      [X]"), std::string::npos) << text;
  EXPECT_NE(text.find("evil\\x1B[2J\\x0Anew"), std::string::npos) << text;
}

// Any exception in a tool ends with its message and 70.
TEST(ScanCompare, ToolGuardCatchesEverything) {
  EXPECT_EQ(QorToolGuard("t", [] { return 3; }), 3);
  // The return type is spelled out because a lambda that only throws would otherwise return void,
  // not the int the other calls give.
  EXPECT_EQ(QorToolGuard("t", []() -> int { throw std::bad_alloc(); }), 70);
  EXPECT_EQ(QorToolGuard("t", []() -> int { throw std::runtime_error("x\x1b[2J"); }), 70);
  // An int is no std::exception, so a handler for that class alone would let it through.
  EXPECT_EQ(QorToolGuard("t", []() -> int { throw 42; }), 70);
}

TEST(ScanCompare, HostileNamesStayText) {
  const fs::path dir = TestFolder("hostile");
  // Holds both kinds of quotes, angle brackets, a comma and a ready-made &amp;, which must come
  // out as &amp;amp; so that the page shows the name exactly as it is.
  const std::string name = "<script>alert('x')</script>\",&amp;.sys";
  json f = kUnknownKind;
  f["module"]["fileName"] = name;
  Folder(dir / "HOST", Findings({}), kDriversHeader);
  // Inside a quoted CSV field a doubled quote stands for one quote, and commas and line ends
  // belong to the text. The row is therefore a single record whose first field reads
  // <b>x,y"</b>.sys.
  const fs::path b = Folder(dir / "NEW" / "HOST", Findings({f}),
                            kDriversHeader + "\"<b>x,y\"\"</b>.sys\",\"\\SystemRoot\\<i>,\r\n.sys\",M,S,0x1,\r\n");
  const TQorComparison c = Compare(dir / "HOST", b);
  ASSERT_EQ(c.lists[0].added.size(), 1u);
  EXPECT_EQ(c.lists[0].added[0][0], "<b>x,y\"</b>.sys");
  EXPECT_EQ(c.lists[0].added[0][1], "\\SystemRoot\\<i>,\r\n.sys");
  const std::string html = QorComparisonHtml(c);
  // These searches cover the whole page, so they also fail if the report's own mark-up ever uses a
  // script, <b> or <i> tag.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;,&amp;amp;.sys"), std::string::npos);
  EXPECT_NE(html.find("&lt;b&gt;x,y&quot;&lt;/b&gt;.sys"), std::string::npos);
  const json back = json::parse(QorComparisonJson(c));
  // HTML escaping must not reach the JSON output: parsed back, the name equals the original.
  EXPECT_EQ(back["findings"]["new"][0]["module"]["fileName"], name);
  EXPECT_EQ(back["lists"]["drivers"]["new"][0][1], "\\SystemRoot\\<i>,\r\n.sys");
}

// The computer name is the last part of the folder's path, so x/HOST counts as HOST. Names are
// told apart first: a and b differ in nothing else. With equal names the system fields decide, and
// the message gives the field with both values.
TEST(ScanCompare, OtherMachinesAreTold) {
  const fs::path dir = TestFolder("machines");
  const fs::path a = Folder(dir / "HOST", Findings({}, "Cpu A"), kDriversHeader);
  const fs::path b = Folder(dir / "OTHER", Findings({}, "Cpu A"), kDriversHeader);
  const fs::path c = Folder(dir / "x" / "HOST", Findings({}, "Cpu B"), kDriversHeader);
  std::string why;
  EXPECT_FALSE(QorSameMachine(Load(a), Load(b), why));
  EXPECT_EQ(why, "the computer names differ (\"HOST\", \"OTHER\")");
  EXPECT_FALSE(QorSameMachine(Load(a), Load(c), why));
  EXPECT_EQ(why, "the systems differ: system.cpuName (\"Cpu A\", \"Cpu B\")");
  EXPECT_TRUE(QorSameMachine(Load(a), Load(a), why));
}

// A capture is replayed with the program's own analysis and compared like a scan.
TEST(ScanCompare, CaptureIsReplayed) {
  const fs::path dir = TestFolder("capture");
  // The capture holds the answers the analysis asks for, here for a single driver and otherwise
  // empty lists.
  TQorCapture c;
  c.program = L"Kelvaro";
  c.version = L"3.52";
  c.takenAt = L"2026-01-02T03:04:05+01:00";
  c.machine = L"HOST";
  c.driverVersion = 768;
  TQorDriverRecord driver;
  driver.objName = L"Null";
  driver.imagePath = L"\\SystemRoot\\system32\\drivers\\null.sys";
  driver.imageBase = 0xFFFFF80001000000ull;
  driver.imageSize = 0x1000;
  // A list reply is a 4-byte count followed by records of a fixed stride; this one has room for
  // exactly one.
  std::vector<std::uint8_t> drivers(4 + kQorKernelListStride);
  QorEncodeDrivers({driver}, drivers.data(), drivers.size());
  c.sends.push_back({kQorReqDrivers, {}, drivers});
  for (std::uint32_t code : {kQorReqDevices, kQorReqDPCs, kQorReqProcesses, kQorReqThreads, kQorReqObjectTypes}) {
    // Four zero bytes are a count of zero, which makes a complete reply without records.
    std::vector<std::uint8_t> empty(4, 0);
    c.sends.push_back({code, {}, empty});
  }
  c.windowsDir = L"c:\\windows";
  c.systemDir = L"c:\\windows\\system32";
  c.summary.generatedOn = L"02.01.2026 03:04:05";
  // The recorded answers are looked up by key, so the keys must fit together: the image path leads
  // to this name, and the hash, file information, signature and existence are filed under this
  // name. The service answers go by the object name, and the standard module by the bare file
  // name.
  const std::wstring user = L"c:\\windows\\system32\\drivers\\null.sys";
  c.usermodeFileNames[driver.imagePath] = user;
  c.knownDriverListFile = TQorListFileAnswer{};  // no list file beside the program
  c.fileHashes[user] = {};                       // the file could not be hashed
  c.fileInfos[user] = {L"Product", L"Company", L"Null driver"};
  c.signatureTexts[user] = L"Signed";
  c.serviceInfos[L"Null"] = {L"", L"Null", L""};
  c.standardModules[L"null.sys"] = true;
  c.fileExists[user] = true;
  // Repeats the base, size and path of the driver record, so that both sources describe the same
  // module.
  c.loadedModules = TQorLoadedModuleList{true, false, {{driver.imageBase, driver.imageSize, driver.imagePath}}};
  c.serviceKeys[L"Null"] = true;
  Write(dir / "host.capture.json", QorCaptureJson(c));
  const TQorScanOutput out = Load(dir / "host.capture.json");
  // The name comes from the machine field in the capture; the file itself is called "host" in
  // lower case.
  EXPECT_EQ(out.machineName, "HOST");
  ASSERT_EQ(out.lists.at("drivers").rows.size(), 1u);
  // The first column is the file name taken from the path, not the object name "Null".
  EXPECT_EQ(out.lists.at("drivers").rows[0][0], "null.sys");
  // Against a scan of another computer name: told apart.
  const fs::path other = Folder(dir / "OTHER", Findings({}), kDriversHeader);
  std::string why;
  EXPECT_FALSE(QorSameMachine(out, Load(other), why));
  // A damaged capture is named with its field.
  std::string text = QorCaptureJson(c);
  // Puts a number where a boolean belongs, which is still valid JSON, so the check of the field's
  // type has to notice it. The 23 is the length of the text searched for. If the writer's spacing
  // changes, nothing is found and replace throws.
  text.replace(text.find("\"vistaOrGreater\": false"), 23, "\"vistaOrGreater\": 0");
  Write(dir / "damaged.json", text);
  TQorScanOutput damaged;
  std::string error;
  EXPECT_FALSE(QorLoadScanOutput(dir / "damaged.json", damaged, error));
  EXPECT_NE(error.find("damaged.json: "), std::string::npos) << error;
  EXPECT_NE(error.find("vistaOrGreater"), std::string::npos) << error;
}

// A scan that did not read the kernel's lists (the analysis without driver,
// after a refused driver here) against one that did: the comparison says
// which scan lacks them and why, in every form; files that do not say
// (written before these fields) and scans that read them get no such line.
TEST(ScanCompare, ScanWithoutTheKernelsListsIsNamed) {
  const fs::path dir = TestFolder("kernel-not-read");
  json full = Findings({kHiddenProcess});
  full["kernelListsRead"] = true;
  full["kernelNotReadReason"] = nullptr;
  json without = Findings({});
  without["kernelListsRead"] = false;
  without["kernelNotReadReason"] = "signatureRefused";
  const fs::path a = Folder(dir / "HOST", full, kDriversHeader);
  const fs::path b = Folder(dir / "HOST2", without, kDriversHeader);
  const TQorComparison c = Compare(a, b);
  EXPECT_EQ(c.oldKernelNotRead, "");
  EXPECT_EQ(c.newKernelNotRead, "signatureRefused");
  const std::string note =
      "The new scan did not read the kernel's lists (signatureRefused): what it lacks of them is not gone from the "
      "machine.";
  EXPECT_NE(QorComparisonText(c).find(note + "\n"), std::string::npos) << QorComparisonText(c);
  EXPECT_NE(QorComparisonHtml(c).find("<p>The new scan did not read the kernel&#39;s lists (signatureRefused)"),
            std::string::npos);
  const json j = json::parse(QorComparisonJson(c));
  EXPECT_EQ(j["new"]["kernelNotReadReason"], "signatureRefused");
  EXPECT_TRUE(j["old"]["kernelNotReadReason"].is_null());
  EXPECT_EQ(Compare(b, a).oldKernelNotRead, "signatureRefused");
  const fs::path older = Folder(dir / "HOST3", Findings({}), kDriversHeader);  // no such fields
  const TQorComparison d = Compare(older, a);
  EXPECT_EQ(d.oldKernelNotRead + d.newKernelNotRead, "");
  EXPECT_EQ(QorComparisonText(d).find("did not read the kernel"), std::string::npos);
}

namespace {

const std::string kUsermodeProcessesHeader =
    "Filename (OBJ),Filename (TOOLHELP),Filenname (PEB),Filepath (OBJ),Usermode file,Description (FILE),"
    "Company (FILE),Product (FILE),PEPROCESS,PID,Obj Flags,Obj Attr,Handles,Pointers,Notes,Responsible\r\n";

// A process row of a scan without the driver: no kernel object.
std::string UsermodeRow(const std::string& name, const std::string& path, int pid) {
  return "," + name + ",,," + path + ",,,,," + std::to_string(pid) + ",,,16,,,\r\n";
}

json WithoutDriver(json findings) {
  findings["scanMode"] = "usermode";
  findings["kernelListsRead"] = false;
  findings["kernelNotReadReason"] = "userChoice";
  return findings;
}

}  // namespace

// Two scans without the driver of one machine, before and after four
// processes were started (two of them of one image): the four are new, the
// processes that ran through both are not; processes are named by image
// path and process id, or by image path and start time where the list has
// a start time (a process id used again by another process is a new one).
TEST(ScanCompare, ProcessesWithoutKernelObjectsAreNamedByImage) {
  const fs::path dir = TestFolder("usermode-processes");
  const std::string base = UsermodeRow("services.exe", "c:\\windows\\system32\\services.exe", 56) +
                           UsermodeRow("svchost.exe", "c:\\windows\\system32\\svchost.exe", 196) +
                           UsermodeRow("svchost.exe", "c:\\windows\\system32\\svchost.exe", 204) +
                           UsermodeRow("System", "", 4);
  const std::string planted = UsermodeRow("a.exe", "c:\\users\\public\\a.exe", 900) +
                              UsermodeRow("a.exe", "c:\\users\\public\\a.exe", 904) +
                              UsermodeRow("b.exe", "c:\\programdata\\b.exe", 908) +
                              UsermodeRow("c.exe", "c:\\temp\\c.exe", 912);
  const fs::path before = Folder(dir / "before" / "HOST", WithoutDriver(Findings({})), kDriversHeader,
                                 kUsermodeProcessesHeader + base);
  const fs::path after = Folder(dir / "after" / "HOST", WithoutDriver(Findings({})), kDriversHeader,
                                kUsermodeProcessesHeader + base + planted);
  const TQorComparison c = Compare(before, after);
  ASSERT_EQ(c.lists[1].list, "processes");
  EXPECT_EQ(c.lists[1].keyColumns, std::vector<std::string>{"Image path"});
  EXPECT_EQ(c.lists[1].added, (std::vector<std::vector<std::string>>{{"c:\\programdata\\b.exe (process id 908)"},
                                                                     {"c:\\temp\\c.exe (process id 912)"},
                                                                     {"c:\\users\\public\\a.exe (process id 900)"},
                                                                     {"c:\\users\\public\\a.exe (process id 904)"}}));
  EXPECT_TRUE(c.lists[1].gone.empty());
  EXPECT_NE(QorComparisonText(c).find("processes: 4 new, 0 gone, 0 changed\n"), std::string::npos);
  EXPECT_EQ(QorComparisonText(c).find("differ in mode"), std::string::npos);

  // With a start time: named by it and the process id (an id reused by a
  // later process is another process; two started in one tick are two).
  const std::string header = kUsermodeProcessesHeader.substr(0, kUsermodeProcessesHeader.size() - 2) +
                             ",Started (UTC)\r\n";
  const auto timed = [](const std::string& row, const std::string& time) {
    return row.substr(0, row.size() - 2) + "," + time + "\r\n";
  };
  const std::string a = UsermodeRow("a.exe", "c:\\a.exe", 900);
  const fs::path t1 = Folder(dir / "t1" / "HOST", WithoutDriver(Findings({})), kDriversHeader,
                             header + timed(a, "2027-01-04T00:10:00Z"));
  const fs::path t2 = Folder(dir / "t2" / "HOST", WithoutDriver(Findings({})), kDriversHeader,
                             header + timed(a, "2027-01-04T00:10:00Z") +
                                 timed(UsermodeRow("a.exe", "c:\\a.exe", 1200), "2027-01-04T00:10:00Z") +
                                 timed(UsermodeRow("a.exe", "c:\\a.exe", 1204), "2027-01-04T01:00:00Z"));
  const TQorComparison d = Compare(t1, t2);
  EXPECT_EQ(d.lists[1].added, (std::vector<std::vector<std::string>>{
                                  {"c:\\a.exe (started 2027-01-04T00:10:00Z, process id 1200)"},
                                  {"c:\\a.exe (started 2027-01-04T01:00:00Z, process id 1204)"}}));
  EXPECT_TRUE(d.lists[1].gone.empty());

  // Complete scans keep their kernel paths as the names.
  const fs::path k1 = Folder(dir / "k1" / "HOST", Findings({}), kDriversHeader,
                             "Filepath (OBJ),Usermode file,PID\r\n\\Device\\x.exe,c:\\x.exe,4\r\n");
  const fs::path k2 = Folder(dir / "k2" / "HOST", Findings({}), kDriversHeader,
                             "Filepath (OBJ),Usermode file,PID\r\n\\Device\\x.exe,c:\\x.exe,8\r\n\\Device\\y.exe,c:\\y.exe,9\r\n");
  const TQorComparison e = Compare(k1, k2);
  EXPECT_EQ(e.lists[1].keyColumns, std::vector<std::string>{"Filepath (OBJ)"});
  EXPECT_EQ(e.lists[1].added, (std::vector<std::vector<std::string>>{{"\\Device\\y.exe"}}));
}

// Two scans of different modes: one line says so, in every form; scans of
// one mode get none.
TEST(ScanCompare, ScansOfDifferentModesAreNamed) {
  const fs::path dir = TestFolder("modes");
  json complete = Findings({});
  complete["scanMode"] = "full";
  complete["kernelListsRead"] = true;
  const fs::path full = Folder(dir / "full" / "HOST", complete, kDriversHeader);
  const fs::path without = Folder(dir / "without" / "HOST", WithoutDriver(Findings({})), kDriversHeader);
  const fs::path older = Folder(dir / "older" / "HOST", Findings({}), kDriversHeader);  // before the fields
  const std::string line =
      "The two scans differ in mode: the old one is a complete scan, the new one a scan without driver. What only the "
      "complete scan can see shows as new or gone without having changed on the machine.";
  const struct {
    fs::path a, b;
    bool differ;
  } cases[] = {{full, without, true}, {older, without, true}, {without, without, false}, {older, full, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(QorToolPathText(k.a) + " " + QorToolPathText(k.b));
    const TQorComparison c = Compare(k.a, k.b);
    EXPECT_EQ(QorComparisonText(c).find(line + "\n") != std::string::npos, k.differ) << QorComparisonText(c);
    EXPECT_EQ(QorComparisonHtml(c).find("<p>The two scans differ in mode") != std::string::npos, k.differ);
  }
  const TQorComparison c = Compare(full, without);
  const json j = json::parse(QorComparisonJson(c));
  EXPECT_EQ(j["old"]["mode"], "complete");
  EXPECT_EQ(j["new"]["mode"], "without driver");
}

// processId is a text in process findings up to format version 6 and a
// number from version 7 on: a scan of each version holds the same finding,
// neither new nor changed.
TEST(ScanCompare, ProcessIdsAsTextOrNumberMatch) {
  const fs::path dir = TestFolder("process-ids");
  json number = kHiddenProcess;
  number["process"]["processId"] = 1234;
  json usermode = {{"kind", "processHiddenFromView"}, {"letter", "H"}, {"severe", true}, {"counted", true},
                   {"process", {{"processId", "1100"}, {"name", "agent.exe"}, {"usermodeFile", "C:\\a\\agent.exe"}}},
                   {"shownBy", {"toolhelp"}}, {"missedBy", {"systemProcessList"}}};
  json usermodeNumber = usermode;
  usermodeNumber["process"]["processId"] = 1100;
  json six = Findings({kHiddenProcess, usermode});
  six["formatVersion"] = 6;
  json seven = Findings({number, usermodeNumber});
  seven["formatVersion"] = 7;
  const TQorComparison c = Compare(Folder(dir / "six" / "HOST", six, kDriversHeader),
                                   Folder(dir / "seven" / "HOST", seven, kDriversHeader));
  EXPECT_TRUE(c.findings.added.empty());
  EXPECT_TRUE(c.findings.gone.empty());
  EXPECT_TRUE(c.findings.changed.empty());
}
