#include "qorProcessDetailsWin.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstring>
#include <string>
#include <vector>

#include "qorHandle.h"
#include "qorProcessTimes.h"
#include "qorSystemEntries.h"

namespace {

// NtQueryInformationProcess and the two classes read here.
using TNtQueryInformationProcess = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
constexpr ULONG kProcessBasicInformation = 0;
constexpr ULONG kProcessCommandLineInformation = 60;  // Windows 8.1 and later

struct TBasicInformation {
  LONG exitStatus;
  PVOID pebBaseAddress;
  ULONG_PTR affinityMask;
  LONG basePriority;
  ULONG_PTR uniqueProcessId;
  ULONG_PTR inheritedFromUniqueProcessId;
};

// The counted text the system keeps a command line in, in this program's width.
struct TCountedText {
  USHORT length;  // bytes
  USHORT maximumLength;
  PWSTR buffer;
};

// Where the process parameters lie in the process environment block and
// the command line in them, in this program's width.
constexpr std::size_t kPebParameters = sizeof(void*) == 8 ? 0x20 : 0x10;
constexpr std::size_t kParametersCommandLine = sizeof(void*) == 8 ? 0x70 : 0x40;

// Keeps at most kQorMaxCommandLine characters of text.
void SetCommandLine(std::wstring text, TQorProcessDetails& details) {
  if (text.size() > kQorMaxCommandLine) {
    text.resize(kQorMaxCommandLine);
    details.commandLineCut = true;
  }
  details.commandLine = std::move(text);
}

// The command line by the query of Windows 8.1 and later: a counted text
// followed by its characters.
bool QueryCommandLine(TNtQueryInformationProcess query, HANDLE process, TQorProcessDetails& details) {
  ULONG size = 0;
  query(process, kProcessCommandLineInformation, nullptr, 0, &size);
  // The counted text holds at most 65,535 bytes; anything claiming more is
  // refused.
  if (size < sizeof(TCountedText) || size > sizeof(TCountedText) + 65536) return false;
  std::vector<std::uint8_t> buffer(size);
  if (query(process, kProcessCommandLineInformation, buffer.data(), size, &size) < 0) return false;
  TCountedText counted{};
  std::memcpy(&counted, buffer.data(), sizeof counted);
  const auto* start = reinterpret_cast<const std::uint8_t*>(counted.buffer);
  if (start < buffer.data() || start + counted.length > buffer.data() + buffer.size()) return false;
  std::wstring text(counted.length / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), start, text.size() * sizeof(wchar_t));
  SetCommandLine(std::move(text), details);
  return true;
}

// The command line read from the process's parameters (older systems):
// needs the right to read its memory; a process of the other width gives
// nothing.
bool ReadCommandLine(HANDLE process, PVOID peb, TQorProcessDetails& details) {
  SIZE_T got = 0;
  std::uintptr_t parameters = 0;
  if (!peb || !ReadProcessMemory(process, static_cast<const std::uint8_t*>(peb) + kPebParameters, &parameters,
                                 sizeof parameters, &got) ||
      got != sizeof parameters || parameters == 0)
    return false;
  TCountedText counted{};
  if (!ReadProcessMemory(process, reinterpret_cast<const void*>(parameters + kParametersCommandLine), &counted,
                         sizeof counted, &got) ||
      got != sizeof counted)
    return false;
  std::wstring text(counted.length / sizeof(wchar_t), L'\0');
  if (!text.empty() &&
      (!ReadProcessMemory(process, counted.buffer, text.data(), text.size() * sizeof(wchar_t), &got) ||
       got != text.size() * sizeof(wchar_t)))
    return false;
  SetCommandLine(std::move(text), details);
  return true;
}

// DOMAIN\user of the process's token.
std::wstring UserOfToken(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::wstring();
  TQorHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), ::TokenUser, nullptr, 0, &size);
  if (size == 0 || size > 4096) return std::wstring();
  std::vector<std::uint8_t> buffer(size);
  if (!GetTokenInformation(token.get(), ::TokenUser, buffer.data(), size, &size)) return std::wstring();
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  wchar_t name[257] = {}, domain[257] = {};
  DWORD nameSize = 257, domainSize = 257;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) return std::wstring();
  std::wstring user = domain[0] ? std::wstring(domain) + L"\\" + name : std::wstring(name);
  if (user.size() > kQorMaxProcessUser) user.resize(kQorMaxProcessUser);
  return user;
}

// The parent's id by the process snapshot (a process that cannot be
// opened still shows there).
bool SnapshotParent(std::uint32_t processId, std::uint32_t& parent) {
  TQorFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == processId) {
      parent = entry.th32ParentProcessID;
      return true;
    }
  }
  return false;
}

}  // namespace

void QorReadProcessDetails(std::uint32_t processId, TQorProcessDetails& details) {
  if (processId == 0) return;
  const auto query = QorSystemEntry<TNtQueryInformationProcess>(L"ntdll.dll", "NtQueryInformationProcess");
  TQorHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
  if (!process) process.reset(OpenProcess(kQorProcessQueryLimited, FALSE, processId));

  TBasicInformation basic{};
  bool haveBasic = false;
  if (process && query)
    haveBasic = query(process.get(), kProcessBasicInformation, &basic, sizeof basic, nullptr) >= 0;
  if (haveBasic) {
    details.parentId = static_cast<std::uint32_t>(basic.inheritedFromUniqueProcessId);
  } else {
    std::uint32_t parent = 0;
    if (SnapshotParent(processId, parent)) details.parentId = parent;
  }
  if (!process) return;

  if (!(query && QueryCommandLine(query, process.get(), details)) && haveBasic)
    ReadCommandLine(process.get(), basic.pebBaseAddress, details);
  details.user = UserOfToken(process.get());
  FILETIME created{}, exited{}, kernel{}, user{};
  if (GetProcessTimes(process.get(), &created, &exited, &kernel, &user))
    details.startTime = QorFileTimeUtcText((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) |
                                           created.dwLowDateTime);
}
