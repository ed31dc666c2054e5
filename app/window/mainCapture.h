// The capture: "/capture <capture file>" runs one analysis without showing
// a window, as the scan does, and writes what the analysis received (the
// driver's replies, the user-mode answers, the system's values) into a
// capture file for kelvaro-replay (docs/capture.md). No report is written.
//
// Exit codes as the scan's: 0, 1, 2 the verdict of the analysis captured;
// 3 the driver link could not be started and /requiredriver was given (no
// capture is left behind); 64 usage; 70 internal error; 74 the capture file
// cannot be written.
#pragma once

#include <string>
#include <vector>

// Runs the whole capture, program start included; params are the
// parameters after the program name. Returns the exit code.
int QorRunCapture(const std::vector<std::wstring>& params);
