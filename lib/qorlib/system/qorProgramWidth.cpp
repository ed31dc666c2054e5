#include "qorProgramWidth.h"

namespace {

constexpr std::uint16_t kMachineX86 = 0x014C;
constexpr std::uint16_t kMachineX64 = 0x8664;
constexpr std::uint16_t kMachineArm64 = 0xAA64;

}  // namespace

TQorProgramChoice QorChooseProgram(const TQorWidthAnswers& answers) {
  if (answers.haveWow64Process2) {
    // Only a 32-bit x86 process hands over, and only where a 64-bit x86
    // program can run: natively on x64, emulated on ARM64.
    if (answers.processMachine != kMachineX86) return TQorProgramChoice::RunHere;
    if (answers.nativeMachine == kMachineX64 || answers.nativeMachine == kMachineArm64)
      return TQorProgramChoice::HandOver;
    return TQorProgramChoice::RunHere;
  }
  if (answers.haveWow64Process && answers.wow64) return TQorProgramChoice::HandOver;
  return TQorProgramChoice::RunHere;
}

std::wstring QorWiderProgramPath(const std::wstring& ownPath) {
  const std::size_t slash = ownPath.find_last_of(L"\\/");
  const std::size_t dot = ownPath.rfind(L'.');
  std::wstring stem = ownPath;
  if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) stem.resize(dot);
  return stem + L"64.exe";
}
