// kelvaro-replay: the analysis of a capture file, run on any machine with
// the program's own collectors, findings and writers.
//   kelvaro-replay CAPTURE.json.gz [--report R.html] [--json F.json] [--csv DIR]
//   kelvaro-replay --help   (or -h, /?, /help: the usage on standard output, exit code 0)
// Exit codes as the scan's: 0, 1, 2 the verdict; 64 usage; 65 a damaged
// capture, one of another format version, or a question it has no answer
// for; 70 internal error; 74 an output cannot be written.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <vector>
#include <string>
#include <utility>

#include "qorCapture.h"
#include "qorCaptureReplay.h"
#include "qorCodePage.h"
#include "qorFindingsOutput.h"
#include "qorReplayOutputs.h"
#include "qorUtf8Text.h"
#include "qorHelpSwitch.h"

namespace {

constexpr int kUsageExit = 64, kDataError = 65, kSoftware = 70, kCannotWrite = 74;

constexpr const char* kUsage =
    "Usage: kelvaro-replay CAPTURE.json.gz [--report R.html] [--json F.json] [--csv DIR]\n"
    "Runs the analysis of a capture file (made by Kelvaro.exe /capture) and writes the report (HTML),\n"
    "the findings (JSON) and every list (CSV) as the scan would have on the captured machine.\n"
    "A capture holds no memory of the processes: the memory evidence (/dump) is taken on the machine itself.\n"
    "Exit codes: 0 no irregularities, 1 irregularities, 2 irregularities typical of malware,\n"
    "64 usage, 65 the capture is damaged, of another format version or lacks an answer,\n"
    "70 internal error, 74 an output file cannot be written.\n";

// A bad command line: the reason and the usage on standard error, 64.
int Usage(const std::string& reason) {
  std::cerr << "kelvaro-replay: " << reason << "\n" << kUsage;
  return kUsageExit;
}

// A path from its UTF-8 text (on Windows the narrow form would be the ANSI
// code page's).
std::filesystem::path Utf8Path(const std::string& text) { return std::u8string(text.begin(), text.end()); }

int Replay(int argc, char** argv) {
  std::string capturePath, report, jsonPath, csv;
  for (int i = 1; i < argc; ++i) {
    if (QorIsHelpSwitch(argv[i])) {
      std::cout << kUsage;
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string* target = a == "--report" ? &report : a == "--json" ? &jsonPath : a == "--csv" ? &csv : nullptr;
    if (target) {
      if (i + 1 >= argc) return Usage(a + " needs a file name");
      if (!target->empty()) return Usage(a + " is given twice");
      *target = argv[++i];
    } else if (a == "--dump" || a == "/dump") {
      // The dumps are never in a capture: there is nothing to write.
      return Usage("a capture holds no memory of the processes, so nothing can be dumped from it; take the memory "
                   "evidence on the machine itself: Kelvaro.com /scan REPORT /dump FOLDER (or /capture ... /dump FOLDER)");
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option " + a);
    } else if (capturePath.empty()) {
      capturePath = a;
    } else {
      return Usage("more than one capture file");
    }
  }
  if (capturePath.empty()) return Usage("no capture file");

  std::ifstream in(Utf8Path(capturePath), std::ios::binary);
  if (!in) {
    std::cerr << "kelvaro-replay: cannot read \"" << capturePath << "\"\n";
    return kDataError;
  }
  // Read as a stream: a full capture is some 200 MB of text, which is never
  // held whole; each reply is kept as its bytes only.
  std::vector<char> buffer(1u << 20);
  in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  TQorCapture capture;
  std::string error;
  const bool read = QorReadCapture(in, capture, error);
  if (in.bad()) {
    std::cerr << "kelvaro-replay: cannot read \"" << capturePath << "\"\n";
    return kDataError;
  }
  if (!read) {
    std::cerr << "kelvaro-replay: " << capturePath << ": " << error << "\n";
    return kDataError;
  }

  try {
    TQorReplay replay(std::move(capture));  // each reply let go once read
    replay.Run();
    const int exitCode = replay.ExitCode();
    // All outputs or none: a failure leaves nothing half written.
    std::vector<TQorReplayOutput> outputs;
    if (!report.empty()) {
      std::string page;
      if (!QorToAnsi(replay.html.Page(), page)) {
        std::cerr << "kelvaro-replay: the report cannot be written in the code page\n";
        return kCannotWrite;
      }
      outputs.push_back({Utf8Path(report), std::move(page)});
    }
    if (!jsonPath.empty()) outputs.push_back({Utf8Path(jsonPath), replay.FindingsJson()});
    if (!csv.empty()) {
      for (TQorCsvFile& file : QorCsvFiles(replay.CsvTables(replay.findings, replay.facts)))
        outputs.push_back({Utf8Path(csv) / std::filesystem::path(file.name), std::move(file.text)});
    }
    std::string error;
    if (!QorWriteReplayOutputs(outputs, error)) {
      std::cerr << "kelvaro-replay: " << error << "\n";
      return kCannotWrite;
    }
    return exitCode;
  } catch (const TQorCaptureMissing& e) {
    std::cerr << "kelvaro-replay: " << capturePath << ": " << e.what() << "\n";
    return kDataError;
  } catch (const std::exception& e) {
    std::cerr << "kelvaro-replay: the analysis failed: " << e.what() << "\n";
    return kSoftware;
  }
}

// Nothing thrown ends the program without its message and exit code: a
// capture that cannot be read is 65 (QorReadCapture says why), anything
// else 70.
int Guarded(int argc, char** argv) {
  try {
    return Replay(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cerr << "kelvaro-replay: not enough memory\n";
  } catch (const std::exception& e) {
    std::cerr << "kelvaro-replay: the analysis failed: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "kelvaro-replay: the analysis failed\n";
  }
  return kSoftware;
}

}  // namespace

#ifdef _WIN32
// The Windows builds are linked with -municode: the arguments arrive as
// UTF-16 and go on as UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> texts;
  for (int i = 0; i < argc; ++i) texts.push_back(QorWideToUtf8(argv[i]));
  std::vector<char*> args;
  for (std::string& t : texts) args.push_back(t.data());
  return Guarded(argc, args.data());
}
#else
int main(int argc, char** argv) { return Guarded(argc, argv); }
#endif
