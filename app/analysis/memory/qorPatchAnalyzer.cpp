#include "qorPatchAnalyzer.h"

namespace {

std::uint32_t Get32(std::span<const std::uint8_t> c, std::size_t o) {
  return static_cast<std::uint32_t>(c[o]) | (static_cast<std::uint32_t>(c[o + 1]) << 8) |
         (static_cast<std::uint32_t>(c[o + 2]) << 16) | (static_cast<std::uint32_t>(c[o + 3]) << 24);
}

std::uint64_t Get64(std::span<const std::uint8_t> c, std::size_t o) {
  return Get32(c, o) | (static_cast<std::uint64_t>(Get32(c, o + 4)) << 32);
}

std::uint64_t Wrap(std::uint64_t v, bool is64) { return is64 ? v : (v & 0xFFFFFFFFull); }

std::uint64_t Relative(std::uint64_t next, std::int64_t displacement, bool is64) {
  return Wrap(next + static_cast<std::uint64_t>(displacement), is64);
}

}  // namespace

std::optional<TQorDecodedTransfer> QorDecodeTransferAt(std::span<const std::uint8_t> code, std::size_t start,
                                                       std::uint64_t address, bool is64,
                                                       const TQorPointerReader& readPointer) {
  if (start >= code.size()) return std::nullopt;
  const std::size_t left = code.size() - start;
  const std::uint64_t at = address + start;
  const std::uint8_t* b = code.data() + start;
  TQorDecodedTransfer d;
  d.start = start;
  auto direct = [&](TQorTransfer t, std::size_t length, std::uint64_t target) {
    d.transfer = t;
    d.length = length;
    d.targetKnown = true;
    d.target = Wrap(target, is64);
    return d;
  };
  auto indirect = [&](TQorTransfer t, std::size_t length, std::uint64_t pointerAt) {
    d.transfer = t;
    d.length = length;
    d.pointerAt = Wrap(pointerAt, is64);
    std::uint64_t value = 0;
    if (readPointer && readPointer(d.pointerAt, value)) {
      d.targetKnown = true;
      d.target = Wrap(value, is64);
    }
    return d;
  };
  // jmp rel32, call rel32
  if ((b[0] == 0xE9 || b[0] == 0xE8) && left >= 5) {
    const auto disp = static_cast<std::int32_t>(Get32(code, start + 1));
    return direct(b[0] == 0xE9 ? TQorTransfer::Jump : TQorTransfer::Call, 5, Relative(at + 5, disp, is64));
  }
  // jmp rel8
  if (b[0] == 0xEB && left >= 2) return direct(TQorTransfer::Jump, 2, Relative(at + 2, static_cast<std::int8_t>(b[1]), is64));
  // jmp/call [mem]: FF 25 / FF 15 with a 32-bit displacement (RIP-relative
  // on 64-bit, absolute on 32-bit), and the REX.W form 48 FF 25.
  {
    std::size_t p = 0;
    if (is64 && b[0] == 0x48 && left >= 7) p = 1;
    if (left >= p + 6 && b[p] == 0xFF && (b[p + 1] == 0x25 || b[p + 1] == 0x15)) {
      const std::uint32_t disp = Get32(code, start + p + 2);
      const std::uint64_t pointerAt =
          is64 ? Relative(at + p + 6, static_cast<std::int32_t>(disp), true) : static_cast<std::uint64_t>(disp);
      return indirect(b[p + 1] == 0x25 ? TQorTransfer::Jump : TQorTransfer::Call, p + 6, pointerAt);
    }
  }
  // push imm32; ret  /  push imm32; mov dword [rsp+4], imm32; ret
  if (b[0] == 0x68 && left >= 6) {
    const std::uint32_t low = Get32(code, start + 1);
    if (b[5] == 0xC3) {
      const std::uint64_t target = is64 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(low)))
                                        : low;
      return direct(TQorTransfer::PushReturn, 6, target);
    }
    if (is64 && left >= 14 && b[5] == 0xC7 && b[6] == 0x44 && b[7] == 0x24 && b[8] == 0x04 && b[13] == 0xC3)
      return direct(TQorTransfer::PushReturn, 14, low | (static_cast<std::uint64_t>(Get32(code, start + 9)) << 32));
  }
  // mov reg, imm; jmp/call reg
  if (is64 && left >= 12 && (b[0] == 0x48 || b[0] == 0x49) && b[1] >= 0xB8 && b[1] <= 0xBF) {
    const unsigned reg = b[1] - 0xB8u;
    const std::uint64_t target = Get64(code, start + 2);
    // jmp/call reg: FF E0+r / FF D0+r, with 41 before for r8..r15.
    const bool high = b[0] == 0x49;
    const std::size_t j = start + 10;
    const std::size_t jl = high ? 3 : 2;
    if (code.size() >= j + jl && (!high || code[j] == 0x41)) {
      const std::uint8_t op = code[j + (high ? 1 : 0)], modrm = code[j + (high ? 2 : 1)];
      if (op == 0xFF && (modrm == 0xE0 + reg || modrm == 0xD0 + reg))
        return direct(modrm == 0xE0 + reg ? TQorTransfer::MoveJump : TQorTransfer::Call, 10 + jl, target);
    }
  }
  if (!is64 && left >= 7 && b[0] >= 0xB8 && b[0] <= 0xBF) {
    const unsigned reg = b[0] - 0xB8u;
    if (b[5] == 0xFF && (b[6] == 0xE0 + reg || b[6] == 0xD0 + reg))
      return direct(b[6] == 0xE0 + reg ? TQorTransfer::MoveJump : TQorTransfer::Call, 7, Get32(code, start + 1));
  }
  // int3
  if (b[0] == 0xCC) {
    d.transfer = TQorTransfer::Breakpoint;
    d.length = 1;
    return d;
  }
  return std::nullopt;
}

std::optional<TQorDecodedTransfer> QorFindTransfer(std::span<const std::uint8_t> code, std::size_t firstChanged,
                                                   std::uint64_t address, bool is64,
                                                   const TQorPointerReader& readPointer) {
  if (firstChanged >= code.size()) return std::nullopt;
  for (std::size_t back = 0; back <= firstChanged && back < 16; ++back) {
    const std::size_t start = firstChanged - back;
    auto d = QorDecodeTransferAt(code, start, address, is64, readPointer);
    if (d && d->start + d->length > firstChanged) return d;
  }
  return std::nullopt;
}
