#define QOR_TRUST_BUILD
#include "qorTrust32.h"

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstddef>

namespace {

using TWow64Disable = BOOL(WINAPI*)(PVOID*);
using TWow64Revert = BOOL(WINAPI*)(PVOID);

std::int32_t MapTrustStatus(LONG status, DWORD lastError) {
  switch (static_cast<DWORD>(status)) {
    case 0:
      return 0;
    case static_cast<DWORD>(TRUST_E_NOSIGNATURE):
      switch (lastError) {
        case static_cast<DWORD>(TRUST_E_NOSIGNATURE): return 2;
        case static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN): return 3;
        case static_cast<DWORD>(TRUST_E_PROVIDER_UNKNOWN): return 4;
        default: return 1;
      }
    case static_cast<DWORD>(TRUST_E_EXPLICIT_DISTRUST):
      return 5;
    case static_cast<DWORD>(TRUST_E_SUBJECT_NOT_TRUSTED):
    case static_cast<DWORD>(CRYPT_E_SECURITY_SETTINGS):
      return 6;
    default:
      return 1;
  }
}

}  // namespace

extern "C" std::int32_t __stdcall qorVerifySig(std::int32_t flag, const wchar_t* path) {
  TWow64Revert revert = nullptr;
  PVOID saved = nullptr;
  if (flag != 0) {
    if (HMODULE kernel = GetModuleHandleW(L"kernel32")) {
      auto disable = reinterpret_cast<TWow64Disable>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "Wow64DisableWow64FsRedirection")));
      revert = reinterpret_cast<TWow64Revert>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "Wow64RevertWow64FsRedirection")));
      if (disable) disable(&saved);
    }
  }

  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(file);  // 16 bytes in the 32-bit build
  file.pcwszFilePath = path;

  // The form of WINTRUST_DATA without the signature settings member
  // (48 bytes in the 32-bit build); the headers here end at dwUIContext.
  WINTRUST_DATA data{};
  data.cbStruct = static_cast<DWORD>(offsetof(WINTRUST_DATA, dwUIContext) + sizeof(data.dwUIContext));
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_IGNORE;
  data.dwProvFlags = WTD_SAFER_FLAG;
  data.dwUIContext = WTD_UICONTEXT_EXECUTE;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = WinVerifyTrustEx(nullptr, &action, &data);
  const std::int32_t code = MapTrustStatus(status, GetLastError());

  if (revert) revert(saved);
  return code;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
