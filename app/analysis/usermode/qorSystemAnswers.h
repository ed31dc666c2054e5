// The system's raw answers that the user-mode scan reads, decoded without
// trusting them: the list of loaded kernel images (RTL_PROCESS_MODULES) and
// the process list with its threads (SYSTEM_PROCESS_INFORMATION), each in
// the 32-bit and the 64-bit layout. Every count, offset, length and pointer
// is checked against the buffer; a record that does not lie wholly inside
// it ends the list. Portable: the program hands over the buffers the system
// filled, tests and the fuzz target make their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qorLoadedModules.h"

// The layouts' sizes, as the system lays them out.
inline constexpr std::size_t kQorModuleRecordSize32 = 284;
inline constexpr std::size_t kQorModuleRecordSize64 = 296;
inline constexpr std::size_t kQorProcessRecordSize32 = 0xB8;
inline constexpr std::size_t kQorProcessRecordSize64 = 0x100;
inline constexpr std::size_t kQorThreadRecordSize32 = 0x40;
inline constexpr std::size_t kQorThreadRecordSize64 = 0x50;
// More than any system runs; a list that claims more is cut here.
inline constexpr std::size_t kQorMaxSystemProcesses = 65536;
inline constexpr std::size_t kQorMaxSystemModules = 16384;
inline constexpr std::size_t kQorMaxThreadsPerProcess = 65536;

// A module list buffer: the modules whose records lie wholly inside size
// bytes and within the list's own count (at most kQorMaxSystemModules). A
// path is read up to its terminator or the end of its 256-byte field, as
// ANSI text (widened byte by byte where the code page cannot be asked);
// lowHalves keeps the low 32 bits of each base. available is set when a base
// is not zero. False, out untouched, when the buffer cannot hold its count
// field.
bool QorDecodeModuleList(const void* buffer, std::size_t size, bool layout64, bool lowHalves,
                         TQorLoadedModuleList& out);

// One process of the system's process list.
struct TQorSystemProcess {
  std::uint32_t processId = 0;
  std::uint32_t parentId = 0;
  std::uint32_t sessionId = 0;
  std::uint32_t handleCount = 0;
  std::uint64_t createTime = 0;  // 100 ns since 1601, as the system gives it
  std::wstring name;             // empty for the idle process
  std::vector<std::uint32_t> threadIds;
  bool operator==(const TQorSystemProcess&) const = default;
};

// A process list buffer whose first byte the system placed at address
// bufferAddress (the names point into it). Records follow their
// NextEntryOffset chain; the chain ends at an offset of 0, at an offset that
// does not move forward or leaves the buffer, at a record not wholly inside,
// or after kQorMaxSystemProcesses records. A name is read only when its
// pointer and length lie inside the buffer (else it is empty); threads only
// as far as their records lie inside the buffer. False, out untouched, when
// not even the first record fits.
bool QorDecodeProcessList(const void* buffer, std::size_t size, std::uint64_t bufferAddress, bool layout64,
                          std::vector<TQorSystemProcess>& out);
