// What the headless runs (/scan and /capture) share: messages on standard
// error instead of boxes, output files made before the analysis and filled
// after it, the analysis of this machine made without any window, the time
// of the run.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorConsoleProgress.h"
#include "qorEvidenceFolderWin.h"
#include "qorHandle.h"
#include "qorSystemAnalysis.h"
#include "qorWholeFile.h"

// Standard error: the handle the parent passed, else the parent's console.
void QorOpenStdErr();
// Standard output: the handle the parent passed, if any (a window program
// has none of its own); the verdict and the output paths go there.
void QorOpenStdOut();

// "cannot write the <what> "<path>": <reason> (<code>)" on standard error;
// returns 74.
int QorCannotWrite(const wchar_t* what, const std::wstring& path, DWORD code);

// "cannot write the <what> "<path>": <reason>" on standard error; returns 74.
int QorCannotWriteText(const wchar_t* what, const std::wstring& path, const std::wstring& reason);

// Opens (makes when missing) the folder of /dump: 0, or 74 after a line on
// standard error when it cannot be made or opened, or is a symbolic link,
// a junction or another reparse point.
int QorOpenDumpFolder(TQorEvidenceFolderWin& folder, const std::wstring& path);

// An output file, opened before the analysis and filled after it. made:
// the run created it (it did not exist before). What is written goes to a
// temporary file beside it (whole), which replaces it only when every
// output is complete (QorPlaceOutputs); until then the file keeps what it
// held.
struct TQorOutputFile {
  const wchar_t* what;
  std::wstring path;
  TQorFileHandle handle;
  bool made = false;
  TQorWholeFile whole{};
};

std::wstring QorFullPath(const std::wstring& path);
// Opens the file for writing, creating it when missing but leaving an
// existing file's content until the first write; shared for writing so that
// two names of one file can both be opened and compared (QorSameFile). The
// error code, or ERROR_SUCCESS.
DWORD QorCreateOutput(TQorOutputFile& file);
// After a failure: closes every output, deletes the temporary files and
// the outputs the run made; a file that was there before keeps its content.
void QorDiscardOutputs(std::vector<TQorOutputFile>& files);
// The same file by volume and file index (hard links, short names).
bool QorSameFile(HANDLE a, HANDLE b);
// Writes the whole text to the output's temporary file and closes it; on
// failure the temporary file is removed and 74 returned, so that no half
// file is left behind. 0 when written.
int QorFillOutput(TQorOutputFile& file, const std::string& data);
// The same in parts: writes appended to the temporary file (the error code,
// or ERROR_SUCCESS), then the close with the first error met: flushed and
// closed, or removed with 74 returned.
DWORD QorWriteOutput(TQorOutputFile& file, std::string_view data);
int QorCloseOutput(TQorOutputFile& file, DWORD written);
// Once every output is written: each temporary file renamed into place,
// replacing its output (MoveFileExW). 0, or 74 after a message when one
// cannot be (the rest are then discarded).
int QorPlaceOutputs(std::vector<TQorOutputFile*> files);

// The local time now with its offset from UTC, as ISO 8601.
std::wstring QorNowIso8601();

// Boxes become lines on standard error; the support library, the
// driver-loading privilege and the kernel link are set up; the analysis of
// this machine is made with its run folder and verifier. No window is made:
// the report is written, never shown.
std::unique_ptr<TQorSystemAnalysis> QorStartHeadless();

// The steps of the engine's runs and the memory scan's count on standard
// error while it lives: rewritten in one line on a console, whole lines into
// a file or a pipe, nothing with quiet or where there is no standard error.
// Its end closes the console's line and stops the telling, before the run's
// other lines are written.
class TQorStdErrProgress {
 public:
  TQorStdErrProgress(TQorAnalysisEngine& engine, bool quiet);
  ~TQorStdErrProgress();
  TQorStdErrProgress(const TQorStdErrProgress&) = delete;
  TQorStdErrProgress& operator=(const TQorStdErrProgress&) = delete;

 private:
  TQorAnalysisEngine& engine_;
  std::unique_ptr<TQorConsoleProgress> shown_;
};

// The whole usage: every form of the command line, the help switches and
// the exit codes (KelvaroSim.exe: with its scenario file).
const wchar_t* QorProgramUsage();

// What the command line asks for, acted on before anything else starts
// (qorScanArguments.h, QorClassifyRunRequest): the usage on standard output
// (exit 0), the usage on standard error for an unknown argument (64), the
// headless scan or capture (their exit code). None of them opens a window
// or shows a box. Empty for the window and /uninstall, which the caller
// starts.
std::optional<int> QorRunWithoutWindow(const std::vector<std::wstring>& params);
