// The system's own answers to the memory scan, under Wine: this test program
// and a process it starts are targets and open; their modules begin with
// the main image, their regions and threads are those the system has, and
// bytes, module files and start paths read back as they are.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qorHandle.h"
#include "qorMemoryScan.h"
#include "qorLoaderList.h"
#include "qorProcessMemoryWin.h"
#include "qorStrings.h"
#include "qorSysUtils.h"
#include "qorUtf8Text.h"

namespace {

std::wstring OwnPath() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::uint64_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The loader's lists read from the process's memory from the roots the
// system names; nullopt when none could be read.
std::optional<std::vector<TQorMemoryModule>> LoaderModules(IQorProcessMemory& memory) {
  const auto roots = memory.LoaderRoots();
  if (!roots) return std::nullopt;
  const TQorLoaderList list = QorReadLoaderLists(memory, *roots, 8192);
  if (!list.read) return std::nullopt;
  std::vector<TQorMemoryModule> modules;
  for (const auto& e : list.entries) modules.push_back({e.base, e.size, e.path, e.path, false, true});
  return modules;
}

struct TPlant {
  PROCESS_INFORMATION pi{};
  TQorHandle process, thread;
  bool Start() {
    std::wstring plant = OwnPath();
    plant = plant.substr(0, plant.rfind(L'\\')) + L"\\kelvaro-plant.exe";
    std::wstring cmd = L"\"" + plant + L"\" wait 60000";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    process.reset(pi.hProcess);
    thread.reset(pi.hThread);
    // Its loader has run once it waits for input or sleeps; a console
    // program has no input queue, so wait for its module list instead.
    for (int i = 0; i < 100; ++i) {
      TQorMemoryOpen why{};
      auto opened = TQorSystemProcessMemory().OpenMemory(pi.dwProcessId, why);
      if (opened) {
        const auto modules = LoaderModules(*opened);
        if (modules && modules->size() >= 3) return true;
      }
      Sleep(50);
    }
    return false;
  }
  ~TPlant() {
    if (process) TerminateProcess(process.get(), 0);
  }
};

// The plant in its "hooks" mode with its standard output read until it has
// planted: its lines.
struct THookedPlant {
  PROCESS_INFORMATION pi{};
  TQorHandle process, thread;
  std::vector<std::string> lines;
  std::wstring mode = L"hooks";
  bool Start() {
    std::wstring plant = OwnPath();
    plant = plant.substr(0, plant.rfind(L'\\')) + L"\\kelvaro-plant.exe";
    std::wstring cmd = L"\"" + plant + L"\" " + mode + L" 60000";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return false;
    TQorHandle reader(readEnd), writer(writeEnd);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return false;
    process.reset(pi.hProcess);
    thread.reset(pi.hThread);
    writer.reset();
    std::string text;
    char buffer[512];
    DWORD read = 0;
    // Its C runtime writes each "\n" as "\r\n".
    while (text.find("planted\n") == std::string::npos && text.find("failed") == std::string::npos &&
           ReadFile(reader.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
      for (DWORD i = 0; i < read; ++i)
        if (buffer[i] != '\r') text += buffer[i];
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text.substr(at, end - at));
    return !lines.empty() && lines.back() == "planted";
  }
  ~THookedPlant() {
    if (process) TerminateProcess(process.get(), 0);
  }
};

// The bytes of a file at a relative virtual address, through its section
// table; empty when the file does not hold them.
std::vector<std::uint8_t> FileBytesAt(const std::vector<std::uint8_t>& file, std::uint32_t rva, std::size_t size) {
  const auto get16 = [&](std::size_t at) { return at + 2 <= file.size() ? file[at] | file[at + 1] << 8 : 0; };
  const auto get32 = [&](std::size_t at) {
    return at + 4 <= file.size() ? static_cast<std::uint32_t>(get16(at) | get16(at + 2) << 16) : 0u;
  };
  const std::size_t pe = get32(0x3C);
  const std::size_t sections = pe + 24 + get16(pe + 20);
  for (int i = 0; i < get16(pe + 6); ++i) {
    const std::size_t s = sections + 40 * i;
    const std::uint32_t va = get32(s + 12), raw = get32(s + 16), pointer = get32(s + 20);
    if (rva >= va && rva + size <= va + raw && pointer + (rva - va) + size <= file.size())
      return std::vector<std::uint8_t>(file.begin() + pointer + (rva - va), file.begin() + pointer + (rva - va) + size);
  }
  return {};
}

DWORD WINAPI Parked(LPVOID event) {
  WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
  return 0;
}

const TQorMemoryRegion* RegionAt(const std::vector<TQorMemoryRegion>& regions, std::uint64_t address) {
  for (const TQorMemoryRegion& r : regions)
    if (address >= r.base && address - r.base < r.size) return &r;
  return nullptr;
}

TEST(ProcessMemory, OwnProcessAndAStartedOneOpenWithTheirModulesRegionsAndThreads) {
  TPlant plant;
  ASSERT_TRUE(plant.Start());
  // A thread of ours parked at a known start address.
  TQorHandle parkEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD parkedId = 0;
  TQorHandle parked(CreateThread(nullptr, 0, Parked, parkEvent.get(), 0, &parkedId));
  ASSERT_TRUE(parked);

  TQorSystemProcessMemory source;
  const std::vector<TQorMemoryTarget> targets = source.MemoryTargets();
  struct TCase {
    DWORD id;
    std::wstring path;
  };
  std::wstring plantPath = OwnPath();
  plantPath = plantPath.substr(0, plantPath.rfind(L'\\')) + L"\\kelvaro-plant.exe";
  for (const TCase& c : {TCase{GetCurrentProcessId(), OwnPath()}, TCase{plant.pi.dwProcessId, plantPath}}) {
    SCOPED_TRACE(c.id);
    const auto target = std::find_if(targets.begin(), targets.end(), [&](const auto& t) { return t.processId == c.id; });
    ASSERT_NE(target, targets.end());
    EXPECT_EQ(QorLowerCase(target->name), QorLowerCase(c.path.substr(c.path.rfind(L'\\') + 1)));

    TQorMemoryOpen why = TQorMemoryOpen::Denied;
    const std::unique_ptr<IQorProcessMemory> memory = source.OpenMemory(c.id, why);
    ASSERT_TRUE(memory);
    EXPECT_EQ(why, TQorMemoryOpen::Opened);
    EXPECT_TRUE(memory->Is64());
    EXPECT_FALSE(memory->DebuggerAttached());

    const auto modules = LoaderModules(*memory);
    ASSERT_TRUE(modules);
    ASSERT_GE(modules->size(), 3u);
    const TQorMemoryModule& main = modules->front();
    EXPECT_EQ(QorLowerCase(main.path), QorLowerCase(c.path));
    EXPECT_GT(main.size, 0x1000u);
    const auto named = [&](const wchar_t* name) {
      return std::find_if(modules->begin(), modules->end(),
                          [&](const TQorMemoryModule& m) { return QorLowerCase(m.path).ends_with(name); });
    };
    ASSERT_NE(named(L"\\ntdll.dll"), modules->end());
    ASSERT_NE(named(L"\\kernel32.dll"), modules->end());
    EXPECT_EQ(named(L"\\kernel32.dll")->base, Address(GetModuleHandleW(L"kernel32.dll")));
    // The system names the file it maps at each image as a drive path: the
    // main image's is the one it was started from; kernel32.dll's is a file
    // of that name (Wine maps its own from its builtin folder).
    EXPECT_EQ(QorLowerCase(memory->MappedFileName(main.base)), QorLowerCase(c.path));
    EXPECT_TRUE(QorLowerCase(memory->MappedFileName(named(L"\\kernel32.dll")->base)).ends_with(L"\\kernel32.dll"));
    const auto roots = memory->LoaderRoots();
    ASSERT_TRUE(roots);
    EXPECT_NE(roots->peb64, 0u);
    EXPECT_EQ(roots->peb32, 0u);

    const auto regions = memory->Regions();
    ASSERT_TRUE(regions);
    const TQorMemoryRegion* head = RegionAt(*regions, main.base);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->kind, TQorRegionKind::Image);
    EXPECT_EQ(head->allocationBase, main.base);
    EXPECT_EQ(head->protect, static_cast<std::uint32_t>(PAGE_READONLY));
    // Memory of the process alone maps no file.
    const auto own = std::find_if(regions->begin(), regions->end(),
                                  [](const TQorMemoryRegion& r) { return r.kind == TQorRegionKind::Private; });
    ASSERT_NE(own, regions->end());
    EXPECT_EQ(memory->MappedFileName(own->allocationBase), L"");
    // In address order, without overlaps.
    for (std::size_t i = 1; i < regions->size(); ++i) EXPECT_LE((*regions)[i - 1].base + (*regions)[i - 1].size, (*regions)[i].base);

    // The headers read back as the loader mapped them.
    std::uint8_t mz[2] = {};
    EXPECT_EQ(memory->Read(main.base, mz), 2u);
    EXPECT_EQ(mz[0], 'M');
    EXPECT_EQ(mz[1], 'Z');

    const auto threads = memory->Threads();
    ASSERT_TRUE(threads);
    ASSERT_FALSE(threads->empty());
    if (c.id == GetCurrentProcessId()) {
      const auto thread = std::find_if(threads->begin(), threads->end(),
                                       [&](const TQorMemoryThread& t) { return t.threadId == parkedId; });
      ASSERT_NE(thread, threads->end());
      EXPECT_TRUE(thread->startKnown);
      EXPECT_EQ(thread->startAddress, Address(reinterpret_cast<const void*>(&Parked)));
      EXPECT_TRUE(std::any_of(threads->begin(), threads->end(),
                              [](const TQorMemoryThread& t) { return t.threadId == GetCurrentThreadId(); }));
    } else {
      EXPECT_EQ(threads->front().threadId, plant.pi.dwThreadId);
      // Its first thread starts in its main image.
      EXPECT_TRUE(threads->front().startKnown);
      EXPECT_GE(threads->front().startAddress, main.base);
      EXPECT_LT(threads->front().startAddress, main.base + main.size);
    }
    EXPECT_EQ(source.StartedFrom(c.id), QorLowerCase(c.path));
  }
  SetEvent(parkEvent.get());
  WaitForSingleObject(parked.get(), INFINITE);
}

// The names the system gives mapped files, as paths the file system opens.
TEST(ProcessMemory, MappedFileNamesBecomeDrivePaths) {
  wchar_t device[MAX_PATH] = {};
  ASSERT_NE(QueryDosDeviceW(L"C:", device, MAX_PATH), 0u);
  struct TCase {
    std::wstring given, path;
  };
  const TCase cases[] = {
      {L"\\??\\C:\\windows\\x.dll", L"C:\\windows\\x.dll"},
      {L"\\??\\UNC\\srv\\share\\a.dll", L"\\\\srv\\share\\a.dll"},
      {L"\\Device\\Mup\\srv\\share\\a.dll", L"\\\\srv\\share\\a.dll"},
      {std::wstring(device) + L"\\windows\\x.dll", L"C:\\windows\\x.dll"},
      {L"\\Device\\NoSuchDevice7\\x.dll", L"\\\\?\\GLOBALROOT\\Device\\NoSuchDevice7\\x.dll"},
      {L"x.dll", L""},
  };
  for (const TCase& c : cases) EXPECT_EQ(QorMappedDrivePath(c.given), c.path) << QorWideToUtf8(c.given);
}

TEST(ProcessMemory, ReadGivesTheReadablePrefixAndNeverMore) {
  TQorSystemProcessMemory source;
  TQorMemoryOpen why{};
  const auto memory = source.OpenMemory(GetCurrentProcessId(), why);
  ASSERT_TRUE(memory);
  // 64 KiB that nothing readable follows: the start of a free range whose
  // next page ReadProcessMemory cannot read. (Wine's ReadProcessMemory reads
  // every page Wine has mapped, PAGE_NOACCESS, guard, reserved and released
  // pages too: only memory Wine never mapped ends a read under Wine as a
  // page without access does under Windows.)
  std::uint8_t* top = nullptr;
  MEMORY_BASIC_INFORMATION range{};
  for (std::uintptr_t at = 0x10000; !top && VirtualQuery(reinterpret_cast<void*>(at), &range, sizeof range) != 0;
       at = reinterpret_cast<std::uintptr_t>(range.BaseAddress) + range.RegionSize) {
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(range.BaseAddress) + 0xFFFF) & ~std::uintptr_t{0xFFFF};
    if (range.State != MEM_FREE || start + 0x20000 > reinterpret_cast<std::uintptr_t>(range.BaseAddress) + range.RegionSize)
      continue;
    auto* made = static_cast<std::uint8_t*>(
        VirtualAlloc(reinterpret_cast<void*>(start), 0x10000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!made) continue;
    std::uint8_t probe = 0;
    if (!ReadProcessMemory(GetCurrentProcess(), made + 0x10000, &probe, 1, nullptr))
      top = made;
    else
      VirtualFree(made, 0, MEM_RELEASE);
  }
  ASSERT_TRUE(top) << "no free range ends where nothing is mapped";
  const std::uint64_t end = Address(top) + 0x10000;
  for (int i = 0; i < 0x10000; ++i) top[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const std::uint64_t at = Address(top);

  struct TCase {
    std::uint64_t address;
    std::size_t size;
    std::size_t expected;
  };
  for (const TCase& c : {
           TCase{at, 0x10000, 0x10000},             // the whole allocation
           TCase{at + 0x100, 64, 64},               // inside it
           TCase{end - 0x10, 0x30, 0x10},           // across the end: the readable prefix
           TCase{end - 0x1010, 0x2000, 0x1010},     // a large read across the end, over two pages
           TCase{end, 16, 0},                       // nothing readable
           TCase{at, 0, 0},                         // nothing asked
           TCase{~std::uint64_t{0} - 7, 16, 0},     // at the end of the 64-bit range
       }) {
    SCOPED_TRACE(c.address - at);
    std::vector<std::uint8_t> out(c.size + 8, 0xEE);
    const std::size_t read = memory->Read(c.address, std::span<std::uint8_t>(out.data(), c.size));
    EXPECT_EQ(read, c.expected);
    if (c.address >= at && c.address < end) {
      EXPECT_EQ(std::memcmp(out.data(), top + (c.address - at), read), 0);
    }
    // Never past out.
    for (std::size_t i = c.size; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
  }
  VirtualFree(top, 0, MEM_RELEASE);

  // A region of the list reads whole, and the private page is Private.
  auto* one = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
  ASSERT_TRUE(one);
  const auto regions = memory->Regions();
  ASSERT_TRUE(regions);
  const TQorMemoryRegion* region = RegionAt(*regions, Address(one));
  ASSERT_TRUE(region);
  EXPECT_EQ(region->base, Address(one));
  EXPECT_EQ(region->size, 0x1000u);
  EXPECT_EQ(region->kind, TQorRegionKind::Private);
  EXPECT_EQ(region->protect, static_cast<std::uint32_t>(PAGE_EXECUTE_READWRITE));
  VirtualFree(one, 0, MEM_RELEASE);
}

TEST(ProcessMemory, ModuleFilesAndProcessesThatCannotBeOpened) {
  TQorSystemProcessMemory source;
  const std::wstring ntdll = GetSystemDir() + L"\\ntdll.dll";
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(source.ModuleFile(ntdll, bytes, 256u << 20));
  ASSERT_GT(bytes.size(), 0x1000u);
  EXPECT_EQ(bytes[0], 'M');
  EXPECT_EQ(bytes[1], 'Z');
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(ntdll.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(bytes.size(), data.nFileSizeLow);
  // Larger than allowed, or missing: false, out untouched.
  std::vector<std::uint8_t> kept{1, 2, 3};
  EXPECT_FALSE(source.ModuleFile(ntdll, kept, bytes.size() - 1));
  EXPECT_FALSE(source.ModuleFile(GetSystemDir() + L"\\no-such-module.dll", kept, 256u << 20));
  EXPECT_FALSE(source.ModuleFile(L"", kept, 256u << 20));
  EXPECT_EQ(kept, (std::vector<std::uint8_t>{1, 2, 3}));

  // An id no process has, and a process that has ended.
  TQorMemoryOpen why = TQorMemoryOpen::Opened;
  EXPECT_FALSE(source.OpenMemory(0xFFFFFFF0u, why));
  EXPECT_EQ(why, TQorMemoryOpen::Gone);
  TPlant plant;
  ASSERT_TRUE(plant.Start());
  TerminateProcess(plant.process.get(), 0);
  WaitForSingleObject(plant.process.get(), INFINITE);
  why = TQorMemoryOpen::Opened;
  EXPECT_FALSE(source.OpenMemory(plant.pi.dwProcessId, why));
  EXPECT_EQ(why, TQorMemoryOpen::Gone);
  EXPECT_EQ(source.StartedFrom(0), L"");
}

// What the plant changes in itself is what another process reads: the
// export's first bytes are the jump, not the file's (which this process's
// own copy still holds), the import entry leads to the private target, the
// implant holds a PE header where its thread started.
TEST(ProcessMemory, ThePlantsChangesReadFromOutside) {
  THookedPlant plant;
  ASSERT_TRUE(plant.Start());
  TQorSystemProcessMemory source;
  TQorMemoryOpen why{};
  const auto memory = source.OpenMemory(plant.pi.dwProcessId, why);
  ASSERT_TRUE(memory);
  const auto modules = LoaderModules(*memory);
  const auto regions = memory->Regions();
  const auto threads = memory->Threads();
  ASSERT_TRUE(modules && regions && threads);
  int patched = 0, redirected = 0, implants = 0;
  for (const std::string& line : plant.lines) {
    SCOPED_TRACE(line);
    char module[64] = {}, name[128] = {};
    unsigned long long at = 0, to = 0, start = 0;
    unsigned long tid = 0;
    if (std::sscanf(line.c_str(), "patched %63[^!]!%127s at 0x%llx to 0x%llx", module, name, &at, &to) == 4) {
      ++patched;
      std::uint8_t there[12] = {}, here[12] = {};
      ASSERT_EQ(memory->Read(at, there), 12u);
      std::memcpy(here, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(at)), 12);
      // mov rax, imm64; jmp rax
      EXPECT_EQ(there[0], 0x48);
      EXPECT_EQ(there[1], 0xB8);
      std::uint64_t target = 0;
      std::memcpy(&target, there + 2, 8);
      EXPECT_EQ(target, to);
      EXPECT_EQ(there[10], 0xFF);
      EXPECT_EQ(there[11], 0xE0);
      // The module lies at the same address in both processes and this
      // process's bytes are the file's.
      HMODULE own = GetModuleHandleA(module);
      ASSERT_TRUE(own);
      EXPECT_EQ(reinterpret_cast<FARPROC>(static_cast<std::uintptr_t>(at)), GetProcAddress(own, name));
      const auto listed = std::find_if(modules->begin(), modules->end(), [&](const TQorMemoryModule& m) {
        return at >= m.base && at - m.base < m.size;
      });
      ASSERT_NE(listed, modules->end());
      EXPECT_EQ(listed->base, Address(own));
      std::vector<std::uint8_t> file;
      ASSERT_TRUE(source.ModuleFile(listed->path, file, 256u << 20));
      EXPECT_EQ(FileBytesAt(file, static_cast<std::uint32_t>(at - listed->base), 12),
                std::vector<std::uint8_t>(here, here + 12));
      EXPECT_NE(std::memcmp(here, there, 12), 0);
      const TQorMemoryRegion* target_region = RegionAt(*regions, to);
      ASSERT_TRUE(target_region);
      EXPECT_EQ(target_region->kind, TQorRegionKind::Private);
      EXPECT_EQ(target_region->protect, static_cast<std::uint32_t>(PAGE_EXECUTE_READWRITE));
    } else if (std::sscanf(line.c_str(), "redirected %63[^!]!%127s slot 0x%llx to 0x%llx", module, name, &at, &to) == 4) {
      ++redirected;
      std::uint64_t entry = 0;
      ASSERT_EQ(memory->Read(at, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&entry), 8)), 8u);
      EXPECT_EQ(entry, to);
      const TQorMemoryModule& main = modules->front();
      EXPECT_TRUE(at >= main.base && at - main.base < main.size);
    } else if (std::sscanf(line.c_str(), "implant 0x%llx thread %lu start 0x%llx", &at, &tid, &start) == 3) {
      ++implants;
      const TQorMemoryRegion* region = RegionAt(*regions, at);
      ASSERT_TRUE(region);
      EXPECT_EQ(region->base, at);
      EXPECT_EQ(region->allocationBase, at);
      EXPECT_EQ(region->kind, TQorRegionKind::Private);
      EXPECT_EQ(region->protect, static_cast<std::uint32_t>(PAGE_EXECUTE_READWRITE));
      std::uint8_t mz[2] = {};
      EXPECT_EQ(memory->Read(at, mz), 2u);
      EXPECT_EQ(mz[0], 'M');
      EXPECT_EQ(mz[1], 'Z');
      const auto thread = std::find_if(threads->begin(), threads->end(),
                                       [&](const TQorMemoryThread& t) { return t.threadId == tid; });
      ASSERT_NE(thread, threads->end());
      EXPECT_TRUE(thread->startKnown);
      EXPECT_EQ(thread->startAddress, start);
    }
  }
  EXPECT_EQ(patched, 2);
  EXPECT_EQ(redirected, 1);
  EXPECT_EQ(implants, 1);
}

// The scan of the system's own answers, cut to one process.
class TOneProcess : public TQorSystemProcessMemory {
 public:
  explicit TOneProcess(std::uint32_t id) : id_(id) {}
  std::vector<TQorMemoryTarget> MemoryTargets() override {
    std::vector<TQorMemoryTarget> one;
    for (const TQorMemoryTarget& t : TQorSystemProcessMemory::MemoryTargets())
      if (t.processId == id_) one.push_back(t);
    return one;
  }

 private:
  std::uint32_t id_;
};

// The plant's changes to its DLLs' code and import tables, found by the
// scan of every module: a stomped DLL and a jump deep in a kernel32
// function as changed code naming their first byte, a DLL's import of
// GetProcAddress led into private memory; nothing else of its modules.
TEST(ProcessMemory, ThePlantsChangesToItsModulesAreFound) {
  THookedPlant plant;
  plant.mode = L"modules";
  ASSERT_TRUE(plant.Start()) << ::testing::PrintToString(plant.lines);
  TOneProcess source(plant.pi.dwProcessId);
  const TQorMemoryScan scan = QorScanProcessMemory(source);
  ASSERT_EQ(scan.processes.size(), 1u);
  const TQorProcessMemoryReport& r = scan.processes[0];
  ASSERT_EQ(r.opened, TQorMemoryOpen::Opened);
  EXPECT_FALSE(r.capReached);
  int seen = 0;
  for (const std::string& line : plant.lines) {
    SCOPED_TRACE(line);
    char module[64] = {}, name[128] = {}, from[64] = {};
    unsigned long long at = 0, first = 0, to = 0;
    unsigned long tid = 0;
    if (std::sscanf(line.c_str(), "stomped %63s at 0x%llx first 0x%llx thread %lu", module, &at, &first, &tid) == 4) {
      ++seen;
      const auto g = std::find_if(r.differingImages.begin(), r.differingImages.end(), [&](const TQorDifferingImage& d) {
        return d.module == L"version.dll" && d.what == TQorImageDifference::Code;
      });
      ASSERT_NE(g, r.differingImages.end());
      EXPECT_EQ(g->firstChanged, first);
      EXPECT_GE(g->differingBytes, 16u);
      EXPECT_LE(g->differingBytes, 0x100u);
      EXPECT_FALSE(g->changedSection.empty());
    } else if (std::sscanf(line.c_str(), "deep kernel32.dll!%127s at 0x%llx first 0x%llx to 0x%llx", name, &at, &first,
                           &to) == 4) {
      ++seen;
      const auto g = std::find_if(r.differingImages.begin(), r.differingImages.end(), [&](const TQorDifferingImage& d) {
        return d.module == L"kernel32.dll" && d.what == TQorImageDifference::Code;
      });
      ASSERT_NE(g, r.differingImages.end());
      EXPECT_EQ(g->firstChanged, first);
      std::string function(name);
      function = function.substr(0, function.find('+'));
      EXPECT_EQ(g->changedExport, std::wstring(function.begin(), function.end()));
      EXPECT_EQ(g->changedOffset, first - (at - 0x40));
      EXPECT_TRUE(g->transfers);
      EXPECT_TRUE(g->targetKnown);
      EXPECT_EQ(g->finalTarget.address, to);
      EXPECT_TRUE(g->finalTarget.module.empty());
    } else if (std::sscanf(line.c_str(), "dllimport %63s %63[^!]!GetProcAddress slot 0x%llx to 0x%llx", module, from, &at,
                           &to) == 4) {
      ++seen;
      ASSERT_EQ(r.redirectedImports.size(), 1u);
      const TQorRedirectedImport& a = r.redirectedImports[0];
      EXPECT_EQ(a.function, L"GetProcAddress");
      EXPECT_EQ(a.slot, at);
      EXPECT_EQ(QorLowerCase(a.importer), QorLowerCase(QorUtf8ToWide(module)));
      EXPECT_EQ(a.target.address, to);
      EXPECT_TRUE(a.finalTarget.module.empty());
    }
  }
  EXPECT_EQ(seen, 3);
  // Nothing else: Wine's own modules equal their files.
  EXPECT_EQ(r.differingImages.size(), 2u);
  EXPECT_TRUE(r.patchedExports.empty());
  EXPECT_TRUE(r.implants.empty());
}

// A hollowed process: its main image replaced by another program's in
// private memory. The scan gives the "not an image" item alone: no item of
// the host file's import table or code, which describe another image.
TEST(ProcessMemory, AHollowedProcessGivesOnlyNotAnImage) {
  THookedPlant plant;
  plant.mode = L"hollow";
  ASSERT_TRUE(plant.Start()) << ::testing::PrintToString(plant.lines);
  unsigned long id = 0;
  unsigned long long base = 0;
  ASSERT_EQ(std::sscanf(plant.lines.front().c_str(), "hollowed %lu base 0x%llx", &id, &base), 2) << plant.lines.front();
  // The hollowed process ends with the test, whatever the plant does.
  struct TEnd {
    TQorHandle process;
    ~TEnd() {
      if (process) TerminateProcess(process.get(), 0);
    }
  } hollowed{TQorHandle(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id)))};
  TOneProcess source(static_cast<std::uint32_t>(id));
  const TQorMemoryScan scan = QorScanProcessMemory(source);
  ASSERT_EQ(scan.processes.size(), 1u);
  const TQorProcessMemoryReport& r = scan.processes[0];
  ASSERT_EQ(r.opened, TQorMemoryOpen::Opened);
  ASSERT_EQ(r.differingImages.size(), 1u);
  EXPECT_EQ(r.differingImages[0].what, TQorImageDifference::NotImage);
  EXPECT_EQ(r.differingImages[0].base, base);
  EXPECT_EQ(r.differingImages[0].module, L"kelvaro-plant.exe");
  EXPECT_TRUE(r.redirectedImports.empty());
  EXPECT_TRUE(r.patchedExports.empty());
  bool said = false;
  for (const std::wstring& text : r.notChecked) said |= text.rfind(L"code and imports of the main image", 0) == 0;
  EXPECT_TRUE(said);
}

// Every process of the prefix opens and gives its lists, the main image
// first: the scan reads them all.
TEST(ProcessMemory, EveryProcessOfThePrefixGivesItsLists) {
  TQorSystemProcessMemory source;
  const std::vector<TQorMemoryTarget> targets = source.MemoryTargets();
  ASSERT_GE(targets.size(), 3u);
  for (const TQorMemoryTarget& t : targets) {
    SCOPED_TRACE(QorWideToUtf8(t.name));
    EXPECT_NE(t.processId, 0u);
    TQorMemoryOpen why{};
    const auto memory = source.OpenMemory(t.processId, why);
    if (!memory) {
      // Processes of the prefix may end while it is read.
      EXPECT_EQ(why, TQorMemoryOpen::Gone);
      continue;
    }
    const auto modules = LoaderModules(*memory);
    const auto regions = memory->Regions();
    const auto threads = memory->Threads();
    ASSERT_TRUE(modules && regions && threads);
    ASSERT_FALSE(modules->empty());
    EXPECT_TRUE(QorLowerCase(modules->front().path).ends_with(QorLowerCase(t.name)));
    const TQorMemoryRegion* head = RegionAt(*regions, modules->front().base);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->kind, TQorRegionKind::Image);
    EXPECT_FALSE(threads->empty());
  }
}

}  // namespace

// The 64-bit program reads every process of the system: none counts as
// wider than the program or of a machine the scan cannot decode, and the
// system names both its folders (the 32-bit one for the files of WOW64
// processes' modules).
TEST(ProcessMemory, SixtyFourBitProgramReadsEveryProcessAndNamesBothSystemFolders) {
  TQorSystemProcessMemory source;
  const TQorSystemFolders folders = source.SystemFolders();
  wchar_t system[MAX_PATH] = {};
  ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
  EXPECT_EQ(folders.system, system);
  EXPECT_TRUE(QorLowerCase(folders.wow64).ends_with(L"\\syswow64")) << QorWideToUtf8(folders.wow64);
  if constexpr (sizeof(void*) == 8) {
    std::size_t opened = 0;
    for (const TQorMemoryTarget& t : source.MemoryTargets()) {
      TQorMemoryOpen why = TQorMemoryOpen::Opened;
      const auto memory = source.OpenMemory(t.processId, why);
      EXPECT_NE(why, TQorMemoryOpen::Wider) << QorWideToUtf8(t.name);
      EXPECT_NE(why, TQorMemoryOpen::OtherMachine) << QorWideToUtf8(t.name);
      if (memory) {
        ++opened;
        EXPECT_TRUE(memory->Is64()) << QorWideToUtf8(t.name);
      }
    }
    EXPECT_GT(opened, 1u);
  }
}
