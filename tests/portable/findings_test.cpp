#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qorDB.h"
#include "qorFindings.h"
#include "markedTables.h"
#include "qorReport.h"
#include "qorStrings.h"

namespace {

// The report's host: a driver table by lower-case file name, every file
// present and without version texts; it counts the pages shown.
class TFindingsHost : public IQorReportHost {
 public:
  std::map<std::wstring, std::wstring> drivers;
  int pages = 0;

  std::optional<std::wstring> DriverUsermodeFile(const std::wstring& driverFile) override {
    auto it = drivers.find(QorLowerCase(driverFile));
    if (it == drivers.end()) return std::nullopt;
    return it->second;
  }
  TQorFileVersionTexts FileVersionTexts(const std::wstring&) override { return {}; }
  bool FileExists(const std::wstring&) override { return true; }
  void ShowPage(const std::wstring&) override { ++pages; }
};

int CompareNoCase(const std::wstring& a, const std::wstring& b) { return QorLowerCase(a).compare(QorLowerCase(b)); }

using TFields = std::vector<std::pair<const wchar_t*, std::wstring>>;

void AddRow(TQorDb& db, const TFields& values) {
  const int row = db.Add(values.front().first, values.front().second);
  for (std::size_t k = 1; k < values.size(); ++k) db.SetRec(row, values[k].first, values[k].second);
}

// The tables with the marks and values a collection records for rows like
// these.
TQorFindingTables WithMarks(TQorFindingTables tables, TQorRowMarks& marks) {
  return QorTestWithMarks(tables, marks);
}

void AddProcess(TQorDb& db, const std::wstring& notes, const std::wstring& name, const std::wstring& path) {
  AddRow(db, {{L"Filename (OBJ)", name}, {L"Filename (TOOLHELP)", name}, {L"Usermode file", path}, {L"Notes", notes}});
}

// The findings written into one report, and the report they are expected to
// give, made through a second writer from the expected calls.
struct TFindings {
  TQorDb processes, routines, drivers, types;
  TFindingsHost host, expectedHost;
  TQorReportWriter report{host};
  TQorReportWriter expected{expectedHost};
  TQorFindingCounts counts{7, 7};  // reset by every run

  void Driver(const std::wstring& file, const std::wstring& notes = L"") {
    AddRow(drivers, {{L"Driver file", file}, {L"Notes", notes}});
    host.drivers[QorLowerCase(file)] = L"C:\\Windows\\system32\\drivers\\" + file;
    expectedHost.drivers = host.drivers;
  }
  TQorRowMarks marks;
  void Run() {
    marks = {};
    QorWriteFindings(WithMarks({&processes, &routines, &drivers, &types}, marks), report, counts, CompareNoCase);
  }

  void Para(const std::wstring& text) { expected.AddLog(text, true, true); }
  std::wstring Name(const std::wstring& name) const { return expected.GetModuleNameHtml(name); }

  void ExpectSameReport() const {
    EXPECT_EQ(report.html(), expected.html());
    EXPECT_EQ(host.pages, expectedHost.pages);  // the same refreshes
  }
};

const wchar_t kHiddenHeading[] =
    L"<b>Hidden processes have been detected</b><br><br>One or more hidden processes have been detected on your "
    L"system. It is typical for a rootkit or virus to hide itself so it cannot be detected by the user or by "
    L"antivirus software so that it can continue its activities. However it is not sure this is really the work of "
    L"malware because certain antivirus or security software may be making use of the same controversial techniques "
    L"in order to hide itself from potential viruses. In any case you should find out if this process belongs to "
    L"software that you have installed deliberately or not. ";
const wchar_t kHiddenItem[] = L" is doing efforts to hide itself in order not to be detected.";
const wchar_t kFalseNameHeading[] =
    L"<b>Processes with obfuscated names have been detected</b><br><br>One or more processes are doing efforts of "
    L"spoofing their names so that they appear as innocent standard processes. This is a typical sign of malware at "
    L"work. ";
const wchar_t kFalseNameItem[] = L" is reporting a fake name.";
const wchar_t kImitatingHeading[] =
    L"<b>Processes with suspicious filenames have been detected</b><br><br>One or more processes have been detected "
    L"which are trying to appear as a standard Windows process. This may be an indication of malware at work. ";
const wchar_t kImitatingItem[] = L" is suspicious as it is trying to appear as a a standard Windows process.";
const wchar_t kNoInfoHeading[] =
    L"<b>Processes are running without company, product and description information</b><br><br>One or more "
    L"processes have been detected which have not registered any company, product and description information. This "
    L"is not uncommon or necessarily the work of a virus or malware but does raise a flag of suspicion. It is "
    L"suggested that you find out what this process belongs to and why it is running on your system. ";
const wchar_t kNoInfoItem[] = L" does not have any product, company or description information.";

const wchar_t kRoutinesHeading[] =
    L"<b>System routines are being intercepted</b><br><br>One or more system services are being intercepted on your "
    L"system. This could be initiated by a rootkit or malware but there is also the possibility a security product is "
    L"responsible for this. With the indications given you should find out if this is the work of a product that you "
    L"have installed deliberately or not. Note that these SSDT hooks are very notorious because they rely on "
    L"undocumented techniques and are incredibly difficult to implement right for a programmer. Even if they are "
    L"installed by a legitimate product, these hooks very often are the cause of sudden unexpected reboots, blue "
    L"screens, hangups and other misery. If you have more than one product installed which makes use of these "
    L"techniques then your system is almost sure to be messed up. ";
const wchar_t kRoutineItem[] = L"is hooking the kernel to intercept base system services.";

const wchar_t kDriversHeading[] = L"<b>Some driver entry points are being hijacked by other modules</b><br>";
const wchar_t kDriverItem[] =
    L" is overwriting one or more dispatch entry points of other drivers running in the system. This controversial "
    L"technique  could be the work of malware running in the system but it could also be the work of legitimate "
    L"software. ";

const wchar_t kTypesHeading[] =
    L"<b>Object type callout routines are hijacked</b><br><br>Hijacking object type callouts is a very controversial "
    L"technique which is typically the work of a rootkit or other malware. There should be no reason for software "
    L"that is not part of the operating system to make use of this technique. It can give the reponsbile module "
    L"complete control over any type of kernel object which include files, registry keys, processes and threads. ";
const wchar_t kTypesItem[] = L"<li>Object type callouts have been hijacked for the following objects: ";

const wchar_t kVerdictClean[] =
    L"No irregularities have been detected. Note that although this software does a thorough check on a number of "
    L"techniques, it cannot be regarded as a guarantee that your system is not compromised. ";
const wchar_t kVerdictSevere[] =
    L"Irregularites have been detected which are typically the work of malware. We suggest that you locate the above "
    L"mentioned files and do a search on them with Google for finding solutions to the detected problems. Possibly a "
    L"virus scanner may be able to remove these problems but you can be only completely sure about a clean system if "
    L"you format your harddrive and reinstall Windows from the original CD. ";
const wchar_t kVerdictMild[] =
    L"Irregularities have been detected on your system which indicate your system is possibly compromised by malware "
    L"but it may also be that these are caused by a legitimate product. If you do not know what these files are about "
    L"it is suggested that you locate the above mentioned files and do a search on their filenames with Google. This "
    L"may help you find out whether the reported issues are the work of a legitimate product that you have installed "
    L"deliberately or the work of a rootkit of other malware. ";

TQorSystemSummary SampleSystem() {
  TQorSystemSummary s;
  s.windowsVersionStr = L"Windows 7 Professional";
  s.ServicePacktitleStr = L"Service Pack 1";
  s.WindowsVersionMajor = 6;
  s.WindowsVersionMinor = 1;
  s.WindowsBuild = 7601;
  s.windowsDir = L"C:\\Windows";
  s.cpuVendor = L"GenuineIntel";
  s.cpuName = L"Core i5";
  s.cpuManufacturer = L"Intel";
  s.processorType = 586;
  s.processorLevel = 6;
  s.numberOfProcessors = 4;
  s.activeProcessorMask = 0xF;
  s.totalPhys = 8589934592ull;
  s.generatedOn = L"13.12.2026 21:40:00";
  return s;
}

}  // namespace

TEST(Findings, NothingFlaggedWritesOnlyTheClosingBreaks) {
  TFindings f;
  AddProcess(f.processes, L"", L"explorer.exe", L"c:\\windows\\explorer.exe");
  AddRow(f.routines, {{L"Routine name", L"NtOpenKey"}, {L"Notes", L""}, {L"Responsible", L""}});
  f.Driver(L"victim.sys", L"V");  // a driver that was overwritten is no finding here
  AddRow(f.types, {{L"Object name (OBJ)", L"File"}, {L"Notes", L""}});
  f.Run();
  f.Para(L"<br><br>");
  f.ExpectSameReport();
  EXPECT_EQ(f.counts.irregularities, 0);
  EXPECT_EQ(f.counts.severeIrregularities, 0);

  // Empty or missing tables read as no rows.
  TFindings g;
  QorWriteFindings({}, g.report, g.counts, CompareNoCase);
  g.Para(L"<br><br>");
  g.ExpectSameReport();
  EXPECT_EQ(g.counts.irregularities, 0);
}

TEST(Findings, HiddenProcessWithoutInformationIsListedTwice) {
  TFindings f;
  AddProcess(f.processes, L"", L"explorer.exe", L"c:\\windows\\explorer.exe");
  AddProcess(f.processes, L"CP", L"<HIDDEN>", L"c:\\temp\\evil.exe");
  f.Run();
  f.Para(kHiddenHeading);
  f.Para(L"<li>The process " + f.Name(L"<HIDDEN>") + kHiddenItem);
  f.expected.AddProcessInfo(L"<HIDDEN>", L"c:\\temp\\evil.exe");
  f.Para(kNoInfoHeading);
  f.Para(L"<li>The process " + f.Name(L"<HIDDEN>") + kNoInfoItem);
  f.expected.AddProcessInfo(L"<HIDDEN>", L"c:\\temp\\evil.exe");
  f.Para(L"<br><br>");
  f.ExpectSameReport();
  EXPECT_EQ(f.counts.irregularities, 2);
  EXPECT_EQ(f.counts.severeIrregularities, 0);
  EXPECT_NE(f.report.Page().find(L"&lt;HIDDEN&gt;"), std::wstring::npos);
}

TEST(Findings, ProcessSectionsOneHeadingEach) {
  struct TCase {
    wchar_t letter;
    int severe;
    const wchar_t* heading;
    const wchar_t* item;
  };
  const TCase cases[] = {
      {L'P', 0, kHiddenHeading, kHiddenItem},
      {L'N', 2, kFalseNameHeading, kFalseNameItem},
      {L'U', 2,
       L"<b>Processes with very suspicious filenames have been detected</b><br><br>One or more processes have been "
       L"detected which are doing efforts to appear as an innocent document type. This is a typical sign of malware "
       L"at work. ",
       L" is very suspicious as it is trying to appear as an innocent document file."},
      {L'I', 0, kImitatingHeading, kImitatingItem},
      {L'C', 0, kNoInfoHeading, kNoInfoItem},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(std::wstring(1, t.letter));
    TFindings f;
    // The letter counts anywhere in "Notes", in upper case only.
    AddProcess(f.processes, std::wstring(L"x") + t.letter, L"one.exe", L"c:\\a\\one.exe");
    AddProcess(f.processes, std::wstring(1, QorLowerChar(t.letter)), L"lower.exe", L"c:\\a\\lower.exe");
    AddProcess(f.processes, std::wstring(1, t.letter), L"two & co.exe", L"c:\\a\\two & co.exe");
    f.Run();
    f.Para(t.heading);
    f.Para(L"<li>The process " + f.Name(L"one.exe") + t.item);
    f.expected.AddProcessInfo(L"one.exe", L"c:\\a\\one.exe");
    f.Para(L"<li>The process " + f.Name(L"two & co.exe") + t.item);
    f.expected.AddProcessInfo(L"two & co.exe", L"c:\\a\\two & co.exe");
    f.Para(L"<br><br>");
    f.ExpectSameReport();
    EXPECT_EQ(f.counts.irregularities, 2);
    EXPECT_EQ(f.counts.severeIrregularities, t.severe);
  }
}

TEST(Findings, RoutinesListEachModuleOnce) {
  TFindings f;
  f.Driver(L"Evil.sys");
  const wchar_t* spellings[] = {L"Evil.sys", L"EVIL.SYS", L"evil.sys", L"eViL.sYs", L"EVIL.sys"};
  for (int i = 0; i < 10; ++i)
    AddRow(f.routines, {{L"Routine name", L"NtRoutine" + std::to_wstring(i)},
                        {L"Notes", L"S"},
                        {L"Responsible", spellings[i % 5]}});
  f.Run();
  f.Para(kRoutinesHeading);
  f.Para(L"<li>The module " + f.Name(L"Evil.sys") + kRoutineItem);  // the first spelling stays
  f.expected.AddModuleInfo(L"Evil.sys");
  f.Para(L"<br><br>");
  f.ExpectSameReport();
  EXPECT_EQ(f.counts.irregularities, 1);
  EXPECT_EQ(f.counts.severeIrregularities, 0);
}

TEST(Findings, RoutinesSortedWithUnknownModule) {
  TFindings f;
  AddProcess(f.processes, L"I", L"svchost.exe", L"c:\\users\\bob\\svchost.exe");
  f.Driver(L"zeta.sys");
  f.Driver(L"alpha.sys");
  AddRow(f.routines, {{L"Routine name", L"NtA"}, {L"Notes", L"S"}, {L"Responsible", L"zeta.sys"}});
  AddRow(f.routines, {{L"Routine name", L"NtB"}, {L"Notes", L""}, {L"Responsible", L""}});
  AddRow(f.routines, {{L"Routine name", L"NtC"}, {L"Notes", L"R"}, {L"Responsible", L"<not found>"}});
  AddRow(f.routines, {{L"Routine name", L"NtD"}, {L"Notes", L"R"}, {L"Responsible", L"alpha.sys"}});
  f.Run();
  f.Para(kImitatingHeading);
  f.Para(L"<li>The process " + f.Name(L"svchost.exe") + kImitatingItem);
  f.expected.AddProcessInfo(L"svchost.exe", L"c:\\users\\bob\\svchost.exe");
  f.Para(L"<hr>");  // something was reported before
  f.Para(kRoutinesHeading);
  for (const wchar_t* module : {L"<not found>", L"alpha.sys", L"zeta.sys"}) {
    f.Para(L"<li>The module " + f.Name(module) + kRoutineItem);
    f.expected.AddModuleInfo(module);
  }
  f.Para(L"<br><br>");
  f.ExpectSameReport();
  const std::vector<std::wstring>& html = f.report.html();
  ASSERT_EQ(html.size(), 12u);
  EXPECT_NE(html[5].find(L"&lt;not found&gt; </b></font>is hooking"), std::wstring::npos);
  EXPECT_NE(html[6].find(L"The responsbile kernel module could not be found."), std::wstring::npos);
  EXPECT_EQ(f.counts.irregularities, 4);
  EXPECT_EQ(f.counts.severeIrregularities, 0);
}

TEST(Findings, WithoutComparisonNamesSortByLowerCase) {
  TFindings f;
  for (const wchar_t* module : {L"b.sys", L"A.sys", L"B.SYS"})
    AddRow(f.routines, {{L"Routine name", L"Nt"}, {L"Notes", L"S"}, {L"Responsible", module}});
  QorWriteFindings(WithMarks({nullptr, &f.routines, nullptr, nullptr}, f.marks), f.report, f.counts,
                   TQorTextCompare());
  f.Para(kRoutinesHeading);
  for (const wchar_t* module : {L"A.sys", L"b.sys"}) {
    f.Para(L"<li>The module " + f.Name(module) + kRoutineItem);
    f.expected.AddModuleInfo(module);
  }
  f.Para(L"<br><br>");
  f.ExpectSameReport();
  EXPECT_EQ(f.counts.irregularities, 2);
}

TEST(Findings, DriversAfterAnEarlierFinding) {
  TFindings f;
  AddProcess(f.processes, L"C", L"tool.exe", L"c:\\apps\\tool.exe");
  f.Driver(L"hook1.sys", L"E");
  f.Driver(L"victim.sys", L"V");
  f.Driver(L"hook2.sys", L"VE");
  f.Driver(L"hook3.sys", L"E");
  f.Run();
  f.Para(kNoInfoHeading);
  f.Para(L"<li>The process " + f.Name(L"tool.exe") + kNoInfoItem);
  f.expected.AddProcessInfo(L"tool.exe", L"c:\\apps\\tool.exe");
  for (const wchar_t* module : {L"hook1.sys", L"hook2.sys", L"hook3.sys"}) {
    f.Para(L"<hr>");
    if (module == std::wstring(L"hook1.sys")) f.Para(kDriversHeading);
    f.expected.AddLog(L"<li>Module " + f.Name(module), false, false);
    f.Para(kDriverItem);
    f.expected.AddModuleInfo(module);
  }
  f.Para(L"<br><br>");
  f.ExpectSameReport();
  EXPECT_EQ(f.counts.irregularities, 2);  // one for the process, one for all drivers
  EXPECT_EQ(f.counts.severeIrregularities, 0);
}

TEST(Findings, DriversAloneHaveRulesOnlyBetweenThem) {
  TFindings f;
  f.Driver(L"hook1.sys", L"E");
  f.Driver(L"hook2.sys", L"E");
  f.Run();
  f.Para(kDriversHeading);
  f.expected.AddLog(L"<li>Module " + f.Name(L"hook1.sys"), false, false);
  f.Para(kDriverItem);
  f.expected.AddModuleInfo(L"hook1.sys");
  f.Para(L"<hr>");
  f.expected.AddLog(L"<li>Module " + f.Name(L"hook2.sys"), false, false);
  f.Para(kDriverItem);
  f.expected.AddModuleInfo(L"hook2.sys");
  f.Para(L"<br><br>");
  f.ExpectSameReport();
  EXPECT_EQ(f.counts.irregularities, 1);
}

TEST(Findings, ObjectTypesWithOneModule) {
  TFindings f;
  f.Driver(L"rk.sys");
  AddRow(f.types, {{L"Object name (OBJ)", L"Key"}, {L"Notes", L"O"}, {L"Responsible", L"rk.sys"}});
  AddRow(f.types, {{L"Object name (OBJ)", L"Process"}, {L"Notes", L""}, {L"Responsible", L""}});
  AddRow(f.types, {{L"Object name (OBJ)", L"File"}, {L"Notes", L"O"}, {L"Responsible", L"RK.SYS"}});
  f.Run();
  f.Para(kTypesHeading);  // nothing before: no rule
  f.Para(kTypesItem + std::wstring(L"Key, File.<br>"));
  f.expected.AddModuleInfo(L"rk.sys");
  f.Para(L"<br><br>");
  f.ExpectSameReport();
  EXPECT_EQ(f.counts.irregularities, 1);
  EXPECT_EQ(f.counts.severeIrregularities, 1);
}

TEST(Findings, ObjectTypesWithSeveralModules) {
  TFindings f;
  f.Driver(L"a.sys");
  f.Driver(L"b.sys");
  f.Driver(L"hook.sys", L"E");
  AddRow(f.types, {{L"Object name (OBJ)", L"Weird<Type>"}, {L"Notes", L"O"}, {L"Responsible", L"b.sys;a.sys"}});
  AddRow(f.types, {{L"Object name (OBJ)", L"Key"}, {L"Notes", L"O"}, {L"Responsible", L"B.SYS"}});
  AddRow(f.types, {{L"Object name (OBJ)", L"Lost"}, {L"Notes", L"O"}, {L"Responsible", L""}});
  f.Run();
  f.Para(kDriversHeading);
  f.expected.AddLog(L"<li>Module " + f.Name(L"hook.sys"), false, false);
  f.Para(kDriverItem);
  f.expected.AddModuleInfo(L"hook.sys");
  f.Para(L"<hr>");
  f.Para(kTypesHeading);
  f.Para(kTypesItem + std::wstring(L"Weird&lt;Type&gt;, Key, Lost.<br>"));
  // One block per distinct module in sorted order; the type without a
  // module name gets the "could not be found" block.
  f.expected.AddModuleInfo(L"");
  f.expected.AddModuleInfo(L"a.sys");
  f.expected.AddModuleInfo(L"b.sys");
  f.Para(L"<br><br>");
  f.ExpectSameReport();
  EXPECT_EQ(f.counts.irregularities, 2);
  EXPECT_EQ(f.counts.severeIrregularities, 1);
}

TEST(Findings, EverySectionAfterTheFirstBeginsWithARule) {
  TFindings f;
  AddProcess(f.processes, L"PN", L"<HIDDEN>", L"c:\\temp\\evil.exe");
  f.Driver(L"rk.sys", L"E");
  AddRow(f.routines, {{L"Routine name", L"NtOpenKey"}, {L"Notes", L"S"}, {L"Responsible", L"rk.sys"}});
  AddRow(f.types, {{L"Object name (OBJ)", L"File"}, {L"Notes", L"O"}, {L"Responsible", L"rk.sys"}});
  f.Run();
  f.Para(kHiddenHeading);
  f.Para(L"<li>The process " + f.Name(L"<HIDDEN>") + kHiddenItem);
  f.expected.AddProcessInfo(L"<HIDDEN>", L"c:\\temp\\evil.exe");
  f.Para(kFalseNameHeading);  // no rule between process sections
  f.Para(L"<li>The process " + f.Name(L"<HIDDEN>") + kFalseNameItem);
  f.expected.AddProcessInfo(L"<HIDDEN>", L"c:\\temp\\evil.exe");
  f.Para(L"<hr>");
  f.Para(kRoutinesHeading);
  f.Para(L"<li>The module " + f.Name(L"rk.sys") + kRoutineItem);
  f.expected.AddModuleInfo(L"rk.sys");
  f.Para(L"<hr>");
  f.Para(kDriversHeading);
  f.expected.AddLog(L"<li>Module " + f.Name(L"rk.sys"), false, false);
  f.Para(kDriverItem);
  f.expected.AddModuleInfo(L"rk.sys");
  f.Para(L"<hr>");
  f.Para(kTypesHeading);
  f.Para(kTypesItem + std::wstring(L"File.<br>"));
  f.expected.AddModuleInfo(L"rk.sys");
  f.Para(L"<br><br>");
  f.ExpectSameReport();
  EXPECT_EQ(f.counts.irregularities, 5);
  EXPECT_EQ(f.counts.severeIrregularities, 2);
}

TEST(Findings, ConclusionVerdicts) {
  struct TCase {
    int irregularities, severe;
    const wchar_t* verdict;
  };
  const TCase cases[] = {{0, 0, kVerdictClean}, {2, 0, kVerdictMild}, {1, 1, kVerdictSevere}, {5, 1, kVerdictSevere}};
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.irregularities);
    TFindings f;
    QorWriteConclusion({t.irregularities, t.severe}, SampleSystem(), f.report);
    f.expected.AddHeading(L"Conclusion");
    f.Para(t.verdict);
    f.Para(L"As always, we suggest you use a good antivirus scanner which does not make use of any controversial "
           L"techniques and always practice caution when downloading files and opening email attachments. ");
    f.Para(L"Note that is is not always possible to make a clear distinction between malware and legitimate "
           L"products. This is because certain legitimate products resort to aggressive controversial techniques as "
           L"an anti-piracy measure, to avoid debugging or for anti-competitive purposes. Antivirus or other security "
           L"software may be making use of rootkit-like techniques in an attempt to hide itself from malware. Worse, "
           L"such products may be involved in a controversial race along the lines of \"defeat evil with its own "
           L"weapons\". ");
    f.Para(QorSystemSummaryHtml(SampleSystem()));
    f.ExpectSameReport();
  }
}

TEST(Findings, FindingsThenConclusion) {
  // A process reporting a false name alone is severe.
  TFindings f;
  AddProcess(f.processes, L"N", L"lsass.exe", L"c:\\temp\\lsass.exe");
  f.Run();
  EXPECT_EQ(f.counts.irregularities, 1);
  EXPECT_EQ(f.counts.severeIrregularities, 1);
  QorWriteConclusion(f.counts, SampleSystem(), f.report);
  const std::size_t n = f.report.html().size();
  ASSERT_GE(n, 5u);
  f.Para(kVerdictSevere);
  EXPECT_EQ(f.report.html()[n - 4], f.expected.html().back());

  // The next run starts counting from nothing.
  f.processes.Clear();
  f.Run();
  EXPECT_EQ(f.counts.irregularities, 0);
  EXPECT_EQ(f.counts.severeIrregularities, 0);
}

TEST(Findings, SystemSummary) {
  TQorSystemSummary s = SampleSystem();
  EXPECT_EQ(QorSystemSummaryHtml(s),
            L"<br>About your system:<br><br>Windows version: Windows 7 Professional Service Pack 1, 6.1, build: 7601"
            L"<br>Windows dir: C:\\Windows"
            L"<br>CPU: GenuineIntel Core i5 Intel586, level: 6"
            L"<br>4 logical processors, active mask: 15"
            L"<br>RAM: 8589934592 total"
            L"<br><br>Report generated on 13.12.2026 21:40:00"
            L"<br><br>");
  // Unsigned numbers in full; texts from the system escaped.
  s.WindowsBuild = 4294967295u;
  s.activeProcessorMask = 0xFFFFFFFFFFFFFFFFull;
  s.cpuName = L"R&D <x>";
  const std::wstring html = QorSystemSummaryHtml(s);
  EXPECT_NE(html.find(L"build: 4294967295<br>"), std::wstring::npos);
  EXPECT_NE(html.find(L"active mask: 18446744073709551615<br>"), std::wstring::npos);
  EXPECT_NE(html.find(L"CPU: GenuineIntel R&amp;D &lt;x&gt; Intel586"), std::wstring::npos);
}
