// kelvaro-fleet: many machines' scans in one SQLite database, and the
// overview and stacks over them.
//   kelvaro-fleet add DB FOLDER...   loads the fleet job's folders (one per machine)
//   kelvaro-fleet report DB OUT [--older-than DAYS]
//                                    writes OUT/fleet.html and the stacks as CSV files,
//                                    the machines not scanned for DAYS (7) and each machine's scans
// Exit codes: 0 done (older scans not loaded included), 64 usage, 65 a
// folder was damaged and skipped (the others are loaded) or the report's
// database is missing, 70 internal error, 74 the database (also one that is
// not the tool's own) or an output cannot be written.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "qorFleet.h"
#include "qorFleetHistory.h"
#include "qorReplayOutputs.h"
#include "qorToolIo.h"
#include "qorHelpSwitch.h"

namespace {

// Runs one of two commands over the fleet's database and turns the outcome into messages and an
// exit code. The arguments are all checked before the database is touched. For add, the folders go
// to TQorFleetDb::Add, whose callbacks print and count what was skipped or not loaded. For report,
// the page and CSV texts are first built in memory, then joined with the history and written last,
// so a failed query ends the run before QorWriteReplayOutputs. Errors go to standard error,
// results to standard output.
constexpr int kUsage = 64, kDataError = 65, kSoftware = 70, kCannotWrite = 74;

const char* const kUsageText =
    "Usage: kelvaro-fleet add DB FOLDER...\n"
    "       kelvaro-fleet report DB OUT [--older-than DAYS]\n"
    "add     loads each FOLDER (one per machine, as the fleet job collects them: findings.json, lists\\ and\n"
    "        exitcode.txt; the folder's name is the machine's) into the SQLite database DB, made when\n"
    "        missing. A machine keeps its newest scan: one loaded before is replaced by a scan at least\n"
    "        as new; an older scan is named and not loaded. A damaged folder is named and skipped;\n"
    "        the others are loaded.\n"
    "report  writes OUT\\fleet.html (machines by verdict and mode, each finding with its machines, the\n"
    "        stacks of drivers, processes and hooks, the rarest first) and the same as CSV files; each\n"
    "        machine's own page (OUT\\machines\\, written from its findings: start the triage there);\n"
    "        also the machines whose last scan is more than DAYS days old (default 7: stale-machines.csv)\n"
    "        and every scan each machine had (history.csv).\n"
    "Exit codes: 0 done, 64 usage, 65 a folder was damaged and skipped, 70 internal error,\n"
    "74 the database or an output cannot be written.\n";

// A number of days: digits only, 0 to 100 years.
bool ParseDays(const std::string& text, long long& days) {
  // The length limit comes before std::stoll, so the conversion cannot overflow or throw. Signs
  // and blanks are refused as non-digits. "36501" passes this line and is refused by the range
  // check below, with days already changed: use days only when the result is true.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  days = std::stoll(text);
  return days <= 36500;
}

int Usage(const std::string& reason) {
  // The reason may quote an argument, so it is escaped; the usage text is a constant whose line
  // ends must stay.
  if (!reason.empty()) std::cerr << "kelvaro-fleet: " << QorTerminalText(reason) << "\n";
  std::cerr << kUsageText;
  return kUsage;
}

}  // namespace

// The program name is already gone: args[0] is the command, args[1] DB, and args[2] OUT or the
// first FOLDER.
int QorToolMain(const std::vector<std::string>& args) {
  // A help switch wins at any position, even after a wrong command, and gives exit code 0.
  for (const std::string& a : args)
    if (QorIsHelpSwitch(a)) {
      std::cout << kUsageText;
      return 0;
    }
  if (args.empty()) return Usage("no command");
  const std::string& command = args[0];
  if (command != "add" && command != "report") return Usage("unknown command " + command);
  if (args.size() < 3) return Usage(command == "add" ? "add needs DB and at least one FOLDER" : "report needs DB and OUT");
  long long olderThanDays = 7;
  // How many leading arguments are the command and paths. For add that is all of them. "report DB
  // OUT --older-than 30" has 5, cut to 3; "report DB OUT x" stays at 4 and is refused below.
  std::size_t positional = args.size();
  if (command == "report" && args.size() == 5 && args[3] == "--older-than") {
    if (!ParseDays(args[4], olderThanDays)) return Usage("--older-than takes a number of days, 0 to 36500");
    positional = 3;
  }
  if (command == "report" && positional != 3) return Usage("report takes DB, OUT and --older-than DAYS only");
  // A path that starts with '-' is taken for an option; such a folder can be given as "./-name".
  for (std::size_t i = 1; i < positional; ++i)
    if (args[i].empty() || args[i][0] == '-') return Usage("unknown option " + args[i]);
  // Any exception ends in QorToolGuard (70).
  {
    TQorFleetDb db;
    std::string error;
    if (command == "report") {
      std::error_code ec;
      // Tested before Open so that a missing database gives 65, not the 74 of a failed open. With
      // ec a failed query does not throw and counts as missing.
      if (!std::filesystem::is_regular_file(QorToolPath(args[1]), ec)) {
        std::cerr << "kelvaro-fleet: " << QorTerminalText(args[1]) << ": no such database\n";
        return kDataError;
      }
    }
    if (!db.Open(QorToolPath(args[1]), error, command == "report")) {
      std::cerr << "kelvaro-fleet: " << QorTerminalText(error) << "\n";
      return kCannotWrite;
    }
    if (command == "add") {
      std::vector<std::filesystem::path> folders;
      for (std::size_t i = 2; i < args.size(); ++i) folders.push_back(QorToolPath(args[i]));
      std::size_t loaded = 0, skipped = 0, older = 0;
      const bool ok = db.Add(
          folders,
          [&](const std::string& folder, const std::string& what) {
            ++skipped;
            std::cerr << "kelvaro-fleet: skipped " << QorTerminalText(folder) << ": " << QorTerminalText(what) << "\n";
          },
          loaded, error,
          [&](const std::string& folder, const std::string& what) {
            // Add also reports "replaced: ..." and "cut: ..." here, which are printed but not
            // counted. The count depends on the wording in Add, so change both together.
            if (what.rfind("not loaded", 0) == 0) ++older;
            std::cerr << "kelvaro-fleet: " << QorTerminalText(folder) << ": " << QorTerminalText(what) << "\n";
          });
      // Add works in one transaction and rolls it back on failure, so machines read before the
      // error are not kept either.
      if (!ok) {
        std::cerr << "kelvaro-fleet: " << QorTerminalText(error) << " (nothing was loaded)\n";
        return kCannotWrite;
      }
      std::cout << "Loaded " << loaded << " machine" << (loaded == 1 ? "" : "s") << ", skipped " << skipped;
      if (older) std::cout << ", " << older << " older scan" << (older == 1 ? "" : "s") << " not loaded";
      std::cout << "\n";
      return skipped ? kDataError : 0;
    }
    std::vector<std::pair<std::string, std::string>> files;
    if (!db.Report(files, error)) {
      std::cerr << "kelvaro-fleet: " << QorTerminalText(error) << "\n";
      return kSoftware;
    }
    TQorFleetHistoryReport history;
    if (!QorFleetHistoryReport(db.Handle(), QorFleetNowUtc(), olderThanDays, history, error)) {
      std::cerr << "kelvaro-fleet: " << error << "\n";
      return kSoftware;
    }
    // Must come before the loop below, which moves the texts out of files.
    QorFleetMergeHistory(files, std::move(history));
    std::vector<TQorReplayOutput> outputs;
    // A name may hold a folder, as "machines/NAME.html" does, and then lands below OUT.
    for (auto& [name, text] : files) outputs.push_back({QorToolPath(args[2]) / name, std::move(text)});
    if (!QorWriteReplayOutputs(outputs, error)) {
      std::cerr << "kelvaro-fleet: " << QorTerminalText(error) << "\n";
      return kCannotWrite;
    }
    std::cout << "Report: " << QorTerminalText(QorToolPathText(QorToolPath(args[2]) / "fleet.html")) << "\n";
    return 0;
  }
}

QOR_TOOL_ENTRY("kelvaro-fleet")
