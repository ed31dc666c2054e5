// What a run of changed code bytes does: whether the instruction that covers
// the first changed byte transfers control, how, and where to. Knows the
// forms hooks are written in: jmp rel8/rel32, call rel32, jmp/call through a
// pointer, push imm32 + ret (with the 64-bit high half stored by mov
// [rsp+4]), mov reg, imm + jmp/call reg, and int3.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "qorMemoryScan.h"

struct TQorDecodedTransfer {
  TQorTransfer transfer = TQorTransfer::Jump;
  bool targetKnown = false;
  std::uint64_t target = 0;
  // The pointer the target was read from (jmp/call through memory), 0 when
  // the target is in the instruction itself.
  std::uint64_t pointerAt = 0;
  std::size_t start = 0;   // where the instruction begins in code
  std::size_t length = 0;
};

// Reads a pointer of the code's width from the process; false when it
// cannot be read.
using TQorPointerReader = std::function<bool(std::uint64_t address, std::uint64_t& value)>;

// Decodes the instruction starting at code[start] for code that lies at
// address. nullopt when it is no transfer of a known form.
std::optional<TQorDecodedTransfer> QorDecodeTransferAt(std::span<const std::uint8_t> code, std::size_t start,
                                                       std::uint64_t address, bool is64,
                                                       const TQorPointerReader& readPointer);

// The transfer whose instruction covers code[firstChanged], trying each
// start from firstChanged back to the beginning of code.
std::optional<TQorDecodedTransfer> QorFindTransfer(std::span<const std::uint8_t> code, std::size_t firstChanged,
                                                   std::uint64_t address, bool is64,
                                                   const TQorPointerReader& readPointer);
