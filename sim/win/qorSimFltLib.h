// The FLTLIB entry points bound to the simulated kernel, for KelvaroSim.exe
// and the tests, and the system view that shows user mode the simulated
// machine's module list and hides its hidden files from folder listings.
// KelvaroSim.exe's InitKernelLink reads the scenario named on its command
// line (default: scenarios\demo.json beside the program).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "qorFltLib.h"
#include "qorSimKernel.h"
#include "qorSystemView.h"

// The process's simulated kernel (never destroyed), its live process snapshot
// taken from the running system, with image paths in kernel form.
TQorSimKernel& QorSimKernelInstance();
std::vector<TQorSimLiveProcess> QorSimLiveSnapshot();

// The entry-point table that leads into QorSimKernelInstance.
const TQorFltLibEntries& QorSimFltLibEntries();

// The system view of the simulated machine: the module list of
// QorSimKernelInstance's scenario (none without one), and the system's folder
// listings less the scenario's hidden files.
const TQorSystemViewEntries& QorSimSystemViewEntries();

// Reads a scenario into the simulated kernel and makes the simulator the
// kernel link and the system view. On failure the kernel is left without a scenario (every entry
// point then fails), error tells which file and what is wrong, and the result
// is false.
bool QorSimUseScenario(const std::wstring& file, std::wstring& error);

// The scenario file named by a command line: its first argument that is
// neither a switch nor the report file after "/scan", or
// scenarios\demo.json in the program's folder.
std::wstring QorSimScenarioFromCommandLine(const wchar_t* commandLine);
