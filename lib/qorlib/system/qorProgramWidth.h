// Which of the delivery's two programs runs the analysis. The 32-bit
// Kelvaro.exe reads only 32-bit processes; on 64-bit Windows it hands the
// whole run to the 64-bit program beside it (Kelvaro64.exe). The decision
// takes what the system answered about this process and returns what to do;
// the Windows calls that get the answers are bound at run time by the
// program's entry (app/launcher/qorHandOver.cpp).
#pragma once

#include <cstdint>
#include <string>

// The system's answers, as they came. Machine values are the PE header's
// (IMAGE_FILE_MACHINE_*): 0 unknown, 0x014C x86, 0x8664 x64, 0xAA64 ARM64.
struct TQorWidthAnswers {
  // IsWow64Process2 exists and answered: the process's machine (0 when the
  // process is not emulated, i.e. it runs as the system's own machine) and
  // the system's native machine.
  bool haveWow64Process2 = false;
  std::uint16_t processMachine = 0;
  std::uint16_t nativeMachine = 0;
  // IsWow64Process exists and answered (Windows XP SP2 and later): whether
  // the process is a 32-bit one on 64-bit Windows.
  bool haveWow64Process = false;
  bool wow64 = false;
};

enum class TQorProgramChoice {
  RunHere,   // this program runs the analysis
  HandOver,  // start the 64-bit program beside it; where it cannot start, run here
};

// RunHere on 32-bit Windows, for a process that is not emulated, and where
// neither call answers (Windows XP before SP2); HandOver for a 32-bit
// process on x64 Windows, and on ARM64 Windows, which runs x64 programs
// emulated from Windows 11 on (on Windows 10 on ARM the 64-bit program does
// not start and this one runs). IsWow64Process, used only where
// IsWow64Process2 is absent (before Windows 10 1511), exists only on x64
// among those systems' 64-bit forms, so its "true" hands over too.
TQorProgramChoice QorChooseProgram(const TQorWidthAnswers& answers);

// The 64-bit program beside this one: the same folder and name with "64"
// before the extension ("C:\K\Kelvaro.exe" -> "C:\K\Kelvaro64.exe").
std::wstring QorWiderProgramPath(const std::wstring& ownPath);
