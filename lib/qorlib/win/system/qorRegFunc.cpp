#include "qorRegFunc.h"

#include <algorithm>
#include <new>
#include <vector>

#include "qorRegRules.h"
#include "qorSysUtils.h"

namespace {

constexpr DWORD kValueBufferSize = 65536;

// Asked once: whether Windows is 64-bit does not change while the program runs.
bool Windows64() {
  static const bool windows64 = IsWindows64();
  return windows64;
}

const wchar_t* ValueNameArg(const std::wstring& valueName) {
  return IsDefaultRegValueName(valueName) ? nullptr : valueName.c_str();
}

using TRegDeleteKeyExW = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);

// Removes a key that the backup open has just created against our intent.
void DeleteCreatedKey(HKEY start, const std::wstring& keyPath, REGSAM view) {
  // RegDeleteKeyExW (which honours the view flag) is missing on 32-bit XP;
  // there the view flag is never set, so RegDeleteKeyW deletes the right key.
  if (HMODULE advapi = GetModuleHandleW(L"advapi32.dll")) {
    if (auto deleteKeyEx = reinterpret_cast<TRegDeleteKeyExW>(
            reinterpret_cast<void*>(GetProcAddress(advapi, "RegDeleteKeyExW")))) {
      deleteKeyEx(start, keyPath.c_str(), view, 0);
      return;
    }
  }
  RegDeleteKeyW(start, keyPath.c_str());
}

// Opens an existing key with backup semantics. RegCreateKeyExW would create
// a key that went missing since the plain open; such a key is removed again
// and reported as missing.
LONG OpenWithBackupSemantics(HKEY start, const std::wstring& keyPath, REGSAM view, REGSAM access, TQorRegKey& key) {
  HKEY opened = nullptr;
  DWORD disposition = 0;
  const LONG rc = RegCreateKeyExW(start, keyPath.c_str(), 0, nullptr, REG_OPTION_BACKUP_RESTORE, view | access,
                                  nullptr, &opened, &disposition);
  if (rc != ERROR_SUCCESS) return rc;
  TQorRegKey created(opened);
  if (disposition == REG_CREATED_NEW_KEY) {
    created.reset();
    DeleteCreatedKey(start, keyPath, view);
    return ERROR_FILE_NOT_FOUND;
  }
  key = std::move(created);
  return ERROR_SUCCESS;
}

}  // namespace

std::uint32_t OpenRegKey(const std::wstring& machine, HKEY root, const std::wstring& keyPath, bool backupFallback,
                         REGSAM access, TQorRegKey& key) {
  const bool local = machine.empty() || IsLocalMachineName(machine, GetLocalComputerName());
  TQorRegKey remote;
  HKEY start = root;
  if (!local) {
    const LONG rc = RegConnectRegistryW(machine.c_str(), root, remote.put());
    if (rc != ERROR_SUCCESS) return static_cast<std::uint32_t>(rc);
    start = remote.get();
  }
  const REGSAM view = RegViewFlag(Windows64(), local, keyPath);

  HKEY opened = nullptr;
  LONG rc = RegOpenKeyExW(start, keyPath.c_str(), 0, access | view, &opened);
  if (rc == ERROR_SUCCESS) {
    key.reset(opened);
    return ERROR_SUCCESS;
  }
  if (rc == ERROR_FILE_NOT_FOUND || !backupFallback) return static_cast<std::uint32_t>(rc);

  rc = OpenWithBackupSemantics(start, keyPath, view, MAXIMUM_ALLOWED | KEY_ENUMERATE_SUB_KEYS, key);
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
    rc = OpenWithBackupSemantics(start, keyPath, view, MAXIMUM_ALLOWED, key);
  return static_cast<std::uint32_t>(rc);
}

std::uint32_t ReadRegString(const std::wstring& machine, HKEY root, const std::wstring& keyPath,
                            const std::wstring& valueName, std::wstring& text) {
  text.clear();
  TQorRegKey key;
  const std::uint32_t opened = OpenRegKey(machine, root, keyPath, true, KEY_READ, key);
  if (opened != ERROR_SUCCESS) return opened;
  try {
    std::vector<BYTE> buffer(kValueBufferSize);
    DWORD size = kValueBufferSize;
    LONG rc = RegQueryValueExW(key.get(), ValueNameArg(valueName), nullptr, nullptr, buffer.data(), &size);
    if (rc == ERROR_MORE_DATA || rc == ERROR_INSUFFICIENT_BUFFER) {
      buffer.assign(size, 0);
      rc = RegQueryValueExW(key.get(), ValueNameArg(valueName), nullptr, nullptr, buffer.data(), &size);
    }
    if (rc != ERROR_SUCCESS) return static_cast<std::uint32_t>(rc);
    // Only the bytes the registry returned count: the data need not end in a NUL.
    const std::size_t chars = std::min<std::size_t>(size, buffer.size()) / sizeof(wchar_t);
    std::wstring value(chars, L'\0');
    std::copy_n(buffer.data(), chars * sizeof(wchar_t), reinterpret_cast<BYTE*>(value.data()));
    value.resize(std::min(value.find(L'\0'), value.size()));
    text = std::move(value);
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    text.clear();
    return ERROR_OUTOFMEMORY;
  }
}

std::uint32_t QueryRegDword(HKEY key, const std::wstring& valueName, std::uint32_t& value) {
  try {
    std::vector<BYTE> buffer(kValueBufferSize);
    DWORD size = kValueBufferSize;
    DWORD type = REG_NONE;
    const LONG rc = RegQueryValueExW(key, ValueNameArg(valueName), nullptr, &type, buffer.data(), &size);
    if (rc != ERROR_SUCCESS || type != REG_DWORD) return static_cast<std::uint32_t>(rc);
    // The registry accepts REG_DWORD values of fewer than four bytes; there is
    // no number in them to report.
    if (size < 4) return ERROR_INVALID_DATA;
    value = static_cast<std::uint32_t>(buffer[0]) | static_cast<std::uint32_t>(buffer[1]) << 8 |
            static_cast<std::uint32_t>(buffer[2]) << 16 | static_cast<std::uint32_t>(buffer[3]) << 24;
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

std::uint32_t ReadRegDword(const std::wstring& machine, HKEY root, const std::wstring& keyPath,
                           const std::wstring& valueName, std::uint32_t& value) {
  TQorRegKey key;
  const std::uint32_t opened = OpenRegKey(machine, root, keyPath, true, KEY_READ, key);
  if (opened != ERROR_SUCCESS) return opened;
  return QueryRegDword(key.get(), valueName, value);
}

std::uint32_t WriteRegDword(const std::wstring& machine, HKEY root, const std::wstring& keyPath,
                            const std::wstring& valueName, std::uint32_t value) {
  TQorRegKey key;
  const std::uint32_t opened = OpenRegKey(machine, root, keyPath, true, KEY_WRITE, key);
  if (opened != ERROR_SUCCESS) return opened;
  const BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                        static_cast<BYTE>(value >> 24)};
  return SetRegValue(key.get(), valueName, data, sizeof(data), REG_DWORD);
}

std::uint32_t SetRegValue(HKEY key, const std::wstring& valueName, const void* data, DWORD dataSize, DWORD valueType) {
  return static_cast<std::uint32_t>(
      RegSetValueExW(key, ValueNameArg(valueName), 0, valueType, static_cast<const BYTE*>(data), dataSize));
}
