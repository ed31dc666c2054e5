// TQorMiniFilter: one file-system minifilter driver managed from user mode
// through the FLTLIB entry points: installed from its INF file beside the
// program, loaded, a filter handle opened, its communication port connected,
// messages sent; and each step undone. It knows nothing of the messages.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "qorFltLib.h"
#include "qorHandle.h"
#include "qorKelvaroIdentity.h"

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
