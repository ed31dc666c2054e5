#include "qorPatchAnalyzer.h"

#include <Zydis/Decoder.h>
#include <Zydis/Register.h>
#include <Zydis/Utils.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The longest x86 instruction.
constexpr std::size_t kLongest = 15;
// Code bytes read at a time past what is given (a hook's forms fit in one
// or two reads).
constexpr std::size_t kReadStep = 16;
// The bytes of the stack below its top at the start that the model keeps.
constexpr std::int64_t kStackBytes = 512;

std::uint64_t Wrap(std::uint64_t v, bool is64) { return is64 ? v : (v & 0xFFFFFFFFull); }

// The registers and the stack as far as the code has set them.
class TMachine {
 public:
  explicit TMachine(bool is64) : is64_(is64), width_(is64 ? 8 : 4) {}

  std::size_t Width() const { return width_; }

  // The general register's index (0..15) of reg, or -1; full: reg is the
  // whole register (or, on x64, its low 32 bits, which zero the rest).
  int Index(ZydisRegister reg, bool* full = nullptr) const {
    const ZydisMachineMode mode = is64_ ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32;
    const ZydisRegisterClass cls = ZydisRegisterGetClass(reg);
    if (cls != ZYDIS_REGCLASS_GPR64 && cls != ZYDIS_REGCLASS_GPR32 && cls != ZYDIS_REGCLASS_GPR16 &&
        cls != ZYDIS_REGCLASS_GPR8)
      return -1;
    const ZydisRegister large = ZydisRegisterGetLargestEnclosing(mode, reg);
    const int id = ZydisRegisterGetId(large);
    if (id < 0 || id > 15) return -1;
    if (full) *full = cls == ZYDIS_REGCLASS_GPR64 || cls == ZYDIS_REGCLASS_GPR32;
    return id;
  }
  static bool IsStackPointer(int index) { return index == 4; }

  bool Get(ZydisRegister reg, std::uint64_t& v) const {
    const int i = Index(reg);
    if (i < 0 || IsStackPointer(i) || !known_[i]) return false;
    v = value_[i];
    return true;
  }
  void Set(ZydisRegister reg, bool known, std::uint64_t v) {
    bool full = false;
    const int i = Index(reg, &full);
    if (i < 0) return;
    if (IsStackPointer(i)) {
      spKnown_ = false;
      return;
    }
    known_[i] = known && full;
    value_[i] = Wrap(known ? v & Mask(reg) : 0, is64_);
  }
  std::uint64_t Mask(ZydisRegister reg) const {
    return ZydisRegisterGetClass(reg) == ZYDIS_REGCLASS_GPR32 ? 0xFFFFFFFFull : ~0ull;
  }

  // The stack: sp_ is the offset of the top from where it started.
  bool StackKnown() const { return spKnown_; }
  void MoveStack(std::int64_t by) {
    sp_ += by;
    if (sp_ < -kStackBytes || sp_ > kStackBytes) spKnown_ = false;
  }
  void Write(std::int64_t offset, std::size_t size, bool known, std::uint64_t v) {
    for (std::size_t k = 0; k < size; ++k) {
      const std::int64_t at = sp_ + offset + static_cast<std::int64_t>(k);
      if (at < -kStackBytes || at >= 0) continue;
      const std::size_t i = static_cast<std::size_t>(at + kStackBytes);
      bytes_[i] = static_cast<std::uint8_t>(v >> (8 * k));
      set_[i] = known;
    }
  }
  bool Read(std::int64_t offset, std::size_t size, std::uint64_t& v) const {
    if (!spKnown_) return false;
    v = 0;
    for (std::size_t k = 0; k < size; ++k) {
      const std::int64_t at = sp_ + offset + static_cast<std::int64_t>(k);
      if (at < -kStackBytes || at >= 0) return false;
      const std::size_t i = static_cast<std::size_t>(at + kStackBytes);
      if (!set_[i]) return false;
      v |= static_cast<std::uint64_t>(bytes_[i]) << (8 * k);
    }
    return true;
  }
  bool Push(std::size_t size, bool known, std::uint64_t v) {
    if (!spKnown_) return false;
    MoveStack(-static_cast<std::int64_t>(size));
    Write(0, size, known, v);
    return spKnown_;
  }
  bool Pop(std::size_t size, bool& known, std::uint64_t& v) {
    if (!spKnown_) return false;
    known = Read(0, size, v);
    MoveStack(static_cast<std::int64_t>(size));
    return spKnown_;
  }

 private:
  bool is64_;
  std::size_t width_;
  std::array<bool, 16> known_{};
  std::array<std::uint64_t, 16> value_{};
  bool spKnown_ = true;
  std::int64_t sp_ = 0;
  std::array<std::uint8_t, kStackBytes> bytes_{};
  std::array<bool, kStackBytes> set_{};
};

// The code of the hop being decoded: the bytes given or read so far.
class TCode {
 public:
  explicit TCode(const TQorCodeReader& reader) : reader_(reader) {}
  void Start(std::uint64_t address, std::span<const std::uint8_t> given) {
    base_ = address;
    bytes_.assign(given.begin(), given.end());
    done_ = !reader_;
  }
  // The bytes from offset on, at least kLongest when they can be had.
  std::span<const std::uint8_t> From(std::size_t offset) {
    while (!done_ && bytes_.size() < offset + kLongest) {
      const std::size_t had = bytes_.size();
      bytes_.resize(had + kReadStep);
      const std::size_t got = reader_(base_ + had, std::span(bytes_.data() + had, kReadStep));
      bytes_.resize(had + std::min(got, kReadStep));
      if (got < kReadStep) done_ = true;
    }
    if (offset >= bytes_.size()) return {};
    return std::span<const std::uint8_t>(bytes_).subspan(offset);
  }
  // Whether the bytes ran out because a read failed (not because none was
  // to be made).
  bool ReadFailed() const { return reader_ != nullptr && done_; }
  std::uint64_t Base() const { return base_; }

 private:
  const TQorCodeReader& reader_;
  std::uint64_t base_ = 0;
  std::vector<std::uint8_t> bytes_;
  bool done_ = true;
};

class TFollower {
 public:
  TFollower(bool is64, const TQorCodeAccess& access) : is64_(is64), access_(access), machine_(is64), code_(access.readCode) {
    ZydisDecoderInit(&decoder_, is64 ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32,
                     is64 ? ZYDIS_STACK_WIDTH_64 : ZYDIS_STACK_WIDTH_32);
  }

  bool Decode(std::span<const std::uint8_t> bytes, ZydisDecodedInstruction& in, ZydisDecodedOperand* ops) const {
    if (bytes.empty()) return false;
    return ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder_, bytes.data(), bytes.size(), &in, ops));
  }

  // Where decoding begins: the instruction that covers firstChanged,
  // found by decoding from code[0]; else the nearest start before it
  // whose instruction covers it.
  std::size_t StartOf(std::span<const std::uint8_t> code, std::size_t firstChanged) const {
    ZydisDecodedInstruction in;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    for (std::size_t at = 0; at <= firstChanged && at < code.size();) {
      if (!Decode(code.subspan(at), in, ops)) break;
      if (at + in.length > firstChanged) return at;
      at += in.length;
    }
    for (std::size_t back = 1; back <= firstChanged && back < kLongest; ++back) {
      const std::size_t at = firstChanged - back;
      if (Decode(code.subspan(at), in, ops) && at + in.length > firstChanged) return at;
    }
    return firstChanged;
  }

  TQorCodePath Follow(std::span<const std::uint8_t> code, std::size_t start, std::uint64_t address) {
    path_ = {};
    path_.start = start;
    code_.Start(Wrap(address + start, is64_), code.subspan(std::min(start, code.size())));
    path_.hops.push_back({code_.Base(), false});
    std::size_t offset = 0, count = 0;
    for (;;) {
      if (++count > kQorPathInstructionsPerHop) return End(TQorPathEnd::NotEstablished);
      ZydisDecodedInstruction in;
      ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
      const auto bytes = code_.From(offset);
      if (!Decode(bytes, in, ops))
        return End(bytes.size() < kLongest && code_.ReadFailed() ? TQorPathEnd::Unreadable
                                                                 : TQorPathEnd::NotEstablished);
      const std::uint64_t at = Wrap(code_.Base() + offset, is64_);
      offset += in.length;
      std::uint64_t target = 0;
      const TStep step = Step(in, ops, at, target);
      if (step == TStep::Next) continue;
      if (step == TStep::Stop) return path_;
      // Control goes to target.
      if (path_.hops.size() >= kQorPathHops || !access_.followInto || !access_.followInto(target)) {
        path_.destination = target;
        return End(TQorPathEnd::Leaves);
      }
      code_.Start(target, {});
      path_.hops.push_back({target, false});
      offset = 0;
      count = 0;
    }
  }

 private:
  enum class TStep { Next, Goes, Stop };

  TQorCodePath& End(TQorPathEnd end) {
    path_.end = end;
    return path_;
  }
  void RanCode() { path_.hops.back().ranCode = true; }
  bool FirstHop() const { return path_.hops.size() == 1 && !path_.transfers; }
  void First(TQorTransfer t, std::uint64_t at, std::size_t length, bool known, std::uint64_t target,
             std::uint64_t pointerAt) {
    if (!FirstHop()) return;
    path_.transfers = true;
    path_.transfer = t;
    path_.transferAt = static_cast<std::size_t>(at - code_.Base()) + path_.start;
    path_.length = static_cast<std::size_t>(at - code_.Base()) + length;
    path_.firstTargetKnown = known;
    path_.firstTarget = target;
    path_.pointerAt = pointerAt;
  }

  // The stack offset of a memory operand [rsp+disp], or false.
  bool StackSlot(const ZydisDecodedOperand& op, std::int64_t& offset) const {
    if (op.type != ZYDIS_OPERAND_TYPE_MEMORY || op.mem.index != ZYDIS_REGISTER_NONE) return false;
    if (op.mem.base != ZYDIS_REGISTER_RSP && op.mem.base != ZYDIS_REGISTER_ESP) return false;
    if (!machine_.StackKnown()) return false;
    offset = op.mem.disp.value;
    return true;
  }
  // The address a memory operand names, when the model knows it.
  bool Effective(const ZydisDecodedInstruction& in, const ZydisDecodedOperand& op, std::uint64_t at,
                 std::uint64_t& address) const {
    if (op.type != ZYDIS_OPERAND_TYPE_MEMORY) return false;
    if (op.mem.segment != ZYDIS_REGISTER_NONE && op.mem.segment != ZYDIS_REGISTER_DS &&
        op.mem.segment != ZYDIS_REGISTER_SS && op.mem.segment != ZYDIS_REGISTER_CS)
      return false;
    std::uint64_t v = static_cast<std::uint64_t>(op.mem.disp.value);
    if (op.mem.base == ZYDIS_REGISTER_RIP || op.mem.base == ZYDIS_REGISTER_EIP) {
      v += at + in.length;
    } else if (op.mem.base != ZYDIS_REGISTER_NONE) {
      std::uint64_t b = 0;
      if (!machine_.Get(op.mem.base, b)) return false;
      v += b;
    }
    if (op.mem.index != ZYDIS_REGISTER_NONE) {
      std::uint64_t i = 0;
      if (!machine_.Get(op.mem.index, i)) return false;
      v += i * op.mem.scale;
    }
    address = Wrap(v, is64_);
    return true;
  }
  // The value an operand gives: an immediate, a known register, a known
  // stack slot, or a pointer read through a known address.
  bool Value(const ZydisDecodedInstruction& in, const ZydisDecodedOperand& op, std::uint64_t at,
             std::uint64_t& v, std::uint64_t* pointerAt = nullptr) {
    switch (op.type) {
      case ZYDIS_OPERAND_TYPE_IMMEDIATE:
        v = op.imm.is_signed ? static_cast<std::uint64_t>(op.imm.value.s) : op.imm.value.u;
        if (op.size < 64 && op.size != 0 && !op.imm.is_signed) v &= (1ull << op.size) - 1;
        v = Wrap(v, is64_);
        return true;
      case ZYDIS_OPERAND_TYPE_REGISTER: return machine_.Get(op.reg.value, v);
      case ZYDIS_OPERAND_TYPE_MEMORY: {
        std::int64_t slot = 0;
        const std::size_t size = op.size / 8;
        if (StackSlot(op, slot)) return machine_.Read(slot, size, v);
        std::uint64_t address = 0;
        if (size != machine_.Width() || !Effective(in, op, at, address)) return false;
        if (pointerAt) *pointerAt = address;
        if (!access_.readPointer || !access_.readPointer(address, v)) {
          unreadable_ = true;
          return false;
        }
        v = Wrap(v, is64_);
        return true;
      }
      default: return false;
    }
  }

  // The target of a jmp or call's operand.
  bool Target(const ZydisDecodedInstruction& in, const ZydisDecodedOperand& op, std::uint64_t at,
              std::uint64_t& target, std::uint64_t& pointerAt) {
    if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative) {
      ZyanU64 t = 0;
      if (!ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&in, &op, at, &t))) return false;
      target = Wrap(t, is64_);
      return true;
    }
    return Value(in, op, at, target, &pointerAt);
  }

  // A transfer whose target could not be had.
  TStep Lost() {
    End(unreadable_ ? TQorPathEnd::Unreadable : TQorPathEnd::NotEstablished);
    return TStep::Stop;
  }

  // Every register an instruction writes (but those the step models) is
  // no longer known.
  void Forget(const ZydisDecodedInstruction& in, const ZydisDecodedOperand* ops) {
    for (std::size_t i = 0; i < in.operand_count; ++i)
      if (ops[i].type == ZYDIS_OPERAND_TYPE_REGISTER && (ops[i].actions & ZYDIS_OPERAND_ACTION_MASK_WRITE))
        machine_.Set(ops[i].reg.value, false, 0);
  }

  TStep Step(const ZydisDecodedInstruction& in, const ZydisDecodedOperand* ops, std::uint64_t at,
             std::uint64_t& target) {
    const std::size_t visible = in.operand_count_visible;
    const ZydisDecodedOperand* a = visible > 0 ? &ops[0] : nullptr;
    const ZydisDecodedOperand* b = visible > 1 ? &ops[1] : nullptr;
    const std::size_t width = machine_.Width();
    unreadable_ = false;
    switch (in.mnemonic) {
      case ZYDIS_MNEMONIC_NOP:
      case ZYDIS_MNEMONIC_ENDBR32:
      case ZYDIS_MNEMONIC_ENDBR64:
        return TStep::Next;
      case ZYDIS_MNEMONIC_INT3:
        First(TQorTransfer::Breakpoint, at, in.length, false, 0, 0);
        End(TQorPathEnd::Breakpoint);
        return TStep::Stop;
      case ZYDIS_MNEMONIC_JMP:
      case ZYDIS_MNEMONIC_CALL: {
        if (!a) return Lost();
        const bool call = in.mnemonic == ZYDIS_MNEMONIC_CALL;
        std::uint64_t pointerAt = 0;
        const bool known = Target(in, *a, at, target, pointerAt);
        const TQorTransfer t = call ? TQorTransfer::Call
                               : a->type == ZYDIS_OPERAND_TYPE_REGISTER ? TQorTransfer::MoveJump
                                                                       : TQorTransfer::Jump;
        First(t, at, in.length, known, target, pointerAt);
        if (!known) return Lost();
        if (call) {
          // The code after a call runs when it returns: not a pure relay.
          RanCode();
          machine_.Push(width, true, Wrap(at + in.length, is64_));
        }
        return TStep::Goes;
      }
      case ZYDIS_MNEMONIC_RET: {
        bool known = false;
        std::uint64_t v = 0;
        if (!machine_.Pop(width, known, v)) known = false;
        if (known && a && a->type == ZYDIS_OPERAND_TYPE_IMMEDIATE) machine_.MoveStack(static_cast<std::int64_t>(a->imm.value.u));
        First(TQorTransfer::PushReturn, at, in.length, known, Wrap(v, is64_), 0);
        if (!known) return Lost();
        target = Wrap(v, is64_);
        return TStep::Goes;
      }
      case ZYDIS_MNEMONIC_PUSH: {
        if (!a) return Lost();
        const std::size_t size = in.operand_width / 8;
        std::uint64_t v = 0;
        // push [rip+d]; ret relays too; a value the model cannot tell is code.
        const bool known = Value(in, *a, at, v);
        if (a->type == ZYDIS_OPERAND_TYPE_MEMORY && !known) RanCode();
        if (!machine_.Push(size, known, v)) RanCode();
        return TStep::Next;
      }
      case ZYDIS_MNEMONIC_POP: {
        if (!a || a->type != ZYDIS_OPERAND_TYPE_REGISTER) {
          RanCode();
          machine_.MoveStack(static_cast<std::int64_t>(in.operand_width / 8));
          return TStep::Next;
        }
        bool known = false;
        std::uint64_t v = 0;
        if (!machine_.Pop(in.operand_width / 8, known, v)) known = false;
        machine_.Set(a->reg.value, known, v);
        return TStep::Next;
      }
      case ZYDIS_MNEMONIC_MOV: {
        if (!a || !b) break;
        std::uint64_t v = 0;
        if (a->type == ZYDIS_OPERAND_TYPE_REGISTER) {
          if (machine_.Index(a->reg.value) < 0) break;
          const bool known = Value(in, *b, at, v);
          if (b->type == ZYDIS_OPERAND_TYPE_MEMORY && !known) RanCode();
          machine_.Set(a->reg.value, known, v);
          return TStep::Next;
        }
        std::int64_t slot = 0;
        if (StackSlot(*a, slot)) {
          const bool known = Value(in, *b, at, v);
          machine_.Write(slot, a->size / 8, known, v);
          return TStep::Next;
        }
        break;
      }
      case ZYDIS_MNEMONIC_XCHG: {
        if (!a || !b) break;
        std::int64_t slot = 0;
        const ZydisDecodedOperand* reg = a->type == ZYDIS_OPERAND_TYPE_REGISTER ? a : b;
        const ZydisDecodedOperand* other = reg == a ? b : a;
        if (reg->type != ZYDIS_OPERAND_TYPE_REGISTER || machine_.Index(reg->reg.value) < 0) break;
        std::uint64_t r = 0, o = 0;
        const bool rKnown = machine_.Get(reg->reg.value, r);
        if (other->type == ZYDIS_OPERAND_TYPE_REGISTER) {
          const bool oKnown = machine_.Get(other->reg.value, o);
          machine_.Set(other->reg.value, rKnown, r);
          machine_.Set(reg->reg.value, oKnown, o);
          return TStep::Next;
        }
        if (StackSlot(*other, slot)) {
          const std::size_t size = other->size / 8;
          const bool oKnown = machine_.Read(slot, size, o);
          machine_.Write(slot, size, rKnown, r);
          machine_.Set(reg->reg.value, oKnown, o);
          return TStep::Next;
        }
        break;
      }
      case ZYDIS_MNEMONIC_LEA: {
        if (!a || !b || a->type != ZYDIS_OPERAND_TYPE_REGISTER) break;
        const int index = machine_.Index(a->reg.value);
        std::int64_t slot = 0;
        if (TMachine::IsStackPointer(index) && StackSlot(*b, slot)) {
          machine_.MoveStack(slot);
          return TStep::Next;
        }
        std::uint64_t address = 0;
        if (index >= 0 && !TMachine::IsStackPointer(index) && Effective(in, *b, at, address)) {
          machine_.Set(a->reg.value, true, address);
          return TStep::Next;
        }
        break;
      }
      case ZYDIS_MNEMONIC_ADD:
      case ZYDIS_MNEMONIC_SUB: {
        // A frame made or dropped: code, but the stack stays known.
        if (a && b && a->type == ZYDIS_OPERAND_TYPE_REGISTER && TMachine::IsStackPointer(machine_.Index(a->reg.value)) &&
            b->type == ZYDIS_OPERAND_TYPE_IMMEDIATE && machine_.StackKnown()) {
          const std::int64_t by = b->imm.value.s;
          machine_.MoveStack(in.mnemonic == ZYDIS_MNEMONIC_ADD ? by : -by);
          RanCode();
          return TStep::Next;
        }
        break;
      }
      default: break;
    }
    // Anything else runs code. A branch that depends on the flags, a
    // return to the caller or a far transfer leaves no single destination.
    RanCode();
    switch (in.meta.category) {
      case ZYDIS_CATEGORY_COND_BR:
        return TStep::Next;  // the straight way on
      case ZYDIS_CATEGORY_UNCOND_BR:
      case ZYDIS_CATEGORY_CALL:
      case ZYDIS_CATEGORY_RET:
      case ZYDIS_CATEGORY_SYSCALL:
      case ZYDIS_CATEGORY_SYSTEM:
      case ZYDIS_CATEGORY_INTERRUPT:
        return Lost();
      default: break;
    }
    Forget(in, ops);
    return TStep::Next;
  }

  bool is64_;
  const TQorCodeAccess& access_;
  ZydisDecoder decoder_{};
  TMachine machine_;
  TCode code_;
  TQorCodePath path_;
  bool unreadable_ = false;
};

}  // namespace

TQorCodePath QorFollowCode(std::span<const std::uint8_t> code, std::size_t firstChanged, std::uint64_t address,
                           bool is64, const TQorCodeAccess& access) {
  TFollower follower(is64, access);
  if (firstChanged >= code.size()) {
    TQorCodePath none;
    none.start = firstChanged;
    return none;
  }
  return follower.Follow(code, follower.StartOf(code, firstChanged), address);
}

TQorCodePath QorFollowCode(std::span<const std::uint8_t> code, std::size_t firstChanged, std::uint64_t address,
                           bool is64, const TQorPointerReader& readPointer) {
  TQorCodeAccess access;
  access.readPointer = readPointer;
  return QorFollowCode(code, firstChanged, address, is64, access);
}

std::optional<TQorDecodedTransfer> QorDecodeTransferAt(std::span<const std::uint8_t> code, std::size_t start,
                                                       std::uint64_t address, bool is64,
                                                       const TQorPointerReader& readPointer) {
  if (start >= code.size()) return std::nullopt;
  TQorCodeAccess access;
  access.readPointer = readPointer;
  TFollower follower(is64, access);
  const TQorCodePath path = follower.Follow(code, start, address);
  if (!path.transfers) return std::nullopt;
  // A transfer whose target the model cannot tell (a register never
  // loaded) is no form this answers; one through a pointer that could not
  // be read is, with its target unknown.
  if (!path.firstTargetKnown && path.transfer != TQorTransfer::Breakpoint && path.end != TQorPathEnd::Unreadable)
    return std::nullopt;
  TQorDecodedTransfer d;
  d.transfer = path.transfer;
  d.targetKnown = path.firstTargetKnown;
  d.target = path.firstTarget;
  d.pointerAt = path.pointerAt;
  d.start = start;
  d.length = path.length;
  return d;
}

std::optional<TQorDecodedTransfer> QorFindTransfer(std::span<const std::uint8_t> code, std::size_t firstChanged,
                                                   std::uint64_t address, bool is64,
                                                   const TQorPointerReader& readPointer) {
  if (firstChanged >= code.size()) return std::nullopt;
  TQorCodeAccess access;
  access.readPointer = readPointer;
  TFollower follower(is64, access);
  const std::size_t start = follower.StartOf(code, firstChanged);
  auto d = QorDecodeTransferAt(code, start, address, is64, readPointer);
  if (d && d->start + d->length > firstChanged) return d;
  return std::nullopt;
}
