#include "qorSystemView.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <string_view>

#include "qorCodePage.h"
#include "qorHandle.h"
#include "qorProcUtils.h"
#include "qorRegFunc.h"
#include "qorStrings.h"
#include "qorSysUtils.h"

namespace {

// RTL_PROCESS_MODULE_INFORMATION and RTL_PROCESS_MODULES, laid out with this
// program's pointer size (the system hands a 32-bit program the 32-bit form).
struct TModuleRecord {
  HANDLE Section;
  PVOID MappedBase;
  PVOID ImageBase;
  ULONG ImageSize;
  ULONG Flags;
  USHORT LoadOrderIndex;
  USHORT InitOrderIndex;
  USHORT LoadCount;
  USHORT OffsetToFileName;
  UCHAR FullPathName[256];
};

struct TModuleList {
  ULONG NumberOfModules;
  TModuleRecord Modules[1];
};

constexpr std::size_t kFirstRecord = offsetof(TModuleList, Modules);

using TNtQuerySystemInformation = LONG(NTAPI*)(ULONG infoClass, PVOID buffer, ULONG size, PULONG returned);
constexpr ULONG kSystemModuleInformation = 11;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
constexpr std::uint64_t kFirstBufferSize = 64 * 1024;
// Some 300 bytes a module: far more than any system loads.
constexpr std::uint64_t kMaxBufferSize = 32 * 1024 * 1024;

std::wstring AnsiName(const UCHAR (&field)[256]) {
  const char* text = reinterpret_cast<const char*>(field);
  const std::string_view bytes(text, static_cast<std::size_t>(std::find(text, text + sizeof field, '\0') - text));
  std::wstring name;
  if (!QorFromAnsi(bytes, name)) name.assign(bytes.begin(), bytes.end());
  return name;
}

// Whether the list reaches this program with the low halves of its bases: a
// 32-bit program on 64-bit Windows. A failing question counts as 64-bit.
bool LowHalves() {
  if constexpr (sizeof(void*) == 8) return false;
  try {
    return IsWindows64();
  } catch (const std::exception&) {
    return true;
  }
}

bool SystemLoadedModules(TQorLoadedModuleList& out) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");  // always mapped; not ours to free
  if (!ntdll) return false;
  const auto query = reinterpret_cast<TNtQuerySystemInformation>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
  if (!query) return false;
  std::uint64_t size = kFirstBufferSize;
  for (;;) {
    std::vector<std::uint64_t> buffer(static_cast<std::size_t>(size / sizeof(std::uint64_t)));
    ULONG returned = 0;
    const LONG status = query(kSystemModuleInformation, buffer.data(), static_cast<ULONG>(size), &returned);
    if (status == kStatusInfoLengthMismatch) {
      if (size >= kMaxBufferSize) return false;
      // The list may grow between two calls: ask for more than was named.
      const std::uint64_t wanted = std::max<std::uint64_t>(size * 2, std::uint64_t{returned} + 16 * 1024);
      size = (std::min(wanted, kMaxBufferSize) + 7) & ~std::uint64_t{7};
      continue;
    }
    if (status < 0) return false;
    const std::size_t used = returned != 0 && returned <= size ? returned : static_cast<std::size_t>(size);
    return QorReadProcessModules(buffer.data(), used, LowHalves(), out);
  }
}

bool IsDrivePath(const std::wstring& path) {
  return path.size() >= 2 && path[1] == L':' &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

std::wstring LongPathForm(const std::wstring& path) { return IsDrivePath(path) ? L"\\\\?\\" + path : path; }

bool SystemListFolder(const std::wstring& folder, std::vector<TQorListedFile>& out) {
  if (folder.empty() || folder.rfind(L"\\\\", 0) == 0) return false;  // a network path
  std::wstring path = folder;
  while (path.size() > 1 && path.back() == L'\\') path.pop_back();
  path = LongPathForm(path);
  WIN32_FIND_DATAW data{};
  TQorFindHandle find(FindFirstFileW((path + L"\\*").c_str(), &data));
  std::vector<TQorListedFile> listed;
  if (!find) {
    // Only an empty drive root has no entry at all, not even ".".
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    const DWORD attributes = GetFileAttributesW((path + L"\\").c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    out.swap(listed);
    return true;
  }
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    listed.push_back({name, data.cAlternateFileName});
  } while (FindNextFileW(find.get(), &data));
  if (GetLastError() != ERROR_NO_MORE_FILES) return false;
  out.swap(listed);
  return true;
}

std::wstring SystemKnownDriverListPath() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return std::wstring();
  path.resize(n);
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::wstring();
  return path.substr(0, slash + 1) + L"known-drivers.csv";
}

const TQorSystemViewEntries kWindows = {SystemLoadedModules, SystemListFolder, SystemKnownDriverListPath};
const TQorSystemViewEntries* g_view = &kWindows;

}  // namespace

const TQorSystemViewEntries& QorSystemView() { return *g_view; }

void QorSetSystemView(const TQorSystemViewEntries* entries) { g_view = entries ? entries : &kWindows; }

const TQorSystemViewEntries& QorSystemViewOfWindows() { return kWindows; }

bool QorReadProcessModules(const void* buffer, std::size_t size, bool lowHalves, TQorLoadedModuleList& out) {
  if (!buffer || size < sizeof(ULONG)) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  ULONG count = 0;
  std::memcpy(&count, bytes, sizeof count);
  const std::size_t fit = size < kFirstRecord ? 0 : (size - kFirstRecord) / sizeof(TModuleRecord);
  const std::size_t n = std::min<std::size_t>(count, fit);
  TQorLoadedModuleList list;
  list.lowHalves = lowHalves;
  list.modules.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    TModuleRecord record;
    std::memcpy(&record, bytes + kFirstRecord + i * sizeof(TModuleRecord), sizeof record);
    TQorLoadedModule m;
    m.imageBase = reinterpret_cast<std::uintptr_t>(record.ImageBase);
    if (lowHalves) m.imageBase &= 0xFFFFFFFFu;
    m.imageSize = record.ImageSize;
    m.name = AnsiName(record.FullPathName);
    if (m.imageBase != 0) list.available = true;
    list.modules.push_back(std::move(m));
  }
  out = std::move(list);
  return true;
}

TQorPathKind QorQueryPathKind(const std::wstring& path) {
  if (path.empty()) return TQorPathKind::Missing;
  const DWORD attributes = GetFileAttributesW(LongPathForm(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return TQorPathKind::Missing;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? TQorPathKind::Folder : TQorPathKind::File;
}

bool QorServiceKeyExists(const std::wstring& serviceName) {
  if (serviceName.empty() || serviceName.find(L'\\') != std::wstring::npos) return false;
  TQorRegKey key;
  const std::uint32_t result =
      OpenRegKey(L"", HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\" + serviceName, false, KEY_READ, key);
  return result == ERROR_SUCCESS || result == ERROR_ACCESS_DENIED;
}

std::vector<std::uint32_t> QorProcessIdsNow() {
  TQorStringList list;
  std::vector<std::uint32_t> ids;
  if (!GetProcessList(false, false, list)) return ids;
  ids.reserve(list.size());
  for (const TQorStringItem& item : list) ids.push_back(static_cast<std::uint32_t>(item.value));
  return ids;
}
