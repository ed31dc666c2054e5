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

// The codes with which FilterLoad reports a driver that is loaded already.
bool AlreadyLoaded(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_SERVICE_ALREADY_RUNNING) || hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
}

}  // namespace

bool QorNativeMachineIsArm64() {
  constexpr USHORT kMachineArm64 = 0xAA64;              // IMAGE_FILE_MACHINE_ARM64
  constexpr WORD kProcessorArchitectureArm64 = 12;     // PROCESSOR_ARCHITECTURE_ARM64
  // IsWow64Process2 (Windows 10 1511 and later) names the native machine
  // even to an x64 program emulated on ARM64, where GetNativeSystemInfo
  // answers x64; older systems have no ARM64 build.
  using TIsWow64Process2 = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  if (const HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (const FARPROC p = GetProcAddress(kernel, "IsWow64Process2")) {
      const auto isWow64Process2 = reinterpret_cast<TIsWow64Process2>(reinterpret_cast<void*>(p));
      USHORT process = 0, native = 0;
      if (isWow64Process2(GetCurrentProcess(), &process, &native)) return native == kMachineArm64;
    }
  }
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture == kProcessorArchitectureArm64;
}

TQorMiniFilter::TQorMiniFilter(const TQorMiniFilterInfo& _info, bool doInstall, bool /*doLoad*/, bool doStart)
    : info(_info), filterName(_info.filterName), portName(_info.portName) {
  // A 32-bit program on 64-bit Windows still installs the 64-bit driver.
  runningWin64 = IsWindows64();
  driverFile = runningWin64 ? info.driverFile64 : info.driverFile32;
  installFile = runningWin64 ? info.installFile64 : info.installFile32;
  // The driver sets are built for x86 and x64: on an ARM64 machine neither
  // loads, and nothing is installed or loaded there.
  machineSupported = !QorNativeMachineIsArm64();
  if (doInstall) Install();
  if (doStart) Start(false);
  OpenSettings();
}

// Closes what is still open; it unloads nothing. The program's one instance
// lives until the process ends and is never destroyed.
TQorMiniFilter::~TQorMiniFilter() = default;

std::wstring TQorMiniFilter::InstallPath() const { return ProgramFolder() + installFile; }

std::vector<std::wstring> TQorMiniFilter::MissingFiles() const {
  std::vector<std::wstring> missing;
  const std::wstring folder = ProgramFolder();
  for (const std::wstring* name : {&driverFile, &installFile})
    if (!QorFileExists(folder + *name)) missing.push_back(*name);
  return missing;
}

bool TQorMiniFilter::Install() {
  if (!machineSupported) return false;
  if (info.adminOnly && !IsAdministrator()) return false;
  // The setup library's outcome is not examined: a failed installation shows
  // up as a failing FilterCreate. Without its INF file there is nothing to
  // run (a driver installed earlier may still load).
  if (!isInstalled && QorFileExists(InstallPath())) InstallInfFile(InstallPath());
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
  TQorLinkStart result;
  result.missingFiles = MissingFiles();
  if (!machineSupported) {
    result.stage = TQorLinkStage::NotSupported;
    result.hresult = static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    lastStart = result;
    return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
  }
  if (info.adminOnly && !IsAdministrator()) {
    result.stage = TQorLinkStage::NotElevated;
    result.hresult = static_cast<std::uint32_t>(E_ACCESSDENIED);
    lastStart = result;
    return E_ACCESSDENIED;
  }
  EnablePrivilege(L"SeLoadDriverPrivilege");
  EnablePrivilege(L"SeSecurityPrivilege");
  if (forceInstall) Install();
  const TQorFltLibEntries& flt = QorFltLib();
  // A driver that is already loaded is no error here; any other refusal is
  // the reason when no filter handle can be opened after it.
  HRESULT loaded = flt.FilterLoad(filterName.c_str());
  HANDLE h = nullptr;
  HRESULT hr = flt.FilterCreate(filterName.c_str(), &h);
  if (FAILED(hr) && !isInstalled) {
    Install();
    loaded = flt.FilterLoad(filterName.c_str());
    h = nullptr;
    hr = flt.FilterCreate(filterName.c_str(), &h);
  }
  if (FAILED(hr)) {
    const bool loadRefused = FAILED(loaded) && !AlreadyLoaded(loaded);
    result.stage = loadRefused ? TQorLinkStage::Load : TQorLinkStage::Create;
    result.hresult = static_cast<std::uint32_t>(loadRefused ? loaded : hr);
    lastStart = result;
    return hr;
  }
  // A second start without a stop opens a new filter handle; the one it
  // replaces is closed rather than lost.
  fltHandle.reset(h);
  isLoaded = true;
  isStarted = true;
  isInstalled = true;
  const HRESULT connected = Connect();
  result.stage = connected == S_OK ? TQorLinkStage::Started : TQorLinkStage::Connect;
  result.hresult = connected == S_OK ? 0 : static_cast<std::uint32_t>(connected);
  lastStart = result;
  return connected;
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
