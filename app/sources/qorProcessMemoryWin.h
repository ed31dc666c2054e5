// The system's own answers to the memory scan's questions: the processes of
// the toolhelp snapshot, each opened for reading with where its loader's
// lists lie (NtQueryInformationProcess: the process environment block, and
// a WOW64 process's 32-bit one), the file mapped at each image
// (NtQueryVirtualMemory's mapped file name, turned into a drive path),
// committed regions (VirtualQueryEx), threads with their
// start addresses (toolhelp thread snapshot, NtQueryInformationThread) and
// bytes (ReadProcessMemory); the module files read with the file system
// redirection off; what IsWow64Process2 (else IsWow64Process) says of each
// process's machine, which QorProcessReading turns into whether and with
// which width it is read. Thin: every judgement is the portable scan's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qorProcessMemoryFacts.h"

// Bounds on what one process's lists may hold; a process whose lists are
// longer is read up to them.
inline constexpr std::size_t kQorMaxProcessRegions = std::size_t{1} << 20;
inline constexpr std::size_t kQorMaxProcessThreads = 65536;

// The system names a mapped file by its device (\Device\HarddiskVolume3\x,
// \??\C:\x, \??\UNC\server\share\x, \Device\Mup\server\share\x): the
// drive or network path the file system opens, or for a device with no
// drive letter the same path behind \\?\GLOBALROOT, which opens it too;
// empty for a name that is no device path.
std::wstring QorMappedDrivePath(const std::wstring& device);

class TQorSystemProcessMemory : public IQorProcessMemorySource {
 public:
  // The toolhelp snapshot's processes but the idle process (0) and the
  // kernel's System process (4), which have no user address space to read.
  std::vector<TQorMemoryTarget> MemoryTargets() override;
  // PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, else Vista's limited query
  // right with PROCESS_VM_READ.
  std::unique_ptr<IQorProcessMemory> OpenMemory(std::uint32_t processId, TQorMemoryOpen& why) override;
  bool ModuleFile(const std::wstring& path, std::vector<std::uint8_t>& out, std::uint64_t maxSize) override;
  // The same path as TQorSystemProcessSources::ProcessImagePath (lower case).
  std::wstring StartedFrom(std::uint32_t processId) override;
  // GetSystemDirectory and GetSystemWow64Directory.
  TQorSystemFolders SystemFolders() override;
};
