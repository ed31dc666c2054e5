/*
 * Runs tables of command lines through the scan parser, the capture parser and the classifier that
 * decides what the program is asked to do, and compares each outcome with its row. The parsers
 * return whether the line is accepted and fill two out parameters, the arguments and an error
 * text. Refused rows skip the comparison of parsed values; several tests also require an error
 * text and preset arguments left as they were. The classifier is the more lenient side: it calls
 * "/scan" alone a scan, while the scan parser refuses that line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorScanArguments.h"

namespace {

// The report file comes straight after /scan, then the switches with their values in either order,
// then at most one scenario. With "/scan r.html /json f.json s.json", f.json belongs to /json and
// the s.json left at the end is the scenario.
TEST(ScanArguments, Rules) {
  struct TCase {
    std::vector<std::wstring> params;
    // Decides whether a trailing bare parameter is allowed: "/scan r.html s.json" is accepted with
    // true and refused with false.
    bool withScenario;
    bool ok;
    // Filled by position as report, json, csv, scenario, so a member inserted among these four
    // would shift the values in the rows. Refused rows give {} because the loop does not read it
    // for them.
    TQorScanArguments expected;
  };
  const TCase cases[] = {
      {{L"/scan", L"r.html"}, false, true, {L"r.html", L"", L"", L""}},
      {{L"/SCAN", L"r.html", L"/JSON", L"f.json", L"/Csv", L"out"}, false, true, {L"r.html", L"f.json", L"out", L""}},
      {{L"/scan", L"r.html", L"/csv", L"out", L"/json", L"f.json"}, false, true, {L"r.html", L"f.json", L"out", L""}},
      {{L"/scan", L"r.html", L"/json", L"f.json", L"s.json"}, true, true, {L"r.html", L"f.json", L"", L"s.json"}},
      {{L"/scan", L"r.html", L"s.json"}, true, true, {L"r.html", L"", L"", L"s.json"}},
      // Kelvaro.exe takes no scenario.
      {{L"/scan", L"r.html", L"s.json"}, false, false, {}},
      // The scenario comes last.
      {{L"/scan", L"r.html", L"s.json", L"/json", L"f.json"}, true, false, {}},
      {{L"/scan", L"r.html", L"a.json", L"b.json"}, true, false, {}},
      // Missing, empty or switch-like values; a switch twice; unknown switches.
      {{L"/scan"}, true, false, {}},
      {{L"/scan", L""}, true, false, {}},
      {{L"/scan", L"/json", L"f.json"}, true, false, {}},
      {{L"/scan", L"r.html", L"/json"}, true, false, {}},
      {{L"/scan", L"r.html", L"/json", L""}, true, false, {}},
      {{L"/scan", L"r.html", L"/json", L"/csv", L"out"}, true, false, {}},
      {{L"/scan", L"r.html", L"/json", L"a.json", L"/json", L"b.json"}, true, false, {}},
      {{L"/scan", L"r.html", L"/xml", L"f.xml"}, false, false, {}},
      {{L"/scan", L"r.html", L"/html"}, true, false, {}},
      {{L"r.html"}, true, false, {}},
  };
  for (const TCase& c : cases) {
    std::wstring trace;
    for (const std::wstring& p : c.params) trace += p + L" ";
    // Copies each wide character into a char, which keeps the trace readable only because the rows
    // are plain ASCII.
    SCOPED_TRACE(std::string(trace.begin(), trace.end()));
    TQorScanArguments args;
    std::wstring error;
    // A wrong verdict ends the whole test, not just this row: the checks below depend on which way
    // the parse went.
    ASSERT_EQ(QorParseScanArguments(c.params, c.withScenario, args, error), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(args.report, c.expected.report);
    // A switch that is not on the line must leave its field empty, so the first row also proves
    // that json, csv and scenario get no stray value.
    EXPECT_EQ(args.json, c.expected.json);
    EXPECT_EQ(args.csv, c.expected.csv);
    EXPECT_EQ(args.scenario, c.expected.scenario);
  }
}

}  // namespace

namespace {

// A capture line has one file straight after /capture and at most one scenario. /json is refused
// here although the scan takes it, and a line starting with /scan is refused by this parser.
TEST(ScanArguments, CaptureRules) {
  struct TCase {
    std::vector<std::wstring> params;
    bool withScenario;
    bool ok;
    TQorCaptureArguments expected;
  };
  const TCase cases[] = {
      {{L"/capture", L"c.json"}, false, true, {L"c.json", L""}},
      {{L"/CAPTURE", L"c.json", L"s.json"}, true, true, {L"c.json", L"s.json"}},
      // Kelvaro.exe takes no scenario; one scenario at most; no switches.
      {{L"/capture", L"c.json", L"s.json"}, false, false, {}},
      {{L"/capture", L"c.json", L"a.json", L"b.json"}, true, false, {}},
      {{L"/capture", L"c.json", L"/json", L"f.json"}, true, false, {}},
      {{L"/capture"}, true, false, {}},
      {{L"/capture", L""}, true, false, {}},
      {{L"/capture", L"/scan"}, true, false, {}},
      {{L"/scan", L"c.json"}, true, false, {}},
  };
  for (const TCase& c : cases) {
    std::wstring trace;
    for (const std::wstring& p : c.params) trace += p + L" ";
    SCOPED_TRACE(std::string(trace.begin(), trace.end()));
    // Presetting both fields tests two things: a refused line must not write the capture name, and
    // an accepted line must overwrite old values. The first row has no scenario, so "before" has
    // to become empty.
    TQorCaptureArguments args{L"before", L"before"};
    std::wstring error;
    ASSERT_EQ(QorParseCaptureArguments(c.params, c.withScenario, args, error), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(args.capture, L"before");  // untouched
      continue;
    }
    EXPECT_EQ(args.capture, c.expected.capture);
    EXPECT_EQ(args.scenario, c.expected.scenario);
  }
}

}  // namespace

namespace {

// What a command line asks for, decided before anything starts: each form
// of the usage, the window's own parameters, and everything else unknown.
TEST(ScanArguments, RunRequests) {
  using R = TQorRunRequest;
  // Holds no arguments or error text, since the classifier returns only the kind of request.
  struct TCase {
    std::vector<std::wstring> params;
    bool withScenario;
    R expected;
  };
  // Help wins wherever it stands; otherwise the first parameter decides, so "r.html /scan" is
  // unknown. For /scan and /capture the rest of the line is left to their parsers, but /uninstall
  // is judged whole: "/uninstall s.json" is accepted only with a scenario allowed.
  const TCase cases[] = {
      {{}, false, R::Window},
      {{}, true, R::Window},
      {{L"--help"}, false, R::Help},
      {{L"-h"}, false, R::Help},
      {{L"/?"}, false, R::Help},
      {{L"/help"}, false, R::Help},
      {{L"/HELP"}, true, R::Help},
      {{L"-H"}, false, R::Help},
      {{L"--Help"}, false, R::Help},
      // Anywhere on the line, before any other rule.
      {{L"/scan", L"r.html", L"/?"}, false, R::Help},
      {{L"/capture", L"--help"}, true, R::Help},
      {{L"/uninstall", L"-h"}, false, R::Help},
      {{L"/scan"}, false, R::Scan},
      {{L"/SCAN", L"r.html", L"/json", L"f.json"}, false, R::Scan},
      {{L"/scan", L"r.html", L"/bogus"}, false, R::Scan},  // the scan's own rules end it with 64
      {{L"/Capture", L"c.json.gz"}, false, R::Capture},
      {{L"/uninstall"}, false, R::Uninstall},
      {{L"/UnInstall"}, false, R::Uninstall},
      {{L"/uninstall", L"s.json"}, true, R::Uninstall},
      {{L"/uninstall", L"s.json"}, false, R::Unknown},
      {{L"/uninstall", L"/uninstall"}, true, R::Unknown},
      {{L"s.json"}, true, R::Window},
      {{L"s.json"}, false, R::Unknown},
      {{L"s.json", L"t.json"}, true, R::Unknown},
      {{L""}, true, R::Unknown},
      {{L"/bogus"}, false, R::Unknown},
      {{L"/bogus"}, true, R::Unknown},
      {{L"-x"}, true, R::Unknown},
      {{L"help"}, false, R::Unknown},
      {{L"/h"}, false, R::Unknown},
      {{L"/??"}, false, R::Unknown},
      {{L"r.html", L"/scan"}, false, R::Unknown},
      {{L"/usermode"}, false, R::Unknown},
      // /dump goes only with /scan and /capture.
      {{L"/dump", L"evidence"}, false, R::Unknown},
      {{L"/uninstall", L"/dump", L"evidence"}, false, R::Unknown},
      {{L"/dump", L"evidence", L"/scan", L"r.html"}, false, R::Unknown},
  };
  for (const TCase& c : cases) {
    std::wstring trace;
    for (const std::wstring& p : c.params) trace += p + L" ";
    // The suffix tells apart rows with the same parameters but a different scenario setting, such
    // as the two for "/bogus".
    SCOPED_TRACE(std::string(trace.begin(), trace.end()) + (c.withScenario ? "(simulator)" : ""));
    // The rows do not depend on each other, so one mismatch does not stop the rest.
    EXPECT_EQ(QorClassifyRunRequest(c.params, c.withScenario), c.expected);
  }
}

// /usermode and /requiredriver: each alone, in any letter case and place
// among the switches; both together, or one twice, is a usage error.
TEST(ScanArguments, DriverSwitches) {
  // Has no scenario setting because both loops below pass true, which the rows ending in s.json
  // need.
  struct TCase {
    std::vector<std::wstring> params;
    bool ok;
    bool usermode;
    bool requireDriver;
  };
  // A switch cannot stand in for a missing value: in "/json /requiredriver" it is not taken as the
  // JSON file, nor as the report in "/scan /requiredriver".
  const TCase scans[] = {
      {{L"/scan", L"r.html"}, true, false, false},
      {{L"/scan", L"r.html", L"/usermode"}, true, true, false},
      {{L"/scan", L"r.html", L"/RequireDriver"}, true, false, true},
      {{L"/scan", L"r.html", L"/requiredriver", L"/json", L"f.json", L"s.json"}, true, false, true},
      {{L"/scan", L"r.html", L"/usermode", L"/requiredriver"}, false, false, false},
      {{L"/scan", L"r.html", L"/requiredriver", L"/json", L"f.json", L"/usermode"}, false, false, false},
      {{L"/scan", L"r.html", L"/requiredriver", L"/requiredriver"}, false, false, false},
      {{L"/scan", L"/requiredriver"}, false, false, false},
      {{L"/scan", L"r.html", L"/json", L"/requiredriver"}, false, false, false},
  };
  for (const TCase& c : scans) {
    std::wstring trace;
    for (const std::wstring& p : c.params) trace += p + L" ";
    SCOPED_TRACE(std::string(trace.begin(), trace.end()));
    TQorScanArguments args;
    // In the row with both switches, r.html is read before the clash is met, yet the report must
    // still be "before". Results may therefore reach the caller only once the whole line is
    // accepted.
    args.report = L"before";
    std::wstring error;
    ASSERT_EQ(QorParseScanArguments(c.params, true, args, error), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(args.report, L"before");
      continue;
    }
    // Both flags are compared in every accepted row, so a switch that set the wrong one, or a
    // default of true, would show.
    EXPECT_EQ(args.usermode, c.usermode);
    EXPECT_EQ(args.requireDriver, c.requireDriver);
  }
  const TCase captures[] = {
      {{L"/capture", L"c.json.gz", L"/usermode"}, true, true, false},
      {{L"/capture", L"c.json.gz", L"/REQUIREDRIVER", L"s.json"}, true, false, true},
      {{L"/capture", L"c.json.gz", L"/requiredriver", L"/usermode"}, false, false, false},
      {{L"/capture", L"c.json.gz", L"/usermode", L"/usermode"}, false, false, false},
      {{L"/capture", L"/requiredriver"}, false, false, false},
  };
  for (const TCase& c : captures) {
    std::wstring trace;
    for (const std::wstring& p : c.params) trace += p + L" ";
    SCOPED_TRACE(std::string(trace.begin(), trace.end()));
    // Sets only the first two members, capture and scenario; the two flags checked below keep
    // their defaults until the parser sets them.
    TQorCaptureArguments args{L"before", L"before"};
    std::wstring error;
    ASSERT_EQ(QorParseCaptureArguments(c.params, true, args, error), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(args.capture, L"before");
      continue;
    }
    EXPECT_EQ(args.usermode, c.usermode);
    EXPECT_EQ(args.requireDriver, c.requireDriver);
  }
}

}  // namespace

namespace {

// /quiet: once, anywhere among the switches of the scan and after the
// capture file; never a value.
TEST(ScanArguments, Quiet) {
  // The refused rows cover /quiet given twice, in place of the report, and in place of the JSON
  // file.
  const struct {
    std::vector<std::wstring> params;
    bool ok;
    bool quiet;
  } scans[] = {
      {{L"/scan", L"r.html"}, true, false},
      {{L"/scan", L"r.html", L"/quiet"}, true, true},
      {{L"/scan", L"r.html", L"/QUIET", L"/json", L"f.json", L"/usermode", L"s.json"}, true, true},
      {{L"/scan", L"r.html", L"/json", L"f.json", L"/quiet", L"s.json"}, true, true},
      {{L"/scan", L"r.html", L"/quiet", L"/quiet"}, false, false},
      {{L"/scan", L"/quiet"}, false, false},
      {{L"/scan", L"r.html", L"/json", L"/quiet"}, false, false},
  };
  for (const auto& c : scans) {
    TQorScanArguments args;
    std::wstring error;
    // There is no trace in this loop, so the parameter count is the only hint to the failing row.
    ASSERT_EQ(QorParseScanArguments(c.params, true, args, error), c.ok) << c.params.size();
    if (c.ok) {
      EXPECT_EQ(args.quiet, c.quiet);
    }
  }
  // Unlike the scan, where nothing may follow the scenario, the capture accepts "s.json /quiet"
  // and still reports s.json as the scenario.
  const struct {
    std::vector<std::wstring> params;
    bool ok;
    bool quiet;
    bool usermode;
    const wchar_t* scenario;
  } captures[] = {
      {{L"/capture", L"c.json.gz", L"/quiet"}, true, true, false, L""},
      {{L"/capture", L"c.json.gz", L"/quiet", L"/usermode", L"s.json"}, true, true, true, L"s.json"},
      {{L"/capture", L"c.json.gz", L"/usermode", L"/Quiet", L"s.json"}, true, true, true, L"s.json"},
      {{L"/capture", L"c.json.gz", L"s.json", L"/quiet"}, true, true, false, L"s.json"},
      {{L"/capture", L"c.json.gz", L"/usermode"}, true, false, true, L""},
      {{L"/capture", L"c.json.gz", L"/quiet", L"/quiet"}, false, false, false, L""},
      {{L"/capture", L"/quiet"}, false, false, false, L""},
  };
  for (const auto& c : captures) {
    TQorCaptureArguments args;
    std::wstring error;
    ASSERT_EQ(QorParseCaptureArguments(c.params, true, args, error), c.ok) << c.params.size();
    if (!c.ok) continue;
    EXPECT_EQ(args.quiet, c.quiet);
    EXPECT_EQ(args.usermode, c.usermode);
    EXPECT_EQ(args.scenario, c.scenario);
  }
}

// /dump FOLDER with the scan and the capture, in any place among the
// switches; missing, empty or switch-like folders and a second /dump are
// usage errors, and so is /dump after the scenario.
TEST(ScanArguments, DumpFolder) {
  struct TCase {
    std::vector<std::wstring> params;
    bool ok;
    std::wstring dump;
    // The exact message, compared in every row; it is empty for accepted lines, so success must
    // leave no error text behind.
    std::wstring error;
  };
  // The message shows which rule is hit first: "/scan /dump ev" complains of the missing report,
  // and with /dump after the scenario it is s.json that is named, as it is no longer last.
  const TCase scans[] = {
      {{L"/scan", L"r.html"}, true, L"", L""},
      {{L"/scan", L"r.html", L"/dump", L"ev"}, true, L"ev", L""},
      {{L"/scan", L"r.html", L"/DUMP", L"ev", L"/usermode", L"/json", L"f.json", L"s.json"}, true, L"ev", L""},
      {{L"/scan", L"r.html", L"/dump"}, false, L"", L"/dump needs a folder name after it"},
      {{L"/scan", L"r.html", L"/dump", L""}, false, L"", L"/dump needs a folder name after it"},
      {{L"/scan", L"r.html", L"/dump", L"/usermode"}, false, L"", L"/dump needs a folder name after it"},
      {{L"/scan", L"r.html", L"/dump", L"a", L"/dump", L"b"}, false, L"", L"/dump is given twice"},
      {{L"/scan", L"/dump", L"ev"}, false, L"", L"no report file"},
      {{L"/scan", L"r.html", L"s.json", L"/dump", L"ev"}, false, L"", L"unexpected parameter \"s.json\""},
  };
  for (const TCase& c : scans) {
    std::wstring trace;
    for (const std::wstring& p : c.params) trace += p + L" ";
    SCOPED_TRACE(std::string(trace.begin(), trace.end()));
    TQorScanArguments args;
    // An accepted line without /dump has to clear this to empty, while a refused one has to keep
    // it, even when "/dump a" was read before the second /dump.
    args.dump = L"before";
    std::wstring error;
    ASSERT_EQ(QorParseScanArguments(c.params, true, args, error), c.ok);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(args.dump, c.ok ? c.dump : L"before");
  }
  // The folder rules and messages match those of the scan, but /json is an unexpected parameter
  // here and the missing file is called a capture file.
  const TCase captures[] = {
      {{L"/capture", L"c.json.gz"}, true, L"", L""},
      {{L"/capture", L"c.json.gz", L"/dump", L"ev"}, true, L"ev", L""},
      {{L"/capture", L"c.json.gz", L"/usermode", L"/Dump", L"ev", L"s.json"}, true, L"ev", L""},
      {{L"/capture", L"c.json.gz", L"/dump", L"ev", L"/requiredriver"}, true, L"ev", L""},
      {{L"/capture", L"c.json.gz", L"/dump"}, false, L"", L"/dump needs a folder name after it"},
      {{L"/capture", L"c.json.gz", L"/dump", L"a", L"/dump", L"b"}, false, L"", L"/dump is given twice"},
      {{L"/capture", L"c.json.gz", L"/json", L"f.json"}, false, L"", L"unexpected parameter \"/json\""},
      {{L"/capture", L"/dump", L"ev"}, false, L"", L"no capture file"},
  };
  for (const TCase& c : captures) {
    std::wstring trace;
    for (const std::wstring& p : c.params) trace += p + L" ";
    SCOPED_TRACE(std::string(trace.begin(), trace.end()));
    TQorCaptureArguments args;
    args.dump = L"before";
    std::wstring error;
    ASSERT_EQ(QorParseCaptureArguments(c.params, true, args, error), c.ok);
    EXPECT_EQ(error, c.error);
    // Refused rows expect the preset and not their own dump column, which is empty there only as a
    // placeholder.
    EXPECT_EQ(args.dump, c.ok ? c.dump : L"before");
  }
}

}  // namespace
