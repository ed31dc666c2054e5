#include "qorProcessMachine.h"

#include <cwctype>

namespace {

TQorProcessReading Read(bool is64) { return {TQorMemoryOpen::Opened, is64}; }
TQorProcessReading NotRead(TQorMemoryOpen why) { return {why, false}; }

bool SameText(wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); }

// Whether path begins with folder and a separator (any letter case).
bool Inside(const std::wstring& path, const std::wstring& folder) {
  std::size_t n = folder.size();
  while (n != 0 && (folder[n - 1] == L'\\' || folder[n - 1] == L'/')) --n;
  if (n == 0 || path.size() <= n + 1 || (path[n] != L'\\' && path[n] != L'/')) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!SameText(path[i], folder[i])) return false;
  return true;
}

}  // namespace

TQorProcessReading QorProcessReading(const TQorMachineAnswers& a) {
  if (a.haveWow64Process2) {
    // A WOW64 process: 32-bit code of the machine named.
    if (a.processMachine != kQorMachineUnknown)
      return a.processMachine == kQorMachineX86 ? Read(false) : NotRead(TQorMemoryOpen::OtherMachine);
    // A native process: the system's machine, except on ARM64 where x64
    // programs run too and the system may name the process's own machine.
    std::uint16_t machine = a.nativeMachine;
    if (machine == kQorMachineArm64 && a.ownMachine != kQorMachineUnknown) machine = a.ownMachine;
    if (machine == kQorMachineX86) return Read(false);  // 32-bit Windows
    if (machine == kQorMachineX64) return a.programIs64 ? Read(true) : NotRead(TQorMemoryOpen::Wider);
    return NotRead(TQorMemoryOpen::OtherMachine);
  }
  // Before Windows 10 1709 there is no ARM64 Windows: x86 and x64 only.
  if (a.haveWow64Process) {
    if (a.processWow64) return Read(false);
    if (a.programIs64) return Read(true);
    return a.programWow64 ? NotRead(TQorMemoryOpen::Wider) : Read(false);
  }
  return Read(a.programIs64);
}

bool QorMachineDecodable(std::uint16_t machine) { return machine == kQorMachineX86 || machine == kQorMachineX64; }

std::wstring QorMachineName(std::uint16_t machine) {
  switch (machine) {
    case kQorMachineX86: return L"x86";
    case kQorMachineX64: return L"x64";
    case kQorMachineArm64: return L"ARM64";
    case kQorMachineArm64ec: return L"ARM64EC";
    case kQorMachineArm32: return L"ARM32";
    case kQorMachineChpeX86: return L"CHPE x86";
    default: break;
  }
  static const wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring text = L"0x";
  for (int shift = 12; shift >= 0; shift -= 4) text.push_back(kDigits[(machine >> shift) & 0xF]);
  return text;
}

std::wstring QorModuleFilePath(const std::wstring& listedPath, bool module32InWow64, const TQorSystemFolders& folders) {
  if (!module32InWow64 || folders.wow64.empty()) return listedPath;
  // "\\?\C:\Windows\System32\x.dll" is the same folder in its long form.
  static const std::wstring kLong = L"\\\\?\\";
  const bool longForm = listedPath.compare(0, kLong.size(), kLong) == 0;
  const std::wstring path = longForm ? listedPath.substr(kLong.size()) : listedPath;
  if (!Inside(path, folders.system)) return listedPath;
  std::size_t n = folders.system.size();
  while (n != 0 && (folders.system[n - 1] == L'\\' || folders.system[n - 1] == L'/')) --n;
  std::wstring wow64 = folders.wow64;
  while (!wow64.empty() && (wow64.back() == L'\\' || wow64.back() == L'/')) wow64.pop_back();
  return (longForm ? kLong : std::wstring()) + wow64 + path.substr(n);
}
