#include <gtest/gtest.h>

#include <map>

#include "qorHtml.h"
#include "qorReport.h"
#include "qorWelcomePage.h"

namespace {

struct FakeHost : IQorReportHost {
  std::map<std::wstring, std::wstring> drivers;  // lower-case driver file -> usermode file
  std::map<std::wstring, TQorFileVersionTexts> versions;
  std::vector<std::wstring> existing;
  std::vector<std::wstring> shown;

  std::optional<std::wstring> DriverUsermodeFile(const std::wstring& f) override {
    for (auto& [k, v] : drivers)
      if (k.size() == f.size() && std::equal(k.begin(), k.end(), f.begin(), [](wchar_t a, wchar_t b) {
            return towlower(a) == towlower(b);
          }))
        return v;
    return std::nullopt;
  }
  TQorFileVersionTexts FileVersionTexts(const std::wstring& p) override { return versions[p]; }
  bool FileExists(const std::wstring& p) override {
    return std::find(existing.begin(), existing.end(), p) != existing.end();
  }
  void ShowPage(const std::wstring& page) override { shown.push_back(page); }
};

bool Contains(const std::wstring& s, const std::wstring& part) { return s.find(part) != std::wstring::npos; }

}  // namespace

TEST(Html, EscapeAndUrlEncode) {
  EXPECT_EQ(QorHtmlEscape(L"<script>a&b</script>"), L"&lt;script&gt;a&amp;b&lt;/script&gt;");
  EXPECT_EQ(QorHtmlEscape(L"\"x' y"), L"&quot;x&#39; y");
  EXPECT_EQ(QorHtmlEscape(L"caf\u00E9 \u0416"), L"caf&#233; &#1046;");
  EXPECT_EQ(QorHtmlEscape(std::wstring(L"a\x01") + L"b"), L"a&#65533;b");
  EXPECT_EQ(QorUrlEncode(L"my drv.sys&x=1"), L"my%20drv.sys%26x%3D1");
  EXPECT_EQ(QorUrlEncode(L"\u00E9"), L"%C3%A9");
  EXPECT_EQ(QorUrlEncode(L"a-b_c.d~"), L"a-b_c.d~");
}

TEST(Report, Pieces) {
  FakeHost host;
  TQorReportWriter w(host);
  EXPECT_EQ(w.GetModuleNameHtml(L""),
            L"<font face=\"Segoe UI,  Arial\" size=\"2\" color=\"FF0000\"><b>&lt;not found&gt; </b></font>");
  w.AddHeading(L"Analysis");
  EXPECT_EQ(w.html().back(), L"<font face=\"Segoe UI, Arial\" size=\"4\"><b><hr>Analysis</b><hr></b></font><br>");
  EXPECT_TRUE(host.shown.empty());  // a heading alone does not refresh
  w.AddLog(L"<b>bold</b> & more", true, false);
  EXPECT_EQ(w.html().back(), L"<font face=\"Segoe UI,  Arial\" size=\"2\" color=\"000000\"><b>bold</b> & more</font><br><br>");
  EXPECT_TRUE(host.shown.empty());
  w.AddLog(L"x", false, true);
  ASSERT_EQ(host.shown.size(), 1u);
  EXPECT_EQ(host.shown.back(), w.Page());
  EXPECT_TRUE(Contains(w.Page(), L"Analysis"));
  EXPECT_EQ(w.GetSearchLinkHtml(L"a b"),
            L"<font face=\"Segoe UI,  Arial\" size=\"2\" color=\"000000\"><a href=\"\r\n"
            L"https://www.google.com/search?q=a%20b\r\n\" target=\"_blank\">\r\n"
            L"Click here to do a Google search on a b\r\n</a>\r\n</font>\r\n<br>\r\n<br>");
}

TEST(Report, ModuleBlock) {
  FakeHost host;
  host.drivers[L"rk.sys"] = L"C:\\Windows\\System32\\drivers\\rk.sys";
  host.drivers[L"empty.sys"] = L"";
  host.versions[L"C:\\Windows\\System32\\drivers\\rk.sys"] = {L"Prod", L"", L"Desc"};
  host.existing.push_back(L"C:\\Windows\\System32\\drivers\\rk.sys");
  TQorReportWriter w(host);

  for (const wchar_t* name : {L"<not found>", L"missing.sys"}) {
    w.AddModuleInfo(name);
    EXPECT_TRUE(Contains(w.html().back(), L"The responsbile kernel module could not be found."));
    EXPECT_TRUE(Contains(w.html().back(), L"<br><br>:<br><br></font>"));
  }
  EXPECT_EQ(host.shown.size(), 2u);

  w.AddModuleInfo(L"RK.SYS");
  const std::wstring block = w.html().back();
  EXPECT_TRUE(Contains(block, L"Information about the responsible module "));
  const size_t path = block.find(L"file path: C:\\Windows");
  const size_t product = block.find(L"product: Prod");
  const size_t desc = block.find(L"description: Desc");
  ASSERT_NE(path, std::wstring::npos);
  ASSERT_NE(product, std::wstring::npos);
  ASSERT_NE(desc, std::wstring::npos);
  EXPECT_LT(path, product);
  EXPECT_LT(product, desc);
  EXPECT_FALSE(Contains(block, L"company: "));
  EXPECT_FALSE(Contains(block, L"This file is no longer available."));

  w.AddModuleInfo(L"empty.sys");
  EXPECT_TRUE(Contains(w.html().back(), L"color=\"0000FF\">file path: </font><br>"));
  EXPECT_TRUE(Contains(w.html().back(), L"This file is no longer available."));
  EXPECT_EQ(host.shown.size(), 4u);
}

TEST(Report, HostileNamesNeverBecomeMarkup) {
  FakeHost host;
  const std::wstring evil = L"<script>alert(1)</script>\" onmouseover=\"x";
  host.drivers[evil] = L"C:\\<img src=x>.sys";
  host.versions[L"C:\\<img src=x>.sys"] = {L"<b>p</b>", L"<i>c</i>", L"<u>d</u>"};
  TQorReportWriter w(host);
  w.AddModuleInfo(evil);
  w.AddProcessInfo(evil, L"C:\\<img src=x>.sys");
  w.AddLog(w.GetModuleNameHtml(evil), true, true);
  const std::wstring page = w.Page();
  for (const wchar_t* bad : {L"<script", L"<img", L"<u>", L"<i>", L"\" onmouseover"})
    EXPECT_FALSE(Contains(page, bad)) << bad;
  EXPECT_TRUE(Contains(page, L"&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_TRUE(Contains(page, L"q=%3Cscript%3Ealert%281%29"));
}

TEST(Report, WelcomePageStartsOver) {
  FakeHost host;
  TQorReportWriter w(host);
  w.AddLog(L"old", true, false);
  QorShowWelcomePage(w);
  ASSERT_EQ(w.html().size(), 4u);
  EXPECT_TRUE(Contains(w.html()[0], L"Welcome to Kelvaro 3.52"));
  EXPECT_TRUE(Contains(w.html()[3], L"Click the Analyze button to start analyzing your system...<br><br>"));
  EXPECT_EQ(host.shown.size(), 3u);
  EXPECT_FALSE(Contains(w.Page(), L"old"));
}

// Held refreshes build no page until the window lets the page be painted:
// then once, with everything written so far; a page with no change since
// is not shown again.
TEST(Report, HeldRefreshesShowTheLatestPageOnce) {
  FakeHost host;
  TQorReportWriter w(host);
  w.HoldRefreshes();
  for (int i = 0; i < 1000; ++i) w.AddLog(L"item " + std::to_wstring(i), true, true);
  w.AddModuleInfo(L"gone.sys");
  EXPECT_TRUE(host.shown.empty());
  w.ShowChangedPage();
  ASSERT_EQ(host.shown.size(), 1u);
  EXPECT_EQ(host.shown[0], w.Page());
  w.ShowChangedPage();
  EXPECT_EQ(host.shown.size(), 1u);
  w.AddLog(L"last", true, false);  // not a refresh: nothing to show
  w.ReleaseRefreshes();
  EXPECT_EQ(host.shown.size(), 1u);
  w.AddLog(L"after", true, true);  // released: each refresh shows again
  ASSERT_EQ(host.shown.size(), 2u);
  EXPECT_TRUE(Contains(host.shown[1], L"last"));
}

// The welcome page and the "could not be found" paragraph word for word, and
// the first piece of the responsible-process block.
TEST(Report, FixedTextsWordForWord) {
  const std::wstring text = L"<font face=\"Segoe UI,  Arial\" size=\"2\" color=\"000000\">";
  FakeHost host;
  TQorReportWriter w(host);
  QorShowWelcomePage(w);
  ASSERT_EQ(w.html().size(), 4u);
  EXPECT_EQ(w.html()[0], L"<font face=\"Segoe UI, Arial\" size=\"4\"><b><hr>Welcome to Kelvaro 3.52</b><hr></b></font><br>");
  EXPECT_EQ(w.html()[1], text +
      L"This program does a thorough check on your system to look for irregularities which are typically the"
      L" work of rootkits, viruses and other malware. This software goes to great lengths to check your syst"
      L"em for hidden processes, hidden drivers, hidden threads and detects many different types of hooks, h"
      L"acks and hijacks. <br><br>Note that certain irregularities may be the work of antivirus or another s"
      L"ecurity product that you have installed. This is because security software itself often makes use of"
      L" the same controversial techniques which are normally associated with malware. This is why it is rec"
      L"ommended to first disable all antivirus, antispyware, firewall and other security software which may"
      L" be running on your system. <br><br>In case any irregularities are found the report will attempt to "
      L"find a responsbile process or module and offer suggestions on how to proceed in the investigation. <"
      L"br><br>Note that although this software creates a comprehensible report it is not intended for absol"
      L"ute novice users who do not have not any type of idea about the software that is installed and runni"
      L"ng on their systems. <br>" +
      L"</font><br><br>");
  EXPECT_EQ(w.html()[2], text +
      L"Kelvaro will do great efforts to detect: <br><br><li>Hidden processes<br><li>Processes with spoofed "
      L"names<br><li>Processes attempting to appear as standard Windows processes<br><li>Processes with obvi"
      L"ously deceptive names<br><li>Processes without product, company and description information<br><li>V"
      L"alid signatures in processes and kernel modules<br><li>Intercepted system services and the modules r"
      L"esponsible<br><li>Intercepted kernel routines and the modules responsible<br><li>Intercepted kernel "
      L"object callout routines and the modules responsible<br><li>Drivers with intercepted dispatch entry p"
      L"oints<br><br><br><li>Hidden drivers<br><li>Hidden files<br>" +
      L"</font><br><br>");
  EXPECT_EQ(w.html()[3], text + L"Click the Analyze button to start analyzing your system...<br><br></font><br><br>");

  w.AddModuleInfo(L"absent.sys");
  EXPECT_EQ(w.html().back(), text +
      L"The responsbile kernel module could not be found. This likely means the module has allocated some ke"
      L"rnel memory in which it can excecute. For certain well-known antivirus software this is a normal cou"
      L"rse but unfortunately this does not allow us to find the responsbile module at this point. For furth"
      L"er analysis we suggest disabling any antivirus, anyspyware, firewall and other security software to "
      L"see if this changes." +
      L"<br><br>:<br><br></font>");

  w.AddProcessInfo(L"evil.exe", L"C:\\Temp\\evil.exe");
  EXPECT_EQ(w.html().back().rfind(text + L"Information about the responsible process "
                                         L"<font face=\"Segoe UI,  Arial\" size=\"2\" color=\"FF0000\"><b>evil.exe</b></font>"
                                         L":<br><br></font>",
                                  0),
            0u);
}
