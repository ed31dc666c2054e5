// The headless scan: "/scan <report file>" runs one analysis without
// showing a window and writes the final report page to the given file.
//
// Exit codes: 0 no irregularity, 1 irregularities, 2 at least one severe
// irregularity, 3 the driver link could not be started and /requiredriver was
// given, 64 a missing or
// unusable argument (usage on standard error), 70 the analysis failed with
// an internal error, 74 the report file cannot be written. Messages go to
// standard error (the parent's console when there is one).
#pragma once

#include <string>
#include <vector>

constexpr int kQorScanNoDriverLink = 3;
constexpr int kQorScanUsage = 64;
constexpr int kQorScanSoftware = 70;
constexpr int kQorScanCannotWrite = 74;

// Runs the whole scan, program start included (support library, kernel
// link, hidden main window); params are the parameters after the program
// name. Returns the exit code.
int QorRunScan(const std::vector<std::wstring>& params);
