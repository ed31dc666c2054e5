// The report page as rich text runs: the mark-up of the report writer,
// entities, hostile text, links and broken mark-up.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qorHtml.h"
#include "qorReport.h"
#include "qorRichReport.h"

namespace {

// The run holding part (whole), or null.
const TQorRichRun* RunWith(const std::vector<TQorRichRun>& runs, const std::wstring& part) {
  for (const TQorRichRun& run : runs)
    if (run.text.find(part) != std::wstring::npos) return &run;
  return nullptr;
}

std::wstring TextOf(const wchar_t* html) { return QorRichReportText(QorRichReportRuns(html)); }

struct THost : IQorReportHost {
  std::vector<std::wstring> shown;
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring&) override {
    return std::wstring(L"C:\\drv\\{\\rtf1\\b evil}.sys");
  }
  TQorFileVersionTexts FileVersionTexts(const std::wstring&) override {
    return {L"Prod & Co \u00E9", L"<Company>", L""};
  }
  bool FileExists(const std::wstring&) override { return true; }
  void ShowPage(const std::wstring& page) override { shown.push_back(page); }
};

}  // namespace

TEST(RichReport, TextOfTheMarkUp) {
  const struct {
    const wchar_t* html;
    const wchar_t* text;
  } cases[] = {
      // entities, named and numeric
      {L"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;", L"a & b <c> \"d\" 'e'"},
      {L"&#65;&#x42;&#X43;&#233;&#x1F600;", L"ABC\u00E9\U0001F600"},
      {L"x&nbsp;&nbsp;y", L"x\u00A0\u00A0y"},
      // unknown or incomplete references stay as written
      {L"&bogus; &amp &#; &#xZZ; &AMP;", L"&bogus; &amp &#; &#xZZ; &AMP;"},
      // references to nothing printable become the replacement character
      {L"a&#0;b&#1;c&#xD800;d&#99999999;e&#x110000;f", L"a\uFFFDb\uFFFDc\uFFFDd&#99999999;e\uFFFDf"},
      // white space collapses; lines and list items start without it
      {L"  one \r\n\t two  <br>   three<li>  four", L"one two\rthree\r  \u2022 four"},
      {L"<hr>Title<hr>", L"\rTitle\r\r"},  // a rule (no character) has a line of its own
      // RTF and HTML look-alikes in the text are plain characters
      {L"{\\rtf1\\b x}\\par &lt;script&gt;", L"{\\rtf1\\b x}\\par <script>"},
      // unknown tags go, their text stays; script, style, title and comments go whole
      {L"<blink>on</blink><img src=x onerror=y>ce", L"once"},
      {L"a<script>alert(1)</script>b<style>p{}</style>c<!-- hidden -->d<title>t</title>e", L"abcde"},
      {L"<!DOCTYPE html><?xml x?>ok", L"ok"},
      // a '<' that starts no tag is text
      {L"1 < 2 <3 <", L"1 < 2 <3 <"},
      // the page ends inside a tag, a quote or a comment: the rest is not shown
      {L"shown<b class=\"x", L"shown"},
      {L"shown<font color=", L"shown"},
      {L"shown<!-- open", L"shown"},
      {L"shown<script>never", L"shown"},
      // closing tags that close nothing are ignored
      {L"</b></font></a></h2></i>x", L"x"},
      // control characters of the page never reach the view
      {L"a\x01" L"b\x7F" L"c", L"a\uFFFDb\uFFFDc"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextOf(c.html), c.text) << testing::PrintToString(std::wstring(c.html));
}

TEST(RichReport, LookOfTheRuns) {
  const std::vector<TQorRichRun> runs = QorRichReportRuns(
      L"<font face=\"Segoe UI, Arial\" size=\"4\"><b><hr>Heading</b><hr></b></font><br>"
      L"<font face=\"Segoe UI,  Arial\" size=\"2\" color=\"000000\">plain <b>strong</b> "
      L"<font color=\"FF0000\"><b>red.sys</b></font> back</font>"
      L"<font color=#00f size=+1>blue</font><font color=navy size=9>navy</font><font color=zz size=x>bad</font>"
      L"<h2>Sub</h2>after<i>it</i><u>un</u>");
  const struct {
    const wchar_t* part;
    bool bold;
    std::uint32_t color;
    int points;
    const wchar_t* face;
  } cases[] = {
      {L"Heading", true, 0x000000, 14, L"Segoe UI, Arial"},
      {L"plain", false, 0x000000, 10, L"Segoe UI,  Arial"},
      {L"strong", true, 0x000000, 10, L"Segoe UI,  Arial"},
      {L"red.sys", true, 0xFF0000, 10, L"Segoe UI,  Arial"},
      {L"back", false, 0x000000, 10, L"Segoe UI,  Arial"},
      {L"blue", false, 0x0000FF, 14, L""},   // "+1" from the base size 3
      {L"navy", false, 0x000080, 36, L""},   // sizes stop at 7
      {L"bad", false, 0x000000, 12, L""},    // unreadable values change nothing
      {L"Sub", true, 0x000000, 18, L""},
      {L"after", false, 0x000000, 12, L""},
  };
  for (const auto& c : cases) {
    const TQorRichRun* run = RunWith(runs, c.part);
    ASSERT_NE(run, nullptr) << testing::PrintToString(std::wstring(c.part));
    EXPECT_EQ(run->bold, c.bold) << testing::PrintToString(std::wstring(c.part));
    EXPECT_EQ(run->color, c.color) << testing::PrintToString(std::wstring(c.part));
    EXPECT_EQ(run->points, c.points) << testing::PrintToString(std::wstring(c.part));
    EXPECT_EQ(run->face, c.face) << testing::PrintToString(std::wstring(c.part));
    EXPECT_TRUE(run->link.empty());
  }
  EXPECT_TRUE(RunWith(runs, L"it")->italic);
  EXPECT_TRUE(RunWith(runs, L"un")->underline);
  int rules = 0;
  for (const TQorRichRun& run : runs) {
    if (!run.rule) continue;
    ++rules;
    EXPECT_TRUE(run.text.empty());
  }
  EXPECT_EQ(rules, 2);
}

TEST(RichReport, OnlyWebAddressesStayLinks) {
  const struct {
    const wchar_t* html;
    const wchar_t* text;
    const wchar_t* link;  // the link of the text's run
  } cases[] = {
      {L"<a href=\"https://example.org/search?q=a%20b&amp;x=1\" target=\"_blank\">Go</a>", L"Go",
       L"https://example.org/search?q=a%20b&x=1"},
      {L"<A HREF='HTTP://example.org/'>Up</A>", L"Up", L"HTTP://example.org/"},
      {L"<a href=http://example.org/x>Bare</a> after", L"Bare", L"http://example.org/x"},
      {L"<a href=\"javascript:alert(1)\">Js</a>", L"Js", L""},
      {L"<a href=\"file:///C:/windows/system32/calc.exe\">File</a>", L"File", L""},
      {L"<a href=\"\\\\server\\share\\x.exe\">Unc</a>", L"Unc", L""},
      {L"<a href=\"relative.html\">Rel</a>", L"Rel", L""},
      {L"<a href=\"http://exa mple.org\">Blank</a>", L"Blank", L""},
      {L"<a href=\"&#104;ttp://example.org/\">Ref</a>", L"Ref", L"http://example.org/"},
      {L"<a href=\"\r\n  https://example.org/a\r\nb \">Lines</a>", L"Lines", L"https://example.org/ab"},
      {L"<a>None</a>", L"None", L""},
  };
  for (const auto& c : cases) {
    const std::vector<TQorRichRun> runs = QorRichReportRuns(c.html);
    const TQorRichRun* run = RunWith(runs, c.text);
    ASSERT_NE(run, nullptr) << testing::PrintToString(std::wstring(c.html));
    EXPECT_EQ(run->text, c.text) << testing::PrintToString(std::wstring(c.html));
    EXPECT_EQ(run->link, c.link) << testing::PrintToString(std::wstring(c.html));
  }
  // The link ends with its element.
  const std::vector<TQorRichRun> runs = QorRichReportRuns(L"<a href=\"http://example.org/\">in</a>out");
  EXPECT_TRUE(RunWith(runs, L"out")->link.empty());
}

// The writer's own page with hostile names from the examined system: every
// name shows as written, in its colour, and the search link keeps its target.
TEST(RichReport, WriterPageWithHostileNames) {
  THost host;
  TQorReportWriter writer(host);
  const std::wstring name = L"{\\rtf1\\b evil}<b>&amp;\u00E9.sys";
  writer.AddHeading(L"Analysis");
  writer.AddLog(L"<li>The module " + writer.GetModuleNameHtml(name) + L"is hooking the kernel.", true, false);
  writer.AddModuleInfo(name);
  const std::vector<TQorRichRun> runs = QorRichReportRuns(writer.Page());
  const std::wstring text = QorRichReportText(runs);

  EXPECT_NE(text.find(L"Analysis\r"), std::wstring::npos);
  EXPECT_NE(text.find(L"\u2022 The module " + name + L" is hooking the kernel."), std::wstring::npos);
  EXPECT_NE(text.find(L"file path: C:\\drv\\{\\rtf1\\b evil}.sys\r"), std::wstring::npos);
  EXPECT_NE(text.find(L"product: Prod & Co \u00E9\r"), std::wstring::npos);
  EXPECT_NE(text.find(L"company: <Company>\r"), std::wstring::npos);

  const TQorRichRun* red = RunWith(runs, name);
  ASSERT_NE(red, nullptr);
  EXPECT_TRUE(red->bold);
  EXPECT_EQ(red->color, 0xFF0000u);
  EXPECT_EQ(RunWith(runs, L"file path: ")->color, 0x0000FFu);
  const TQorRichRun* link = RunWith(runs, L"Click here to do a Google search on " + name);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->link, kQorSearchAddress + QorUrlEncode(name));
  for (const TQorRichRun& run : runs) {
    if (&run != link) {
      EXPECT_TRUE(run.link.empty());
    }
  }
}
