// The global flag bit that makes Windows keep a list of objects per object
// type (takes effect at the next boot), with its menu commands.
#include <windows.h>

#include "main.h"
#include "qorGlobalFlagBits.h"
#include "qorRegFunc.h"

namespace {

const wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kGlobalFlagValue[] = L"GlobalFlag";

// The stored value, 0 when the key cannot be opened or the value is missing
// or not a REG_DWORD.
std::uint32_t ReadGlobalFlag() {
  std::uint32_t value = 0;
  ReadRegDword(L"", HKEY_LOCAL_MACHINE, kSessionManagerKey, kGlobalFlagValue, value);
  return value;
}

}  // namespace

bool TMainForm::IsGlobalFlagSet() { return QorGlobalFlagBitSet(ReadGlobalFlag()); }

void TMainForm::SetGlobalFlag() {
  WriteRegDword(L"", HKEY_LOCAL_MACHINE, kSessionManagerKey, kGlobalFlagValue, QorGlobalFlagWithBit(ReadGlobalFlag()));
  if (!IsGlobalFlagSet()) {
    QorMessageBox(wnd_, L"Could not set global flag. Make sure you are logged on as administrator.", kProductName,
                  MB_OK | MB_ICONERROR);
  }
}

void TMainForm::ResetGlobalFlag() {
  WriteRegDword(L"", HKEY_LOCAL_MACHINE, kSessionManagerKey, kGlobalFlagValue,
                QorGlobalFlagWithoutBit(ReadGlobalFlag()));
}

void TMainForm::mmEnableGlobalFlagClick() {
  SetGlobalFlag();
  QorMessageBox(wnd_,
                L"A registry setting called GlobalFlags has been enabled. You will need to restart your system for "
                L"this setting to have effect. ",
                kProductName, MB_OK | MB_ICONINFORMATION);
}

void TMainForm::mmResetGlobalFlagClick() {
  ResetGlobalFlag();
  QorMessageBox(wnd_,
                L"A registry setting called GlobalFlags has been restored. You will need to restart your system for "
                L"this setting to have effect. Afer that, Kelvaro will not be fully functional.",
                kProductName, MB_OK | MB_ICONINFORMATION);
}
