// The verdict first: the block right after the heading of the analysis, its
// links, and the texts of the window's closing box and status bar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorAnalysisEngine.h"
#include "qorVerdictBlock.h"

namespace {

// The block is compared character by character, so the two blanks before Arial are part of what
// the tests expect.
const std::wstring kFont = L"<font face=\"Segoe UI,  Arial\" size=\"2\" color=\"000000\">";

// Builds the summary of a memory scan that ran. The block adds scanned and denied to get its
// total: Memory(120, 180, 2) is expected to read as "120 of 300 processes read", and the two
// capped entries do not change that sum.
TQorMemoryScanSummary Memory(std::size_t scanned, std::size_t denied, std::size_t capped) {
  TQorMemoryScanSummary s;
  s.ran = true;
  s.scanned = scanned;
  s.denied = denied;
  // Each capped entry gets its own process id, counting up from 800, so two entries are 800 and
  // 801. They all share one file name.
  for (std::size_t i = 0; i < capped; ++i) s.capped.push_back({800u + static_cast<std::uint32_t>(i), L"big.exe", {}, 0});
  return s;
}

}  // namespace

TEST(VerdictBlock, SaysTheVerdictTheCountsAndWhatWasExamined) {
  TQorLinkStart refused;
  refused.stage = TQorLinkStage::NotElevated;
  struct Case {
    const char* what;
    TQorFindingCounts counts;
    bool usermode;
    std::optional<TQorLinkStart> link;
    bool memoryAsked;
    TQorMemoryScanSummary memory;
    std::size_t modules;
    // Font tags and closing breaks are left out here because the comparison in the loop adds them
    // to every case.
    std::wstring expected;  // the block's lines between the font's tags
  } cases[] = {
      {"clean, everything read", {0, 0}, false, std::nullopt, true, Memory(8, 0, 0), 145,
       L"<b>Verdict:</b> No irregularities have been detected.<br>No irregularities.<br>The kernel's lists: read by "
       L"the driver.<br>The memory of processes: 8 of 8 processes read, with 145 modules."},
      {"severe, memory partly read", {17, 9}, false, std::nullopt, true, Memory(120, 180, 2), 3000,
       L"<b>Verdict:</b> Irregularites have been detected which are typically the work of malware.<br><a "
       L"href=\"#irregularities\">17 irregularities</a>, <a href=\"#severe\">9 of them severe</a>.<br>The kernel's "
       L"lists: read by the driver.<br>The memory of processes: 120 of 300 processes read, with 3000 modules; <a "
       L"href=\"#conclusion\">180 not read</a>, <a href=\"#conclusion\">2 stopped by a limit on the bytes read</a>."},
      {"one irregularity, not severe, no memory step", {1, 0}, false, std::nullopt, false, {}, 0,
       L"<b>Verdict:</b> Irregularities have been detected on your system which indicate your system is possibly "
       L"compromised by malware but it may also be that these are caused by a legitimate product.<br><a "
       L"href=\"#irregularities\">1 irregularity</a>, none of them severe.<br>The kernel's lists: read by the "
       L"driver."},
      {"without the driver, chosen", {0, 0}, true, std::nullopt, true, Memory(1, 0, 0), 1,
       L"<b>Verdict:</b> No irregularities have been detected in what programs can see of your system.<br>No "
       L"irregularities.<br>The kernel's lists: not read. The analysis without driver was chosen. (<a "
       L"href=\"#conclusion\">what this means</a>)<br>The memory of processes: 1 of 1 process read, with 1 module."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh list for each case, so nothing set for one row can reach the next.
    TQorFindingList findings;
    findings.counts = c.counts;
    findings.usermode.ran = c.usermode;
    // An empty link together with a run without the driver reads as the user's choice. A link that
    // is present gives the reason the driver did not start, as checked after the loop.
    findings.usermode.driverLink = c.link;
    // When false, the block has no line about memory at all, not one with zeros: the third case
    // ends after the kernel's lists.
    findings.memoryAsked = c.memoryAsked;
    findings.memoryScan = c.memory;
    TQorModuleCoverage modules;
    modules.modulesRead = c.modules;
    EXPECT_EQ(QorVerdictBlockHtml(findings, modules), kFont + c.expected + L"</font><br><br>");
  }
  // A driver that did not start: the reason the console gives, escaped.
  TQorFindingList without;
  without.usermode.ran = true;
  without.usermode.driverLink = refused;
  const std::wstring block = QorVerdictBlockHtml(without, {});
  // Only the start of the sentence is searched for, so the wording of the reason that follows it
  // is not fixed here. The apostrophe must arrive as an HTML entity.
  EXPECT_NE(block.find(L"The kernel's lists: not read. Kelvaro&#39;s driver could not be started. "),
            std::wstring::npos)
      << block;
}

TEST(VerdictBlock, BoxAndStatusBarTexts) {
  TQorFindingList findings;
  findings.counts = {2, 1};
  EXPECT_EQ(QorVerdictBoxText(findings),
            L"Irregularites have been detected which are typically the work of malware.\n"
            L"2 irregularities, 1 of them severe.");
  // The status bar gives the counts before the verdict, on one line; the box gives the verdict
  // first and the counts on a second line.
  EXPECT_EQ(QorVerdictStatusText(findings),
            L"Status: Ready - 2 irregularities, 1 of them severe. Irregularites have been detected which are typically "
            L"the work of malware.");
  // Covers the wordings that depend on the numbers: no counts at all for zero, the singular for
  // one, and "1 severe" without "of them" when the single irregularity is itself severe.
  const struct {
    TQorFindingCounts counts;
    const wchar_t* text;
  } counts[] = {{{0, 0}, L"No irregularities."},
                {{1, 1}, L"1 irregularity, 1 severe."},
                {{3, 0}, L"3 irregularities, none of them severe."}};
  for (const auto& c : counts) EXPECT_EQ(QorVerdictCountsText(c.counts), c.text);
}

// The modules of the processes that were read count; those of processes
// not opened do not.
TEST(VerdictBlock, ModulesOfTheProcessesRead) {
  TQorMemoryScan scan;
  scan.processes.resize(3);
  scan.processes[0].modules = 40;
  scan.processes[1].modules = 7;
  scan.processes[1].opened = TQorMemoryOpen::Denied;
  scan.processes[2].modules = 2;
  // 40 + 2 = 42: the 7 modules of the denied process are left out, while the two entries that keep
  // the default open state count as read.
  EXPECT_EQ(QorModuleCoverageOf(scan).modulesRead, 42u);
}

namespace {

// Gives the report writer fixed answers, so the sections do not depend on files of the machine
// that runs the test.
class TNoHost : public IQorReportHost {
 public:
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring&) override { return std::nullopt; }
  TQorFileVersionTexts FileVersionTexts(const std::wstring&) override { return {}; }
  bool FileExists(const std::wstring&) override { return true; }
  void ShowPage(const std::wstring&) override {}
};

TQorFinding Item(TQorFindingKind kind, wchar_t letter, bool severe) {
  TQorFinding item;
  item.kind = kind;
  item.letter = letter;
  item.severe = severe;
  item.counted = true;
  return item;
}

}  // namespace

// The places the block links to: before the first item and before the
// first severe one, only when asked for; without them the sections are as
// before.
TEST(VerdictBlock, AnchorsBeforeTheFirstAndTheFirstSevereItem) {
  // The first item is not severe and two severe ones follow. The two anchors therefore belong at
  // different places, and the second severe item shows that its anchor is not repeated.
  TQorFindingList findings;
  findings.items.push_back(Item(TQorFindingKind::Process, L'I', false));
  findings.items.push_back(Item(TQorFindingKind::Process, L'P', true));
  findings.items.push_back(Item(TQorFindingKind::Process, L'N', true));
  TNoHost host;
  TQorReportWriter plain(host), anchored(host);
  QorWriteFindingSections(findings, plain);
  QorWriteFindingSections(findings, anchored, true);
  // A copy, because the anchors are erased from it below.
  std::vector<std::wstring> rest = anchored.html();
  // Each anchor is an entry of its own, so exactly two more are expected; a repeated severe anchor
  // would make it three.
  ASSERT_EQ(rest.size(), plain.html().size() + 2);
  EXPECT_EQ(rest[0], L"<a name=\"irregularities\"></a>");
  // The first item's section: its heading and its line, then the severe one.
  const auto severe = std::find(rest.begin(), rest.end(), L"<a name=\"severe\"></a>");
  // Must stop the test here: the lines below read the entry after this one and erase it.
  ASSERT_NE(severe, rest.end());
  // Index 1 would put the severe anchor directly behind the first one, ahead of the section of the
  // item that is not severe.
  EXPECT_NE(severe - rest.begin(), 1);
  // The P section begins after it.
  EXPECT_NE((severe + 1)->find(L"<b>Hidden processes have been detected</b>"), std::wstring::npos) << *(severe + 1);
  // The later entry goes first: erasing the front one would invalidate this iterator.
  rest.erase(severe);
  rest.erase(rest.begin());
  EXPECT_EQ(rest, plain.html());
}
