#include "qorMiniFilter.h"

#include <vector>

#include "qorProcUtils.h"  // InstallInfFile
#include "qorSysUtils.h"

namespace {

// The folder of the running executable, with its trailing backslash.
std::wstring ProgramFolder() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::wstring();
    if (n < buf.size()) {
      std::wstring path(buf.data(), n);
      auto p = path.find_last_of(L"\\/");
      return p == std::wstring::npos ? std::wstring() : path.substr(0, p + 1);
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

TQorMiniFilter::TQorMiniFilter(const TQorMiniFilterInfo& _info, bool doInstall, bool /*doLoad*/, bool doStart)
    : info(_info), filterName(_info.filterName), portName(_info.portName) {
  // A 32-bit program on 64-bit Windows still installs the 64-bit driver.
  runningWin64 = IsWindows64();
  driverFile = runningWin64 ? info.driverFile64 : info.driverFile32;
  installFile = runningWin64 ? info.installFile64 : info.installFile32;
  if (doInstall) Install();
  if (doStart) Start(false);
  OpenSettings();
}

// Closes what is still open; it unloads nothing. The program's one instance
// lives until the process ends and is never destroyed.
TQorMiniFilter::~TQorMiniFilter() = default;

std::wstring TQorMiniFilter::InstallPath() const { return ProgramFolder() + installFile; }

bool TQorMiniFilter::Install() {
  if (info.adminOnly && !IsAdministrator()) return false;
  // The setup library's outcome is not examined: a failed installation shows
  // up as a failing FilterCreate.
  if (!isInstalled) InstallInfFile(InstallPath());
  return true;
}

bool TQorMiniFilter::OpenSettings() {
  const REGSAM view = runningWin64 ? KEY_WOW64_64KEY : 0;
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Quorvane\\Filters", 0, nullptr, 0,
                               KEY_READ | KEY_WRITE | view, nullptr, &key, nullptr);
  bool readOnly = false;
  if (rc == ERROR_ACCESS_DENIED) {
    rc = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Quorvane\\Filters", 0, nullptr, 0, KEY_READ | view, nullptr,
                         &key, nullptr);
    readOnly = true;
  }
  if (rc != ERROR_SUCCESS) return false;
  regHandle.reset(key);
  qorMiniFilterSettingsAreReadOnly = readOnly;
  return true;
}

HRESULT TQorMiniFilter::Start(bool forceInstall) {
  EnablePrivilege(L"SeLoadDriverPrivilege");
  EnablePrivilege(L"SeSecurityPrivilege");
  if (forceInstall) Install();
  const TQorFltLibEntries& flt = QorFltLib();
  flt.FilterLoad(filterName.c_str());  // a driver that is already loaded is no error here
  HANDLE h = nullptr;
  HRESULT hr = flt.FilterCreate(filterName.c_str(), &h);
  if (FAILED(hr) && !isInstalled) {
    Install();
    flt.FilterLoad(filterName.c_str());
    h = nullptr;
    hr = flt.FilterCreate(filterName.c_str(), &h);
  }
  if (FAILED(hr)) return hr;
  // A second start without a stop opens a new filter handle; the one it
  // replaces is closed rather than lost.
  fltHandle.reset(h);
  isLoaded = true;
  isStarted = true;
  isInstalled = true;
  return Connect();
}

HRESULT TQorMiniFilter::Connect() {
  if (portHandle) return S_OK;
  HANDLE port = nullptr;
  HRESULT hr = QorFltLib().FilterConnectCommunicationPort(portName.c_str(), 0, nullptr, 0, nullptr, &port);
  if (hr == S_OK) {
    portHandle.reset(port);
    isConnected = true;
  }
  return hr;
}

HRESULT TQorMiniFilter::Disconnect() {
  // Called also without a connection: FilterClose of handle 0 fails then.
  HRESULT hr = QorFltLib().FilterClose(portHandle.get());
  if (hr == S_OK) {
    portHandle.release();  // closed just now
    isConnected = false;
  }
  return hr;
}

HRESULT TQorMiniFilter::Stop() {
  Disconnect();
  if (!fltHandle) {
    isStarted = false;
    return S_OK;
  }
  HRESULT hr = QorFltLib().FilterClose(fltHandle.get());
  if (hr == S_OK) fltHandle.release();  // closed just now
  return hr;
}

HRESULT TQorMiniFilter::Unload() {
  Stop();
  HRESULT hr = QorFltLib().FilterUnload(filterName.c_str());
  if (hr == S_OK) isLoaded = false;
  return hr;
}

HRESULT TQorMiniFilter::SendMessage(void* inBuf, std::uint32_t inBufSize, void* outBuf, std::uint32_t outBufSize,
                                    std::uint32_t& bytesReturned) {
  DWORD returned = 0;
  HRESULT hr = QorFltLib().FilterSendMessage(portHandle.get(), inBuf, inBufSize, outBuf, outBufSize, &returned);
  bytesReturned = returned;
  return hr;
}
