// TQorMiniFilter: one file-system minifilter driver managed from user mode
// through the FLTLIB entry points: installed from its INF file beside the
// program, loaded, a filter handle opened, its communication port connected,
// messages sent; and each step undone. It knows nothing of the messages.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qorDriverLinkStart.h"
#include "qorFltLib.h"
#include "qorHandle.h"
#include "qorKelvaroIdentity.h"

// True when the machine's own processor is ARM64, also for a program that
// runs emulated there: IsWow64Process2 where the system has it (bound at run
// time), GetNativeSystemInfo otherwise.
bool QorNativeMachineIsArm64();

class TQorMiniFilter {
 public:
  // Copies the identity, picks the 32-bit or 64-bit file names, and runs
  // Install (doInstall), Start(false) (doStart) and OpenSettings. doLoad has
  // no effect of its own: loading is part of Start.
  TQorMiniFilter(const TQorMiniFilterInfo& _info, bool doInstall, bool doLoad, bool doStart);
  TQorMiniFilter(const TQorMiniFilter&) = delete;
  TQorMiniFilter& operator=(const TQorMiniFilter&) = delete;
  ~TQorMiniFilter();

  bool Install();
  bool OpenSettings();
  HRESULT Start(bool forceInstall);
  HRESULT Stop();
  HRESULT Unload();
  HRESULT Connect();
  HRESULT Disconnect();
  HRESULT SendMessage(void* inBuf, std::uint32_t inBufSize, void* outBuf, std::uint32_t outBufSize,
                      std::uint32_t& bytesReturned);

  // The INF file that Install runs: the program's folder and installFile.
  std::wstring InstallPath() const;
  // driverFile and installFile where they are missing from the program's
  // folder (empty: both are there).
  std::vector<std::wstring> MissingFiles() const;

  // Where the last Start stopped and why (Started after a start that
  // connected); the start result of a link that never started is Started
  // with no code, so callers look at isStarted first.
  TQorLinkStart lastStart;
  // False on a machine whose processor no driver set is built for (ARM64):
  // Install and Start then do nothing.
  bool machineSupported = true;

  TQorMiniFilterInfo info;
  std::wstring driverFile;
  std::wstring installFile;
  std::wstring filterName;
  std::wstring portName;
  std::uint32_t version = 0;
  TQorRegKey regHandle;
  TQorFltHandle fltHandle;
  TQorFltHandle portHandle;
  bool qorMiniFilterSettingsAreReadOnly = false;
  bool runningWin64 = false;
  bool isInstalled = false;
  bool isLoaded = false;
  bool isStarted = false;
  bool isConnected = false;
  bool hasEverStarted = false;
};
