// The table of Filter Manager entry points (FLTLIB): the only seam between
// the program and the kernel. Kelvaro.exe binds it to fltlib.dll of the
// system folder; KelvaroSim.exe and the tests bind it to the simulated kernel.
// The program's entry chooses the table once, before the first analysis.
#pragma once

#include <windows.h>

#include "qorHandle.h"

struct TQorFltLibEntries {
  HRESULT(WINAPI* FilterLoad)(LPCWSTR filterName);
  HRESULT(WINAPI* FilterUnload)(LPCWSTR filterName);
  HRESULT(WINAPI* FilterCreate)(LPCWSTR filterName, HANDLE* filter);
  HRESULT(WINAPI* FilterClose)(HANDLE filter);
  HRESULT(WINAPI* FilterConnectCommunicationPort)(LPCWSTR portName, DWORD options, LPCVOID context,
                                                  WORD sizeOfContext, LPSECURITY_ATTRIBUTES securityAttributes,
                                                  HANDLE* port);
  HRESULT(WINAPI* FilterSendMessage)(HANDLE port, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                                     DWORD outBufferSize, LPDWORD bytesReturned);
  HRESULT(WINAPI* FilterAttach)(LPCWSTR filterName, LPCWSTR volumeName, LPCWSTR instanceName,
                                DWORD createdInstanceNameLength, LPWSTR createdInstanceName);
};

// The table in force. Until one is chosen, every entry fails with
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) and changes nothing.
const TQorFltLibEntries& QorFltLib();
// Chooses the table (null restores the failing one). The table must live as
// long as the process uses the driver link.
void QorSetFltLib(const TQorFltLibEntries* entries);

// Binds every entry point of fltlib.dll from the system folder (never through
// the search path). False, out untouched, when the library or an entry point
// is missing. The library stays loaded for the life of the process.
bool QorBindSystemFltLib(TQorFltLibEntries& out);

// Filter and port handles are closed through the table's FilterClose, so that
// they go back to whoever opened them.
struct TQorFltHandleTraits {
  using type = HANDLE;
  static type empty() noexcept { return nullptr; }
  static void close(type h) noexcept { QorFltLib().FilterClose(h); }
};
using TQorFltHandle = TQorUnique<TQorFltHandleTraits>;

// Chooses the table for this program: Kelvaro.exe links the one that binds
// fltlib.dll, KelvaroSim.exe the one that binds the simulator (which reads
// its scenario from the command line). The program's entry calls it once,
// before the main window is created. False when the chosen kernel link is not
// usable (the driver link then fails to start and says so on every run).
bool InitKernelLink(const wchar_t* commandLine);
