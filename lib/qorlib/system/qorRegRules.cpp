#include "qorRegRules.h"

#include "qorStrings.h"

bool IsDefaultRegValueName(std::wstring_view valueName) {
  return valueName.empty() || QorSameText(valueName, L"(default)");
}

std::uint32_t RegViewFlag(bool windows64, bool localMachine, std::wstring_view keyPath) {
  if (!windows64 || !localMachine) return 0;
  if (QorContainsText(keyPath, L"\\wow6432node")) return 0;
  return kQorKeyWow64_64Key;
}

bool IsLocalMachineName(std::wstring_view machine, std::wstring_view computerName) {
  // "\\name" is how the registry's remote connection spells a computer.
  if (machine.starts_with(L"\\\\")) {
    machine.remove_prefix(2);
    if (machine.empty()) return false;  // "\\" alone names no computer
  }
  if (machine.empty()) return true;
  for (std::wstring_view alias : {L"local", L"localhost", L"127.0.0.1"})
    if (QorSameText(machine, alias)) return true;
  return !computerName.empty() && QorSameText(machine, computerName);
}
