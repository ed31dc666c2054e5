/*
 * Checks three registry rules that need no registry: which value names mean the default value,
 * which view flag a key is opened with, and which machine names mean this computer. Each rule is a
 * plain function of its arguments, so a table of inputs and results covers it.
 */
#include <gtest/gtest.h>

#include "qorRegRules.h"

// The whole name is compared without regard to case. An added blank or a missing bracket makes it
// an ordinary value name.
TEST(RegRules, DefaultValueName) {
  struct {
    const wchar_t* name;
    bool isDefault;
  } cases[] = {
      {L"", true},           {L"(default)", true}, {L"(DEFAULT)", true}, {L"(Default)", true},
      {L"default", false},   {L"(default) ", false}, {L" (default)", false}, {L"(default", false},
      {L"ExpertMode", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDefaultRegValueName(c.name), c.isDefault) << c.name;
}

// The flag needs 64-bit Windows, a local registry and a path without "\Wow6432Node" in any case.
// The backslash is part of the searched text, so a path that begins with Wow6432Node still gets
// 0x100.
TEST(RegRules, ViewFlag) {
  struct {
    bool windows64;
    bool local;
    const wchar_t* path;
    std::uint32_t flag;
  } cases[] = {
      {true, true, L"SOFTWARE\\Quorvane\\Kelvaro", 0x100},
      {true, true, L"", 0x100},
      {true, true, L"SOFTWARE\\Wow6432Node\\Quorvane", 0},
      {true, true, L"software\\WOW6432NODE", 0},
      {true, true, L"SOFTWARE\\wow6432nodeX\\Sub", 0},  // contains the text: opened as written
      {true, true, L"Wow6432Node\\CLSID", 0x100},        // no backslash before it
      {true, true, L"SOFTWARE\\Wow6432", 0x100},
      {true, false, L"SOFTWARE", 0},  // remote registry: no view flag
      {false, true, L"SOFTWARE", 0},  // 32-bit Windows
      {false, false, L"SOFTWARE", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RegViewFlag(c.windows64, c.local, c.path), c.flag)
        << c.windows64 << " " << c.local << " " << testing::PrintToString(std::wstring(c.path));
}

// Leading backslashes are dropped before the comparison, but an empty name counts as local only if
// it was empty from the start: "" is local while "\\" is not. An unknown computer name must not
// match either, so only the aliases remain then.
TEST(RegRules, LocalMachineName) {
  struct {
    const wchar_t* machine;
    const wchar_t* computer;
    bool local;
  } cases[] = {
      {L"", L"WORKSTATION", true},
      {L"local", L"WORKSTATION", true},
      {L"LOCAL", L"WORKSTATION", true},
      {L"localhost", L"WORKSTATION", true},
      {L"LocalHost", L"WORKSTATION", true},
      {L"127.0.0.1", L"WORKSTATION", true},
      {L"workstation", L"WORKSTATION", true},
      {L"\\\\WORKSTATION", L"WORKSTATION", true},
      {L"\\\\localhost", L"WORKSTATION", true},
      {L"\\\\", L"WORKSTATION", false},
      {L"SERVER", L"WORKSTATION", false},
      {L"127.0.0.2", L"WORKSTATION", false},
      {L"localhost ", L"WORKSTATION", false},
      {L"WORKSTATION2", L"WORKSTATION", false},
      {L"SERVER", L"", false},  // computer name unknown: only the fixed aliases count
      {L"localhost", L"", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsLocalMachineName(c.machine, c.computer), c.local)
        << testing::PrintToString(std::wstring(c.machine)) << " on " << testing::PrintToString(std::wstring(c.computer));
}
