// Which program runs the analysis: the 32-bit one or the 64-bit one beside
// it, from the system's answers about the process.
#include <gtest/gtest.h>

#include "qorProgramWidth.h"

namespace {

struct TWidthCase {
  const char* what;
  TQorWidthAnswers answers;
  TQorProgramChoice expected;
};

constexpr auto kRun = TQorProgramChoice::RunHere;
constexpr auto kHand = TQorProgramChoice::HandOver;

// {haveWow64Process2, processMachine, nativeMachine, haveWow64Process, wow64}
const TWidthCase kCases[] = {
    {"32-bit Windows", {true, 0x0000, 0x014C, true, false}, kRun},
    {"x64 Windows, 32-bit process", {true, 0x014C, 0x8664, true, true}, kHand},
    {"x64 Windows, 64-bit process", {true, 0x0000, 0x8664, true, false}, kRun},
    {"ARM64 Windows, x86 process (x64 programs run emulated)", {true, 0x014C, 0xAA64, true, true}, kHand},
    {"ARM64 Windows, ARM64 process", {true, 0x0000, 0xAA64, true, false}, kRun},
    {"ARM64 Windows, 32-bit ARM process", {true, 0x01C4, 0xAA64, true, true}, kRun},
    {"x64 Windows before 10 1511 (IsWow64Process only), 32-bit process", {false, 0, 0, true, true}, kHand},
    {"32-bit Windows before 10 1511 (IsWow64Process only)", {false, 0, 0, true, false}, kRun},
    {"XP before SP2: neither call", {false, 0, 0, false, false}, kRun},
    {"IsWow64Process2 answers and outranks IsWow64Process", {true, 0x0000, 0x014C, true, true}, kRun},
};

TEST(ProgramWidth, WhichProgramRunsTheAnalysis) {
  for (const TWidthCase& c : kCases) EXPECT_EQ(QorChooseProgram(c.answers), c.expected) << c.what;
}

TEST(ProgramWidth, TheWiderProgramIsBesideThisOne) {
  const std::pair<const wchar_t*, const wchar_t*> kPaths[] = {
      {L"C:\\Kelvaro\\Kelvaro.exe", L"C:\\Kelvaro\\Kelvaro64.exe"},
      {L"C:\\Kelvaro\\KelvaroSim.exe", L"C:\\Kelvaro\\KelvaroSim64.exe"},
      {L"\\\\server\\share\\v1.2\\Kelvaro.exe", L"\\\\server\\share\\v1.2\\Kelvaro64.exe"},
      {L"C:\\v1.2\\Kelvaro", L"C:\\v1.2\\Kelvaro64.exe"},
  };
  for (const auto& [own, wider] : kPaths) EXPECT_EQ(QorWiderProgramPath(own), wider);
}

}  // namespace
