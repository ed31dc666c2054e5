// The system's own answers to the user-mode process sources: the toolhelp
// snapshot, NtQuerySystemInformation's process list, and one sweep over the
// id range that asks OpenProcess for each id and, where it answers "no such
// process", OpenThread and the thread's owner. Thin: the buffers are
// decoded by the portable decoders, the judgement is the portable check's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qorProcessSourceFacts.h"

// The sweep covers ids up to twice the largest id the lists show and at
// least kQorSweepFloor, never beyond kQorSweepCeiling (ids above it are not
// judged by the sweeps).
inline constexpr std::uint32_t kQorSweepFloor = 65536;
inline constexpr std::uint32_t kQorSweepCeiling = 1u << 20;

class TQorSystemProcessSources : public IQorProcessSourceFacts {
 public:
  TQorProcessSources ReadProcessSources() override;
  std::wstring ProcessImagePath(std::uint32_t processId) override;
  // Reads the DOS header's text at 0x40, with the file system redirection off.
  bool IsSystemBuiltin(const std::wstring& path) override;
};

// Whether the first bytes of a file carry Wine's mark of a builtin module.
bool QorHasBuiltinMark(const void* head, std::size_t size);

// The last id a sweep covers, given the largest id the lists showed.
std::uint32_t QorSweepLimit(std::uint32_t largestListed);
