// The parameters of the headless runs. The scan:
//
//   /scan REPORT [/json FILE] [/csv FOLDER] [/dump FOLDER] [/usermode | /requiredriver] [/quiet] [SCENARIO]
//
// /dump FOLDER asks for the memory evidence: the implants and changed
// modules the memory scan found, written into FOLDER (qorMemoryEvidence.h).
//
// /usermode (no value) asks for the analysis without the driver;
// /requiredriver (no value) for the analysis with it or none: a driver link
// that does not start then ends the run with nothing examined, where it
// otherwise goes on without the driver. The two clash. The
// switches in any letter case, each at most once, in any order after the
// report file, each but /usermode and /requiredriver followed by its value. SCENARIO (KelvaroSim.exe only) is
// the last parameter and the only one that is neither a switch nor a
// switch's value. Values may not be empty or one of the switches. /quiet
// (no value) keeps standard error free of the progress of the steps.
//
// The capture:
//
//   /capture CAPTURE [/dump FOLDER] [/usermode | /requiredriver] [/quiet] [SCENARIO]
//
// with the same rules: the switches in any order after the capture file,
// each at most once (/quiet too); the dumps go into FOLDER, never into the
// capture.
#pragma once

#include <string>
#include <vector>

struct TQorScanArguments {
  std::wstring report;
  std::wstring json;      // empty: no JSON file
  std::wstring csv;       // empty: no CSV folder
  std::wstring scenario;  // empty: the default scenario
  bool usermode = false;  // the analysis without the driver
  bool requireDriver = false;  // no analysis without the driver when its link does not start
  bool quiet = false;          // no progress on standard error
  std::wstring dump{};    // empty: no memory evidence
};

// params: the parameters after the program name, "/scan" first. False with
// the reason in error (args untouched) when they do not follow the rules above.
bool QorParseScanArguments(const std::vector<std::wstring>& params, bool withScenario, TQorScanArguments& args,
                           std::wstring& error);

struct TQorCaptureArguments {
  std::wstring capture;
  std::wstring scenario;  // empty: the default scenario
  bool usermode = false;  // the analysis without the driver
  bool requireDriver = false;  // no capture without the driver when its link does not start
  bool quiet = false;          // no progress on standard error
  std::wstring dump{};    // empty: no memory evidence
};

// params: the parameters after the program name, "/capture" first.
bool QorParseCaptureArguments(const std::vector<std::wstring>& params, bool withScenario, TQorCaptureArguments& args,
                              std::wstring& error);

// What a command line asks the program for, before anything is started:
//   Help      a help switch anywhere ("--help", "-h", "/?", "/help"): the usage on standard output, exit 0;
//   Window    no parameter (KelvaroSim.exe: or one scenario file alone);
//   Uninstall "/uninstall" alone (any letter case; KelvaroSim.exe: a scenario file may follow);
//   Scan      "/scan" first (its own rules above decide the rest);
//   Capture   "/capture" first (likewise);
//   Unknown   anything else: the usage on standard error, exit 64, no window.
// A scenario file is a parameter that is neither empty nor begins with "/" or "-".
enum class TQorRunRequest { Help, Window, Uninstall, Scan, Capture, Unknown };
TQorRunRequest QorClassifyRunRequest(const std::vector<std::wstring>& params, bool withScenario);
