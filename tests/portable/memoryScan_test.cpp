// The memory scan over made-up processes: a clean process with relocated
// system DLLs, forwarded and API-set imports and just-in-time code gives
// nothing; each kind of change planted gives its item, with where it
// leads; the patch forms are decoded from literal bytes; caps, lists that
// cannot be read and hostile images are bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <functional>

#include "memoryFixtures.h"
#include "qorExportScanner.h"
#include "qorLoaderList.h"
#include "qorLoaderScanner.h"
#include "qorMemoryScan.h"
#include "qorPatchAnalyzer.h"
#include "qorPeLayout.h"
#include "qorProcessMachine.h"

using namespace memfix;

namespace {

constexpr std::uint64_t kMainBase = 0x140000000ull;
constexpr std::uint64_t kNtdllBase = 0x7FF800000000ull;  // not its preferred base: relocated
constexpr std::uint64_t kKernelBase = 0x7FF810000000ull;
constexpr std::uint64_t kJit = 0x20000000ull;
constexpr std::uint64_t kHookMemory = 0x7FF7F0000000ull;  // near ntdll: rel32 jumps reach it

const std::wstring kMainPath = L"C:\\app\\app.exe";
const std::wstring kNtdllPath = L"C:\\Windows\\System32\\ntdll.dll";
const std::wstring kKernelPath = L"C:\\Windows\\System32\\kernel32.dll";

TPeSpec NtdllSpec() {
  TPeSpec s;
  s.exports = {"NtA", "NtB", "NtC", "NtD"};
  return s;
}
TPeSpec KernelSpec() {
  TPeSpec s;
  s.imageBase = 0x180000000ull;
  s.exports = {"K0", "K1"};
  s.forwarders = {{"Fwd", "NTDLL.NtB"}};
  return s;
}
TPeSpec MainSpec() {
  TPeSpec s;
  s.imageBase = kMainBase;
  s.exports = {};
  s.imports = {{"ntdll.dll", {"NtA"}}, {"KERNEL32.dll", {"Fwd", "K1"}}, {"api-ms-win-core-test-l1-1-0.dll", {"NtC"}}};
  return s;
}

// A clean world: one process with the three images loaded, its import
// address table filled as the loader fills it, and a region of
// just-in-time code.
struct TWorld {
  TFakeSource source;
  TFakeProcess* process = nullptr;

  TWorld() {
    source.files[kMainPath] = MakePe(MainSpec());
    source.files[kNtdllPath] = MakePe(NtdllSpec());
    source.files[kKernelPath] = MakePe(KernelSpec());
    TFakeProcess& p = source.Add(100, L"app.exe");
    p.AddImage(kMainPath, kMainBase, LoadImage(source.files[kMainPath], MainSpec(), kMainBase));
    p.AddImage(kNtdllPath, kNtdllBase, LoadImage(source.files[kNtdllPath], NtdllSpec(), kNtdllBase));
    p.AddImage(kKernelPath, kKernelBase, LoadImage(source.files[kKernelPath], KernelSpec(), kKernelBase));
    // NtA; then Fwd (to NtB), K1; then NtC: each table ends with a zero.
    SetSlot(p, 0, kNtdllBase + FunctionRva(0));
    SetSlot(p, 2, kNtdllBase + FunctionRva(1));
    SetSlot(p, 3, kKernelBase + FunctionRva(1));
    SetSlot(p, 5, kNtdllBase + FunctionRva(2));
    p.AddPrivate(kJit, std::vector<std::uint8_t>(0x2000, 0x90), 0x40);
    p.threads->push_back({7, true, kMainBase + kText});
    source.entries.back().startedFrom = kMainPath;
    process = &p;
  }
  static void SetSlot(TFakeProcess& p, int slot, std::uint64_t value) { Put64(p.At(kMainBase), kIat + 8 * slot, value); }
  void Patch(std::uint64_t base, std::uint32_t rva, std::vector<std::uint8_t> bytes) {
    std::memcpy(process->At(base).data() + rva, bytes.data(), bytes.size());
  }
  std::vector<std::uint8_t> Rel32(std::uint8_t op, std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint8_t> b(5, op);
    const auto d = static_cast<std::uint32_t>(to - (from + 5));
    for (int k = 0; k < 4; ++k) b[1 + k] = static_cast<std::uint8_t>(d >> (8 * k));
    return b;
  }
  TQorProcessMemoryReport Scan(const TQorMemoryScanLimits& limits = {}) {
    const TQorMemoryScan scan = QorScanProcessMemory(source, limits);
    EXPECT_TRUE(scan.ran);
    EXPECT_EQ(scan.processes.size(), source.entries.size());
    return scan.processes.front();
  }
};

TEST(MemoryScan, CleanProcessGivesNothing) {
  TWorld w;
  const auto r = w.Scan();
  EXPECT_EQ(r.opened, TQorMemoryOpen::Opened);
  EXPECT_EQ(r.modules, 3u);
  EXPECT_EQ(r.threads, 1u);
  EXPECT_FALSE(r.capReached);
  EXPECT_GT(r.bytesRead, 0u);
  EXPECT_TRUE(r.notChecked.empty()) << (r.notChecked.empty() ? "" : std::string(r.notChecked[0].begin(), r.notChecked[0].end()));
  EXPECT_TRUE(r.patchedExports.empty());
  EXPECT_TRUE(r.redirectedImports.empty());
  EXPECT_TRUE(r.implants.empty());
  EXPECT_TRUE(r.differingImages.empty());
}

TEST(MemoryScan, PatchedExportsNameWhereTheyLead) {
  TWorld w;
  w.process->AddPrivate(kHookMemory, std::vector<std::uint8_t>(0x1000, 0xC3), 0x40);
  // NtA: jmp rel32 into private memory; NtC: mov rax, imm64; jmp rax into
  // kernel32 (another module); NtD: int3 with no debugger.
  w.Patch(kNtdllBase, FunctionRva(0), w.Rel32(0xE9, kNtdllBase + FunctionRva(0), kHookMemory + 0x10));
  std::vector<std::uint8_t> movJmp = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
  Put64(movJmp, 2, kKernelBase + FunctionRva(1));
  w.Patch(kNtdllBase, FunctionRva(2), movJmp);
  w.Patch(kNtdllBase, FunctionRva(3), {0xCC});
  const auto r = w.Scan();
  ASSERT_EQ(r.patchedExports.size(), 3u);
  const auto& a = r.patchedExports[0];
  EXPECT_EQ(a.module, L"ntdll.dll");
  EXPECT_EQ(a.function, L"NtA");
  EXPECT_EQ(a.address, kNtdllBase + 0x1000);
  EXPECT_EQ(a.transfer, TQorTransfer::Jump);
  EXPECT_TRUE(a.targetKnown);
  EXPECT_EQ(a.target.address, kHookMemory + 0x10);
  EXPECT_EQ(a.target.module, L"");
  EXPECT_TRUE(a.target.privateExecutable);
  EXPECT_EQ(a.memoryBytes.size(), 16u);
  EXPECT_EQ(a.memoryBytes[0], 0xE9);
  EXPECT_EQ(a.fileBytes[0], 0x48);
  const auto& c = r.patchedExports[1];
  EXPECT_EQ(c.function, L"NtC");
  EXPECT_EQ(c.transfer, TQorTransfer::MoveJump);
  EXPECT_EQ(c.target.module, L"kernel32.dll");
  EXPECT_EQ(c.target.offset, 0x1020u);
  EXPECT_EQ(r.patchedExports[2].transfer, TQorTransfer::Breakpoint);
  EXPECT_FALSE(r.patchedExports[2].targetKnown);

  // With a debugger attached the breakpoint is his.
  w.process->debugger = true;
  EXPECT_EQ(w.Scan().patchedExports.size(), 2u);
}

TEST(MemoryScan, ChangesSeenInOneReadingOnlyAreNotReported) {
  TWorld w;
  w.process->AddPrivate(kHookMemory, std::vector<std::uint8_t>(0x1000, 0xC3), 0x40);
  const auto original = w.process->At(kNtdllBase);
  w.Patch(kNtdllBase, FunctionRva(0), w.Rel32(0xE9, kNtdllBase + FunctionRva(0), kHookMemory));
  w.Patch(kNtdllBase, FunctionRva(1), w.Rel32(0xE9, kNtdllBase + FunctionRva(1), kHookMemory));
  // NtA is back as the file has it when the process is read again; NtB
  // stays patched.
  w.process->beforeSecondReading = [&original](TFakeProcess& p) {
    std::copy_n(original.begin() + FunctionRva(0), 16, p.At(kNtdllBase).begin() + FunctionRva(0));
  };
  const auto r = w.Scan();
  ASSERT_EQ(r.patchedExports.size(), 1u);
  EXPECT_EQ(r.patchedExports[0].function, L"NtB");
  EXPECT_EQ(r.notChecked,
            std::vector<std::wstring>{L"changes seen in one reading only (the process changed while it was read), not reported: 1"});
}

// Changed bytes that transfer nothing are still named: where they lead is
// not established, and the item gives the bytes.
TEST(MemoryScan, ChangesThatTransferNothingAreStillNamed) {
  TWorld w;
  w.Patch(kNtdllBase, FunctionRva(1), {0x90, 0x90});  // nops where mov [rsp+8], rbx was
  const auto r = w.Scan();
  ASSERT_EQ(r.patchedExports.size(), 1u);
  const auto& e = r.patchedExports[0];
  EXPECT_EQ(e.function, L"NtB");
  EXPECT_EQ(e.transfer, TQorTransfer::Unknown);
  EXPECT_FALSE(e.targetKnown);
  EXPECT_TRUE(e.path.empty());
  ASSERT_GE(e.memoryBytes.size(), 2u);
  EXPECT_EQ(e.memoryBytes[0], 0x90);
  EXPECT_EQ(e.memoryBytes[1], 0x90);
  EXPECT_NE(e.fileBytes, e.memoryBytes);
}

TEST(MemoryScan, HotPatchJumpIsFollowedToItsLongJump) {
  TWorld w;
  w.process->AddPrivate(kHookMemory, std::vector<std::uint8_t>(0x1000, 0xC3), 0x20);
  // NtB: jmp short back 7 bytes into the CC padding, which now holds jmp
  // rel32 into private memory.
  const std::uint32_t pad = FunctionRva(1) - 5;
  w.Patch(kNtdllBase, pad, w.Rel32(0xE9, kNtdllBase + pad, kHookMemory));
  w.Patch(kNtdllBase, FunctionRva(1), {0xEB, 0xF9});
  const auto r = w.Scan();
  ASSERT_EQ(r.patchedExports.size(), 1u);
  EXPECT_EQ(r.patchedExports[0].function, L"NtB");
  EXPECT_EQ(r.patchedExports[0].target.address, kHookMemory);
  EXPECT_TRUE(r.patchedExports[0].target.privateExecutable);
}

// The longest of the forms (23 bytes, past the 16 compared) is read on
// from the process; a detour in private memory that makes a frame and calls
// kernel32 is recorded as code run there.
TEST(MemoryScan, PathsAreFollowedPastTheWindowAndThroughPrivateMemory) {
  TWorld w;
  std::vector<std::uint8_t> detour(0x1000, 0xCC);
  const std::vector<std::uint8_t> frame = {0x48, 0x83, 0xEC, 0x28};  // sub rsp, 28h
  std::copy(frame.begin(), frame.end(), detour.begin());
  const auto call = w.Rel32(0xE8, kHookMemory + 4, kKernelBase + FunctionRva(0));
  std::copy(call.begin(), call.end(), detour.begin() + 4);
  w.process->AddPrivate(kHookMemory, detour, 0x20);
  // NtA: lea rsp, [rsp-80h]; push rax; mov rax, imm; xchg [rsp], rax; ret 80h.
  std::vector<std::uint8_t> form = {0x48, 0x8D, 0x64, 0x24, 0x80, 0x50, 0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0x48, 0x87, 0x04, 0x24, 0xC2, 0x80, 0x00};
  Put64(form, 8, kHookMemory);
  w.Patch(kNtdllBase, FunctionRva(0), form);
  const auto r = w.Scan();
  ASSERT_EQ(r.patchedExports.size(), 1u);
  const auto& e = r.patchedExports[0];
  EXPECT_EQ(e.function, L"NtA");
  EXPECT_EQ(e.transfer, TQorTransfer::PushReturn);
  EXPECT_EQ(e.target.address, kHookMemory);
  EXPECT_EQ(e.finalTarget.module, L"kernel32.dll");
  EXPECT_EQ(e.finalTarget.offset, 0x1000u);
  ASSERT_EQ(e.path.size(), 2u);
  EXPECT_EQ(e.path[0].place.module, L"ntdll.dll");
  EXPECT_EQ(e.path[1].place.address, kHookMemory);
  EXPECT_TRUE(e.path[1].ranCode);
  EXPECT_EQ(e.memoryBytes.size(), 16u) << "the bytes named stay the export's first 16";
}

// Two exports at one address: named by both, the Nt name first in ntdll,
// by name elsewhere.
TEST(MemoryScan, AnExportIsNamedByEveryNameOfItsAddress) {
  TPeSpec spec = NtdllSpec();
  spec.exports = {"NtA", "NtB", "NtC", "AtB"};
  auto file = MakePe(spec);
  // Export 3 (AtB) at function 1's address: the export address table is
  // at rva 0x2040, file offset 0x1440.
  Put32(file, 0x1440 + 4 * 3, 0x1020);
  const TQorModuleFile module(file);
  for (const bool ntFirst : {true, false}) {
    const auto windows = QorExportWindows(module, ntFirst);
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[1].rva, 0x1020u);
    EXPECT_EQ(windows[1].name, ntFirst ? "NtB" : "AtB");
    EXPECT_EQ(windows[1].otherNames, std::vector<std::string>{ntFirst ? "AtB" : "NtB"});
    EXPECT_EQ(windows[1].length, 16u);
  }
  // In a process: the patched export carries both names.
  TWorld w;
  w.source.files[kNtdllPath] = file;
  auto image = LoadImage(file, spec, kNtdllBase);
  std::copy(image.begin(), image.end(), w.process->At(kNtdllBase).begin());
  w.process->AddPrivate(kHookMemory, std::vector<std::uint8_t>(0x1000, 0xC3), 0x40);
  w.Patch(kNtdllBase, FunctionRva(1), w.Rel32(0xE9, kNtdllBase + FunctionRva(1), kHookMemory));
  const auto r = w.Scan();
  ASSERT_EQ(r.patchedExports.size(), 1u);
  EXPECT_EQ(r.patchedExports[0].function, L"NtB");
  EXPECT_EQ(r.patchedExports[0].otherNames, std::vector<std::wstring>{L"AtB"});
}

// A hook that stays while its target moves between the readings is
// confirmed, with both targets.
TEST(MemoryScan, AHookWhoseTargetMovesIsConfirmedWithBothTargets) {
  TWorld w;
  w.process->AddPrivate(kHookMemory, std::vector<std::uint8_t>(0x1000, 0xC3), 0x40);
  w.Patch(kNtdllBase, FunctionRva(0), w.Rel32(0xE9, kNtdllBase + FunctionRva(0), kHookMemory + 0x100));
  w.process->beforeSecondReading = [](TFakeProcess& p) {
    const std::uint64_t from = kNtdllBase + FunctionRva(0);
    const auto d = static_cast<std::uint32_t>(kHookMemory + 0x200 - (from + 5));
    Put32(p.At(kNtdllBase), FunctionRva(0) + 1, d);
  };
  const auto r = w.Scan();
  ASSERT_EQ(r.patchedExports.size(), 1u);
  const auto& e = r.patchedExports[0];
  EXPECT_EQ(e.target.address, kHookMemory + 0x100);
  ASSERT_EQ(e.laterTargets.size(), 1u);
  EXPECT_EQ(e.laterTargets[0].address, kHookMemory + 0x200);
  EXPECT_TRUE(e.laterTargets[0].module.empty());
  EXPECT_TRUE(r.notChecked.empty()) << r.notChecked.size();

  // One that moves from a module into private memory is not confirmed.
  TWorld m;
  m.process->AddPrivate(kHookMemory, std::vector<std::uint8_t>(0x1000, 0xC3), 0x40);
  m.Patch(kNtdllBase, FunctionRva(0), m.Rel32(0xE9, kNtdllBase + FunctionRva(0), kKernelBase + FunctionRva(0)));
  m.process->beforeSecondReading = [](TFakeProcess& p) {
    const std::uint64_t from = kNtdllBase + FunctionRva(0);
    Put32(p.At(kNtdllBase), FunctionRva(0) + 1, static_cast<std::uint32_t>(kHookMemory - (from + 5)));
  };
  EXPECT_TRUE(m.Scan().patchedExports.empty());
}

TEST(MemoryScan, TrampolineInPrivateMemoryIsFollowedIntoItsModule) {
  TWorld w;
  // A thunk in private memory that jumps on into kernel32: a sandbox's
  // interception, which the final place names.
  std::vector<std::uint8_t> thunk(0x1000, 0xCC);
  thunk[0] = 0xFF;
  thunk[1] = 0x25;  // jmp [rip+0]
  Put32(thunk, 2, 0);
  Put64(thunk, 6, kKernelBase + FunctionRva(0));
  w.process->AddPrivate(kHookMemory, thunk, 0x20);
  w.Patch(kNtdllBase, FunctionRva(0), w.Rel32(0xE9, kNtdllBase + FunctionRva(0), kHookMemory));
  const auto r = w.Scan();
  ASSERT_EQ(r.patchedExports.size(), 1u);
  EXPECT_EQ(r.patchedExports[0].target.module, L"");
  EXPECT_EQ(r.patchedExports[0].finalTarget.module, L"kernel32.dll");
  EXPECT_EQ(r.patchedExports[0].finalTarget.offset, 0x1000u);
}

TEST(MemoryScan, RedirectedImportsButNotForwardersOrApiSets) {
  TWorld w;
  EXPECT_TRUE(w.Scan().redirectedImports.empty());
  w.process->AddPrivate(kHookMemory, std::vector<std::uint8_t>(0x1000, 0xC3), 0x40);
  TWorld::SetSlot(*w.process, 3, kHookMemory + 0x40);           // K1 into private memory
  TWorld::SetSlot(*w.process, 0, kKernelBase + FunctionRva(0));  // NtA into kernel32's K0
  const auto r = w.Scan();
  ASSERT_EQ(r.redirectedImports.size(), 2u);
  EXPECT_EQ(r.redirectedImports[0].importedFrom, L"ntdll.dll");
  EXPECT_EQ(r.redirectedImports[0].function, L"NtA");
  EXPECT_EQ(r.redirectedImports[0].slot, kMainBase + kIat);
  EXPECT_EQ(r.redirectedImports[0].target.module, L"kernel32.dll");
  EXPECT_EQ(r.redirectedImports[1].importedFrom, L"KERNEL32.dll");
  EXPECT_EQ(r.redirectedImports[1].function, L"K1");
  EXPECT_EQ(r.redirectedImports[1].target.module, L"");
  EXPECT_TRUE(r.redirectedImports[1].target.privateExecutable);
}

TEST(MemoryScan, ImplantedImagesAndThreadsButNotJustInTimeCode) {
  TWorld w;
  // A PE image copied into private memory, its headers in a read-write
  // region and its code executable; a second region of shellcode where a
  // thread started; just-in-time code (the world's) has neither.
  const auto image = MakePe(NtdllSpec());
  TFakeProcess& p = *w.process;
  p.regions->push_back({0x50000000, 0x1000, 0x50000000, 0x04, TQorRegionKind::Private});
  p.blocks[0x50000000] = std::vector<std::uint8_t>(image.begin(), image.begin() + 0x1000);
  p.regions->push_back({0x50001000, 0x1000, 0x50000000, 0x20, TQorRegionKind::Private});
  p.blocks[0x50001000] = std::vector<std::uint8_t>(0x1000, 0x90);
  p.AddPrivate(0x60000000, std::vector<std::uint8_t>(0x1000, 0x90), 0x40);
  p.threads->push_back({9, true, 0x60000010});
  p.threads->push_back({10, false, 0});
  // A guard page is never read (reading it would take its guard away).
  p.regions->push_back({0x70000000, 0x1000, 0x70000000, 0x140, TQorRegionKind::Private});
  p.blocks[0x70000000] = std::vector<std::uint8_t>(image.begin(), image.begin() + 0x1000);
  const auto r = w.Scan();
  ASSERT_EQ(r.implants.size(), 2u);
  EXPECT_EQ(r.implants[0].base, 0x50000000u);
  EXPECT_TRUE(r.implants[0].peHeader);
  EXPECT_EQ(r.implants[0].size, 0x1000u);
  EXPECT_EQ(r.implants[0].protect, 0x20u);
  EXPECT_TRUE(r.implants[0].threads.empty());
  EXPECT_EQ(r.implants[1].base, 0x60000000u);
  EXPECT_FALSE(r.implants[1].peHeader);
  ASSERT_EQ(r.implants[1].threads.size(), 1u);
  EXPECT_EQ(r.implants[1].threads[0].threadId, 9u);
}

TEST(MemoryScan, ImagesThatDifferFromTheirFile) {
  struct TCase {
    const char* what;
    std::function<void(TWorld&)> change;
    std::vector<TQorImageDifference> expected;
  };
  const std::vector<TCase> cases = {
      {"the image base the loader writes is no difference", [](TWorld&) {}, {}},
      {"a header byte", [](TWorld& w) { w.process->At(kKernelBase)[0x80 + 6] ^= 1; }, {TQorImageDifference::Headers}},
      {"the main image's code", [](TWorld& w) { w.process->At(kMainBase)[kText + 0x30] ^= 0xFF; }, {TQorImageDifference::Code}},
      {"main image in private memory",
       [](TWorld& w) { (*w.process->regions)[0].kind = TQorRegionKind::Private; },
       {TQorImageDifference::NotImage}},
      {"a module's file gone", [](TWorld& w) { w.source.files.erase(kKernelPath); }, {TQorImageDifference::FileGone}},
      {"started from another file",
       [](TWorld& w) {
         w.source.entries[0].startedFrom = L"C:\\app\\other.exe";
         w.source.files[L"C:\\app\\other.exe"] = MakePe(NtdllSpec());
       },
       {TQorImageDifference::NotStartedFrom}},
      {"started from another name of the same file",
       [](TWorld& w) {
         w.source.entries[0].startedFrom = L"\\\\?\\C:\\APP\\APP~1.EXE";
         w.source.files[L"\\\\?\\C:\\APP\\APP~1.EXE"] = w.source.files[kMainPath];
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TWorld w;
    c.change(w);
    const auto r = w.Scan();
    std::vector<TQorImageDifference> got;
    for (const auto& d : r.differingImages) got.push_back(d.what);
    EXPECT_EQ(got, c.expected);
  }
  // The counts of differing bytes and the path started from.
  TWorld w;
  w.process->At(kMainBase)[kText + 0x30] ^= 0xFF;
  w.process->At(kMainBase)[kText + 0x31] ^= 0xFF;
  const auto r = w.Scan();
  ASSERT_EQ(r.differingImages.size(), 1u);
  EXPECT_EQ(r.differingImages[0].differingBytes, 2u);
  EXPECT_EQ(r.differingImages[0].module, L"app.exe");
}

TEST(MemoryScan, CapsStopTheReadingAndSaySo) {
  TWorld w;
  w.source.Add(200, L"second.exe") = *w.process;
  TQorMemoryScanLimits small;
  small.bytesPerProcess = 64;
  const TQorMemoryScan perProcess = QorScanProcessMemory(w.source, small);
  for (const auto& r : perProcess.processes) {
    EXPECT_TRUE(r.capReached);
    EXPECT_LE(r.bytesRead, 64u);
  }
  EXPECT_FALSE(perProcess.totalCapReached);
  TQorMemoryScanLimits total;
  total.bytesInTotal = 3000;
  const TQorMemoryScan cut = QorScanProcessMemory(w.source, total);
  EXPECT_TRUE(cut.totalCapReached);
  EXPECT_EQ(cut.bytesRead, 3000u);
  EXPECT_TRUE(cut.processes[1].capReached);
  EXPECT_EQ(cut.processes[1].bytesRead, 0u);
}

// The console's count: 0 of all before the first process, then once after
// each, those not opened too.
TEST(MemoryScan, TellsTheProcessesDoneOfAll) {
  TWorld w;
  w.source.Add(200, L"guarded.exe");
  w.source.entries.back().open = TQorMemoryOpen::Denied;
  w.source.Add(300, L"third.exe") = *w.process;
  std::vector<std::pair<std::size_t, std::size_t>> told;
  const TQorMemoryScan scan =
      QorScanProcessMemory(w.source, {}, [&told](std::size_t done, std::size_t total) { told.emplace_back(done, total); });
  EXPECT_EQ(scan.processes.size(), 3u);
  EXPECT_EQ(told, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
}

TEST(MemoryScan, ProcessesNotOpenedAndListsNotReadAreSaid) {
  TWorld w;
  w.source.Add(200, L"guarded.exe");
  w.source.entries.back().open = TQorMemoryOpen::Denied;
  w.source.Add(300, L"wide.exe");
  w.source.entries.back().open = TQorMemoryOpen::Wider;
  w.process = w.source.entries[0].process.get();
  w.process->threads.reset();
  const TQorMemoryScan scan = QorScanProcessMemory(w.source);
  ASSERT_EQ(scan.processes.size(), 3u);
  EXPECT_EQ(scan.processes[1].opened, TQorMemoryOpen::Denied);
  EXPECT_EQ(scan.processes[2].opened, TQorMemoryOpen::Wider);
  EXPECT_EQ(scan.processes[1].bytesRead, 0u);
  ASSERT_EQ(scan.processes[0].notChecked.size(), 1u);
  EXPECT_EQ(scan.processes[0].notChecked[0], L"the threads could not be read");
}

TEST(MemoryScan, VanishedMemoryAndHostileImagesAreBounded) {
  TWorld w;
  // Every read fails: nothing can be compared, nothing is reported.
  w.process->blocks.clear();
  auto r = w.Scan();
  EXPECT_TRUE(r.patchedExports.empty());
  EXPECT_TRUE(r.redirectedImports.empty());
  EXPECT_FALSE(r.notChecked.empty());
  // A module list that claims the whole address space and an image whose
  // headers claim absurd sizes.
  TWorld h;
  h.process->modules->push_back({0, ~0ull, L"C:\\huge.dll"});
  h.process->modules->push_back({0x10000, 0x1000, L"C:\\bad.dll"});
  auto bad = MakePe(NtdllSpec());
  Put32(bad, 0x98 + 56, 0xFFFFFFFFu);  // SizeOfImage
  Put16(bad, 0x86, 0xFFFF);            // NumberOfSections
  h.source.files[L"C:\\bad.dll"] = bad;
  r = h.Scan();
  EXPECT_EQ(r.modules, 5u);
}

// The forms hooks are written in, from literal bytes.
TEST(PatchAnalyzer, DecodesTheFormsHooksTake) {
  struct TCase {
    std::vector<std::uint8_t> code;
    bool is64;
    TQorTransfer transfer;
    std::uint64_t target;
  };
  const std::uint64_t at = 0x10000;
  const std::vector<TCase> cases = {
      {{0xE9, 0xFB, 0x0F, 0x00, 0x00}, true, TQorTransfer::Jump, 0x11000},
      {{0xE8, 0xFB, 0xFF, 0xFF, 0xFF}, true, TQorTransfer::Call, 0x10000},
      {{0xEB, 0xF9}, true, TQorTransfer::Jump, 0xFFFB},
      {{0xFF, 0x25, 0x00, 0x00, 0x00, 0x00}, true, TQorTransfer::Jump, 0xAABBCCDD11223344ull},  // pointer at 0x10006
      {{0x48, 0xFF, 0x25, 0x00, 0x00, 0x00, 0x00}, true, TQorTransfer::Jump, 0xAABBCCDD11223344ull},  // pointer at 0x10007
      {{0xFF, 0x25, 0x00, 0x20, 0x00, 0x00}, false, TQorTransfer::Jump, 0x11223344},   // pointer at 0x2000
      {{0x68, 0x78, 0x56, 0x34, 0x12, 0xC3}, false, TQorTransfer::PushReturn, 0x12345678},
      {{0x68, 0x78, 0x56, 0x34, 0x12, 0xC7, 0x44, 0x24, 0x04, 0xF0, 0xDE, 0xBC, 0x9A, 0xC3}, true, TQorTransfer::PushReturn,
       0x9ABCDEF012345678ull},
      {{0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xE0}, true, TQorTransfer::MoveJump, 0x0807060504030201ull},
      {{0x49, 0xBB, 1, 2, 3, 4, 5, 6, 7, 8, 0x41, 0xFF, 0xE3}, true, TQorTransfer::MoveJump, 0x0807060504030201ull},
      {{0xB8, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xE0}, false, TQorTransfer::MoveJump, 0x12345678},
      {{0xE9, 0x00, 0x00, 0x00, 0x80}, false, TQorTransfer::Jump, 0x80010005},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.code));
    const auto d = QorDecodeTransferAt(c.code, 0, at, c.is64, [](std::uint64_t p, std::uint64_t& v) {
      if (p != 0x10006 && p != 0x10007 && p != 0x2000) return false;
      v = p == 0x2000 ? 0x11223344 : 0xAABBCCDD11223344ull;
      return true;
    });
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->transfer, c.transfer);
    EXPECT_TRUE(d->targetKnown);
    EXPECT_EQ(d->target, c.target);
  }
  // Not transfers: a mov, a jump cut short, a push without ret, a mov
  // reg, imm followed by a jump through another register.
  for (const std::vector<std::uint8_t>& code : std::vector<std::vector<std::uint8_t>>{
           {0x48, 0x89, 0x5C, 0x24, 0x08}, {0xE9, 0x00, 0x00}, {0x68, 1, 2, 3, 4, 0x90},
           {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xE1}})
    EXPECT_FALSE(QorDecodeTransferAt(code, 0, at, true, nullptr).has_value());
  // An indirect jump through memory that cannot be read: a transfer whose
  // target is unknown.
  const std::vector<std::uint8_t> indirect = {0xFF, 0x25, 0, 0, 0, 0};
  const auto d = QorDecodeTransferAt(indirect, 0, at, true, [](std::uint64_t, std::uint64_t&) { return false; });
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->targetKnown);
  // The instruction that covers the first changed byte: the displacement
  // of a jump that was already there changed.
  const std::vector<std::uint8_t> moved = {0x90, 0xE9, 0x10, 0x00, 0x00, 0x00};
  const auto f = QorFindTransfer(moved, 3, at, true, nullptr);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->start, 1u);
  EXPECT_EQ(f->target, at + 6 + 0x10);
}

// The file's layout pinned to the fixture's literal offsets: exports with
// a forwarder, imports by name and ordinal, relocations applied.
TEST(PeLayout, ReadsExportsImportsAndRelocations) {
  TPeSpec spec = KernelSpec();
  spec.imports = {{"ntdll.dll", {"NtA", "#7"}}};
  const auto file = MakePe(spec);
  const TQorPeFileLayout layout(file);
  ASSERT_TRUE(layout.Valid());
  EXPECT_TRUE(layout.Headers().is64);
  EXPECT_EQ(layout.Headers().imageBase, 0x180000000ull);
  EXPECT_EQ(layout.Headers().imageBaseOffset, 0xB0u);
  ASSERT_NE(layout.Exports().Find("K1"), nullptr);
  EXPECT_EQ(layout.Exports().Find("K1")->rva, 0x1020u);
  EXPECT_EQ(layout.Exports().Find("#2")->rva, 0x1020u);
  EXPECT_EQ(layout.Exports().Find("Fwd")->forwarder, "NTDLL.NtB");
  EXPECT_EQ(layout.Exports().Find("#9"), nullptr);
  ASSERT_EQ(layout.Imports().size(), 1u);
  EXPECT_EQ(layout.Imports()[0].dll, "ntdll.dll");
  ASSERT_EQ(layout.Imports()[0].entries.size(), 2u);
  EXPECT_EQ(layout.Imports()[0].entries[0].slotRva, 0x2A00u);
  EXPECT_EQ(layout.Imports()[0].entries[0].function, "NtA");
  EXPECT_EQ(layout.Imports()[0].entries[1].slotRva, 0x2A08u);
  EXPECT_EQ(layout.Imports()[0].entries[1].function, "#7");
  // Function 0's immediate (at 0x1007) loaded 0x1000 higher.
  std::uint8_t bytes[16] = {};
  ASSERT_TRUE(layout.ImageBytes(file, 0x1000, bytes, 0x180001000ull));
  std::uint64_t immediate = 0;
  std::memcpy(&immediate, bytes + 7, 8);
  EXPECT_EQ(immediate, 0x180003000ull);
  // A range that straddles the relocation's start is relocated too.
  std::uint8_t tail[4] = {};
  ASSERT_TRUE(layout.ImageBytes(file, 0x1009, tail, 0x180001000ull));
  EXPECT_EQ(tail[0], 0x00);
  EXPECT_EQ(tail[1], 0x80);
  EXPECT_FALSE(layout.ImageBytes(file, 0x3FFF, tail, 0x180000000ull));
}

TEST(PeLayout, HostileTablesAreBounded) {
  auto file = MakePe(KernelSpec());
  // Export counts far beyond the file, a name table pointing at itself.
  Put32(file, 0x1400 + 20, 0xFFFFFFFFu);
  Put32(file, 0x1400 + 24, 0xFFFFFFFFu);
  const TQorPeFileLayout layout(file);
  ASSERT_TRUE(layout.Valid());
  EXPECT_LE(layout.Exports().byIndex.size(), 0x1000u / 4);
  // Truncated files of every length read without fault.
  for (std::size_t n = 0; n < file.size(); n += 61) {
    const std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    const TQorPeFileLayout l(cut);
    if (l.Valid()) {
      std::uint8_t b[16];
      (void)l.ImageBytes(cut, 0x1000, b, 0x190000000ull);
    }
  }
}

TEST(ExportWindows, CodeExportsOnlyEachEndingAtTheNext) {
  TPeSpec spec = NtdllSpec();
  spec.forwarders = {{"Fwd", "X.Y"}};
  const TQorModuleFile file(MakePe(spec));
  const auto windows = QorExportWindows(file);
  ASSERT_EQ(windows.size(), 4u);
  EXPECT_EQ(windows[0].rva, 0x1000u);
  EXPECT_EQ(windows[0].length, 16u);
  EXPECT_EQ(windows[3].name, "NtD");
  EXPECT_TRUE(QorIsWatchedSystemDll(L"ntdll.dll"));
  EXPECT_FALSE(QorIsWatchedSystemDll(L"app.exe"));
}

}  // namespace

// A WOW64 process: a 32-bit main image and 32-bit system DLLs below 4 GiB,
// listed (as the 64-bit program may see them) in the system folder whose
// files are 64-bit, beside the 64-bit ntdll and WOW64 layer high up.
namespace {

constexpr std::uint64_t kMain32 = 0x00400000ull;
constexpr std::uint64_t kNtdll32 = 0x77100000ull;   // not its preferred base: relocated
constexpr std::uint64_t kKernel32 = 0x76000000ull;
constexpr std::uint64_t kHook32 = 0x30000000ull;
constexpr std::uint64_t kNtdll64 = 0x7FFA00000000ull;
constexpr std::uint64_t kWow64 = 0x7FFA10000000ull;
constexpr std::uint64_t kHook64 = 0x7FF9F0000000ull;  // near the 64-bit ntdll: rel32 reaches it

const std::wstring kSystem = L"C:\\Windows\\system32";
const std::wstring kSysWow64 = L"C:\\Windows\\SysWOW64";

TPeSpec Spec32(std::uint64_t base, std::vector<std::string> exports) {
  TPeSpec s;
  s.is64 = false;
  s.imageBase = base;
  s.exports = std::move(exports);
  return s;
}
TPeSpec Spec64(std::uint64_t base, std::vector<std::string> exports) {
  TPeSpec s;
  s.imageBase = base;
  s.exports = std::move(exports);
  return s;
}

TPeSpec Main32() {
  TPeSpec s = Spec32(kMain32, {});
  s.imports = {{"ntdll.dll", {"NtA"}}, {"KERNEL32.dll", {"Fwd", "K1"}}};
  return s;
}
TPeSpec Kernel32() {
  TPeSpec s = Spec32(kKernel32, {"K0", "K1"});
  s.forwarders = {{"Fwd", "NTDLL.NtB"}};
  return s;
}

struct TWow64World {
  TFakeSource source;
  TFakeProcess* process = nullptr;
  const TPeSpec main = Main32();
  const TPeSpec ntdll32 = Spec32(0x77000000ull, {"NtA", "NtB", "NtC", "NtD"});
  const TPeSpec kernel32 = Kernel32();
  const TPeSpec ntdll64 = Spec64(0x180000000ull, {"NtA", "NtB", "NtC", "NtD"});
  const TPeSpec wow64 = Spec64(kWow64, {"W0", "W1"});

  TWow64World() {
    source.folders = {kSystem, kSysWow64};
    source.files[L"C:\\app\\app32.exe"] = MakePe(main);
    source.files[kSysWow64 + L"\\ntdll.dll"] = MakePe(ntdll32);
    source.files[kSysWow64 + L"\\kernel32.dll"] = MakePe(kernel32);
    source.files[kSystem + L"\\ntdll.dll"] = MakePe(ntdll64);
    source.files[kSystem + L"\\kernel32.dll"] = MakePe(Spec64(0x180000000ull, {"K0", "K1"}));
    source.files[kSystem + L"\\wow64.dll"] = MakePe(wow64);
    TFakeProcess& p = source.Add(300, L"app32.exe");
    p.is64 = false;
    auto load = [&](const std::wstring& listed, const std::wstring& file, const TPeSpec& spec, std::uint64_t base) {
      p.AddImage(listed, base, LoadImage(source.files[file], spec, base));
    };
    load(L"C:\\app\\app32.exe", L"C:\\app\\app32.exe", main, kMain32);
    load(kSystem + L"\\ntdll.dll", kSystem + L"\\ntdll.dll", ntdll64, kNtdll64);
    load(kSystem + L"\\wow64.dll", kSystem + L"\\wow64.dll", wow64, kWow64);
    load(kSystem + L"\\ntdll.dll", kSysWow64 + L"\\ntdll.dll", ntdll32, kNtdll32);
    load(kSystem + L"\\kernel32.dll", kSysWow64 + L"\\kernel32.dll", kernel32, kKernel32);
    // The import address table as the 32-bit loader fills it: NtA of the
    // 32-bit ntdll; Fwd (forwarded to the 32-bit ntdll's NtB, not the
    // 64-bit one of the same name) and K1 of kernel32; each table ended by
    // a zero.
    Put32(p.At(kMain32), kIat, static_cast<std::uint32_t>(kNtdll32 + FunctionRva(0)));
    Put32(p.At(kMain32), kIat + 8, static_cast<std::uint32_t>(kNtdll32 + FunctionRva(1)));
    Put32(p.At(kMain32), kIat + 12, static_cast<std::uint32_t>(kKernel32 + FunctionRva(1)));
    source.entries.back().startedFrom = L"C:\\app\\app32.exe";
    process = &p;
  }
  void Patch(std::uint64_t at, const std::vector<std::uint8_t>& bytes) {
    auto it = process->blocks.upper_bound(at);
    --it;
    std::memcpy(it->second.data() + (at - it->first), bytes.data(), bytes.size());
  }
  static std::vector<std::uint8_t> JumpRel32(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint8_t> b = {0xE9, 0, 0, 0, 0};
    Put32(b, 1, static_cast<std::uint32_t>(to - (from + 5)));
    return b;
  }
  TQorProcessMemoryReport Scan() { return QorScanProcessMemory(source).processes.front(); }
};

std::string Texts(const std::vector<std::wstring>& texts) {
  std::string all;
  for (const auto& t : texts) all += std::string(t.begin(), t.end()) + "\n";
  return all;
}

}  // namespace

TEST(MemoryScanWow64, BothModuleListsAreComparedEachWithItsOwnFiles) {
  TWow64World w;
  const auto r = w.Scan();
  EXPECT_EQ(r.opened, TQorMemoryOpen::Opened);
  EXPECT_FALSE(r.is64);
  EXPECT_EQ(r.modules, 5u);
  EXPECT_TRUE(r.notChecked.empty()) << Texts(r.notChecked);
  EXPECT_TRUE(r.patchedExports.empty());
  EXPECT_TRUE(r.redirectedImports.empty());
  EXPECT_TRUE(r.differingImages.empty());
  // The 32-bit modules were read from the 32-bit folder, the 64-bit ones
  // from the system folder, each once.
  EXPECT_EQ(w.source.fileReads, 5u);
}

TEST(MemoryScanWow64, TrampolinesAreFollowedWithTheWidthOfTheModulePatched) {
  TWow64World w;
  // The 32-bit NtA jumps into private memory holding jmp [abs32], whose
  // pointer leads into the 32-bit kernel32.
  std::vector<std::uint8_t> hook32(0x200, 0xCC);
  const std::vector<std::uint8_t> jmpAbs32 = {0xFF, 0x25, 0x00, 0x01, 0x00, 0x30};  // jmp [0x30000100]
  std::memcpy(hook32.data(), jmpAbs32.data(), jmpAbs32.size());
  Put32(hook32, 0x100, static_cast<std::uint32_t>(kKernel32 + FunctionRva(1)));
  w.process->AddPrivate(kHook32, hook32);
  w.Patch(kNtdll32 + FunctionRva(0), TWow64World::JumpRel32(kNtdll32 + FunctionRva(0), kHook32));
  // The 64-bit NtB jumps into private memory holding jmp [rip+0] and the
  // 64-bit address of wow64.dll's W1 right behind it.
  std::vector<std::uint8_t> hook64(0x100, 0xCC);
  const std::vector<std::uint8_t> jmpRip = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};  // jmp [rip+0]
  std::memcpy(hook64.data(), jmpRip.data(), jmpRip.size());
  Put64(hook64, 6, kWow64 + FunctionRva(1));
  w.process->AddPrivate(kHook64, hook64);
  w.Patch(kNtdll64 + FunctionRva(1), TWow64World::JumpRel32(kNtdll64 + FunctionRva(1), kHook64));

  const auto r = w.Scan();
  ASSERT_EQ(r.patchedExports.size(), 2u) << Texts(r.notChecked);
  const auto& high = r.patchedExports[0];  // the modules in list order: the 64-bit ntdll first
  EXPECT_EQ(high.function, L"NtB");
  EXPECT_EQ(high.address, 0x7FFA00001020ull);
  EXPECT_EQ(high.target.address, 0x7FF9F0000000ull);
  EXPECT_TRUE(high.target.privateExecutable);
  EXPECT_EQ(high.finalTarget.module, L"wow64.dll");
  EXPECT_EQ(high.finalTarget.offset, 0x1020u);
  const auto& low = r.patchedExports[1];
  EXPECT_EQ(low.function, L"NtA");
  EXPECT_EQ(low.address, 0x77101000ull);
  EXPECT_EQ(low.target.address, 0x30000000ull);
  EXPECT_EQ(low.finalTarget.module, L"kernel32.dll");
  EXPECT_EQ(low.finalTarget.offset, 0x1020u);
  EXPECT_EQ(low.finalTarget.address, 0x76001020ull);
  EXPECT_TRUE(r.notChecked.empty()) << Texts(r.notChecked);

  // The same bytes decoded with the other width lead elsewhere: a 32-bit
  // jmp [abs32] read as 64-bit is RIP-relative, and a 64-bit jmp [rip+0]
  // read as 32-bit reads its pointer at address 0.
  const auto reader = [](std::uint64_t at, std::uint64_t& v) {
    v = at;  // any pointer: where it was read from
    return true;
  };
  const auto as32 = QorDecodeTransferAt(jmpAbs32, 0, 0x30000000ull, false, reader);
  const auto as64 = QorDecodeTransferAt(jmpAbs32, 0, 0x30000000ull, true, reader);
  ASSERT_TRUE(as32 && as64);
  EXPECT_EQ(as32->pointerAt, 0x30000100ull);
  EXPECT_EQ(as64->pointerAt, 0x60000106ull);
  const auto rip32 = QorDecodeTransferAt(jmpRip, 0, 0x7FF9F0000000ull, false, reader);
  ASSERT_TRUE(rip32);
  EXPECT_EQ(rip32->pointerAt, 0u);
}

TEST(MemoryScanWow64, FileOfAnotherMachineIsNotCompared) {
  TWow64World w;
  // Without the 32-bit folder named, the 32-bit modules listed in the
  // system folder are met with its 64-bit files.
  w.source.folders = {};
  w.Patch(kKernel32 + FunctionRva(0), {0xCC});
  const auto r = w.Scan();
  EXPECT_TRUE(r.patchedExports.empty());
  EXPECT_TRUE(r.differingImages.empty());
  const std::vector<std::wstring> expected = {
      L"exports of ntdll.dll: its file is made for another machine (x64) than the module in memory (x86)",
      L"exports of kernel32.dll: its file is made for another machine (x64) than the module in memory (x86)",
      L"image of ntdll.dll: its file is made for another machine (x64) than the module in memory (x86)",
      L"image of kernel32.dll: its file is made for another machine (x64) than the module in memory (x86)"};
  EXPECT_EQ(r.notChecked, expected) << Texts(r.notChecked);
}

TEST(MemoryScanWow64, ModuleOfAMachineTheScanCannotDecode) {
  TWow64World w;
  // An ARM64 ntdll beside the 32-bit modules (an x86 process on ARM64):
  // its headers are compared, its exports are not decoded.
  w.Patch(kNtdll64 + 0x84, {0x64, 0xAA});  // IMAGE_FILE_HEADER.Machine
  auto& file = w.source.files[kSystem + L"\\ntdll.dll"];
  Put16(file, 0x84, 0xAA64);
  w.Patch(kNtdll64 + FunctionRva(2), {0xCC});
  const auto r = w.Scan();
  EXPECT_TRUE(r.patchedExports.empty());
  EXPECT_TRUE(r.differingImages.empty());
  EXPECT_EQ(r.notChecked,
            std::vector<std::wstring>{L"exports of ntdll.dll: its code is ARM64 code, which the scan cannot decode"});
}

TEST(ProcessMachine, WhichProcessesAreReadAndWithWhichWidth) {
  constexpr auto kOpened = TQorMemoryOpen::Opened, kWider = TQorMemoryOpen::Wider,
                 kOther = TQorMemoryOpen::OtherMachine;
  const struct {
    const char* what;
    TQorMachineAnswers answers;
    TQorProcessReading reading;
  } cases[] = {
      // IsWow64Process2: {programIs64, have2, process, native, own}
      {"x64 Windows, x64 process, 64-bit program", {true, true, 0, 0x8664, 0}, {kOpened, true}},
      {"x64 Windows, x64 process, 32-bit program", {false, true, 0, 0x8664, 0}, {kWider, false}},
      {"x64 Windows, x86 process, 64-bit program", {true, true, 0x14C, 0x8664, 0}, {kOpened, false}},
      {"x64 Windows, x86 process, 32-bit program", {false, true, 0x14C, 0x8664, 0}, {kOpened, false}},
      {"x86 Windows, x86 process", {false, true, 0, 0x14C, 0}, {kOpened, false}},
      {"ARM64 Windows 10, native process", {true, true, 0, 0xAA64, 0}, {kOther, false}},
      {"ARM64 Windows 11, ARM64 process", {true, true, 0, 0xAA64, 0xAA64}, {kOther, false}},
      {"ARM64 Windows 11, ARM64EC process", {true, true, 0, 0xAA64, 0xA641}, {kOther, false}},
      {"ARM64 Windows 11, x64 process, 64-bit program", {true, true, 0, 0xAA64, 0x8664}, {kOpened, true}},
      {"ARM64 Windows 11, x64 process, 32-bit program", {false, true, 0, 0xAA64, 0x8664}, {kWider, false}},
      {"ARM64 Windows, x86 process", {true, true, 0x14C, 0xAA64, 0}, {kOpened, false}},
      {"ARM64 Windows, x86 process, 32-bit program", {false, true, 0x14C, 0xAA64, 0}, {kOpened, false}},
      {"ARM64 Windows, ARM32 process", {true, true, 0x1C4, 0xAA64, 0}, {kOther, false}},
      {"ARM64 Windows, ARM32 process, 32-bit program", {false, true, 0x1C4, 0xAA64, 0}, {kOther, false}},
      // IsWow64Process only: {programIs64, false, 0, 0, 0, haveWow64Process, processWow64, programWow64}
      {"Windows 7 x64, 64-bit process, 64-bit program", {true, false, 0, 0, 0, true, false, false}, {kOpened, true}},
      {"Windows 7 x64, WOW64 process, 64-bit program", {true, false, 0, 0, 0, true, true, false}, {kOpened, false}},
      {"Windows 7 x64, 64-bit process, 32-bit program", {false, false, 0, 0, 0, true, false, true}, {kWider, false}},
      {"Windows 7 x64, WOW64 process, 32-bit program", {false, false, 0, 0, 0, true, true, true}, {kOpened, false}},
      {"XP SP3 x86", {false, false, 0, 0, 0, true, false, false}, {kOpened, false}},
      {"XP before SP2", {false, false, 0, 0, 0, false, false, false}, {kOpened, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QorProcessReading(c.answers), c.reading);
  }
}

TEST(ProcessMachine, MachineNames) {
  EXPECT_EQ(QorMachineName(0x014C), L"x86");
  EXPECT_EQ(QorMachineName(0x8664), L"x64");
  EXPECT_EQ(QorMachineName(0xAA64), L"ARM64");
  EXPECT_EQ(QorMachineName(0xA641), L"ARM64EC");
  EXPECT_EQ(QorMachineName(0x01C4), L"ARM32");
  EXPECT_EQ(QorMachineName(0x3A64), L"CHPE x86");
  EXPECT_EQ(QorMachineName(0x0200), L"0x0200");
  EXPECT_TRUE(QorMachineDecodable(0x014C));
  EXPECT_TRUE(QorMachineDecodable(0x8664));
  EXPECT_FALSE(QorMachineDecodable(0xAA64));
  EXPECT_FALSE(QorMachineDecodable(0x3A64));
}

TEST(ProcessMachine, FileOfA32BitSystemModuleIsInThe32BitFolder) {
  const TQorSystemFolders folders = {L"C:\\Windows\\system32", L"C:\\Windows\\SysWOW64"};
  const struct {
    const wchar_t* listed;
    bool module32InWow64;
    TQorSystemFolders folders;
    const wchar_t* read;
  } cases[] = {
      {L"C:\\Windows\\System32\\ntdll.dll", true, folders, L"C:\\Windows\\SysWOW64\\ntdll.dll"},
      {L"c:\\windows\\SYSTEM32\\kernel32.dll", true, folders, L"C:\\Windows\\SysWOW64\\kernel32.dll"},
      {L"C:\\Windows\\System32\\wbem\\wmiutils.dll", true, folders, L"C:\\Windows\\SysWOW64\\wbem\\wmiutils.dll"},
      {L"\\\\?\\C:\\Windows\\System32\\ntdll.dll", true, folders, L"\\\\?\\C:\\Windows\\SysWOW64\\ntdll.dll"},
      // Already in the 32-bit folder, elsewhere, or a look-alike folder.
      {L"C:\\Windows\\SysWOW64\\ntdll.dll", true, folders, L"C:\\Windows\\SysWOW64\\ntdll.dll"},
      {L"C:\\app\\app32.exe", true, folders, L"C:\\app\\app32.exe"},
      {L"C:\\Windows\\System32x\\evil.dll", true, folders, L"C:\\Windows\\System32x\\evil.dll"},
      {L"C:\\Windows\\System32", true, folders, L"C:\\Windows\\System32"},
      // A 64-bit module (the WOW64 layer, or any module of a 64-bit
      // process), or a system without a 32-bit folder: as listed.
      {L"C:\\Windows\\System32\\wow64.dll", false, folders, L"C:\\Windows\\System32\\wow64.dll"},
      {L"C:\\Windows\\System32\\ntdll.dll", true, {L"C:\\Windows\\system32", L""}, L"C:\\Windows\\System32\\ntdll.dll"},
      {L"C:\\Windows\\System32\\ntdll.dll", true, {L"C:\\Windows\\system32\\", L"D:\\W\\SysWOW64\\"},
       L"D:\\W\\SysWOW64\\ntdll.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.listed, c.listed + std::wcslen(c.listed)));
    EXPECT_EQ(QorModuleFilePath(c.listed, c.module32InWow64, c.folders), c.read);
  }
}

// The loader's lists read from made-up memory, the layouts written with
// their literal offsets (memoryFixtures.h): each walk ends, with what it
// read and why it stopped.
TEST(LoaderList, WalksAreBoundedAndEndWhereTheListGoesWrong) {
  constexpr std::uint64_t kArea = 0x20000000;
  const std::vector<TModuleEntry> three = {{0x400000, 0x3000, L"C:\\a\\main.exe"},
                                           {0x10000000, 0x2000, L"C:\\w\\ntdll.dll"},
                                           {0x11000000, 0x1000, L"C:\\w\\kernel32.dll"}};
  struct TCase {
    const char* what;
    bool is64;
    std::vector<int> next;
    std::vector<std::uint16_t> lengths;
    std::size_t maxEntries;
    std::size_t entries;
    std::wstring text;  // the end of the "not checked" text; empty: none
  };
  const TCase cases[] = {
      {"whole, 64-bit", true, {}, {}, 8192, 3, L""},
      {"whole, 32-bit", false, {}, {}, 8192, 3, L""},
      {"loops back to its first entry", true, {1, 2, 0}, {}, 8192, 3, L"it loops back to an entry it already gave; read up to there"},
      {"points back into itself", false, {1, 1}, {}, 8192, 2, L"it loops back to an entry it already gave; read up to there"},
      {"runs into unreadable memory", true, {1, 7}, {}, 8192, 2, L"it runs into memory that cannot be read; read up to there"},
      {"longer than the limit", true, {}, {}, 2, 2, L"more than 2 modules; the first ones were read"},
      // A length beyond the name's buffer: the name is not read, the walk goes on.
      {"a huge name length", true, {}, {0xFFFE, 0xFFFE, 0xFFFE}, 8192, 3, L""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TFakeProcess p;
    p.is64 = c.is64;
    TLoaderListSpec spec{c.is64, kArea, 0x400000, three, c.next, c.lengths};
    // Entry 7 of the "unreadable" case lies past the block, and so does
    // the end of each huge name.
    p.blocks[kArea] = LoaderListBytes(spec);
    const TQorLoaderRoots roots = c.is64 ? TQorLoaderRoots{kArea, 0} : TQorLoaderRoots{0, kArea};
    const TQorLoaderList list = QorReadLoaderLists(p, roots, c.maxEntries);
    EXPECT_TRUE(list.read);
    EXPECT_EQ(list.imageBase, 0x400000u);
    ASSERT_EQ(list.entries.size(), c.entries);
    EXPECT_EQ(list.entries[0].base, 0x400000u);
    EXPECT_EQ(list.entries[0].size, 0x3000u);
    EXPECT_EQ(list.entries[0].is64, c.is64);
    EXPECT_EQ(list.entries[1].path, c.lengths.empty() ? L"C:\\w\\ntdll.dll" : L"");
    if (c.text.empty()) {
      EXPECT_TRUE(list.notChecked.empty()) << Texts(list.notChecked);
    } else {
      ASSERT_EQ(list.notChecked.size(), 1u);
      EXPECT_EQ(list.notChecked[0], std::wstring(c.is64 ? L"the loader's module list (64-bit): "
                                                        : L"the loader's module list (32-bit): ") + c.text);
    }
  }
  // No block at all: nothing could be read.
  TFakeProcess none;
  const TQorLoaderList empty = QorReadLoaderLists(none, {kArea, 0}, 8192);
  EXPECT_FALSE(empty.read);
  EXPECT_EQ(empty.notChecked, std::vector<std::wstring>{L"the loader's module list (64-bit) could not be read"});
}

// The 64-bit layout, byte by byte: PEB.Ldr at 0x18, the load order list at
// 0x10 of the loader data, DllBase 0x30, SizeOfImage 0x40, FullDllName 0x48.
TEST(LoaderList, SixtyFourBitOffsetsAreTheSystems) {
  TFakeProcess p;
  std::vector<std::uint8_t> b(0x400, 0);
  constexpr std::uint64_t kPeb = 0x30000000;
  Put64(b, 0x18, kPeb + 0x100);  // Ldr
  Put64(b, 0x10, 0x500000);      // ImageBaseAddress
  Put64(b, 0x110, kPeb + 0x200);  // InLoadOrderModuleList.Flink: the entry
  Put64(b, 0x200, kPeb + 0x110);  // the entry's Flink: back to the head
  Put64(b, 0x230, 0x500000);
  Put32(b, 0x240, 0x7000);
  Put16(b, 0x248, 4);
  Put64(b, 0x250, kPeb + 0x300);
  Put16(b, 0x300, 'a');
  Put16(b, 0x302, 'b');
  p.blocks[kPeb] = b;
  const TQorLoaderList list = QorReadLoaderLists(p, {kPeb, 0}, 8192);
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.entries[0], (TQorLoaderEntry{0x500000, 0x7000, L"ab", true}));
  EXPECT_TRUE(list.notChecked.empty());
}

// The scan compares each image with the file the system maps, and places
// an address by the regions before any loader entry.
TEST(MemoryScanLoader, ARenamedEntryChangesNeitherTheFileComparedNorTheVerdict) {
  TWorld w;
  w.process->AddPrivate(kHookMemory, std::vector<std::uint8_t>(0x1000, 0xC3), 0x40);
  w.Patch(kNtdllBase, FunctionRva(0), w.Rel32(0xE9, kNtdllBase + FunctionRva(0), kHookMemory));
  // The entry of ntdll names a copy carrying the same patch; the system
  // still maps the real file there.
  auto copy = w.process->At(kNtdllBase);
  w.source.files[L"C:\\evil\\ntdll.dll"] = w.source.files[kNtdllPath];
  std::memcpy(w.source.files[L"C:\\evil\\ntdll.dll"].data() + 0x400, copy.data() + kText, 16);
  w.process->mappedNames[kNtdllBase] = kNtdllPath;
  (*w.process->modules)[1].path = L"C:\\evil\\ntdll.dll";
  auto r = w.Scan();
  ASSERT_EQ(r.patchedExports.size(), 1u);
  EXPECT_EQ(r.patchedExports[0].modulePath, kNtdllPath);
  EXPECT_TRUE(r.patchedExports[0].finalTarget.module.empty());
  ASSERT_EQ(r.loaderMismatches.size(), 1u);
  EXPECT_EQ(r.loaderMismatches[0],
            (TQorLoaderMismatch{L"ntdll.dll", kNtdllBase, kImageSize, TQorLoaderDisagreement::OtherFile,
                                L"C:\\evil\\ntdll.dll", kNtdllPath, false}));
  // Another file name is the strong form.
  (*w.process->modules)[1].path = L"C:\\evil\\helper.dll";
  r = w.Scan();
  ASSERT_EQ(r.loaderMismatches.size(), 1u);
  EXPECT_TRUE(r.loaderMismatches[0].strong);
  // Spellings of one path are no disagreement.
  for (const std::wstring& listed : {std::wstring(L"c:\\windows\\system32\\NTDLL.DLL"), L"\\\\?\\" + kNtdllPath,
                                     std::wstring(L"C:\\WINDOW~1\\System32\\ntdll.dll")}) {
    (*w.process->modules)[1].path = listed;
    EXPECT_TRUE(w.Scan().loaderMismatches.empty()) << std::string(listed.begin(), listed.end());
  }
}

TEST(MemoryScanLoader, AFakeEntryOverPrivateMemoryIsNoModule) {
  TWorld w;
  // A trampoline with a DLL's headers copied over it, and an entry naming
  // shell32.dll there.
  constexpr std::uint64_t kFake = 0x7FF7E0000000ull;
  std::vector<std::uint8_t> fake(0x2000, 0xC3);
  std::memcpy(fake.data(), w.process->At(kKernelBase).data(), 0x400);
  w.process->AddPrivate(kFake, fake, 0x40);
  w.process->modules->push_back({kFake, 0x2000, L"C:\\Windows\\System32\\shell32.dll"});
  w.Patch(kNtdllBase, FunctionRva(1), w.Rel32(0xE9, kNtdllBase + FunctionRva(1), kFake + 0x1000));
  const auto r = w.Scan();
  ASSERT_EQ(r.patchedExports.size(), 1u);
  EXPECT_EQ(r.patchedExports[0].finalTarget.module, L"");
  EXPECT_TRUE(r.patchedExports[0].finalTarget.privateExecutable);
  ASSERT_EQ(r.loaderMismatches.size(), 1u);
  EXPECT_EQ(r.loaderMismatches[0].what, TQorLoaderDisagreement::NoImage);
  EXPECT_EQ(r.loaderMismatches[0].listedPath, L"C:\\Windows\\System32\\shell32.dll");
  EXPECT_TRUE(r.loaderMismatches[0].strong);
}

TEST(MemoryScanLoader, AnImageNoEntryNamesAndTheOrderOfTheModules) {
  TWorld w;
  // A loaded DLL (its import address table filled) unlinked from the list,
  // and one mapped only for its resources (its table as the file has it).
  constexpr std::uint64_t kHidden = 0x150000000ull, kResources = 0x160000000ull;
  TPeSpec spec = MainSpec();
  spec.imageBase = kHidden;
  w.source.files[L"C:\\app\\hidden.dll"] = MakePe(spec);
  w.process->AddImage(L"C:\\app\\hidden.dll", kHidden, LoadImage(w.source.files[L"C:\\app\\hidden.dll"], spec, kHidden));
  Put64(w.process->At(kHidden), kIat, kNtdllBase + FunctionRva(0));
  spec.imageBase = kResources;
  w.process->AddImage(L"C:\\app\\icons.dll", kResources, LoadImage(MakePe(spec), spec, kResources));
  w.process->modules->resize(3);
  w.process->mappedNames[kHidden] = L"C:\\app\\hidden.dll";
  w.process->mappedNames[kResources] = L"C:\\app\\icons.dll";
  // An entry with no image behind it, listed before kernel32.
  w.process->modules->insert(w.process->modules->begin() + 1, {0x7000000000ull, 64ull << 20, L"C:\\big.dll"});
  const auto r = w.Scan();
  EXPECT_EQ(r.modules, 6u);
  ASSERT_EQ(r.loaderMismatches.size(), 2u);
  EXPECT_EQ(r.loaderMismatches[0].what, TQorLoaderDisagreement::NotListed);
  EXPECT_EQ(r.loaderMismatches[0].mappedPath, L"C:\\app\\hidden.dll");
  EXPECT_FALSE(r.loaderMismatches[0].strong);
  // What only the list claims comes last, and is weak over no memory.
  EXPECT_EQ(r.loaderMismatches[1].what, TQorLoaderDisagreement::NoImage);
  EXPECT_EQ(r.loaderMismatches[1].base, 0x7000000000ull);
  EXPECT_FALSE(r.loaderMismatches[1].strong);
}

// Entries that only the list claims are read last: 700 entries of 64 MiB
// naming a large DLL do not keep a redirected import from being found.
TEST(MemoryScanLoader, EntriesWithNoImageDoNotSpendTheBudgetFirst) {
  TWorld w;
  w.process->AddPrivate(kHookMemory, std::vector<std::uint8_t>(0x1000, 0xC3), 0x40);
  TWorld::SetSlot(*w.process, 3, kHookMemory + 0x40);
  std::vector<TModuleEntry> heavy;
  for (std::uint64_t i = 0; i < 700; ++i) heavy.push_back({0x10000000000ull + (i << 26), 64ull << 20, kNtdllPath});
  w.process->modules->insert(w.process->modules->begin() + 1, heavy.begin(), heavy.end());
  const auto r = w.Scan();
  ASSERT_EQ(r.redirectedImports.size(), 1u);
  EXPECT_TRUE(r.redirectedImports[0].finalTarget.module.empty());
  EXPECT_EQ(r.modules, 703u);
}

// A list that loops: the scan ends, says so, and judges what it read.
TEST(MemoryScanLoader, ALoopingListEndsTheWalkWithANotCheckedText) {
  TWorld w;
  constexpr std::uint64_t kArea = 0x7FFE00000000ull;
  TLoaderListSpec spec{true, kArea, kMainBase,
                       {{kMainBase, kImageSize, kMainPath}, {kNtdllBase, kImageSize, kNtdllPath},
                        {kKernelBase, kImageSize, kKernelPath}},
                       {1, 2, 1}, {}};
  w.process->blocks[kArea] = LoaderListBytes(spec);
  w.process->roots = TQorLoaderRoots{kArea, 0};
  const auto r = w.Scan();
  EXPECT_EQ(r.modules, 3u);
  EXPECT_EQ(r.notChecked, std::vector<std::wstring>{
                              L"the loader's module list (64-bit): it loops back to an entry it already gave; read up to there"});
  EXPECT_TRUE(r.patchedExports.empty());
  EXPECT_TRUE(r.loaderMismatches.empty());
}

// The spellings of one file a loader entry and the system may give.
TEST(MemoryScanLoader, SpellingsOfOneModuleFile) {
  const TQorSystemFolders folders{L"C:\\Windows\\system32", L"C:\\Windows\\SysWOW64"};
  struct TCase {
    const wchar_t* listed;
    const wchar_t* mapped;
    bool wow64;
    bool same;
  };
  const TCase cases[] = {
      {L"C:\\Windows\\System32\\NTDLL.dll", L"c:\\windows\\system32\\ntdll.dll", false, true},
      {L"\\\\?\\C:\\app\\a.dll", L"C:\\app\\a.dll", false, true},
      {L"\\??\\C:\\app\\a.dll", L"C:\\app\\a.dll", false, true},
      {L"\\\\?\\UNC\\server\\share\\a.dll", L"\\\\server\\share\\a.dll", false, true},
      {L"C:\\Windows\\System32\\kernel32.dll", L"C:\\Windows\\SysWOW64\\kernel32.dll", true, true},
      {L"C:\\Windows\\System32\\kernel32.dll", L"C:\\Windows\\SysWOW64\\kernel32.dll", false, false},
      {L"C:\\windows\\system32\\kernel32.dll", L"Z:\\usr\\lib\\x86_64-linux-gnu\\wine\\x86_64-windows\\kernel32.dll", false, true},
      {L"C:\\windows\\system32\\kernel32.dll", L"Z:\\opt\\wine\\i386-windows\\kernel32.dll", false, true},
      {L"C:\\windows\\system32\\kernel32.dll", L"Z:\\usr\\lib\\wine\\x86_64-windows\\evil.dll", false, false},
      {L"C:\\windows\\winsxs\\amd64_x_6.0_none_1\\COMCTL32.dll", L"C:\\Windows\\system32\\comctl32.dll", false, true},
      {L"C:\\windows\\winsxs\\amd64_x_6.0_none_1\\COMCTL32.dll", L"C:\\app\\comctl32.dll", false, false},
      {L"C:\\evil\\ntdll.dll", L"C:\\Windows\\System32\\ntdll.dll", false, false},
      {L"C:\\Windows\\System32\\shell32.dll", L"C:\\Windows\\System32\\ntdll.dll", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.listed, c.listed + std::wcslen(c.listed)));
    EXPECT_EQ(QorSameModuleFile(c.listed, c.mapped, c.wow64, folders), c.same);
  }
  // Without the system folder named, WinSxS is no spelling of it.
  EXPECT_FALSE(QorSameModuleFile(L"C:\\windows\\winsxs\\a\\comctl32.dll", L"C:\\Windows\\system32\\comctl32.dll", false, {}));
}

// Where the system names no file for an image, the entry's file is all
// there is, and the process says so; an image neither names is left out.
TEST(MemoryScanLoader, ImagesTheSystemNamesNoFileFor) {
  TWorld w;
  w.process->mappedNames[kKernelBase] = L"";
  w.process->regions->push_back({0x170000000ull, 0x1000, 0x170000000ull, 0x20, TQorRegionKind::Image});
  const auto r = w.Scan();
  EXPECT_EQ(r.modules, 3u);
  EXPECT_TRUE(r.differingImages.empty());
  EXPECT_TRUE(r.loaderMismatches.empty());
  EXPECT_EQ(r.notChecked, std::vector<std::wstring>{L"the files the system maps: it named no file for 2 images; those its "
                                                    L"module list names were compared with the files the list names, the "
                                                    L"others not at all"});
}

// A loader data pointer that leads nowhere: the list is said unreadable,
// and the images are still checked, the main one by the environment
// block's image base.
TEST(MemoryScanLoader, AnUnreadableListLeavesTheImagesChecked) {
  TWorld w;
  constexpr std::uint64_t kPeb = 0x7FFE10000000ull;
  std::vector<std::uint8_t> peb(0x100, 0);
  Put64(peb, 0x10, kMainBase);          // ImageBaseAddress
  Put64(peb, 0x18, 0x7FFE20000000ull);  // Ldr: nothing there
  w.process->blocks[kPeb] = peb;
  w.process->roots = TQorLoaderRoots{kPeb, 0};
  w.process->AddPrivate(kHookMemory, std::vector<std::uint8_t>(0x1000, 0xC3), 0x40);
  TWorld::SetSlot(*w.process, 3, kHookMemory + 0x40);
  const auto r = w.Scan();
  EXPECT_EQ(r.modules, 3u);
  EXPECT_EQ(r.notChecked, std::vector<std::wstring>{L"the module list could not be read"});
  ASSERT_EQ(r.redirectedImports.size(), 1u);
  EXPECT_TRUE(r.redirectedImports[0].finalTarget.module.empty());
  EXPECT_TRUE(r.loaderMismatches.empty());
}

// An entry naming the mapped file's name in another folder is one file
// with it when both hold the same bytes (a substituted or network drive);
// a few are compared, the others are said.
TEST(MemoryScanLoader, OneFileUnderTwoFoldersIsNoDisagreement) {
  TWorld w;
  w.process->mappedNames[kNtdllBase] = kNtdllPath;
  w.source.files[L"S:\\Windows\\System32\\ntdll.dll"] = w.source.files[kNtdllPath];
  (*w.process->modules)[1].path = L"S:\\Windows\\System32\\ntdll.dll";
  EXPECT_TRUE(w.Scan().loaderMismatches.empty());
  // A file that is not there is another file.
  (*w.process->modules)[1].path = L"S:\\gone\\ntdll.dll";
  auto r = w.Scan();
  ASSERT_EQ(r.loaderMismatches.size(), 1u);
  EXPECT_FALSE(r.loaderMismatches[0].strong);

  // 17 DLLs listed from a substituted drive.
  TWorld many;
  TPeSpec spec;
  spec.exports = {"F"};
  for (std::uint64_t i = 0; i < 17; ++i) {
    const std::uint64_t base = 0x200000000ull + (i << 20);
    const std::wstring name = L"lib" + std::to_wstring(i) + L".dll";
    spec.imageBase = base;
    many.source.files[L"C:\\app\\" + name] = many.source.files[L"S:\\app\\" + name] = MakePe(spec);
    many.process->AddImage(L"S:\\app\\" + name, base, LoadImage(MakePe(spec), spec, base));
    many.process->mappedNames[base] = L"C:\\app\\" + name;
  }
  r = many.Scan();
  EXPECT_TRUE(r.loaderMismatches.empty());
  EXPECT_EQ(r.notChecked, std::vector<std::wstring>{L"module list: entries that name the mapped file's name in "
                                                    L"another folder, whose files were not compared: 1"});
}

// An unlisted 64-bit image of a WOW64 process is a B item only where the
// 64-bit list was read: the 32-bit program does not read it.
TEST(MemoryScanWow64, TheWow64LayerIsUnlistedOnlyWhereItsListWasRead) {
  TWow64World w;
  TPeSpec wow64 = Spec64(kWow64, {"W0", "W1"});
  wow64.imports = {{"ntdll.dll", {"NtA"}}};
  w.source.files[kSystem + L"\\wow64.dll"] = MakePe(wow64);
  w.process->blocks[kWow64] = LoadImage(w.source.files[kSystem + L"\\wow64.dll"], wow64, kWow64);
  Put64(w.process->At(kWow64), kIat, kNtdll64 + FunctionRva(0));
  w.process->mappedNames[kWow64] = kSystem + L"\\wow64.dll";
  w.process->modules->erase(w.process->modules->begin() + 2);
  auto r = w.Scan();
  ASSERT_EQ(r.loaderMismatches.size(), 1u);
  EXPECT_EQ(r.loaderMismatches[0].what, TQorLoaderDisagreement::NotListed);
  EXPECT_EQ(r.loaderMismatches[0].mappedPath, kSystem + L"\\wow64.dll");
  // The 32-bit program reads the 32-bit list alone.
  w.process->WriteLoaderLists();
  w.process->roots = TQorLoaderRoots{0, kLoaderArea32};
  r = w.Scan();
  EXPECT_TRUE(r.loaderMismatches.empty());
}
