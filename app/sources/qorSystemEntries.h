// What both readers of other processes take from the system: the calls
// that exist only on some versions, looked up at run time (the shipping
// program starts on XP), the thread record that names a thread's owner, and
// the limited query rights Vista added.
#pragma once

#include <windows.h>

// Vista's limited query rights; XP knows only the full ones.
inline constexpr DWORD kQorProcessQueryLimited = 0x1000;
inline constexpr DWORD kQorThreadQueryLimited = 0x0800;

// NtQueryInformationThread's ThreadBasicInformation (class 0).
inline constexpr ULONG kQorThreadBasicInformation = 0;
struct TQorThreadBasicInformation {
  LONG exitStatus;
  PVOID tebBaseAddress;
  HANDLE uniqueProcess;
  HANDLE uniqueThread;
  ULONG_PTR affinityMask;
  LONG priority;
  LONG basePriority;
};

// An entry of a system module that is always mapped (kernel32, ntdll: not
// ours to free); null where this system lacks it.
template <class F>
F QorSystemEntry(const wchar_t* module, const char* name) {
  HMODULE loaded = GetModuleHandleW(module);
  return loaded ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(loaded, name))) : nullptr;
}
