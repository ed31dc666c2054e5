#include "qorSysUtils.h"

#include "qorNameFolding.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "qorErrors.h"
#include "qorHandle.h"
#include "qorStrings.h"

namespace {

std::wstring BufferText(const wchar_t* buffer, std::size_t capacity) {
  return std::wstring(buffer, std::find(buffer, buffer + capacity, L'\0'));
}

template <class Call>
std::wstring FolderFromCall(Call call) {
  wchar_t buffer[261] = {};
  if (call(buffer, 260) == 0) return std::wstring();
  return QorTrimRight(BufferText(buffer, 261), L"\\");
}

}  // namespace

bool GetOSVersionInfo(TQorOSVersion& out) {
  // GetVersionExW is deprecated, but with the manifest's supported systems it
  // reports the true version, which is what the program needs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  OSVERSIONINFOEXW ex{};
  ex.dwOSVersionInfoSize = sizeof(ex);
  if (GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&ex))) {
    TQorOSVersion v;
    v.majorVersion = ex.dwMajorVersion;
    v.minorVersion = ex.dwMinorVersion;
    v.buildNumber = ex.dwBuildNumber;
    v.platformId = ex.dwPlatformId;
    v.csdVersion = BufferText(ex.szCSDVersion, 128);
    v.servicePackMajor = ex.wServicePackMajor;
    v.servicePackMinor = ex.wServicePackMinor;
    v.suiteMask = ex.wSuiteMask;
    v.productType = ex.wProductType;
    out = std::move(v);
    return true;
  }
  OSVERSIONINFOW basic{};
  basic.dwOSVersionInfoSize = sizeof(basic);
  if (!GetVersionExW(&basic)) return false;
#pragma GCC diagnostic pop
  TQorOSVersion v = out;  // suite mask and product type are not written
  v.majorVersion = basic.dwMajorVersion;
  v.minorVersion = basic.dwMinorVersion;
  v.buildNumber = basic.dwBuildNumber;
  v.platformId = basic.dwPlatformId;
  v.csdVersion = BufferText(basic.szCSDVersion, 128);
  v.servicePackMajor = 0;
  v.servicePackMinor = 0;
  out = std::move(v);
  return true;
}

bool IsWinXPOrLater() {
  TQorOSVersion v;
  return GetOSVersionInfo(v) && IsWinXPOrLaterVersion(v);
}

bool IsVistaOrLater(bool orLater) {
  TQorOSVersion v;
  return GetOSVersionInfo(v) && IsVistaOrLaterVersion(v, orLater);
}

bool IsWow64() {
  using TIsWow64Process = BOOL(WINAPI*)(HANDLE, PBOOL);
  HMODULE kernel = GetModuleHandleW(L"kernel32");
  if (!kernel) return false;
  auto isWow64Process = reinterpret_cast<TIsWow64Process>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")));
  if (!isWow64Process) return false;
  BOOL result = FALSE;
  if (!isWow64Process(GetCurrentProcess(), &result)) throw EQorError("IsWow64: bad process handle");
  return result != FALSE;
}

bool IsWindows64() {
  if constexpr (sizeof(void*) == 8) return true;
  return IsWinXPOrLater() && IsWow64();
}

bool QorFileExists(const std::wstring& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring GetWindowsDir() {
  return FolderFromCall([](wchar_t* b, UINT n) { return GetWindowsDirectoryW(b, n); });
}

std::wstring GetSystemDir() {
  return FolderFromCall([](wchar_t* b, UINT n) { return GetSystemDirectoryW(b, n); });
}

std::wstring GetTempDir() {
  return FolderFromCall([](wchar_t* b, DWORD n) { return GetTempPathW(n, b); });
}

std::wstring GetLocalComputerName() {
  wchar_t buffer[261] = {};
  DWORD size = 260;
  if (!GetComputerNameW(buffer, &size)) return std::wstring();
  return BufferText(buffer, 261);
}

std::wstring GetLocalUserName() {
  wchar_t buffer[261] = {};
  DWORD size = 260;
  if (!GetUserNameW(buffer, &size)) return std::wstring();
  return BufferText(buffer, 261);
}

std::wstring GetSystemErrorText(std::uint32_t code) {
  std::vector<wchar_t> buffer(32768);
  DWORD_PTR args[256] = {};
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, code, 0,
                                 buffer.data(), 32767, reinterpret_cast<va_list*>(args));
  if (n == 0) return std::wstring();
  return QorTrimRight(BufferText(buffer.data(), buffer.size()), L"\r\n.");
}

TQorNativeSystemValues GetNativeSystemValues() {
  SYSTEM_INFO si{};
  GetNativeSystemInfo(&si);
  TQorNativeSystemValues v;
  v.oemId = si.dwOemId;
  v.processorArchitecture = si.wProcessorArchitecture;
  v.pageSize = si.dwPageSize;
  v.activeProcessorMask = si.dwActiveProcessorMask;
  v.numberOfProcessors = si.dwNumberOfProcessors;
  v.processorType = si.dwProcessorType;
  v.allocationGranularity = si.dwAllocationGranularity;
  v.processorLevel = si.wProcessorLevel;
  v.processorRevision = si.wProcessorRevision;
  v.minimumApplicationAddress = reinterpret_cast<std::uintptr_t>(si.lpMinimumApplicationAddress);
  v.maximumApplicationAddress = reinterpret_cast<std::uintptr_t>(si.lpMaximumApplicationAddress);
  return v;
}

std::uint32_t EnablePrivilege(const std::wstring& privilegeName) {
  TQorHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.put())) return ERROR_ACCESS_DENIED;
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  LookupPrivilegeValueW(nullptr, privilegeName.c_str(), &tp.Privileges[0].Luid);  // a failed look-up is ignored
  DWORD returned = 0;
  AdjustTokenPrivileges(token.get(), FALSE, &tp, sizeof(tp), nullptr, &returned);
  return GetLastError();
}

namespace {

std::string LastErrorMessage(DWORD code) {
  std::wstring text = GetSystemErrorText(code);
  std::string narrow;
  for (wchar_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return "System error.  Code: " + std::to_string(code) + ".\n" + narrow;
}

[[noreturn]] void RaiseLastOSError() {
  const DWORD code = GetLastError();
  throw EQorOSError(code, LastErrorMessage(code));
}

struct TPageBufferTraits {
  using type = void*;
  static type empty() noexcept { return nullptr; }
  static void close(type p) noexcept { FreePageBuffer(p); }
};

}  // namespace

bool IsAdministrator() {
  if (GetVersion() & 0x80000000u) return true;  // not the NT family
  TQorHandle token;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put())) {
    if (GetLastError() != ERROR_NO_TOKEN) return false;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  }
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  TQorSid admins;
  if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                0, 0, admins.put()))
    RaiseLastOSError();
  DWORD size = 0;
  if (GetTokenInformation(token.get(), TokenGroups, nullptr, 0, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    RaiseLastOSError();
  TQorUnique<TPageBufferTraits> buffer(AllocPageBuffer(size));
  if (!buffer || !GetTokenInformation(token.get(), TokenGroups, buffer.get(), size, &size)) RaiseLastOSError();
  const auto* groups = static_cast<const TOKEN_GROUPS*>(buffer.get());
  // Group attributes are not examined: a group present for deny purposes counts.
  for (DWORD i = 0; i < groups->GroupCount; ++i)
    if (EqualSid(groups->Groups[i].Sid, admins.get())) return true;
  return false;
}

namespace {

struct TPageBufferRegistry {
  std::mutex lock;
  std::unordered_set<void*> blocks;
};

TPageBufferRegistry& PageBuffers() {
  // Left to the process exit on purpose: blocks still registered at the end
  // are not released one by one.
  static auto* registry = new TPageBufferRegistry;
  return *registry;
}

}  // namespace

void* AllocPageBuffer(std::int64_t size) {
  const SIZE_T bytes = size > 0 ? static_cast<SIZE_T>(size) : 1;
  void* p = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (p) {
    auto& r = PageBuffers();
    std::lock_guard<std::mutex> guard(r.lock);
    r.blocks.insert(p);
  }
  return p;
}

void FreePageBuffer(void* address) {
  if (!address) return;
  auto& r = PageBuffers();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.blocks.find(address);
  if (it == r.blocks.end()) return;
  VirtualFree(address, 0, MEM_RELEASE);
  r.blocks.erase(it);
}

std::size_t PageBufferCount() {
  auto& r = PageBuffers();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.blocks.size();
}

namespace {
std::atomic<std::int32_t> g_waitCount{0};
std::atomic<bool> g_waitShown{false};

void ShowCursorShape(bool wait) {
  g_waitShown = wait;
  SetCursor(LoadCursorW(nullptr, wait ? IDC_WAIT : IDC_ARROW));
}
}  // namespace

int BeginWaitCursor() {
  if (!g_waitShown) ShowCursorShape(true);
  return ++g_waitCount;
}

void EndWaitCursor() {
  const std::int32_t left = --g_waitCount;
  if (std::max<std::int32_t>(left, 0) == 0) ShowCursorShape(false);
}

void ResetWaitCursor() {
  g_waitCount = 0;
  ShowCursorShape(false);
}

bool IsWaitCursorShown() { return g_waitShown; }

HMODULE LoadSystemLibrary(const wchar_t* fileName) {
  const std::wstring dir = GetSystemDir();
  if (dir.empty()) return nullptr;
  const std::wstring path = dir + L"\\" + fileName;
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

namespace {

void WriteStd(DWORD which, const std::wstring& text) {
  const HANDLE err = GetStdHandle(which);
  if (!err || err == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD written = 0;
  DWORD mode = 0;
  // A console handle inherited by a window program that is not attached to
  // the console may refuse WriteConsoleW; its bytes then go as in a file.
  if (GetConsoleMode(err, &mode) && WriteConsoleW(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
    return;
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  if (size <= 0) return;
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
  WriteFile(err, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

}  // namespace

// Direction controls are written visibly ("\u202E") on the console as
// everywhere a text is shown: they would turn the line around them.
void QorWriteStdErr(const std::wstring& text) { WriteStd(STD_ERROR_HANDLE, QorShowBidiControls(text)); }
void QorWriteStdOut(const std::wstring& text) { WriteStd(STD_OUTPUT_HANDLE, QorShowBidiControls(text)); }

int QorCompareUserText(const std::wstring& a, const std::wstring& b) {
  const int result = CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), static_cast<int>(a.size()),
                                    b.c_str(), static_cast<int>(b.size()));
  if (result == 0) return a.compare(b);  // the call failed: some order all the same
  return result - CSTR_EQUAL;            // CSTR_LESS_THAN, CSTR_EQUAL, CSTR_GREATER_THAN are 1, 2, 3
}
