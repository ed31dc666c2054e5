// The path a patch's code takes, decoded from literal bytes: the forms
// hooks are written in, the bounds, and the severity of a patched export
// judged by every hop of its path.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "qorFindings.h"
#include "qorMemoryFindings.h"
#include "qorPatchAnalyzer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A made-up process: code bytes at addresses, pointers at addresses, and
// the addresses that lie in memory no file backs (where the path is
// followed on).
struct TMemory {
  // Each key is the address of the first byte of its block, so a block covers key to key plus
  // size. Blocks are searched in ascending order and the first that covers an address answers.
  std::map<std::uint64_t, Bytes> code;
  std::map<std::uint64_t, std::uint64_t> pointers;
  // Half-open range: the low end is inside, the high end is not. Left at zero, no address falls in
  // it, so a path is never followed past its first transfer.
  std::uint64_t privateLow = 0, privateHigh = 0;

  // The three callbacks capture this, so the TMemory must outlive the returned access and must not
  // be moved meanwhile. They read the maps when called, so code stored after this call is still
  // seen.
  TQorCodeAccess Access() const {
    TQorCodeAccess a;
    // An entry in pointers at exactly this address wins over code bytes there. False means that
    // neither source holds the pointer.
    a.readPointer = [this](std::uint64_t at, std::uint64_t& v) {
      const auto it = pointers.find(at);
      if (it != pointers.end()) {
        v = it->second;
        return true;
      }
      // A pointer among the code's bytes (jmp [rip+0] and its pointer).
      for (const auto& [base, bytes] : code) {
        // The order matters: at < base is tested first because the unsigned subtraction would
        // wrap. A block counts only if it holds all eight bytes, so a pointer cut off by the end
        // of a block is not read.
        if (at < base || at - base + 8 > bytes.size()) continue;
        v = 0;
        // The lowest address gives the lowest byte: 00 00 00 F0 F7 7F 00 00 becomes
        // 0x00007FF7F0000000. The cast comes before the shift, since a byte promoted to int could
        // not be shifted by 32 or more.
        for (int k = 0; k < 8; ++k) v |= static_cast<std::uint64_t>(bytes[at - base + k]) << (8 * k);
        return true;
      }
      return false;
    };
    // The result is the number of bytes copied, which may be less than asked for near the end of a
    // block, and zero when no block covers the address. Bytes of out beyond that count are left as
    // they were.
    a.readCode = [this](std::uint64_t at, std::span<std::uint8_t> out) -> std::size_t {
      for (const auto& [base, bytes] : code) {
        if (at < base || at - base >= bytes.size()) continue;
        const std::size_t n = std::min(out.size(), static_cast<std::size_t>(bytes.size() - (at - base)));
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at - base), n, out.begin());
        return n;
      }
      return 0;
    };
    a.followInto = [this](std::uint64_t at) { return at >= privateLow && at < privateHigh; };
    return a;
  }
};

// The two addresses lie within reach of a rel32. The jmp in the first case ends at 0x7FF800001006,
// and its displacement 0xEFFFEFFA is -0x10001006, which leads to 0x7FF7F0000000.
constexpr std::uint64_t kExport = 0x7FF800001000ull;
constexpr std::uint64_t kTarget = 0x7FF7F0000000ull;

TEST(CodePath, FollowsTheFormsHooksTake) {
  struct TCase {
    const char* form;
    Bytes code;
    TQorTransfer transfer;
    std::uint64_t destination;
  };
  // Literal bytes, the destination always 0x00007FF7'F0000000.
  const std::vector<TCase> cases = {
      {"nop; jmp rel32", {0x90, 0xE9, 0xFA, 0xEF, 0xFF, 0xEF}, TQorTransfer::Jump, 0x7FF7F0000000ull},
      {"66 90; jmp [rip]", {0x66, 0x90, 0xFF, 0x25, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xF7, 0x7F, 0x00, 0x00},
       TQorTransfer::Jump, kTarget},
      {"mov rax, imm; push rax; ret", {0x48, 0xB8, 0x00, 0x00, 0x00, 0xF0, 0xF7, 0x7F, 0x00, 0x00, 0x50, 0xC3},
       TQorTransfer::PushReturn, kTarget},
      {"push rax; mov rax, imm; xchg [rsp], rax; ret",
       {0x50, 0x48, 0xB8, 0x00, 0x00, 0x00, 0xF0, 0xF7, 0x7F, 0x00, 0x00, 0x48, 0x87, 0x04, 0x24, 0xC3},
       TQorTransfer::PushReturn, kTarget},
      {"lea rsp, [rsp-80h]; push rax; mov rax, imm; xchg [rsp], rax; ret 80h",
       {0x48, 0x8D, 0x64, 0x24, 0x80, 0x50, 0x48, 0xB8, 0x00, 0x00, 0x00, 0xF0, 0xF7, 0x7F, 0x00, 0x00, 0x48, 0x87,
        0x04, 0x24, 0xC2, 0x80, 0x00},
       TQorTransfer::PushReturn, kTarget},
      {"push imm32; mov dword [rsp+4], imm32; ret",
       {0x68, 0x00, 0x00, 0x00, 0xF0, 0xC7, 0x44, 0x24, 0x04, 0xF7, 0x7F, 0x00, 0x00, 0xC3}, TQorTransfer::PushReturn,
       kTarget},
      {"mov r11, imm; jmp r11", {0x49, 0xBB, 0x00, 0x00, 0x00, 0xF0, 0xF7, 0x7F, 0x00, 0x00, 0x41, 0xFF, 0xE3},
       TQorTransfer::MoveJump, kTarget},
      {"push [rip+1]; ret", {0xFF, 0x35, 0x01, 0x00, 0x00, 0x00, 0xC3, 0x00, 0x00, 0x00, 0xF0, 0xF7, 0x7F, 0x00, 0x00},
       TQorTransfer::PushReturn, kTarget},
      {"mov rax, imm; push rax; nop dword [rax]; ret",
       {0x48, 0xB8, 0x00, 0x00, 0x00, 0xF0, 0xF7, 0x7F, 0x00, 0x00, 0x50, 0x0F, 0x1F, 0x00, 0xC3}, TQorTransfer::PushReturn,
       kTarget},
  };
  // In the push imm32 form the push sign-extends F0000000 to eight bytes, and the mov then
  // overwrites the upper four with 0x00007FF7. The destination is right only if both writes to the
  // stack slot are followed.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.form);
    TMemory m;
    // The first 16 bytes are given as the export's window; the rest is
    // read from the process.
    m.code[kExport] = c.code;
    // The lea rsp form is 23 bytes long, and its first 16 end just before the xchg. Its xchg and
    // ret can therefore only come through readCode. The shorter forms fit the window whole.
    const std::size_t given = std::min<std::size_t>(c.code.size(), 16);
    const Bytes window(c.code.begin(), c.code.begin() + static_cast<std::ptrdiff_t>(given));
    const TQorCodePath p = QorFollowCode(window, 0, kExport, true, m.Access());
    EXPECT_TRUE(p.transfers);
    EXPECT_EQ(p.transfer, c.transfer);
    // The private range of m is empty here, so the path stops at the first destination. That is
    // why there is one hop and why the first target equals the final one.
    EXPECT_EQ(p.end, TQorPathEnd::Leaves);
    EXPECT_EQ(p.destination, c.destination);
    EXPECT_EQ(p.firstTarget, c.destination);
    // An assertion that stops the test, because hops[0] is read next.
    ASSERT_EQ(p.hops.size(), 1u);
    EXPECT_EQ(p.hops[0].address, kExport);
    EXPECT_FALSE(p.hops[0].ranCode) << "each form is a pure transfer, as a relay in private memory would be";
  }
}

TEST(CodePath, FollowsHopsThroughMemoryNoFileBacks) {
  TMemory m;
  // The range also holds the starting address 0x10001000, but not 0x80000000, where the path has
  // to end.
  m.privateLow = 0x10000000;
  m.privateHigh = 0x10010000;
  // The export jumps to a relay (jmp [rip+0] and its pointer), which jumps
  // to a detour that makes a frame and calls into a module.
  m.code[0x10000000] = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};
  // The relay's block is only its six instruction bytes, so the pointer is found here, at the
  // address right after them, and not among code bytes.
  m.pointers[0x10000006] = 0x10000100;
  // The call starts at 0x10000104 and ends at 0x10000109. Adding 0x6FFFFEF7 gives 0x80000000.
  m.code[0x10000100] = {0x48, 0x83, 0xEC, 0x28, 0xE8, 0xF7, 0xFE, 0xFF, 0x6F};  // sub rsp, 28h; call 0x80000000
  const Bytes jmp = {0xE9, 0xFB, 0xEF, 0xFF, 0xFF};                                 // from 0x10001000 to 0x10000000
  const TQorCodePath p = QorFollowCode(jmp, 0, 0x10001000, true, m.Access());
  ASSERT_EQ(p.hops.size(), 3u);
  EXPECT_EQ(p.hops[0].address, 0x10001000u);
  EXPECT_EQ(p.hops[1].address, 0x10000000u);
  EXPECT_FALSE(p.hops[1].ranCode);  // the relay only jumps on
  EXPECT_EQ(p.hops[2].address, 0x10000100u);
  EXPECT_TRUE(p.hops[2].ranCode);  // the detour runs code before it calls
  EXPECT_EQ(p.end, TQorPathEnd::Leaves);
  EXPECT_EQ(p.destination, 0x80000000u);
  // The path is reported as a jump although its last hop leaves by a call.
  EXPECT_EQ(p.transfer, TQorTransfer::Jump);
}

TEST(CodePath, WhatTheModelCannotFollowEndsThePath) {
  struct TCase {
    const char* what;
    Bytes code;
    // True when a transferring instruction was reached, even if its destination stays unknown, as
    // with jmp rcx. False when the bytes run out or do not decode before one is reached.
    bool transfers;
    TQorPathEnd end;
  };
  const std::vector<TCase> cases = {
      {"int3", {0xCC}, true, TQorPathEnd::Breakpoint},
      {"nops then int3", {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00, 0xCC}, true, TQorPathEnd::Breakpoint},
      {"jmp rcx never loaded", {0xFF, 0xE1}, true, TQorPathEnd::NotEstablished},
      {"ret to the caller", {0xC3}, true, TQorPathEnd::NotEstablished},
      {"jmp [rip] unreadable", {0xFF, 0x25, 0x10, 0x00, 0x00, 0x00}, true, TQorPathEnd::Unreadable},
      {"nops only", {0x90, 0x90, 0x90}, false, TQorPathEnd::NotEstablished},
      {"not an instruction", {0x06}, false, TQorPathEnd::NotEstablished},
      {"a jmp cut short", {0xE9, 0x00, 0x00}, false, TQorPathEnd::NotEstablished},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Only a default-made pointer reader is passed, with no process memory behind it. The jmp
    // [rip] case, whose pointer would lie at 0x7FF800001016, therefore expects Unreadable.
    const TQorCodePath p = QorFollowCode(c.code, 0, kExport, true, TQorPointerReader());
    EXPECT_EQ(p.transfers, c.transfers);
    EXPECT_EQ(p.end, c.end);
  }
  // A relay that jumps to itself ends at the bound of hops.
  TMemory m;
  m.privateLow = 0x10000000;
  m.privateHigh = 0x10001000;
  // EB FE is a two-byte jump by -2 from its own end, so it lands on itself. The address is inside
  // the private range, so the path may be followed there again and only the bound stops it.
  m.code[0x10000000] = {0xEB, 0xFE};
  const TQorCodePath loop = QorFollowCode(Bytes{0xEB, 0xFE}, 0, 0x10000000, true, m.Access());
  EXPECT_EQ(loop.hops.size(), kQorPathHops);
  // A straight run of nops ends at the bound of instructions.
  m.code[0x10000000] = Bytes(64, 0x90);
  const TQorCodePath nops = QorFollowCode(Bytes(16, 0x90), 0, 0x10000000, true, m.Access());
  EXPECT_EQ(nops.end, TQorPathEnd::NotEstablished);
  EXPECT_FALSE(nops.transfers);
}

TEST(CodePath, DecodingStartsAtTheInstructionThatCoversTheChange) {
  // mov [rsp+8], rbx (unchanged), then jmp rel32 whose third byte changed.
  const Bytes code = {0x48, 0x89, 0x5C, 0x24, 0x08, 0xE9, 0x00, 0x10, 0x00, 0x00};
  // Offset 7 is the changed byte. The mov fills offsets 0 to 4 and the jmp 5 to 9, so both start
  // and transferAt must be 5, not 7.
  const TQorCodePath p = QorFollowCode(code, 7, 0x1000, true, TQorPointerReader());
  EXPECT_EQ(p.start, 5u);
  EXPECT_EQ(p.transferAt, 5u);
  // The displacement counts from the end of the jmp at offset 10, which gives 0x200A.
  EXPECT_EQ(p.destination, 0x1000u + 10 + 0x1000);
  // 32-bit: push imm32; ret.
  const TQorCodePath q = QorFollowCode(Bytes{0x68, 0x78, 0x56, 0x34, 0x12, 0xC3}, 0, 0x1000, false, TQorPointerReader());
  EXPECT_EQ(q.transfer, TQorTransfer::PushReturn);
  EXPECT_EQ(q.destination, 0x12345678u);
}

// A place inside a module file. The offset is fixed at 0x1000 whatever the address is.
TQorCodePlaceInProcess Module(const wchar_t* name, std::uint64_t address) {
  TQorCodePlaceInProcess p;
  p.address = address;
  p.module = name;
  p.modulePath = std::wstring(L"C:\\Windows\\System32\\") + name;
  p.offset = 0x1000;
  return p;
}
// A place in executable memory that belongs to no module, so the module name and path stay empty.
TQorCodePlaceInProcess Nowhere(std::uint64_t address) {
  TQorCodePlaceInProcess p;
  p.address = address;
  p.privateExecutable = true;
  return p;
}

// The expected rule: a patch is severe when its path ends in memory no file backs, when a hop in
// such memory ran code of its own, or when a jump's destination could not be read. Code run by a
// hop inside a module does not make it severe, nor does a pure relay.
TEST(CodePath, SeverityByTheWholePath) {
  const TQorCodePlaceInProcess exportPlace = Module(L"ntdll.dll", 0x7FF800001000ull);
  struct TCase {
    const char* path;
    TQorTransfer transfer;
    bool targetKnown;
    // Each hop pairs a place with whether code ran there before the path went on.
    std::vector<TQorPathHop> hops;
    TQorCodePlaceInProcess finalTarget;
    bool severe;
  };
  const std::vector<TCase> cases = {
      {"straight into a module (a security product hooking into its own module)", TQorTransfer::Jump, true,
       {{exportPlace, false}, {Module(L"sbox.dll", 0x180001000), false}},
       Module(L"sbox.dll", 0x180001000), false},
      {"a pure relay in memory no file backs, then a module", TQorTransfer::Jump, true,
       {{exportPlace, false}, {Nowhere(0x7FF7F0000000), false}, {Module(L"hook.dll", 0x180001000), false}},
       Module(L"hook.dll", 0x180001000), false},
      {"a detour in memory no file backs that first calls kernel32", TQorTransfer::Jump, true,
       {{exportPlace, false}, {Nowhere(0x7FF7F0000000), true}, {Module(L"kernel32.dll", 0x7FF810001000), false}},
       Module(L"kernel32.dll", 0x7FF810001000), true},
      {"code in a module after a relay", TQorTransfer::PushReturn, true,
       {{exportPlace, false}, {Nowhere(0x7FF7F0000000), false}, {Module(L"hook.dll", 0x180001000), true}},
       Module(L"hook.dll", 0x180001000), false},
      {"ends in memory no file backs", TQorTransfer::MoveJump, true, {{exportPlace, false}, {Nowhere(0x20000000), false}},
       Nowhere(0x20000000), true},
      {"a breakpoint", TQorTransfer::Breakpoint, false, {{exportPlace, false}}, {}, false},
      {"a destination that could not be read", TQorTransfer::Jump, false, {{exportPlace, false}}, {}, true},
      {"a destination not established", TQorTransfer::Unknown, false, {}, {}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    TQorMemoryRun run;
    run.scan.ran = true;
    TQorProcessMemoryReport r;
    r.processId = 10;
    r.name = L"app.exe";
    TQorPatchedExport e;
    e.module = L"ntdll.dll";
    e.function = L"NtA";
    e.address = exportPlace.address;
    e.transfer = c.transfer;
    e.targetKnown = c.targetKnown;
    e.path = c.hops;
    if (c.targetKnown) {
      // The first target is the hop after the export, which differs from the final one when a
      // relay lies between: 0x7FF7F0000000 first, then hook.dll at 0x180001000.
      e.target = c.hops.size() > 1 ? c.hops[1].place : c.finalTarget;
      e.finalTarget = c.finalTarget;
    }
    // These bytes are the same for each case, even the breakpoint, so differing results come from
    // the transfer, the targets and the path.
    e.memoryBytes = {0xE9, 1, 2, 3, 4};
    e.fileBytes = {0x4C, 0x8B, 0xD1, 0xB8, 0x36};
    r.patchedExports.push_back(e);
    run.scan.processes.push_back(r);
    const auto items = QorMemoryFindingItems(run);
    // One patched export gives one finding, severe or not.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, TQorFindingKind::PatchedExport);
    EXPECT_EQ(items[0].severe, c.severe);
  }
}

}  // namespace
