// Where changed code bytes transfer control: the code is decoded with the
// instruction decoder (third_party/zydis) from the instruction that covers
// the first changed byte, and followed instruction by instruction with a
// small model of the registers and of the top of the stack: jumps and calls
// (rel8, rel32, through a pointer, through a register loaded before), push
// and ret (push imm; ret, mov reg, imm; push reg; ret, push rax; mov rax,
// imm; xchg [rsp], rax; ret, lea rsp, [rsp-80h] ... ret 80h, push imm32 with
// its high half stored by mov dword [rsp+4]), nops of every length, and
// int3. Where control goes next the caller decides whether it is followed
// (a new hop) or the end of the path. Whatever the model cannot follow ends
// the path with the destination not established. Every count is bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "qorMemoryScan.h"

// Reads a pointer of the code's width from the process; false when it
// cannot be read.
using TQorPointerReader = std::function<bool(std::uint64_t address, std::uint64_t& value)>;
// Reads code bytes at address into out; returns how many of the first
// bytes were read.
using TQorCodeReader = std::function<std::size_t(std::uint64_t address, std::span<std::uint8_t> out)>;
// Whether control that goes to address is followed there (a new hop).
using TQorFollowInto = std::function<bool(std::uint64_t address)>;

// The bounds of one path.
inline constexpr std::size_t kQorPathInstructionsPerHop = 32;
inline constexpr std::size_t kQorPathHops = 8;

// How a path ends.
enum class TQorPathEnd : std::uint8_t {
  Leaves,          // control goes to destination, which the caller did not follow
  Breakpoint,      // an int3
  NotEstablished,  // an instruction the model cannot follow, or a bound reached
  Unreadable,      // a pointer or code bytes on the way could not be read
};

struct TQorCodeHop {
  std::uint64_t address = 0;
  // Instructions other than pure transfers ran there (a call, arithmetic,
  // a conditional branch, anything but nops, jumps, push/pop, moves of
  // immediates and stack slots, xchg with the stack, lea rsp and ret).
  bool ranCode = false;
};

struct TQorCodePath {
  // The first transfer of the changed code: its form, the span from where
  // decoding began to its end, and where it leads (when known).
  bool transfers = false;  // false: the changed code reached no transfer
  TQorTransfer transfer = TQorTransfer::Unknown;
  std::size_t start = 0;
  std::size_t length = 0;
  std::size_t transferAt = 0;  // where the first transfer's instruction begins in code
  bool firstTargetKnown = false;
  std::uint64_t firstTarget = 0;
  std::uint64_t pointerAt = 0;  // the pointer the first target was read from, 0 when none
  std::vector<TQorCodeHop> hops;  // the first at address + start; at most kQorPathHops
  TQorPathEnd end = TQorPathEnd::NotEstablished;
  std::uint64_t destination = 0;  // Leaves: where control goes
};

// What QorFollowCode may use beyond the bytes it is given; each may be null
// (no more code is read, nothing is followed).
struct TQorCodeAccess {
  TQorPointerReader readPointer;
  TQorCodeReader readCode;    // the code after the given bytes, and the code of each hop
  TQorFollowInto followInto;  // null: the path ends at the first transfer
};

// Follows the code that starts at code[0] (an instruction boundary) and
// lies at address, from the instruction that covers code[firstChanged].
TQorCodePath QorFollowCode(std::span<const std::uint8_t> code, std::size_t firstChanged, std::uint64_t address,
                           bool is64, const TQorCodeAccess& access);
// The same with only a pointer reader: the path ends at the first transfer
// and no code beyond code is read.
TQorCodePath QorFollowCode(std::span<const std::uint8_t> code, std::size_t firstChanged, std::uint64_t address,
                           bool is64, const TQorPointerReader& readPointer);

struct TQorDecodedTransfer {
  TQorTransfer transfer = TQorTransfer::Jump;
  bool targetKnown = false;
  std::uint64_t target = 0;
  // The pointer the target was read from (jmp/call through memory), 0 when
  // the target is in the instruction itself.
  std::uint64_t pointerAt = 0;
  std::size_t start = 0;   // where the instruction begins in code
  std::size_t length = 0;  // to the end of the transfer
};

// The first transfer of the code starting at code[start] for code that
// lies at address, within code's bytes. nullopt when the code reaches none.
std::optional<TQorDecodedTransfer> QorDecodeTransferAt(std::span<const std::uint8_t> code, std::size_t start,
                                                       std::uint64_t address, bool is64,
                                                       const TQorPointerReader& readPointer);

// The transfer whose code covers code[firstChanged].
std::optional<TQorDecodedTransfer> QorFindTransfer(std::span<const std::uint8_t> code, std::size_t firstChanged,
                                                   std::uint64_t address, bool is64,
                                                   const TQorPointerReader& readPointer);
