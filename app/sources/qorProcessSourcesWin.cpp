#include "qorProcessSourcesWin.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "qorFSredir.h"
#include "qorHandle.h"
#include "qorProcUtils.h"
#include "qorStrings.h"
#include "qorSysUtils.h"
#include "qorSystemEntries.h"

namespace {

using TNtQuerySystemInformation = LONG(NTAPI*)(ULONG infoClass, PVOID buffer, ULONG size, PULONG returned);
using TNtQueryInformationThread = LONG(NTAPI*)(HANDLE thread, ULONG infoClass, PVOID buffer, ULONG size,
                                                PULONG returned);
using TQueryFullProcessImageNameW = BOOL(WINAPI*)(HANDLE process, DWORD flags, LPWSTR name, PDWORD size);

constexpr ULONG kSystemProcessInformation = 5;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
constexpr std::size_t kFirstBufferSize = 256 * 1024;
// Far more than any system's list: some 300 bytes a process and 80 a thread.
constexpr std::size_t kMaxBufferSize = 64 * 1024 * 1024;

bool ReadSnapshot(std::vector<TQorSnapshotProcess>& out) {
  TQorFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  std::vector<TQorSnapshotProcess> list;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    TQorSnapshotProcess p;
    p.processId = entry.th32ProcessID;
    p.parentId = entry.th32ParentProcessID;
    const wchar_t* name = entry.szExeFile;
    p.name.assign(name, std::find(name, name + MAX_PATH, L'\0'));
    list.push_back(std::move(p));
    if (list.size() >= kQorMaxSystemProcesses) break;
  }
  out.swap(list);
  return true;
}

bool ReadSystemList(std::vector<TQorSystemProcess>& out) {
  const auto query = QorSystemEntry<TNtQuerySystemInformation>(L"ntdll.dll", "NtQuerySystemInformation");
  if (!query) return false;
  std::size_t size = kFirstBufferSize;
  for (;;) {
    std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t));
    ULONG returned = 0;
    const LONG status = query(kSystemProcessInformation, buffer.data(), static_cast<ULONG>(size), &returned);
    if (status == kStatusInfoLengthMismatch) {
      if (size >= kMaxBufferSize) return false;
      // The list may grow between two calls: ask for more than was named.
      size = std::min(kMaxBufferSize, (std::max<std::size_t>(size * 2, std::size_t{returned} + 64 * 1024) + 7) & ~std::size_t{7});
      continue;
    }
    if (status < 0) return false;
    const std::size_t used = returned != 0 && returned <= size ? returned : size;
    return QorDecodeProcessList(buffer.data(), used, reinterpret_cast<std::uintptr_t>(buffer.data()),
                                sizeof(void*) == 8, out);
  }
}

}  // namespace

std::uint32_t QorSweepLimit(std::uint32_t largestListed) {
  const std::uint64_t wanted = std::max<std::uint64_t>(kQorSweepFloor, std::uint64_t{largestListed} * 2 + 4096);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, kQorSweepCeiling) & ~std::uint64_t{3});
}

TQorProcessSources TQorSystemProcessSources::ReadProcessSources() {
  TQorProcessSources r;
  r.snapshotRead = ReadSnapshot(r.snapshot);
  r.systemListRead = ReadSystemList(r.systemList);

  std::uint32_t largest = 0;
  for (const TQorSnapshotProcess& p : r.snapshot) largest = std::max(largest, p.processId);
  for (const TQorSystemProcess& p : r.systemList) largest = std::max(largest, p.processId);
  r.sweptUpTo = QorSweepLimit(largest);

  const bool vista = IsVistaOrLater(true);
  const DWORD processRights = vista ? kQorProcessQueryLimited : PROCESS_QUERY_INFORMATION;
  const DWORD threadRights = vista ? kQorThreadQueryLimited : THREAD_QUERY_INFORMATION;
  const auto threadInfo = QorSystemEntry<TNtQueryInformationThread>(L"ntdll.dll", "NtQueryInformationThread");
  std::set<std::uint32_t> owners;
  for (std::uint32_t id = 4; id <= r.sweptUpTo; id += 4) {
    TQorHandle process(OpenProcess(processRights, FALSE, id));
    if (process) {
      DWORD code = 0;
      const bool ended = GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE;
      r.opened.push_back({id, ended ? TQorOpenAnswer::Exited : TQorOpenAnswer::Running});
      continue;
    }
    const DWORD error = GetLastError();
    // Only "no such process" is an answer of absence; any other refusal
    // says that something holds the id.
    if (error != ERROR_INVALID_PARAMETER) {
      r.opened.push_back({id, TQorOpenAnswer::Denied});
      continue;
    }
    if (!threadInfo) continue;
    TQorHandle thread(OpenThread(threadRights, FALSE, id));
    if (!thread) continue;
    TQorThreadBasicInformation info{};
    if (threadInfo(thread.get(), kQorThreadBasicInformation, &info, sizeof info, nullptr) < 0) continue;
    owners.insert(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info.uniqueProcess)));
  }
  r.idsSwept = true;
  r.threadsSwept = threadInfo != nullptr;
  r.threadOwners.assign(owners.begin(), owners.end());
  return r;
}

std::wstring TQorSystemProcessSources::ProcessImagePath(std::uint32_t processId) {
  if (processId == 0) return std::wstring();
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");  // always mapped; not ours to free
  const auto query = kernel32 ? reinterpret_cast<TQueryFullProcessImageNameW>(reinterpret_cast<void*>(
                                    GetProcAddress(kernel32, "QueryFullProcessImageNameW")))
                              : nullptr;
  if (!query) {
    // Before Vista: the module file name needs the full query rights.
    return QorLowerCase(GetProcessFileName(true, processId));
  }
  TQorHandle process(OpenProcess(kQorProcessQueryLimited, FALSE, processId));
  if (!process) return std::wstring();
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!query(process.get(), 0, path.data(), &size) || size >= path.size()) return std::wstring();
  path.resize(size);
  return QorLowerCase(path);
}

bool QorHasBuiltinMark(const void* head, std::size_t size) {
  static const char kMark[] = "Wine builtin DLL";
  constexpr std::size_t kAt = 0x40;
  const auto* bytes = static_cast<const unsigned char*>(head);
  return size >= kAt + sizeof kMark - 1 && bytes[0] == 'M' && bytes[1] == 'Z' &&
         std::memcmp(bytes + kAt, kMark, sizeof kMark - 1) == 0;
}

bool TQorSystemProcessSources::IsSystemBuiltin(const std::wstring& path) {
  if (path.empty()) return false;
  TFSRedir redir;
  redir.DisableRedir();
  TQorFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
  redir.RevertRedir();
  if (!file) return false;
  unsigned char head[0x60] = {};
  DWORD read = 0;
  if (!ReadFile(file.get(), head, sizeof head, &read, nullptr)) return false;
  return QorHasBuiltinMark(head, read);
}
