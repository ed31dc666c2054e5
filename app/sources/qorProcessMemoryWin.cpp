#include "qorProcessMemoryWin.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "qorFSredir.h"
#include "qorHandle.h"
#include "qorObject2FileWin.h"
#include "qorStrings.h"
#include "qorPE.h"
#include "qorProcessMachine.h"
#include "qorProcessSourcesWin.h"
#include "qorSysUtils.h"
#include "qorSystemEntries.h"
#include "qorSupport.h"

namespace {

using TIsWow64Process = BOOL(WINAPI*)(HANDLE process, PBOOL wow64);
// Windows 10 1709 and later.
using TIsWow64Process2 = BOOL(WINAPI*)(HANDLE process, USHORT* processMachine, USHORT* nativeMachine);
// Windows 8 and later; ProcessMachineTypeInfo from Windows 11.
using TGetProcessInformation = BOOL(WINAPI*)(HANDLE process, int infoClass, LPVOID info, DWORD size);
using TGetSystemWow64Directory = UINT(WINAPI*)(LPWSTR buffer, UINT size);

constexpr int kProcessMachineTypeInfo = 9;
struct TProcessMachineInformation {
  USHORT processMachine;
  USHORT reserved;
  ULONG machineAttributes;
};
using TNtQueryInformationThread = LONG(NTAPI*)(HANDLE thread, ULONG infoClass, PVOID buffer, ULONG size,
                                                PULONG returned);

constexpr ULONG kThreadQuerySetWin32StartAddress = 9;

using TNtQueryInformationProcess = LONG(NTAPI*)(HANDLE process, ULONG infoClass, PVOID buffer, ULONG size,
                                                 PULONG returned);
constexpr ULONG kProcessBasicInformation = 0;
constexpr ULONG kProcessWow64Information = 26;
struct TProcessBasicInformation {
  LONG exitStatus;
  PVOID pebBaseAddress;
  ULONG_PTR affinityMask;
  LONG basePriority;
  ULONG_PTR uniqueProcessId;
  ULONG_PTR inheritedFromUniqueProcessId;
};
using TNtQueryVirtualMemory = LONG(NTAPI*)(HANDLE process, PVOID address, int infoClass, PVOID buffer, SIZE_T size,
                                            PSIZE_T returned);
constexpr int kMemoryMappedFilenameInformation = 2;
struct TUnicodeString {
  USHORT length;
  USHORT maximumLength;
  PWSTR buffer;
};

// VirtualQueryEx answers free and reserved ranges too; the walk ends after
// this many answers whatever it found.
constexpr std::size_t kMaxRegionQueries = 4 * kQorMaxProcessRegions;

// What the system says of the process's machine and of the program's
// (QorProcessReading decides): IsWow64Process2 where the system has it,
// with the process's own machine on an ARM64 system, else IsWow64Process.
TQorMachineAnswers MachineAnswers(HANDLE process) {
  static const auto isWow64 = QorSystemEntry<TIsWow64Process>(L"kernel32.dll", "IsWow64Process");
  static const auto isWow64Two = QorSystemEntry<TIsWow64Process2>(L"kernel32.dll", "IsWow64Process2");
  static const auto information = QorSystemEntry<TGetProcessInformation>(L"kernel32.dll", "GetProcessInformation");
  TQorMachineAnswers a;
  a.programIs64 = sizeof(void*) == 8;
  USHORT processMachine = 0, nativeMachine = 0;
  if (isWow64Two && isWow64Two(process, &processMachine, &nativeMachine)) {
    a.haveWow64Process2 = true;
    a.processMachine = processMachine;
    a.nativeMachine = nativeMachine;
    TProcessMachineInformation own{};
    if (processMachine == kQorMachineUnknown && nativeMachine == kQorMachineArm64 && information &&
        information(process, kProcessMachineTypeInfo, &own, sizeof own))
      a.ownMachine = own.processMachine;
    return a;
  }
  BOOL wow64 = FALSE;
  if (isWow64 && isWow64(process, &wow64)) {
    a.haveWow64Process = true;
    a.processWow64 = wow64 != FALSE;
    BOOL self = FALSE;
    a.programWow64 = isWow64(GetCurrentProcess(), &self) && self;
  }
  return a;
}

std::size_t PageSize() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwPageSize >= 4096 ? info.dwPageSize : 4096;
}

void* AsPointer(std::uint64_t address) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)); }

class TSystemProcess : public IQorProcessMemory {
 public:
  TSystemProcess(TQorHandle process, std::uint32_t processId, bool is64)
      : process_(std::move(process)), processId_(processId), is64_(is64) {}

  bool Is64() override { return is64_; }

  bool DebuggerAttached() override {
    BOOL present = FALSE;
    return CheckRemoteDebuggerPresent(process_.get(), &present) && present;
  }

  std::optional<TQorLoaderRoots> LoaderRoots() override {
    static const auto query = QorSystemEntry<TNtQueryInformationProcess>(L"ntdll.dll", "NtQueryInformationProcess");
    if (!query) return std::nullopt;
    TProcessBasicInformation basic{};
    if (query(process_.get(), kProcessBasicInformation, &basic, sizeof basic, nullptr) < 0) return std::nullopt;
    const std::uint64_t own = reinterpret_cast<std::uintptr_t>(basic.pebBaseAddress);
    TQorLoaderRoots roots;
    if (sizeof(void*) == 4) {
      // A 32-bit program reads only 32-bit processes, and sees their own block.
      roots.peb32 = own;
      return roots;
    }
    roots.peb64 = own;
    ULONG_PTR wow64 = 0;
    if (!is64_ && query(process_.get(), kProcessWow64Information, &wow64, sizeof wow64, nullptr) >= 0)
      roots.peb32 = wow64;
    return roots;
  }

  std::wstring MappedFileName(std::uint64_t allocationBase) override {
    static const auto query = QorSystemEntry<TNtQueryVirtualMemory>(L"ntdll.dll", "NtQueryVirtualMemory");
    if (!query || allocationBase > UINTPTR_MAX) return {};
    // A UNICODE_STRING and the longest name the system gives behind it.
    std::vector<std::uint8_t> buffer(sizeof(TUnicodeString) + 2 * 32768 + 16);
    SIZE_T returned = 0;
    if (query(process_.get(), AsPointer(allocationBase), kMemoryMappedFilenameInformation, buffer.data(),
              buffer.size(), &returned) < 0)
      return {};
    TUnicodeString name{};
    std::memcpy(&name, buffer.data(), sizeof name);
    const auto* first = reinterpret_cast<const std::uint8_t*>(name.buffer);
    // The name lies in the buffer it was given; anything else is no answer.
    if (!first || first < buffer.data() || name.length % 2 != 0 ||
        static_cast<std::size_t>(first - buffer.data()) + name.length > buffer.size())
      return {};
    std::wstring path(name.length / 2, L'\0');
    std::memcpy(path.data(), first, name.length);
    return QorMappedDrivePath(path);
  }

  std::optional<std::vector<TQorMemoryRegion>> Regions() override {
    std::vector<TQorMemoryRegion> list;
    std::uint64_t address = 0;
    for (std::size_t queries = 0; queries < kMaxRegionQueries && address <= UINTPTR_MAX; ++queries) {
      MEMORY_BASIC_INFORMATION info{};
      // It fails beyond the process's user address space: the walk's end.
      if (VirtualQueryEx(process_.get(), AsPointer(address), &info, sizeof info) == 0) {
        if (queries == 0) return std::nullopt;
        break;
      }
      const std::uint64_t base = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
      if (info.State == MEM_COMMIT) {
        TQorMemoryRegion r;
        r.base = base;
        r.size = info.RegionSize;
        r.allocationBase = reinterpret_cast<std::uintptr_t>(info.AllocationBase);
        r.protect = info.Protect;
        r.kind = info.Type == MEM_IMAGE    ? TQorRegionKind::Image
                 : info.Type == MEM_MAPPED ? TQorRegionKind::Mapped
                                           : TQorRegionKind::Private;
        list.push_back(r);
        if (list.size() >= kQorMaxProcessRegions) break;
      }
      const std::uint64_t next = base + info.RegionSize;
      if (info.RegionSize == 0 || next <= address) break;
      address = next;
    }
    return list;
  }

  std::optional<std::vector<TQorMemoryThread>> Threads() override {
    TQorFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return std::nullopt;
    static const auto query = QorSystemEntry<TNtQueryInformationThread>(L"ntdll.dll", "NtQueryInformationThread");
    static const bool vista = IsVistaOrLater(true);
    std::vector<TQorMemoryThread> list;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
      if (entry.th32OwnerProcessID != processId_) continue;
      TQorMemoryThread t;
      t.threadId = entry.th32ThreadID;
      if (query) {
        TQorHandle thread(OpenThread(THREAD_QUERY_INFORMATION, FALSE, t.threadId));
        if (!thread && vista) thread.reset(OpenThread(kQorThreadQueryLimited, FALSE, t.threadId));
        TQorThreadBasicInformation basic{};
        ULONG_PTR start = 0;
        // The id may have ended and been given to another process's thread
        // since the snapshot: only a thread still of this process answers.
        if (thread && query(thread.get(), kQorThreadBasicInformation, &basic, sizeof basic, nullptr) >= 0 &&
            reinterpret_cast<std::uintptr_t>(basic.uniqueProcess) == processId_ &&
            query(thread.get(), kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) >= 0) {
          t.startKnown = true;
          t.startAddress = start;
        }
      }
      list.push_back(t);
      if (list.size() >= kQorMaxProcessThreads) break;
    }
    return list;
  }

  std::size_t Read(std::uint64_t address, std::span<std::uint8_t> out) override {
    if (out.empty() || address > UINTPTR_MAX) return 0;
    // Never past the end of the address space the program can name.
    const std::uint64_t room = std::uint64_t{UINTPTR_MAX} - address;  // bytes after the first
    const std::size_t size = out.size() - 1 <= room ? out.size() : static_cast<std::size_t>(room) + 1;
    SIZE_T got = 0;
    if (ReadProcessMemory(process_.get(), AsPointer(address), out.data(), size, &got) && got == size) return size;
    // Some page of the range is not readable (or went away): the readable
    // pages before it, one at a time.
    static const std::size_t page = PageSize();
    std::size_t done = 0;
    while (done < size) {
      const std::uint64_t at = address + done;
      const std::size_t chunk = std::min<std::size_t>(size - done, page - static_cast<std::size_t>(at % page));
      got = 0;
      if (!ReadProcessMemory(process_.get(), AsPointer(at), out.data() + done, chunk, &got) || got != chunk) break;
      done += chunk;
    }
    return done;
  }

 private:
  TQorHandle process_;
  std::uint32_t processId_;
  bool is64_;
};

}  // namespace

std::wstring QorMappedDrivePath(const std::wstring& device) {
  static const std::wstring kDos = L"\\??\\", kUnc = L"\\??\\UNC\\";
  if (device.rfind(kUnc, 0) == 0) return L"\\\\" + device.substr(kUnc.size());
  if (device.rfind(kDos, 0) == 0) return device.substr(kDos.size());
  static const std::wstring kMup = L"\\device\\mup\\";
  if (QorLowerCase(device.substr(0, kMup.size())) == kMup) return L"\\\\" + device.substr(kMup.size());
  // The drive map is read once: drives mounted while the scan runs are
  // named through the device.
  static TQorObject2FilePath drives = CreateObject2FilePath(true);
  bool isFile = false;
  const std::wstring path = drives.ObjectPath2FilePath(device, isFile);
  if (isFile) return path;
  return device.rfind(L"\\", 0) == 0 ? L"\\\\?\\GLOBALROOT" + device : std::wstring();
}

std::vector<TQorMemoryTarget> TQorSystemProcessMemory::MemoryTargets() {
  std::vector<TQorMemoryTarget> list;
  TQorFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return list;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == 0 || entry.th32ProcessID == 4) continue;
    TQorMemoryTarget t;
    t.processId = entry.th32ProcessID;
    const wchar_t* name = entry.szExeFile;
    t.name.assign(name, std::find(name, name + MAX_PATH, L'\0'));
    list.push_back(std::move(t));
    if (list.size() >= kQorMaxSystemProcesses) break;
  }
  return list;
}

std::unique_ptr<IQorProcessMemory> TQorSystemProcessMemory::OpenMemory(std::uint32_t processId, TQorMemoryOpen& why) {
  static const bool vista = IsVistaOrLater(true);
  TQorHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
  DWORD error = process ? ERROR_SUCCESS : GetLastError();
  if (!process && error == ERROR_ACCESS_DENIED && vista) {
    process.reset(OpenProcess(kQorProcessQueryLimited | PROCESS_VM_READ, FALSE, processId));
    if (!process) error = GetLastError();
  }
  if (!process) {
    // "No such process" is the only answer of absence; any other refusal
    // leaves a process that could not be read.
    why = error == ERROR_INVALID_PARAMETER ? TQorMemoryOpen::Gone : TQorMemoryOpen::Denied;
    return nullptr;
  }
  DWORD code = 0;
  if (GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE) {
    why = TQorMemoryOpen::Gone;
    return nullptr;
  }
  // A 32-bit program cannot read a 64-bit process's address space, and no
  // program decodes ARM code.
  const TQorProcessReading reading = QorProcessReading(MachineAnswers(process.get()));
  if (reading.why != TQorMemoryOpen::Opened) {
    why = reading.why;
    return nullptr;
  }
  why = TQorMemoryOpen::Opened;
  return std::make_unique<TSystemProcess>(std::move(process), processId, reading.is64);
}

TQorSystemFolders TQorSystemProcessMemory::SystemFolders() {
  static const auto wow64Directory =
      QorSystemEntry<TGetSystemWow64Directory>(L"kernel32.dll", "GetSystemWow64DirectoryW");
  TQorSystemFolders folders;
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  folders.system.assign(buffer, n);
  // It fails on 32-bit Windows, which has no 32-bit folder of its own.
  n = wow64Directory ? wow64Directory(buffer, MAX_PATH) : 0;
  if (n != 0 && n < MAX_PATH) folders.wow64.assign(buffer, n);
  return folders;
}

bool TQorSystemProcessMemory::ModuleFile(const std::wstring& path, std::vector<std::uint8_t>& out,
                                         std::uint64_t maxSize) {
  if (path.empty()) return false;
  TFSRedir redir;
  TFSRedirOff off(redir);
  return QorReadFileBytes(std::filesystem::path(path), out, maxSize);
}

std::wstring TQorSystemProcessMemory::StartedFrom(std::uint32_t processId) {
  return TQorSystemProcessSources().ProcessImagePath(processId);
}
