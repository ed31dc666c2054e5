// kelvaro-compare: what changed between two scans of one machine.
//   kelvaro-compare OLD NEW [--json F] [--report R.html] [--any-machines]
//   kelvaro-compare --help   (or -h, /?, /help: the usage on standard output, exit code 0)
// OLD and NEW are each a scan's output (a fleet folder, or a findings JSON
// file with its CSV folder beside it) or a capture, which is replayed first.
// Exit codes: 0 nothing new that is an irregularity, 1 new irregularities,
// 2 new severe irregularities, 64 usage (also two different machines without
// --any-machines), 65 a damaged input (the message names file and field),
// 70 internal error, 74 an output cannot be written.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "qorReplayOutputs.h"
#include "qorScanCompare.h"
#include "qorToolIo.h"
#include "qorHelpSwitch.h"

namespace {

constexpr int kUsage = 64, kDataError = 65, kCannotWrite = 74;

const char* const kUsageText =
    "Usage: kelvaro-compare OLD NEW [--json F.json] [--report R.html] [--any-machines]\n"
    "Lists what is new, gone and changed between two scans of one machine: findings (by kind, letter\n"
    "and names), drivers, processes, devices, object types and routines.\n"
    "OLD and NEW are each a folder as the fleet job writes it (findings.json and lists\\), a findings\n"
    "JSON file with its CSV folder beside it (NAME-csv or lists), or a capture (Kelvaro.exe /capture),\n"
    "which is replayed first.\n"
    "  --json F.json    the comparison as JSON\n"
    "  --report R.html  the comparison as a page\n"
    "  --any-machines   compare scans of two different machines\n"
    "Exit codes: 0 nothing new that is an irregularity, 1 new irregularities, 2 new irregularities\n"
    "typical of malware, 64 usage (or two machines without --any-machines), 65 a damaged input,\n"
    "70 internal error, 74 an output file cannot be written.\n";

int Usage(const std::string& reason) {
  if (!reason.empty()) std::cerr << "kelvaro-compare: " << QorTerminalText(reason) << "\n";
  std::cerr << kUsageText;
  return kUsage;
}

}  // namespace

int QorToolMain(const std::vector<std::string>& args) {
  std::vector<std::string> inputs;
  std::string jsonPath, report;
  bool anyMachines = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string* target = a == "--json" ? &jsonPath : a == "--report" ? &report : nullptr;
    if (QorIsHelpSwitch(a)) {
      std::cout << kUsageText;
      return 0;
    } else if (target) {
      if (i + 1 >= args.size() || args[i + 1].empty()) return Usage(a + " needs a file name");
      if (!target->empty()) return Usage(a + " is given twice");
      *target = args[++i];
    } else if (a == "--any-machines") {
      anyMachines = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option " + a);
    } else if (a.empty()) {
      return Usage("an empty argument");
    } else {
      inputs.push_back(a);
    }
  }
  if (inputs.size() != 2) return Usage("two scans are needed, OLD and NEW");

  // Any exception ends in QorToolGuard (70).
  {
    TQorScanOutput before, after;
    std::string error;
    if (!QorLoadScanOutput(QorToolPath(inputs[0]), before, error) ||
        !QorLoadScanOutput(QorToolPath(inputs[1]), after, error)) {
      std::cerr << "kelvaro-compare: " << QorTerminalText(error) << "\n";
      return kDataError;
    }
    std::string why;
    if (!anyMachines && !QorSameMachine(before, after, why)) {
      std::cerr << "kelvaro-compare: OLD and NEW are scans of different machines: " << QorTerminalText(why)
                << "\n(--any-machines compares them all the same)\n";
      return kUsage;
    }
    TQorComparison comparison;
    if (!QorCompareScans(before, after, comparison, error)) {
      std::cerr << "kelvaro-compare: " << QorTerminalText(error) << "\n";
      return kDataError;
    }
    std::vector<TQorReplayOutput> outputs;
    if (!jsonPath.empty()) outputs.push_back({QorToolPath(jsonPath), QorComparisonJson(comparison)});
    if (!report.empty()) outputs.push_back({QorToolPath(report), QorComparisonHtml(comparison)});
    if (!QorWriteReplayOutputs(outputs, error)) {
      std::cerr << "kelvaro-compare: " << QorTerminalText(error) << "\n";
      return kCannotWrite;
    }
    std::cout << QorTerminalText(QorComparisonText(comparison), true);
    return comparison.ExitCode();
  }
}

QOR_TOOL_ENTRY("kelvaro-compare")
