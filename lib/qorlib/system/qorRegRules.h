// Decisions of the registry helpers that need no Windows call: which value
// name means the key's unnamed value, whether an open asks for the native
// 64-bit registry view, and whether a machine name stands for this computer.
#pragma once

#include <cstdint>
#include <string_view>

// KEY_WOW64_64KEY: open the native (64-bit) view from a 32-bit process.
inline constexpr std::uint32_t kQorKeyWow64_64Key = 0x0100;

// True when the value name addresses the key's unnamed value: the empty name
// or "(default)" in any letter case.
bool IsDefaultRegValueName(std::wstring_view valueName);

// The view flag an open adds to its access mask: KEY_WOW64_64KEY when the
// program runs on 64-bit Windows, the machine is this computer and the key
// path does not contain "\wow6432node" in any letter case (such a path is
// opened as written); 0 otherwise.
std::uint32_t RegViewFlag(bool windows64, bool localMachine, std::wstring_view keyPath);

// True when machine names this computer: empty, "local", "localhost",
// "127.0.0.1" or the computer's own name, in any letter case and with or
// without the leading "\\" of a UNC computer name. An empty computerName
// matches only the names above.
bool IsLocalMachineName(std::wstring_view machine, std::wstring_view computerName);
