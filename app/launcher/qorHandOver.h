// The 32-bit program's hand-over to the 64-bit one beside it. On 64-bit
// Windows the 32-bit Kelvaro.exe reads only 32-bit processes, so it starts
// Kelvaro64.exe in its place with the same command line, standard handles
// and window state, and ends with its exit code. It does so first thing,
// before it shows anything or takes the single-instance mutex, so that a
// user who double-clicks sees one window. Where the 64-bit program is
// missing or cannot start, this one runs as before and its memory scan says
// why the 64-bit processes were not read.
#pragma once

#include <string>

// True: the 64-bit program ran in this one's place and exitCode is its exit
// code. False: this program runs the analysis (32-bit Windows, XP, the
// 64-bit program itself, or the 64-bit program missing or failing to start).
bool QorHandOverToWiderProgram(int& exitCode);

// Why the 64-bit program is not running the analysis in this one's place,
// as a sentence for the report; empty where no hand-over was to be made.
// Set by QorHandOverToWiderProgram.
const std::wstring& QorWiderProgramNotRunReason();
