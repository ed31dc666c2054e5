// Every module's code, exports and imports over made-up processes: stomped
// DLL code and a patch deep in a function are named by their first changed
// byte and where they lead; what the loader writes by rule is left out; a
// DLL's redirected import is found; a hollowed main image gives only its
// true items; a file whose tables claim huge counts, a process whose scan
// runs out of memory and more "not checked" causes than a capture holds
// end that process's scan or are cut, never the scan.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>

#include "memoryFixtures.h"
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

#include "qorCapture.h"
#include "qorFindingsOutput.h"
#include "qorReport.h"
#include "qorMemoryFindings.h"
#include "qorMemoryScan.h"
#include "qorPeLayout.h"

using namespace memfix;

namespace {

// The bases lie far from the 0x180000000 most of these files prefer, so those DLLs are relocated
// when loaded. Their distances matter too: kHookMemory is 0x10000000 below ntdll and 0x20000000
// below kernel32, within the 2 GiB that a five-byte relative jump can span. A base moved farther
// away would make TWorld::Jump write a cut displacement.
constexpr std::uint64_t kMainBase = 0x140000000ull;
constexpr std::uint64_t kNtdllBase = 0x7FF800000000ull;
constexpr std::uint64_t kKernelBase = 0x7FF810000000ull;
constexpr std::uint64_t kVictimBase = 0x7FF820000000ull;
constexpr std::uint64_t kHelperBase = 0x7FF830000000ull;
constexpr std::uint64_t kHookMemory = 0x7FF7F0000000ull;

const std::wstring kMainPath = L"C:\\app\\app.exe";
const std::wstring kNtdllPath = L"C:\\Windows\\System32\\ntdll.dll";
const std::wstring kKernelPath = L"C:\\Windows\\System32\\kernel32.dll";
const std::wstring kVictimPath = L"C:\\Windows\\System32\\victim.dll";
const std::wstring kHelperPath = L"C:\\app\\helper.dll";

// Only the base, exports and imports are set here; the other fields keep the fixture's defaults,
// so a test that needs something else, such as a 32-bit file, changes the result afterwards.
TPeSpec Spec(std::uint64_t imageBase, std::vector<std::string> exports, std::vector<TImport> imports = {}) {
  TPeSpec s;
  s.imageBase = imageBase;
  s.exports = std::move(exports);
  s.imports = std::move(imports);
  return s;
}

// One process: the main image importing NtA, kernel32 exporting
// GetProcAddress, K0 and K1, a DLL without exports, and a DLL importing GetProcAddress.
struct TWorld {
  TFakeSource source;
  // Points into an entry that source holds, so it is of use only as long as this world's source
  // lives. The tests change the process through it after construction and before a scan.
  TFakeProcess* process = nullptr;
  // The same spec is needed twice for a module, once to make its file and once to load its image,
  // so it is kept by path for both and for tests that load an image again.
  std::map<std::wstring, TPeSpec> specs = {
      {kMainPath, Spec(kMainBase, {}, {{"ntdll.dll", {"NtA"}}})},
      {kNtdllPath, Spec(0x180000000ull, {"NtA", "NtB", "NtC", "NtD"})},
      {kKernelPath, Spec(0x180000000ull, {"GetProcAddress", "K0", "K1"})},
      {kVictimPath, Spec(0x180000000ull, {})},
      {kHelperPath, Spec(0x180000000ull, {"H0"}, {{"KERNEL32.dll", {"GetProcAddress"}}})},
  };

  TWorld() {
    TFakeProcess& p = source.Add(100, L"app.exe");
    // The order of this list, not that of the map, is the order of the process's modules and
    // regions. Tests rely on it by position: region 0 is the main image, module 3 is victim.dll
    // and the last module is helper.dll.
    for (const auto& [path, base] : std::vector<std::pair<std::wstring, std::uint64_t>>{
             {kMainPath, kMainBase}, {kNtdllPath, kNtdllBase}, {kKernelPath, kKernelBase},
             {kVictimPath, kVictimBase}, {kHelperPath, kHelperBase}}) {
      source.files[path] = MakePe(specs[path]);
      p.AddImage(path, base, LoadImage(source.files[path], specs[path], base));
    }
    // The address tables are filled by hand as a loader would: the main image's first slot gets
    // NtA at 0x7FF800001000, the helper's gets GetProcAddress at 0x7FF810001000. Without this the
    // untouched process would not be clean, and the tests that plant one redirected slot would
    // find more than that.
    Put64(p.At(kMainBase), kIat, kNtdllBase + FunctionRva(0));
    Put64(p.At(kHelperBase), kIat, kKernelBase + FunctionRva(0));
    // One page of ret instructions with protection 0x40 (execute, read, write), present in every
    // world. By itself it gives no item; it matters only once a jump, an import slot or a thread
    // start leads into it.
    p.AddPrivate(kHookMemory, std::vector<std::uint8_t>(0x1000, 0xC3), 0x40);
    // The file the process was started from has to agree with the main module's, or the scan would
    // add an item for that difference to each test.
    source.entries.back().startedFrom = kMainPath;
    process = &p;
  }
  // The image blocks are laid out as loaded, so an rva is directly an offset into the block.
  // Nothing checks the bounds: base must be one the process has a block for, and the rva plus the
  // length must stay within the 0x4000 bytes of the image.
  void Write(std::uint64_t base, std::uint32_t rva, const std::vector<std::uint8_t>& bytes) {
    std::memcpy(process->At(base).data() + rva, bytes.data(), bytes.size());
  }
  // Encodes E9 and a 32-bit displacement counted from the end of the five bytes, low byte first.
  // From kernel32+0x1080 to kHookMemory+0x20 the distance is -0x20001065, which wraps to
  // 0xDFFFEF9B and gives E9 9B EF FF DF. The cast drops the upper half, so both ends must lie
  // within 2 GiB of one another.
  static std::vector<std::uint8_t> Jump(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint8_t> b = {0xE9, 0, 0, 0, 0};
    const auto d = static_cast<std::uint32_t>(to - (from + 5));
    for (int k = 0; k < 4; ++k) b[1 + k] = static_cast<std::uint8_t>(d >> (8 * k));
    return b;
  }
  // Returns a copy of the first process's report, as the scan itself is gone when the method
  // returns. Tests that need the whole scan, for findings or a capture, call QorScanProcessMemory
  // themselves.
  TQorProcessMemoryReport Scan(const TQorMemoryScanLimits& limits = {}) {
    const TQorMemoryScan scan = QorScanProcessMemory(source, limits);
    return scan.processes.front();
  }
};

// Cuts each wide character to one byte, which is enough for the ASCII texts compared here. Each
// text ends in a line break, so a search that includes the break also proves that the text ends
// there.
std::string Narrow(const std::vector<std::wstring>& texts) {
  std::string out;
  for (const auto& t : texts) out += std::string(t.begin(), t.end()) + "\n";
  return out;
}

TEST(ModuleCode, EveryModulesCodeIsComparedAndItsFirstChangeNamed) {
  // A case with a module expects exactly one code item with these values; one without expects no
  // code item, whatever the other checks report.
  struct TCase {
    const char* what;
    std::function<void(TWorld&)> change;
    std::wstring module;         // empty: no G item for code
    std::uint64_t firstChanged;
    std::wstring changedExport, changedSection;
    // The offset counts from changedExport where one is named and from the start of changedSection
    // otherwise: 0x40 from K1 in kernel32, 0 from .text in the victim, which exports nothing.
    // differing counts the bytes that are not as the file has them.
    std::uint64_t changedOffset, differing;
    bool transfers;
    std::wstring leadsInto;      // the final target's module; empty: no module
    bool severe;
  };
  const std::vector<TCase> cases = {
      {"a clean process", [](TWorld&) {}, L"", 0, L"", L"", 0, 0, false, L"", false},
      {"a DLL's .text stomped with code that transfers nothing at its first byte",
       [](TWorld& w) {
         // The payload covers the whole 0x1000 bytes of .text, and the expected count of 0x1000
         // holds because no byte of the fixture's code equals the payload's byte at that place. A
         // change to the fixture's code filler can change this count.
         std::vector<std::uint8_t> payload(0x1000, 0x90);
         payload[0] = 0x55;  // push rbp
         w.Write(kVictimBase, 0x1000, payload);
       },
       L"victim.dll", kVictimBase + 0x1000, L"", L".text", 0, 0x1000, false, L"", false},
      {"a jump 0x40 bytes into a kernel32 function, into private memory",
       [](TWorld& w) { w.Write(kKernelBase, 0x1080, TWorld::Jump(kKernelBase + 0x1080, kHookMemory + 0x20)); },
       L"kernel32.dll", kKernelBase + 0x1080, L"K1", L".text", 0x40, 5, true, L"", true},
      {"a jump 0x40 bytes into a kernel32 function, into ntdll",
       [](TWorld& w) { w.Write(kKernelBase, 0x1080, TWorld::Jump(kKernelBase + 0x1080, kNtdllBase + 0x1020)); },
       L"kernel32.dll", kKernelBase + 0x1080, L"K1", L".text", 0x40, 5, true, L"ntdll.dll", false},
      {"an export's first bytes are the patched exports check's, not the code's",
       [](TWorld& w) { w.Write(kNtdllBase, 0x1000, TWorld::Jump(kNtdllBase + 0x1000, kHookMemory)); },
       L"", 0, L"", L"", 0, 0, false, L"", false},
      {"the hot-patch pad before an export",
       [](TWorld& w) { w.Write(kNtdllBase, 0x101B, TWorld::Jump(kNtdllBase + 0x101B, kHookMemory)); },
       L"", 0, L"", L"", 0, 0, false, L"", false},
      {"a hot patch: a long jump in the pad, a short jump back to it at the export (the export check's)",
       [](TWorld& w) {
         w.Write(kNtdllBase, 0x101B, TWorld::Jump(kNtdllBase + 0x101B, kHookMemory));
         // EB F9 jumps back 7 from its own end: 0x1022 - 7 = 0x101B, the long jump just written.
         w.Write(kNtdllBase, 0x1020, {0xEB, 0xF9});
       },
       L"", 0, L"", L"", 0, 0, false, L"", false},
      {"a placeholder of the compatibility layer has no code to compare",
       [](TWorld& w) {
         // The 20 letters go in without a terminating zero right behind the 64-byte DOS header and
         // end at 0x54, short of the PE header at 0x80. Only the file gets the mark; the two bytes
         // changed in memory next would give a code item if this module were compared.
         std::memcpy(w.source.files[kVictimPath].data() + 0x40, "Wine placeholder DLL", 20);
         w.Write(kVictimBase, 0x1100, {0x90, 0x90});
       },
       L"", 0, L"", L"", 0, 0, false, L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new world for each case, as the changes write into the images and the files and would
    // otherwise add up.
    TWorld w;
    c.change(w);
    const auto r = w.Scan();
    // Without this a case that expects nothing would also pass if the module had merely been left
    // uncompared.
    EXPECT_TRUE(r.notChecked.empty()) << Narrow(r.notChecked);
    // The pointers refer into r's own list, so r has to stay alive and unchanged while they are
    // used.
    std::vector<const TQorDifferingImage*> code;
    for (const auto& d : r.differingImages)
      if (d.what == TQorImageDifference::Code) code.push_back(&d);
    if (c.module.empty()) {
      EXPECT_TRUE(code.empty());
      continue;
    }
    // Guards the access to the first element below. A failure here ends the whole test, so the
    // cases after it do not run.
    ASSERT_EQ(code.size(), 1u);
    const TQorDifferingImage& g = *code[0];
    EXPECT_EQ(g.module, c.module);
    EXPECT_EQ(g.firstChanged, c.firstChanged);
    EXPECT_EQ(g.changedExport, c.changedExport);
    EXPECT_EQ(g.changedSection, c.changedSection);
    EXPECT_EQ(g.changedOffset, c.changedOffset);
    EXPECT_EQ(g.differingBytes, c.differing);
    EXPECT_EQ(g.transfers, c.transfers);
    if (c.transfers) {
      EXPECT_EQ(g.transfer, TQorTransfer::Jump);
      EXPECT_TRUE(g.targetKnown);
      EXPECT_EQ(g.finalTarget.module, c.leadsInto);
    }
    EXPECT_EQ(QorCodeLeadsOutOfModules(g), c.severe);
  }
}

// A made-up file whose load configuration and delay-load table name slots
// inside its code section: the loader writes them, the scan leaves them out.
TEST(ModuleCode, WhatTheLoaderWritesByRuleIsLeftOut) {
  TWorld w;
  // A reference, so the writes below change the file the scan will read. The data directories
  // start at 0x98 + 112 with 8 bytes an entry; 10 is the load configuration and 13 the delay-load
  // table. The section at rva 0x2000 starts at file offset 0x1400, which turns 0x2E00 into 0x2200.
  auto& file = w.source.files[kVictimPath];
  // Load configuration at rva 0x2E00 (file 0x2200): Size 0x140, the guard
  // check pointer (0x70) names rva 0x1800, the security cookie (0x58) 0x1808.
  Put32(file, 0x98 + 112 + 8 * 10, 0x2E00);
  Put32(file, 0x98 + 112 + 8 * 10 + 4, 0x140);
  Put32(file, 0x2200, 0x140);
  // The load configuration holds full addresses at the preferred base, so the layout has to take
  // 0x180000000 off to get the rvas. The delay-load descriptor below holds plain rvas, which its
  // attribute 1 says.
  Put64(file, 0x2200 + 0x70, 0x180000000ull + 0x1800);
  Put64(file, 0x2200 + 0x58, 0x180000000ull + 0x1808);
  // One delay-load descriptor at rva 0x2F40 (file 0x2340): attributes 1,
  // name 0x2F80, module handle slot 0x1900, address table 0x1A00, name
  // table 0x2FA0 with two entries.
  Put32(file, 0x98 + 112 + 8 * 13, 0x2F40);
  // Room for two descriptors of 32 bytes: the one written below and the one that ends the table,
  // up to 0x2380, where the name starts.
  Put32(file, 0x98 + 112 + 8 * 13 + 4, 64);
  Put32(file, 0x2340, 1);
  Put32(file, 0x2344, 0x2F80);
  Put32(file, 0x2348, 0x1900);
  Put32(file, 0x234C, 0x1A00);
  Put32(file, 0x2350, 0x2FA0);
  PutText(file, 0x2380, "late.dll");
  // Only the number of entries matters here: two names mean two address slots of 8 bytes, so the
  // loader writes 0x1A00 to 0x1A0F.
  Put64(file, 0x23A0, 0x2FC0);
  Put64(file, 0x23A8, 0x2FD0);
  // The image is loaded again from the changed file. Otherwise the memory would still have the old
  // directories and the scan would see differences that have nothing to do with the loader's
  // slots.
  w.process->At(kVictimBase) = LoadImage(file, w.specs[kVictimPath], kVictimBase);

  const TQorPeFileLayout layout(file);
  ASSERT_TRUE(layout.Valid());
  // Both ends are tried: an 8-byte slot at 0x1800 covers up to 0x1807 and the next begins at
  // 0x1808. The second list takes the byte before the first slot and the first byte after each
  // range, such as 0x1908 after the handle slot.
  for (const std::uint32_t rva : {0x1800u, 0x1807u, 0x1808u, 0x1900u, 0x1A00u, 0x1A0Fu}) EXPECT_TRUE(layout.LoaderWritten(rva)) << rva;
  for (const std::uint32_t rva : {0x17FFu, 0x1810u, 0x1908u, 0x1A10u}) EXPECT_FALSE(layout.LoaderWritten(rva)) << rva;

  // The loader's writes give nothing; a byte beyond the delay-load slots does.
  for (const std::uint32_t rva : {0x1800u, 0x1808u, 0x1900u, 0x1A00u, 0x1A08u}) w.process->At(kVictimBase)[rva] ^= 0x5A;
  auto r = w.Scan();
  EXPECT_TRUE(r.differingImages.empty());
  // One byte past the two delay-load slots. The five bytes changed before stay changed, so a count
  // of 1 also shows that they are left out of the sum and not only of the position.
  w.process->At(kVictimBase)[0x1A10] ^= 0x5A;
  r = w.Scan();
  ASSERT_EQ(r.differingImages.size(), 1u);
  EXPECT_EQ(r.differingImages[0].firstChanged, kVictimBase + 0x1A10);
  EXPECT_EQ(r.differingImages[0].differingBytes, 1u);
}

TEST(ModuleImports, ADllsImportRedirectedIntoPrivateMemoryIsSevere) {
  TWorld w;
  // The untouched world first, so that the item found below can only come from the slot written
  // next.
  EXPECT_TRUE(w.Scan().redirectedImports.empty());
  Put64(w.process->At(kHelperBase), kIat, kHookMemory + 0x40);
  const TQorMemoryScan scan = QorScanProcessMemory(w.source);
  const auto& r = scan.processes.front();
  ASSERT_EQ(r.redirectedImports.size(), 1u);
  const TQorRedirectedImport& i = r.redirectedImports[0];
  EXPECT_EQ(i.function, L"GetProcAddress");
  EXPECT_EQ(i.importedFrom, L"KERNEL32.dll");
  EXPECT_EQ(i.importer, L"helper.dll");
  EXPECT_EQ(i.importerPath, kHelperPath);
  EXPECT_EQ(i.slot, kHelperBase + 0x2A00);
  EXPECT_TRUE(i.finalTarget.module.empty());
  // The scan is turned into findings as the program would do it. Exactly one item shows that the
  // changed slot is not also counted as changed code or as a differing image.
  TQorMemoryRun run;
  run.scan = scan;
  const auto items = QorMemoryFindingItems(run);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, TQorFindingKind::RedirectedImport);
  EXPECT_TRUE(items[0].severe);
}

// The compatibility engine's shims redirect import entries of DLLs too:
// not reported, whichever module's table holds the entry.
TEST(ModuleImports, ADllsImportLedIntoACompatibilityShimIsNotReported) {
  TWorld w;
  const std::wstring shim = L"C:\\Windows\\AppPatch\\AcLayers.dll";
  const auto spec = Spec(0x180000000ull, {"ShimGetProcAddress"});
  w.source.files[shim] = MakePe(spec);
  constexpr std::uint64_t kShimBase = 0x7FF840000000ull;
  w.process->AddImage(shim, kShimBase, LoadImage(w.source.files[shim], spec, kShimBase));
  // The slot now leads to a true export of a loaded module, yet not to the function the import
  // names, so the scan does see a redirection.
  Put64(w.process->At(kHelperBase), kIat, kShimBase + FunctionRva(0));
  TQorMemoryRun run;
  run.scan = QorScanProcessMemory(w.source);
  // The scan itself still records the entry; it is the step from scan to findings that drops it,
  // with the help of the Windows folder set below. Leaving it out in the scan would break this
  // expectation.
  ASSERT_EQ(run.scan.processes.front().redirectedImports.size(), 1u);
  EXPECT_EQ(run.scan.processes.front().redirectedImports[0].importer, L"helper.dll");
  run.windowsDir = L"C:\\Windows";
  EXPECT_TRUE(QorMemoryFindingItems(run).empty());
}

TEST(Hollowing, AHollowedProcessGivesOnlyItsTrueItems) {
  struct TCase {
    const char* what;
    std::function<void(TWorld&)> hollow;
    std::vector<TQorImageDifference> expected;
  };
  const std::vector<TCase> cases = {
      {"the main image's memory is private, another image written there",
       [](TWorld& w) {
         (*w.process->regions)[0].kind = TQorRegionKind::Private;
         // The other image has its own imports and a changed first code byte. Judged by the main
         // file's tables it would also give redirected imports and changed code, so a single
         // NotImage item shows that those checks were skipped.
         auto other = Spec(kMainBase, {"X0"}, {{"KERNEL32.dll", {"K0", "K1"}}});
         w.process->At(kMainBase) = LoadImage(MakePe(other), other, kMainBase);
         w.process->At(kMainBase)[0x1000] = 0x90;
       },
       {TQorImageDifference::NotImage}},
      {"another image's headers and code mapped in the main image's place",
       [](TWorld& w) {
         auto other = MakePe(Spec(kMainBase, {"X0"}));
         // Offset 16 of the optional header is the entry point. Changing it makes the headers in
         // memory differ from the file's, which must be enough to leave the code and imports
         // unjudged.
         Put32(other, 0x98 + 16, 0x1040);  // another entry point
         w.process->At(kMainBase) = LoadImage(other, w.specs[kMainPath], kMainBase);
         w.process->At(kMainBase)[0x1000] = 0x90;
       },
       {TQorImageDifference::Headers}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TWorld w;
    c.hollow(w);
    const auto r = w.Scan();
    std::vector<TQorImageDifference> got;
    // Order and number are both compared, so an extra item fails the case as much as a missing
    // one.
    for (const auto& d : r.differingImages) got.push_back(d.what);
    EXPECT_EQ(got, c.expected);
    EXPECT_TRUE(r.redirectedImports.empty()) << "the file's import table says nothing of the image there";
    EXPECT_NE(Narrow(r.notChecked).find("code and imports of the main image: the image in memory is not its file's"),
              std::string::npos)
        << Narrow(r.notChecked);
  }
}

// A file of 1 MiB whose export table claims 65536 names of 4000 letters.
std::vector<std::uint8_t> HugeTables() {
  auto f = MakePe(Spec(0x180000000ull, {"A"}));
  const std::uint32_t big = 0x4000, size = 0x100000;
  // The new section's content starts where the fixture's file of 0x2600 bytes ends. The zeros
  // added here also end the long name written below.
  f.resize(0x2600 + size, 0);
  // A fourth section, .big, at rva 0x4000 from file offset 0x2600.
  const std::size_t s = 0x98 + 0xF0 + 40 * 3;
  std::memcpy(f.data() + s, ".big", 4);
  Put32(f, s + 8, size);
  Put32(f, s + 12, big);
  Put32(f, s + 16, size);
  Put32(f, s + 20, 0x2600);
  Put32(f, s + 36, 0x40000040);
  Put16(f, 0x86, 4);
  // SizeOfImage becomes 0x104000, the end of the new section. The test that uses this file sets
  // the same size in the module list.
  Put32(f, 0x98 + 56, big + size);
  // Turns an rva inside .big into its file offset, for example 0x5000 into 0x3600. It is of no use
  // for rvas below 0x4000.
  const auto off = [](std::uint32_t rva) { return std::size_t{rva} - 0x4000 + 0x2600; };
  Put32(f, 0x98 + 112, big);
  Put32(f, 0x98 + 112 + 4, 0x1000);
  // The tables follow one another without overlap: 65536 addresses of 4 bytes at 0x5000, as many
  // name pointers at 0x45000, ordinals of 2 bytes at 0x85000 and the text at 0xA5000.
  const std::uint32_t functions = big + 0x1000, names = functions + 0x40000, ordinals = names + 0x40000;
  const std::uint32_t text = ordinals + 0x20000;
  Put32(f, off(big) + 16, 1);
  Put32(f, off(big) + 20, 65536);
  Put32(f, off(big) + 24, 65536);
  Put32(f, off(big) + 28, functions);
  Put32(f, off(big) + 32, names);
  Put32(f, off(big) + 36, ordinals);
  std::memset(f.data() + off(text), 'x', 4000);
  // All names point at the same 4000 letters. The file stays near 1 MiB, but reading each name on
  // its own would take 65536 * 4000 = 262144000 bytes, far above the 48 MiB the test allows. The
  // functions lie at 0x1000, outside the export directory, so they do not count as forwarders.
  for (std::uint32_t i = 0; i < 65536; ++i) {
    Put32(f, off(functions) + 4 * i, 0x1000);
    Put32(f, off(names) + 4 * i, text);
    Put16(f, off(ordinals) + 2 * i, 0);
  }
  return f;
}

TEST(ModuleBudgets, AFileWhoseTablesClaimHugeCountsIsNotJudged) {
  const auto file = HugeTables();
  const TQorPeFileLayout layout(file);
  ASSERT_TRUE(layout.Valid());
  EXPECT_TRUE(layout.TablesCut());
  EXPECT_LE(layout.TableBytes(), 48ull << 20);

  TWorld w;
  w.source.files[kVictimPath] = file;
  // Module 3 is victim.dll. Its image in memory is still the small one and would differ from this
  // file, so the empty list of differing images below shows that a file with cut tables is not
  // used for a verdict.
  w.process->modules->at(3).size = 0x104000;
  const auto r = w.Scan();
  const std::string texts = Narrow(r.notChecked);
  EXPECT_NE(texts.find("exports of victim.dll: its file's tables are larger than the scan allows for one file"),
            std::string::npos)
      << texts;
  EXPECT_NE(texts.find("image of victim.dll: its file's tables are larger"), std::string::npos) << texts;
  EXPECT_TRUE(r.differingImages.empty());
}

// Reads that run out of memory while one process is scanned.
class TStarvedProcess : public TFakeProcess {
 public:
  std::size_t Read(std::uint64_t address, std::span<std::uint8_t> out) override {
    // Only reads that start in kernel32's 0x4000 bytes fail; ntdll, the main image and the
    // thread's memory are still read, so the process is partly judged before the scan stops.
    if (address >= kKernelBase && address < kKernelBase + 0x4000) throw std::bad_alloc();
    return TFakeProcess::Read(address, out);
  }
};

class TStarvedSource : public TFakeSource {
 public:
  std::unique_ptr<IQorProcessMemory> OpenMemory(std::uint32_t pid, TQorMemoryOpen& why) override {
    if (pid != 100) return TFakeSource::OpenMemory(pid, why);
    auto p = std::make_unique<TStarvedProcess>();
    // The assignment goes through the base class so that only the process's data is copied and the
    // overridden Read stays. It takes the first entry, which has to be process 100.
    static_cast<TFakeProcess&>(*p) = *entries.front().process;
    return p;
  }
};

TEST(ModuleBudgets, ExhaustedMemoryOrFileBudgetEndsOneProcessNotTheScan) {
  TWorld w;
  // A thread started in private memory: found before the scan stops there,
  // and by both readings.
  w.process->threads->push_back({9, true, kHookMemory + 0x10});
  TStarvedSource starved;
  starved.files = w.source.files;
  starved.entries = w.source.entries;
  // The second process holds the same data under another pid and is opened as an ordinary fake, so
  // any difference between the two reports comes from the failing reads alone.
  starved.Add(200, L"next.exe") = *w.process;
  const TQorMemoryScan scan = QorScanProcessMemory(starved);
  ASSERT_EQ(scan.processes.size(), 2u);
  EXPECT_NE(Narrow(scan.processes[0].notChecked).find("the scan of this process stopped: the memory to judge it ran out"),
            std::string::npos);
  EXPECT_TRUE(scan.processes[0].capReached);
  // What was found and confirmed before the memory ran out is kept, not thrown away with the rest
  // of the process.
  ASSERT_EQ(scan.processes[0].implants.size(), 1u) << Narrow(scan.processes[0].notChecked);
  EXPECT_EQ(scan.processes[0].implants[0].threads.size(), 1u);
  EXPECT_TRUE(scan.processes[1].notChecked.empty()) << Narrow(scan.processes[1].notChecked);
  EXPECT_EQ(scan.processes[1].implants.size(), 1u);

  // The files one process names may hold at most so much.
  TQorMemoryScanLimits limits;
  // Room for three files of 0x2600 bytes, while the process has five modules with a file each. The
  // unchanged source is scanned here, so the stop comes from this limit and not from failing
  // reads.
  limits.fileBytesPerProcess = 3 * 0x2600;
  const TQorMemoryScan cut = QorScanProcessMemory(w.source, limits);
  EXPECT_NE(Narrow(cut.processes[0].notChecked).find("the scan of this process stopped: the files of its modules"),
            std::string::npos)
      << Narrow(cut.processes[0].notChecked);
  EXPECT_TRUE(cut.processes[0].capReached);
}

TEST(ModuleBudgets, MoreNotCheckedCausesThanACaptureHoldsAreCountedAndReplay) {
  TWorld w;
  // 300 modules whose file is for another machine than their image.
  auto x86 = Spec(0x10000000ull, {});
  x86.is64 = false;
  const auto x86File = MakePe(x86);
  auto x64 = Spec(0x180000000ull, {});
  // One image serves all 300 modules. Its code is never compared, as the x86 file under each path
  // already rules that out.
  const auto x64Image = LoadImage(MakePe(x64), x64, 0);
  for (int i = 0; i < 300; ++i) {
    const std::wstring path = L"C:\\m\\m" + std::to_wstring(i) + L".dll";
    w.source.files[path] = x86File;
    w.process->AddImage(path, 0x10000000ull + 0x10000ull * i, x64Image);
  }
  const TQorMemoryScan scan = QorScanProcessMemory(w.source);
  const auto& texts = scan.processes.front().notChecked;
  // 255 causes keep their own text and the last place counts the rest: 255 + 45 = 300, one for
  // each module added.
  ASSERT_EQ(texts.size(), 256u);
  EXPECT_EQ(texts.back(), L"... and 45 more parts that could not be checked");

  TQorCapture capture;
  capture.machine = L"HOST";
  capture.memoryScan = scan;
  TQorCapture back;
  std::string error;
  // Writing and parsing must give back an equal scan, which includes the cut list with its last
  // line. The assertion stops the test before an unfilled capture would be compared.
  ASSERT_TRUE(QorParseCapture(QorCaptureJson(capture), back, error)) << error;
  EXPECT_EQ(back.memoryScan, capture.memoryScan);
}

// Entries of the module list over memory that cannot be read cost nothing
// against the budget: a process cannot spend its budget on them to hide a
// redirected import read after them.
TEST(ModuleBudgets, UnreadableRangesCostNothing) {
  TWorld w;
  Put64(w.process->At(kHelperBase), kIat, kHookMemory + 0x40);
  auto& modules = *w.process->modules;
  // A copy, as the entry is removed in the next step and put back after the 700 others. The helper
  // has to come last, so that its slot is read only once they have been dealt with.
  const memfix::TModuleEntry helper = modules.back();
  modules.pop_back();
  // The entries lie side by side, 64 MiB each, and claim almost 44 GiB together over memory with
  // nothing behind it. Charged by their claimed size, the first one alone would use up the 256 KiB
  // allowed below.
  for (std::uint64_t i = 0; i < 700; ++i) modules.push_back({0x100000000000ull + (i << 26), 64ull << 20, kKernelPath});
  modules.push_back(helper);
  TQorMemoryScanLimits limits;
  limits.bytesPerProcess = 256 * 1024;
  const auto r = w.Scan(limits);
  EXPECT_FALSE(r.capReached);
  ASSERT_EQ(r.redirectedImports.size(), 1u);
  EXPECT_EQ(r.redirectedImports[0].importer, L"helper.dll");
  EXPECT_LE(r.notChecked.size(), 256u);
}

// A Y item names its allocation: the base, the size from there to the end of
// its last region, and each region's protection; a capture keeps them.
TEST(Extents, AnImplantNamesItsWholeAllocation) {
  TWorld w;
  constexpr std::uint64_t kAt = 0x30000000ull;
  const auto image = MakePe(Spec(kAt, {}));
  std::vector<std::uint8_t> head(image.begin(), image.begin() + 0x1000);
  // The third value is the allocation's base. It is kAt in all three regions, which is what makes
  // them one allocation although their protections differ.
  w.process->regions->push_back({kAt, 0x1000, kAt, 0x02, TQorRegionKind::Private});           // headers, read-only
  w.process->regions->push_back({kAt + 0x1000, 0x2000, kAt, 0x20, TQorRegionKind::Private});  // code
  w.process->regions->push_back({kAt + 0x3000, 0x1000, kAt, 0x04, TQorRegionKind::Private});  // data
  w.process->blocks[kAt] = std::vector<std::uint8_t>(0x4000, 0);
  std::copy(head.begin(), head.end(), w.process->blocks[kAt].begin());
  const TQorMemoryScan scan = QorScanProcessMemory(w.source);
  const auto& r = scan.processes.front();
  ASSERT_EQ(r.implants.size(), 1u);
  const TQorImplantedRegion& y = r.implants[0];
  // The item's base is the allocation's, but its size and protection are those of the executable
  // region: 0x2000 bytes with 0x20. The whole extent is kept apart as 0x1000 + 0x2000 + 0x1000 =
  // 0x4000.
  EXPECT_EQ(y.base, kAt);
  EXPECT_EQ(y.size, 0x2000u);
  EXPECT_EQ(y.protect, 0x20u);
  EXPECT_TRUE(y.peHeader);
  EXPECT_EQ(y.allocationSize, 0x4000u);
  const std::vector<TQorAllocationRegion> regions = {{kAt, 0x1000, 0x02}, {kAt + 0x1000, 0x2000, 0x20}, {kAt + 0x3000, 0x1000, 0x04}};
  EXPECT_EQ(y.allocationRegions, regions);
  EXPECT_EQ(QorAllocationText(y), L"The allocation at 0x30000000 holds 16384 bytes in 3 regions: 0x30000000 4096 "
                                  L"bytes PAGE_READONLY, 0x30001000 8192 bytes PAGE_EXECUTE_READ, 0x30003000 4096 bytes "
                                  L"PAGE_READWRITE");

  TQorCapture capture;
  capture.machine = L"HOST";
  capture.memoryScan = scan;
  TQorCapture back;
  std::string error;
  ASSERT_TRUE(QorParseCapture(QorCaptureJson(capture), back, error)) << error;
  EXPECT_EQ(back.memoryScan, capture.memoryScan);
}

// Answers each question about the machine with nothing, so the JSON and the report depend on the
// made-up scan alone and come out the same on any system.
class TNoHost : public IQorReportHost {
 public:
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring&) override { return std::nullopt; }
  TQorFileVersionTexts FileVersionTexts(const std::wstring&) override { return {}; }
  bool FileExists(const std::wstring&) override { return false; }
  void ShowPage(const std::wstring&) override {}
};

// The new fields in the findings' JSON, its report lines, and the schema.
TEST(ModuleFindings, ChangedCodeADllsImportAndAnAllocationInTheJsonAndTheReport) {
  TWorld w;
  w.Write(kKernelBase, 0x1080, TWorld::Jump(kKernelBase + 0x1080, kHookMemory + 0x20));
  std::vector<std::uint8_t> stomp(0x100, 0x90);
  stomp[0] = 0x55;
  w.Write(kVictimBase, 0x1000, stomp);
  Put64(w.process->At(kHelperBase), kIat, kHookMemory + 0x40);
  // The thread start turns the hook page into an implant; the jump and the import slot that lead
  // there would not do so by themselves.
  w.process->threads->push_back({9, true, kHookMemory + 0x80});
  TQorMemoryRun run;
  run.scan = QorScanProcessMemory(w.source);
  const std::vector<TQorFinding> items = QorMemoryFindingItems(run);
  TNoHost host;
  TQorScanRecord record;
  record.program = L"Kelvaro";
  record.version = L"3.52";
  record.scanTime = L"2027-01-04T05:06:07+01:00";
  record.exitCode = 2;
  record.analysed = true;
  TQorFindingTables tables;
  // The tables hold a pointer to run, so run must still exist when the findings are collected
  // below.
  tables.memory = &run;
  record.findings = QorCollectFindings(tables, nullptr, host);
  const std::string text = QorFindingsJson(record, nullptr, host);
  const nlohmann::json j = nlohmann::json::parse(text);
  std::vector<nlohmann::json> g, a, y;
  for (const auto& f : j["findings"]) {
    if (f["kind"] == "imageDiffersFromFile") g.push_back(f);
    if (f["kind"] == "redirectedImport") a.push_back(f);
    if (f["kind"] == "implantedCode") y.push_back(f);
  }
  // The two items come in module order, kernel32 before victim.dll, and the checks below rely on
  // these positions.
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0]["moduleName"], "kernel32.dll");
  EXPECT_EQ(g[0]["severe"], true);
  EXPECT_EQ(g[0]["firstChanged"], "0x00007FF8'10001080");
  EXPECT_EQ(g[0]["changedExport"], "K1");
  EXPECT_EQ(g[0]["changedSection"], ".text");
  EXPECT_EQ(g[0]["changedOffset"], 0x40);
  EXPECT_EQ(g[0]["transfers"], true);
  EXPECT_EQ(g[0]["transfer"], "jump");
  EXPECT_EQ(g[0]["finalTarget"]["address"], "0x00007FF7'F0000020");
  EXPECT_TRUE(g[0]["finalTarget"]["moduleName"].is_null());
  EXPECT_EQ(g[1]["moduleName"], "victim.dll");
  EXPECT_EQ(g[1]["severe"], false);
  EXPECT_EQ(g[1]["changedSection"], ".text");
  // Fields that would be empty, zero or false are left out of the JSON, so a reader must take a
  // missing changedOffset as 0. The victim's item shows this: it has a section but no export, no
  // offset and no transfer.
  EXPECT_FALSE(g[1].contains("changedExport"));
  EXPECT_FALSE(g[1].contains("changedOffset")) << "0: left out";
  EXPECT_FALSE(g[1].contains("transfers"));
  EXPECT_FALSE(g[1].contains("target"));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0]["importerName"], "helper.dll");
  EXPECT_EQ(a[0]["severe"], true);
  ASSERT_EQ(y.size(), 1u);
  EXPECT_EQ(y[0]["allocationSize"], 0x1000);
  EXPECT_EQ(y[0]["allocationRegions"], nlohmann::json::parse(R"([{"base": "0x00007FF7'F0000000", "size": 4096,
      "protect": 64, "protection": "PAGE_EXECUTE_READWRITE"}])"));

  TQorReportWriter report(host);
  TQorSectionState state;
  for (const TQorFinding& item : items) QorWriteMemoryFinding(item, report, state);
  const std::wstring page = report.Page();
  // The page is HTML, so the apostrophe within an address appears as its character reference here
  // and as itself in the JSON above.
  EXPECT_NE(page.find(L"the first changed byte is at 0x00007FF8&#39;10001080 (K1+0x40), where a jump leads to "
                      L"0x00007FF7&#39;F0000020, which lies in no module"),
            std::wstring::npos);
  EXPECT_NE(page.find(L"(.text+0x0), where the changed code transfers no control."), std::wstring::npos);
  EXPECT_NE(page.find(L"its import of GetProcAddress from KERNEL32.dll by its module helper.dll (the entry at"),
            std::wstring::npos);

#ifdef KELVARO_SCHEMA_CHECK
  const std::string file = ::testing::TempDir() + "module-findings.json";
  {
    // The stream lives in a block of its own, so the file is written out and closed before the
    // command reads it.
    std::ofstream out(file, std::ios::binary);
    out << text;
  }
  const std::string command = std::string(KELVARO_SCHEMA_CHECK) + " \"" + KELVARO_SOURCE_DIR +
                              "/docs/findings.schema.json\" \"" + file + "\"";
  // An expectation and not an assertion, so the temporary file is removed even if the check fails.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::remove(file.c_str());
#endif
}

// A limit on the bytes read that stops the comparison of the modules' code
// names the modules left out.
TEST(ModuleBudgets, TheModulesACapLeftUncomparedAreNamed) {
  TWorld w;
  // Twelve more modules beside the world's five make 17 whose code could be compared.
  for (int i = 0; i < 12; ++i) {
    const std::wstring path = L"C:\\m\\x" + std::to_wstring(i) + L".dll";
    w.source.files[path] = w.source.files[kVictimPath];
    w.process->AddImage(path, 0x10000000ull + 0x10000ull * i, w.process->At(kVictimBase));
  }
  TQorMemoryScanLimits limits;
  // 0x7000 bytes in all. The budget has to last for the small reads and some code but not for all
  // 17 modules; a change in how much the scan reads elsewhere moves the point where it stops.
  limits.bytesPerProcess = 0x1000 * 5 + 0x2000;  // the small reads, then the code of a few modules
  const auto r = w.Scan(limits);
  EXPECT_TRUE(r.capReached);
  const std::string texts = Narrow(r.notChecked);
  const std::size_t at = texts.find("code not compared with the file, a limit on the bytes read being reached: ");
  ASSERT_NE(at, std::string::npos) << texts;
  // Ten names, then how many more.
  EXPECT_NE(texts.find("x0.dll, x1.dll, x2.dll", at), std::string::npos) << texts;
  // Ten names and 3 more make 13 modules left out, so four were compared. One of the 13 is from
  // the world's own five, the others are x0 to x11, and x9 to x11 are only counted. The line break
  // in the text sought proves that nothing follows the number.
  EXPECT_NE(texts.find(", and 3 more\n", at), std::string::npos) << texts;
  EXPECT_EQ(texts.find("x11.dll", at), std::string::npos) << texts;
}

}  // namespace
