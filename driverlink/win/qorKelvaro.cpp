#include "qorKelvaro.h"

#include "qorSysUtils.h"

const wchar_t* const kQorWrongVersionText =
    L"Error: wrong version of qorKelvaro.sys is installed. Maybe the system needs a reboot.";

namespace {

TQorMiniFilter* g_driverLink = nullptr;  // never destroyed: lives until the process ends
std::uint32_t g_expectedVersion = kQorKelvaroVersion;
std::uint32_t g_startedVersion = 0;
TQorLinkStart g_lastStart;

void DefaultBox(const std::wstring& text) {
  MessageBoxW(GetActiveWindow(), text.c_str(), L"Kelvaro", MB_OK | MB_ICONERROR);
}
TQorDriverLinkBox g_box = DefaultBox;

constexpr HRESULT kNoLink = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);

HRESULT Send(std::uint32_t code, std::uint32_t requestSize, void* buffer, std::uint32_t size) {
  if (!g_driverLink) return kNoLink;
  std::uint32_t request[2] = {code, 0};
  std::uint32_t returned = 0;
  return g_driverLink->SendMessage(request, requestSize, buffer, size, returned);
}

}  // namespace

TQorMiniFilter* DriverLink() { return g_driverLink; }

void SetDriverLinkMessageBox(TQorDriverLinkBox box) { g_box = box ? box : DefaultBox; }

namespace {

// The one link of the process, made when first needed.
void CreateDriverLink() {
  if (g_driverLink) return;
  TQorMiniFilterInfo identity = QorKelvaroIdentity(IsVistaOrLater(true));
  g_expectedVersion = identity.version;
  g_driverLink = new TQorMiniFilter(identity, true, true, true);
}

}  // namespace

void InitDriverLink() {
  CreateDriverLink();
  g_driverLink->Install();
}

int StartDriverLink(const TQorStringList& volumeNames) {
  // The start begins with Start; a link that does not exist yet is made
  // first (without the installation of InitDriverLink).
  CreateDriverLink();
  TQorMiniFilter& link = *g_driverLink;
  TQorLinkStart result;
  if (!link.isStarted) {
    link.Start(true);
    result = link.lastStart;
  }
  // A filter handle that cannot be opened does not stop the link when the
  // port of a loaded driver still connects; without a port the start's own
  // failure is the reason, or the connection's after a start that worked.
  if (!link.isConnected && link.machineSupported && result.stage != TQorLinkStage::NotElevated) {
    const HRESULT connected = link.Connect();
    if (!link.isConnected && result.started()) {
      result.stage = TQorLinkStage::Connect;
      result.hresult = static_cast<std::uint32_t>(connected);
    }
  }
  if (link.isConnected) {
    std::uint32_t version = 0;
    const HRESULT asked = RequestDriverVersion(version);
    if (asked != S_OK || version != g_expectedVersion) {
      result.stage = TQorLinkStage::Version;
      result.hresult = asked == S_OK ? 0 : static_cast<std::uint32_t>(asked);
      result.expectedVersion = g_expectedVersion;
      result.answeredVersion = asked == S_OK ? version : 0;
    } else {
      result = TQorLinkStart{};
      g_startedVersion = version;
    }
  }
  g_lastStart = result;
  if (!result.started()) {
    // The box says "wrong version": only a driver that answered with another
    // version gets it. Every other failure is told by the analysis that
    // goes on without the driver.
    if (result.stage == TQorLinkStage::Version && result.hresult == 0) g_box(kQorWrongVersionText);
    return kQorDriverLinkNotStarted;
  }
  for (const auto& volume : volumeNames) {
    wchar_t instance[260] = {};
    QorFltLib().FilterAttach(link.filterName.c_str(), volume.text.c_str(), nullptr, sizeof instance, instance);
  }
  return 0;
}

const TQorLinkStart& DriverLinkStartResult() { return g_lastStart; }

std::uint32_t DriverLinkVersion() { return g_startedVersion; }

void StopDriverLink() {
  if (!g_driverLink) return;
  g_driverLink->Stop();
  g_driverLink->Disconnect();
  g_driverLink->Unload();
}

HRESULT RequestDriverVersion(std::uint32_t& version) {
  std::uint8_t reply[kQorVersionReplySize] = {};
  if (!g_driverLink) return kNoLink;
  std::uint32_t request = kQorReqDriverVersion, returned = 0;
  const HRESULT hr = g_driverLink->SendMessage(&request, kQorVersionRequestSize, reply, sizeof reply, returned);
  // The version is the 4 bytes at the start of the zero-filled reply, whatever
  // the call reports: a driver that completes the request without setting
  // the returned length has still written them, and a failed call leaves 0.
  QorDecodeDriverVersion(reply, sizeof reply, version);
  return hr;
}

HRESULT RequestKernelList(std::uint32_t code, void* buffer, std::uint32_t size) {
  return Send(code & 0x7F, kQorRequestSize, buffer, size);
}

HRESULT RequestThreadList(void* buffer, std::uint32_t size) {
  return Send(kQorReqThreads, kQorRequestSize, buffer, size);
}

HRESULT RequestRoutineList(void* buffer, std::uint32_t size) {
  return Send(kQorReqRoutines, kQorRequestSize, buffer, size);
}

HRESULT RequestFileList(void* buffer, std::uint32_t size) { return Send(kQorReqFiles, kQorRequestSize, buffer, size); }
