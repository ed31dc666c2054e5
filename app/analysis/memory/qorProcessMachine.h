// Which code the scan can decode, and what that means for a process and for
// one module: whether a process can be read and with which pointer width,
// given what the system says of its machine and of the program's own; the
// name of a machine for the texts; and the file a module of a WOW64 process
// is compared with. Pure: the Windows wrapper only gathers the answers.
#pragma once

#include <cstdint>
#include <string>

#include "qorProcessMemoryFacts.h"

// IMAGE_FILE_HEADER.Machine values the decisions know.
inline constexpr std::uint16_t kQorMachineUnknown = 0x0000;
inline constexpr std::uint16_t kQorMachineX86 = 0x014C;
inline constexpr std::uint16_t kQorMachineX64 = 0x8664;
inline constexpr std::uint16_t kQorMachineArm32 = 0x01C4;    // ARM Thumb-2 (ARMNT)
inline constexpr std::uint16_t kQorMachineArm64 = 0xAA64;
inline constexpr std::uint16_t kQorMachineArm64ec = 0xA641;
inline constexpr std::uint16_t kQorMachineChpeX86 = 0x3A64;  // x86 hybrid images with ARM64 code

// What the system answers about one process and about the program.
struct TQorMachineAnswers {
  bool programIs64 = false;  // the program's own pointers are 8 bytes
  // IsWow64Process2 (Windows 10 1709 and later): the process's machine
  // under WOW64 (kQorMachineUnknown when it is no WOW64 process) and the
  // system's native machine.
  bool haveWow64Process2 = false;
  std::uint16_t processMachine = kQorMachineUnknown;
  std::uint16_t nativeMachine = kQorMachineUnknown;
  // Where a process is no WOW64 process on an ARM64 system, the machine
  // of its own code where the system names it (Windows 11:
  // GetProcessInformation's ProcessMachineTypeInfo); kQorMachineUnknown
  // where it cannot say.
  std::uint16_t ownMachine = kQorMachineUnknown;
  // Where IsWow64Process2 is absent: IsWow64Process for the process and for
  // the program itself (haveWow64Process false before XP SP2, where every
  // process is 32-bit).
  bool haveWow64Process = false;
  bool processWow64 = false;
  bool programWow64 = false;
  bool operator==(const TQorMachineAnswers&) const = default;
};

// Whether a process is read, and with which pointer width.
struct TQorProcessReading {
  TQorMemoryOpen why = TQorMemoryOpen::Opened;  // Opened, Wider or OtherMachine
  bool is64 = false;                             // the process's pointer width when Opened
  bool operator==(const TQorProcessReading&) const = default;
};

// An x86 process (WOW64 or on 32-bit Windows) is read as 32-bit by either
// program; an x64 process as 64-bit by the 64-bit program and counted Wider
// by the 32-bit one; ARM64, ARM64EC and ARM32 processes (and the native
// processes of an ARM64 system whose machine the system does not name) are
// counted OtherMachine.
TQorProcessReading QorProcessReading(const TQorMachineAnswers& answers);

// Whether the scan decodes code of this machine (x86 and x64 only).
bool QorMachineDecodable(std::uint16_t machine);
// The width of a decodable machine's pointers (x64: true).
inline bool QorMachineIs64(std::uint16_t machine) { return machine == kQorMachineX64; }
// "x86", "x64", "ARM64", "ARM64EC", "ARM32", "CHPE x86", else the value in
// hexadecimal ("0x1234").
std::wstring QorMachineName(std::uint16_t machine);

// The file to compare a module with. A 32-bit module of a WOW64 process
// whose path names the system folder was loaded from the 32-bit system
// folder: the same name there. Every other path is
// read as listed (the files are read with the file system redirection off,
// so System32 means the 64-bit folder to either program).
std::wstring QorModuleFilePath(const std::wstring& listedPath, bool module32InWow64, const TQorSystemFolders& folders);
