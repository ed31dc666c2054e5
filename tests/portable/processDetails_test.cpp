// What a process is (its details columns, the parent's name, the capture's
// record of them), and names that deceive: direction controls shown
// visibly and made a U finding, look-alike letters folded for the I rule.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qorCapture.h"
#include "qorCollectProcesses.h"
#include "qorDB.h"
#include "qorDBView.h"
#include "qorFindings.h"
#include "qorFindingsOutput.h"
#include "qorHtml.h"
#include "qorMachineOutput.h"
#include "qorNameFolding.h"
#include "qorProcessTimes.h"
#include "qorReport.h"
#include "qorStandard.h"
#include "qorStrings.h"

namespace {

const std::wstring kWinDir = L"C:\\Windows";
const std::wstring kSysDir = L"C:\\Windows\\system32";

// Stands in for the system during list building. File version texts are fixed, signature and
// service lookups come back empty, and no module counts as standard, so the rows differ only by
// what a test puts into files, paths and detail answers.
class TFacts : public IQorUsermodeFacts {
 public:
  // FileExists lowers the path it is asked about but not the entries here, so an entry holding a
  // capital letter would never match.
  std::set<std::wstring> files;  // lower case
  std::wstring UsermodeFileName(const std::wstring& p) override { return QorLowerCase(p); }
  TQorFileVersionTexts FileInfo(const std::wstring&) override { return {L"Product", L"Maker", L"Description"}; }
  std::wstring SignatureText(const std::wstring&) override { return {}; }
  TQorServiceTexts ServiceInfo(const std::wstring&) override { return {}; }
  bool IsStandardModule(const std::wstring&) override { return false; }
  bool FileExists(const std::wstring& path) override { return files.count(QorLowerCase(path)) != 0; }
};

class TSources : public IQorProcessSourceFacts {
 public:
  // Image paths by process id. A test may fill an entry before TList::Run, which adds a default
  // path only for ids still lacking one.
  std::map<std::uint32_t, std::wstring> paths;
  TQorProcessSources ReadProcessSources() override { return {}; }
  // The count check keeps operator[] from inserting an empty entry for an unknown id, which would
  // otherwise look like a path that had been set.
  std::wstring ProcessImagePath(std::uint32_t id) override { return paths.count(id) ? paths[id] : std::wstring(); }
  bool IsSystemBuiltin(const std::wstring&) override { return false; }
};

// Answers detail requests from a prepared map and logs each request. An id without an answer gets
// a default-constructed record, so a test can leave out details that it doesn't care about.
class TDetails : public IQorProcessDetailFacts {
 public:
  std::map<std::uint32_t, TQorProcessDetails> answers;
  // Keeps requests in call order, repeats included, so its size shows whether a process was asked
  // more than once.
  std::vector<std::pair<std::uint32_t, std::wstring>> asked;
  TQorProcessDetails ProcessDetails(std::uint32_t id, const std::wstring& imagePath) override {
    asked.emplace_back(id, imagePath);
    return answers.count(id) ? answers[id] : TQorProcessDetails();
  }
};

// Report host that shows no pages and claims that every file exists, so a test reads the finished
// page as text from the report writer.
class THost : public IQorReportHost {
 public:
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring&) override { return std::nullopt; }
  TQorFileVersionTexts FileVersionTexts(const std::wstring&) override { return {L"Product", L"Maker", L"Description"}; }
  bool FileExists(const std::wstring&) override { return true; }
  void ShowPage(const std::wstring&) override {}
  bool ShowsPages() const override { return false; }
};

// Ordering handed to QorCollectFindings: negative, zero or positive by plain code unit order,
// case-sensitive and independent of the locale.
int Compare(const std::wstring& a, const std::wstring& b) { return a.compare(b); }

// Builds a complete details record in which only parent, start time and command line vary. An
// empty optional means no known parent, and an empty start string means no known start time. The
// hash is 64 lower-case hexadecimal digits because the capture parser refuses other forms.
TQorProcessDetails Details(std::optional<std::uint32_t> parent, const std::wstring& start,
                           const std::wstring& commandLine = L"") {
  TQorProcessDetails d;
  d.sha256 = std::wstring(64, L'a');
  d.signature = L"Signed";
  d.commandLine = commandLine;
  d.parentId = parent;
  d.user = L"DESKTOP-1\\alice";
  d.startTime = start;
  return d;
}

// The processes list without the driver, from one reading of snapshot
// names (id -> name) with their image paths.
struct TList {
  TQorDb db;
  TQorDbView view;
  TFacts facts;
  TSources sources;
  TDetails details;
  TQorRowMarks marks;
  // The collector writes through the view while Row and Get read db directly, so the two must be
  // joined before Run is called.
  TList() { view.SetData(&db); }
  // Names arrive in a std::map, so the snapshot is built in ascending id order whatever order the
  // test lists them in. Answers, files and special paths have to be set before this call, since
  // the collection happens inside it.
  void Run(const std::map<std::uint32_t, std::wstring>& names) {
    TQorProcessSources reading;
    // The reading is put together by hand here, because TSources::ReadProcessSources returns an
    // empty one.
    reading.snapshotRead = true;
    for (const auto& [id, name] : names) {
      reading.snapshot.push_back({id, 0, name});
      if (!sources.paths.count(id)) sources.paths[id] = L"c:\\apps\\" + name;
    }
    QorCollectProcessesFromSources(reading, {}, kWinDir, kSysDir, view, facts, sources, &marks, &details);
  }
  // Finds the row by the decimal text of the id, as the PID column stores text. Marks are kept by
  // row, so tests need this step to get from an id to its marks.
  int Row(std::uint32_t id) const { return db.Find(L"PID", std::to_wstring(id), 0); }
  std::wstring Get(std::uint32_t id, const wchar_t* field) const { return db.Get(Row(id), field); }
};

}  // namespace

TEST(ProcessDetails, ColumnsAndTheParentsName) {
  TList l;
  // 10 started before 20 and 30; 40's parent id 20 belongs to a process that
  // started after 40: a reused id, not its parent. 50's parent has ended.
  l.details.answers[10] = Details(1, L"2026-03-01T08:00:00.0000000Z", L"\"C:\\apps\\shell.exe\" /run");
  // Process 10 started an hour earlier and is in the list, so it is accepted as the parent and
  // shell.exe is shown.
  l.details.answers[20] = Details(10, L"2026-03-01T09:00:00.0000000Z");
  l.details.answers[30] = Details(10, L"2026-03-01T09:30:00.0000000Z");
  l.details.answers[40] = Details(20, L"2026-03-01T08:30:00.0000000Z");
  l.details.answers[50] = Details(999, L"2026-03-01T10:00:00.0000000Z");
  // Without a start time the order of 60 and 10 can't be established, so the Parent PID is still
  // shown but the Parent name stays empty.
  l.details.answers[60] = Details(10, L"");
  // Starts a single 100-nanosecond step after process 10, so the comparison has to use all seven
  // decimals. Cutting the times to seconds would make them equal.
  l.details.answers[70] = Details(10, L"2026-03-01T08:00:00.0000001Z");
  l.Run({{10, L"shell.exe"}, {20, L"child.exe"}, {30, L"other.exe"}, {40, L"orphan.exe"}, {50, L"late.exe"},
         {60, L"notime.exe"}, {70, L"quick.exe"}});
  std::vector<std::wstring> fields;
  l.db.GetFields(fields);
  // Has to stop the test when it fails, since end() - 7 on a shorter vector is undefined.
  ASSERT_GE(fields.size(), 7u);
  EXPECT_EQ(std::vector<std::wstring>(fields.end() - 7, fields.end()),
            (std::vector<std::wstring>{L"SHA-256", L"Signature", L"Command line", L"Parent PID", L"Parent", L"User",
                                       L"Started (UTC)"}));
  EXPECT_EQ(l.Get(10, L"Command line"), L"\"C:\\apps\\shell.exe\" /run");
  EXPECT_EQ(l.Get(10, L"SHA-256"), std::wstring(64, L'a'));
  EXPECT_EQ(l.Get(10, L"Signature"), L"Signed");
  EXPECT_EQ(l.Get(10, L"User"), L"DESKTOP-1\\alice");
  EXPECT_EQ(l.Get(10, L"Started (UTC)"), L"2026-03-01T08:00:00.0000000Z");
  // The parent id is shown as recorded in each case, while the name appears only for a listed
  // process that started earlier. Ids 1 and 999 aren't in the list, so 10 and 50 have an id but no
  // name.
  const struct {
    std::uint32_t id;
    const wchar_t* parentId;
    const wchar_t* parent;
  } cases[] = {{10, L"1", L""},         {20, L"10", L"shell.exe"}, {30, L"10", L"shell.exe"},
               {40, L"20", L""},        {50, L"999", L""},        {60, L"10", L""},
               {70, L"10", L"shell.exe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(l.Get(c.id, L"Parent PID"), c.parentId);
    EXPECT_EQ(l.Get(c.id, L"Parent"), c.parent);
  }
  // Each process is asked once, with its image path.
  EXPECT_EQ(l.details.asked.size(), 7u);
  // Id 10 comes first because of the map's order, and its path is the default that Run made from
  // the name.
  EXPECT_EQ(l.details.asked[0], (std::pair<std::uint32_t, std::wstring>{10, L"c:\\apps\\shell.exe"}));
}

TEST(ProcessDetails, CutCommandLineSaysSo) {
  TList l;
  TQorProcessDetails d = Details(std::nullopt, L"");
  // The stored text has exactly the maximum length and doesn't itself say that it was cut. The
  // separate flag carries that, and the column shows it as a note after the text.
  d.commandLine = std::wstring(32767, L'x');
  d.commandLineCut = true;
  l.details.answers[10] = d;
  l.Run({{10, L"long.exe"}});
  EXPECT_EQ(l.Get(10, L"Command line"), std::wstring(32767, L'x') + L" [cut at 32767 characters]");
  // A missing parent gives an empty cell, not 0, which could be taken for a real process id.
  EXPECT_EQ(l.Get(10, L"Parent PID"), L"");
}

// Hostile command lines keep their characters through the list's CSV and
// the JSON, and never start a formula or break a record.
TEST(ProcessDetails, HostileCommandLinesThroughCsvAndJson) {
  const std::wstring cases[] = {
      L"=HYPERLINK(\"http://x\")", L"+cmd|' /C calc'!A0", L"-2+3", L"@SUM(A1)", L"<script>alert(\"x\")</script> & more",
      L"a\r\nb\tc\x1b[31m", L"say \"hi\", then go", std::wstring(32767, L'q'),
  };
  for (const std::wstring& line : cases) {
    // Limits the trace to 40 characters so that a failure in the 32767-character case stays
    // readable.
    SCOPED_TRACE(QorToUtf8(line.substr(0, 40)));
    TList l;
    l.facts.files.clear();
    l.details.answers[10] = Details(std::nullopt, L"", line);
    l.Run({{10, L"tool.exe"}});
    const std::string csv = QorCsvTable(l.db);
    // One header and one record: every line break inside the value is quoted.
    const std::string record = csv.substr(csv.find("\r\n") + 2);
    // Encodes the value alone as a reference. The record ends in CR LF, so the last two characters
    // are dropped before searching for the cell in the middle of the list's row.
    const std::string cell = QorCsvRecord({line});
    EXPECT_NE(record.find(cell.substr(0, cell.size() - 2)), std::string::npos);
    // The encoded cell is checked, not the raw value. For example, -2+3 holds no comma, quote or
    // line break, yet its cell must still begin with something other than the minus sign.
    EXPECT_NE(cell[0], '=');
    EXPECT_NE(cell[0], '+');
    EXPECT_NE(cell[0], '-');
    EXPECT_NE(cell[0], '@');

    // In the report's block on the responsible process.
    THost host;
    TQorReportWriter report(host);
    report.AddProcessInfo(L"tool.exe", L"c:\\apps\\tool.exe", {{L"command line: ", line}});
    const std::wstring html = report.Page();
    const std::size_t at = html.find(L"command line: ");
    ASSERT_NE(at, std::wstring::npos);
    // The label is 14 characters long, so the value starts at + 14 and runs to the next closing
    // font tag. Escaping turns each < of the value into an entity, so the value can't supply that
    // tag itself.
    const std::wstring shown = html.substr(at + 14, html.find(L"</font>", at) - at - 14);
    EXPECT_EQ(shown.find_first_of(L"<>\""), std::wstring::npos) << QorToUtf8(shown.substr(0, 60));
    EXPECT_EQ(shown, QorHtmlEscape(line));

    // QorJsonProcessDetails adds members to an object that is already open, so the caller has to
    // begin and end it for the text to parse.
    TQorJsonWriter json;
    json.BeginObject();
    TQorProcessDetailValues values;
    values.details = l.details.answers[10];
    QorJsonProcessDetails(json, values);
    json.EndObject();
    const nlohmann::json j = nlohmann::json::parse(json.text());
    EXPECT_EQ(j["commandLine"].get<std::string>(), QorToUtf8(line));
    EXPECT_EQ(j["parentId"], nullptr);
  }
}

TEST(ProcessDetails, CaptureKeepsThemWithinTheirBounds) {
  TQorCapture capture;
  TQorProcessDetails d = Details(4, L"2026-03-01T08:00:00.0000000Z", L"tool.exe \"a b\"");
  // The capture is keyed by the id as decimal text, while the replay is asked with the number 12
  // and has to find the same record.
  capture.processDetails[L"12"] = d;
  TQorCapture back;
  std::string error;
  ASSERT_TRUE(QorParseCapture(QorCaptureJson(capture), back, error)) << error;
  EXPECT_EQ(back.processDetails, capture.processDetails);
  TQorReplayFacts replay(back);
  EXPECT_EQ(replay.ProcessDetails(12, L""), d);
  EXPECT_EQ(replay.ProcessDetails(13, L""), TQorProcessDetails());

  // A capture taken before the details holds none: the replay answers empty.
  nlohmann::json j = nlohmann::json::parse(QorCaptureJson(capture));
  // Edits a copy, because j is the valid starting point for the refused captures below.
  nlohmann::json old = j;
  old["usermode"].erase("processDetails");
  ASSERT_TRUE(QorParseCapture(old.dump(), back, error)) << error;
  EXPECT_TRUE(back.processDetails.empty());

  // Returns the text of a valid capture with one field of its only details record replaced. It
  // works on a fresh copy each time, so a refusal can come only from that field.
  const auto with = [&](const char* key, nlohmann::json value) {
    nlohmann::json k = j;
    k["usermode"]["processDetails"][0]["answer"][key] = std::move(value);
    return k.dump();
  };
  // Lengths are one over their limit, such as 514 against 513. A start time may have 28
  // characters, exactly the length of 2026-03-01T08:00:00.0000000Z. ABC is wrong in both case and
  // length and must be reported for its case, while abc fails on length alone.
  const struct {
    std::string text;
    const char* error;
  } refused[] = {
      {with("commandLine", std::string(32768, 'x')), "longer than 32767 characters"},
      {with("sha256", "ABC"), "lower-case hexadecimal"},
      {with("sha256", "abc"), "64 hexadecimal digits"},
      {with("user", std::string(514, 'u')), "longer than 513 characters"},
      {with("startTime", std::string(29, '1')), "longer than 28 characters"},
      {with("parentId", -1), "unsigned"},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(QorParseCapture(r.text, back, error)) << r.error;
    EXPECT_NE(error.find(r.error), std::string::npos) << error;
  }
  // The limit itself is accepted, which together with the refused 32768 fixes the boundary
  // exactly.
  EXPECT_TRUE(QorParseCapture(with("commandLine", std::string(32767, 'x')), back, error)) << error;
}

TEST(ProcessDetails, StartTimeText) {
  // File times count 100-nanosecond steps from 1601-01-01 UTC, and 116444736000000000 is the start
  // of 1970. Zero means no time and gives empty text, while 1 is already a real time. 45296
  // seconds are 12 * 3600 + 34 * 60 + 56, so 12:34:56 on a leap day. The case ending in 9999999
  // shows that the fraction isn't rounded up into the next second.
  const struct {
    std::uint64_t fileTime;
    const wchar_t* text;
  } cases[] = {
      {0, L""},
      {116444736000000000ull, L"1970-01-01T00:00:00.0000000Z"},
      {116444736000000000ull + 951782400ull * 10000000ull + 45296ull * 10000000ull, L"2000-02-29T12:34:56.0000000Z"},
      {116444736000000000ull + 1234567ull, L"1970-01-01T00:00:00.1234567Z"},
      {133537248000000000ull + 9999999ull, L"2024-03-01T00:00:00.9999999Z"},
      {1, L"1601-01-01T00:00:00.0000001Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(QorFileTimeUtcText(c.fileTime), c.text) << c.fileTime;
}

TEST(DeceivingNames, DirectionControlsAreShownVisibly) {
  // Each control becomes a backslash, a u and four upper-case hexadecimal digits. U+202F, U+2065
  // and U+200D lie directly beside the control ranges and must pass unchanged, which guards the
  // range ends. Padding a name with spaces before .exe isn't a direction control either.
  const struct {
    std::wstring name;
    bool has;
    std::wstring shown;
  } cases[] = {
      {L"a\u202Efdp.exe", true, L"a\\u202Efdp.exe"},
      {L"\u202A\u202B\u202C\u202D", true, L"\\u202A\\u202B\\u202C\\u202D"},
      {L"x\u2066\u2067\u2068\u2069", true, L"x\\u2066\\u2067\\u2068\\u2069"},
      {L"\u200E\u200F\u061C", true, L"\\u200E\\u200F\\u061C"},
      {L"invoice.pdf     .exe", false, L"invoice.pdf     .exe"},
      {L"\u202F\u2065\u200D", false, L"\u202F\u2065\u200D"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QorHasBidiControl(c.name), c.has);
    EXPECT_EQ(QorShowBidiControls(c.name), c.shown);
  }
  // The lists' CSV shows them so too; the JSON keeps the true text.
  EXPECT_EQ(QorCsvRecord({L"a\u202Efdp.exe"}), "a\\u202Efdp.exe\r\n");
  // U+202E is E2 80 AE in UTF-8. The literal is split after \xAE because the f of fdp is a
  // hexadecimal digit and would otherwise be read as part of the escape.
  EXPECT_EQ(QorJsonString(L"a\u202Efdp.exe"), "\"a\xE2\x80\xAE" "fdp.exe\"");
}

TEST(DeceivingNames, TurnedFileNameIsU) {
  TList l;
  l.Run({{10, L"a\u202Efdp.exe"}, {20, L"report.exe"}});
  // No details were prepared for these processes, so the mark comes from the name and not from a
  // command line or hash.
  EXPECT_TRUE(l.marks[TQorMarkedList::Processes].Has(l.Row(10), L'U'));
  EXPECT_FALSE(l.marks[TQorMarkedList::Processes].Has(l.Row(20), L'U'));
}

TEST(DeceivingNames, LookAlikesFoldBeforeTheStandardComparison) {
  // Holds the only files that exist for this test, in lower case to match the lookup. explorer.exe
  // sits in the Windows directory and not in system32, so both directories have to be considered.
  const std::set<std::wstring> system = {L"c:\\windows\\system32\\svchost.exe", L"c:\\windows\\explorer.exe",
                                         L"c:\\windows\\system32\\lsass.exe"};
  const auto exists = [&](const std::wstring& p) { return system.count(QorLowerCase(p)) != 0; };
  // A name imitates when its folded form is that of an existing standard file but the process
  // isn't that file. The Cyrillic svchost is therefore caught even inside system32, while the real
  // one there is not. The look-alike notepad2.exe folds to plain Latin, but no such standard file
  // exists, so it passes.
  const struct {
    const wchar_t* what;
    std::wstring name;
    std::wstring path;
    bool imitates;
  } cases[] = {
      {L"Cyrillic o from elsewhere", L"svch\u043Est.exe", L"c:\\evil\\svch\u043Est.exe", true},
      {L"Cyrillic o in system32", L"svch\u043Est.exe", L"c:\\windows\\system32\\svch\u043Est.exe", true},
      {L"Greek omicron and Cyrillic e", L"\u0435xpl\u03BFrer.exe", L"c:\\evil\\x.exe", true},
      {L"Cyrillic capitals", L"\u0405VCH\u041EST.EXE", L"c:\\evil\\x.exe", true},
      {L"fullwidth Latin", L"\uFF4C\uFF53\uFF41\uFF53\uFF53.exe", L"c:\\evil\\x.exe", true},
      {L"real svchost in system32", L"svchost.exe", L"c:\\windows\\system32\\svchost.exe", false},
      {L"Cyrillic name of no standard file", L"\u043F\u0440\u0438\u0432\u0435\u0442.exe", L"c:\\apps\\x.exe",
       false},
      {L"Greek name of no standard file", L"\u03B1\u03B2\u03B3.exe", L"c:\\apps\\x.exe", false},
      {L"look-alike of no standard file", L"n\u043Etepad2.exe", L"c:\\apps\\x.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ImitatesStandardProcess(c.name, c.path, kWinDir, kSysDir, exists), c.imitates);
  }
  // Folding also lowers the case, of ordinary Latin letters as well as of the replaced ones, so
  // its result can be compared directly with lower-case names.
  EXPECT_EQ(QorFoldConfusables(L"SVCH\u041EST.exe"), L"svchost.exe");
  EXPECT_EQ(QorFoldConfusables(L"\uFF33\uFF36\uFF23"), L"svc");
}

// The process items of a scan without the driver: the report names the
// process id and writes direction controls visibly; the JSON keeps the
// true name, writes processId as a number with the process's details, and
// holds to the schema.
TEST(ProcessDetails, ProcessItemsInReportAndJson) {
  TList l;
  // The genuine file has to exist, or the look-alike name of process 20 would fold to nothing
  // standard and get no I.
  l.facts.files = {L"c:\\windows\\system32\\svchost.exe"};
  // Set before Run so that the default path under c:\apps isn't used.
  l.sources.paths[20] = L"c:\\evil\\svch\u043Est.exe";
  l.details.answers[10] = Details(4, L"2026-03-01T08:00:00.0000000Z", L"a\u202Efdp.exe --x");
  TQorProcessDetails cut = Details(std::nullopt, L"");
  cut.commandLine = std::wstring(32767, L'z');
  cut.commandLineCut = true;
  l.details.answers[20] = cut;
  l.Run({{10, L"a\u202Efdp.exe"}, {20, L"svch\u043Est.exe"}});
  // Turns the collected marks into the text of the Notes column, so it has to run after the
  // collection and before the Notes are read.
  QorWriteNotes(l.marks[TQorMarkedList::Processes], l.db);
  EXPECT_EQ(l.Get(10, L"Notes"), L"U");
  EXPECT_EQ(l.Get(20, L"Notes"), L"I");

  TQorFindingTables tables;
  tables.processes = &l.db;
  tables.marks = &l.marks;
  const TQorFindingList list = QorCollectFindings(tables, Compare);
  THost host;
  TQorReportWriter report(host);
  QorWriteFindingSections(list, report);
  const std::wstring page = report.Page();
  EXPECT_NE(page.find(L"a\\u202Efdp.exe </b></font>(process id 10) has characters in its file name that reverse the "
                      L"direction of the text around them"),
            std::wstring::npos);
  // Searches the whole page, so a raw control slipping through in the name, the path or the
  // command line would fail here.
  EXPECT_EQ(page.find(L'\u202E'), std::wstring::npos);
  EXPECT_NE(page.find(L"(process id 20) is suspicious as it is trying to appear as a a standard Windows process."),
            std::wstring::npos);
  // The responsible process's block names what it is; its command line
  // escaped as HTML, direction controls visible.
  EXPECT_NE(page.find(L"command line: a\\u202Efdp.exe --x</font>"), std::wstring::npos);
  // Parent 4 isn't in the list, so the block can give only its id. The JSON below has an empty
  // parentName for the same reason.
  EXPECT_NE(page.find(L"parent: process id 4</font>"), std::wstring::npos);
  EXPECT_NE(page.find(L"user: DESKTOP-1\\alice</font>"), std::wstring::npos);
  EXPECT_NE(page.find(L"started (UTC): 2026-03-01T08:00:00.0000000Z</font>"), std::wstring::npos);
  EXPECT_NE(page.find(L"SHA-256: " + std::wstring(64, L'a') + L"</font>"), std::wstring::npos);
  EXPECT_NE(page.find(L" [cut at 32767 characters]</font>"), std::wstring::npos);

  TQorScanRecord record;
  record.program = L"Kelvaro";
  record.version = L"3.52";
  record.scanTime = L"2026-12-14T05:06:07+01:00";
  record.exitCode = 1;
  record.analysed = true;
  record.findings = list;
  const std::string text = QorFindingsJson(record, nullptr, host);
  const nlohmann::json j = nlohmann::json::parse(text);
  // Stops the test on any other count, since the lines below index both findings.
  ASSERT_EQ(j["findings"].size(), 2u);
  // Picks the findings by letter, so the test doesn't depend on the order in which they are
  // written.
  const nlohmann::json& u = j["findings"][0]["letter"] == "U" ? j["findings"][0] : j["findings"][1];
  const nlohmann::json& i = j["findings"][0]["letter"] == "U" ? j["findings"][1] : j["findings"][0];
  EXPECT_EQ(u["process"]["processId"], 10);
  EXPECT_EQ(u["process"]["snapshotName"], "a\xE2\x80\xAE" "fdp.exe");
  EXPECT_EQ(u["process"]["commandLine"], "a\xE2\x80\xAE" "fdp.exe --x");
  EXPECT_EQ(u["process"]["commandLineCut"], false);
  EXPECT_EQ(u["process"]["parentId"], 4);
  EXPECT_EQ(u["process"]["parentName"], "");
  EXPECT_EQ(u["process"]["user"], "DESKTOP-1\\alice");
  EXPECT_EQ(u["process"]["startTime"], "2026-03-01T08:00:00.0000000Z");
  EXPECT_EQ(u["process"]["sha256"], std::string(64, 'a'));
  EXPECT_EQ(u["process"]["signature"], "Signed");
  EXPECT_EQ(i["process"]["processId"], 20);
  EXPECT_EQ(i["process"]["parentId"], nullptr);
  // In the JSON the cut is told by the flag alone. The command line keeps its 32767 characters,
  // without the note that the list and the report append.
  EXPECT_EQ(i["process"]["commandLineCut"], true);
  EXPECT_EQ(i["process"]["commandLine"].get<std::string>().size(), 32767u);
#ifdef KELVARO_SCHEMA_CHECK
  const std::string file = ::testing::TempDir() + "process-findings.json";
  {
    // The inner block closes the stream, so the text is fully written before the schema checker
    // opens the file.
    std::ofstream out(file, std::ios::binary);
    out << text;
  }
  // Both paths are quoted because the source or temporary directory may contain spaces. The
  // checker reports success by exit code 0.
  const std::string command = std::string(KELVARO_SCHEMA_CHECK) + " \"" + KELVARO_SOURCE_DIR +
                              "/docs/findings.schema.json\" \"" + file + "\"";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::remove(file.c_str());
#endif
}
