// The query channel to the program's own driver: one TQorMiniFilter for the
// whole process, started and stopped around each analysis, and one wrapper
// per request. Replies are decoded by qorKelvaroReplies.h.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "qorDriverLinkStart.h"
#include "qorKelvaroIdentity.h"
#include "qorKelvaroReplies.h"
#include "qorMiniFilter.h"
#include "qorStringList.h"

// The driver link; null before the first InitDriverLink. It lives until the
// process ends.
TQorMiniFilter* DriverLink();

// Creates the driver link if there is none yet (install, load, start) and
// installs the driver.
void InitDriverLink();

// Creates the link when there is none (without installing), starts it if
// needed, connects, checks the driver's version and
// attaches the filter to each volume (FilterAttach results are ignored).
// 0 on success; 31 when the driver could not be started, connected or asked,
// or reports another version than expected. Only the last shows the error
// box; DriverLinkStartResult tells which it was.
int StartDriverLink(const TQorStringList& volumeNames);
constexpr int kQorDriverLinkNotStarted = 31;
constexpr int kQorDriverLinkWrongVersion = kQorDriverLinkNotStarted;
// Where the last StartDriverLink stopped and why (Started after a start
// that succeeded; Started before the first).
const TQorLinkStart& DriverLinkStartResult();
// The version the driver reported at the last successful start (0 before).
std::uint32_t DriverLinkVersion();

// Stop, Disconnect, Unload, when the link exists.
void StopDriverLink();

// The requests; each returns the HRESULT of the send. A failed request leaves
// the buffer as it was (zero-filled: an empty list).
// The version is read from the zero-filled reply buffer (0 after a failure);
// neither the status nor the returned length is examined.
HRESULT RequestDriverVersion(std::uint32_t& version);
HRESULT RequestKernelList(std::uint32_t code, void* buffer, std::uint32_t size);  // codes 3, 4, 5, 6, 8
HRESULT RequestThreadList(void* buffer, std::uint32_t size);
HRESULT RequestRoutineList(void* buffer, std::uint32_t size);  // the buffer holds the request (names)
HRESULT RequestFileList(void* buffer, std::uint32_t size);

// The text of the error box, and the hook that shows it (an OK box by
// default; tests put their own).
extern const wchar_t* const kQorWrongVersionText;
using TQorDriverLinkBox = void (*)(const std::wstring& text);
void SetDriverLinkMessageBox(TQorDriverLinkBox box);
