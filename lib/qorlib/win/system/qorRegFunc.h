// Registry helpers: open a key (in the native 64-bit view on 64-bit
// Windows), read a string or a 32-bit value, write a 32-bit value, set a
// value on an open key. Results are Win32 codes, 0 for success.
//
// A machine name that names this computer (empty, "local", "localhost",
// "127.0.0.1", the computer's own name) means the local registry; any other
// name is reached through the remote registry service.
//
// A value name that is empty or "(default)" in any letter case addresses the
// key's unnamed value.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "qorHandle.h"

// Opens root\keyPath with the access mask plus the 64-bit view flag (on 64-bit
// Windows, for the local machine, unless the path contains "\Wow6432Node").
// When the open fails for a reason other than a missing key (2) and
// backupFallback is set, the key is opened with backup semantics and the
// largest access allowed instead. A missing key is never created. On success
// key holds the new handle; on failure key is left as it was.
std::uint32_t OpenRegKey(const std::wstring& machine, HKEY root, const std::wstring& keyPath, bool backupFallback,
                         REGSAM access, TQorRegKey& key);

// Reads a value as text (UTF-16 up to its first NUL, whatever its type),
// however long it is. The text is empty unless the result is 0;
// 14 (ERROR_OUTOFMEMORY) when the value cannot be buffered.
std::uint32_t ReadRegString(const std::wstring& machine, HKEY root, const std::wstring& keyPath,
                            const std::wstring& valueName, std::wstring& text);

// Reads a REG_DWORD value. value is written only when the value exists with
// type REG_DWORD; a value of another type gives 0 and leaves value as it was.
// A REG_DWORD value shorter than four bytes gives 13 (ERROR_INVALID_DATA).
std::uint32_t ReadRegDword(const std::wstring& machine, HKEY root, const std::wstring& keyPath,
                           const std::wstring& valueName, std::uint32_t& value);
std::uint32_t QueryRegDword(HKEY key, const std::wstring& valueName, std::uint32_t& value);

// Writes a REG_DWORD value into an existing key (a missing key gives 2 and
// is not created).
std::uint32_t WriteRegDword(const std::wstring& machine, HKEY root, const std::wstring& keyPath,
                            const std::wstring& valueName, std::uint32_t value);

std::uint32_t SetRegValue(HKEY key, const std::wstring& valueName, const void* data, DWORD dataSize, DWORD valueType);
