/*
 * Checks the registry helpers against the real registry, mostly by writing with one side and
 * reading with the other: raw API calls through the scratch handle prepare or inspect what the
 * helpers read or write. The fixture makes a key under HKCU for the test and removes it
 * afterwards; the last test adds keys under HKLM. Helpers return a Win32 code, zero for success,
 * and the tests also check what a failure leaves in the output variable. Outputs therefore start
 * with a recognisable value such as 77 or "stale".
 */
#include <gtest/gtest.h>

#include <string>

#include "qorRegFunc.h"
#include "qorSysUtils.h"

namespace {

// A scratch key of our own under HKCU (and, where a test asks, under
// HKLM\SOFTWARE in both registry views), removed again afterwards.
class RegFunc : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two test runs at the same time out of each other's keys.
    path_ = L"Software\\KelvaroTest" + std::to_wstring(GetCurrentProcessId());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, scratch_.put(),
                              nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    // The handle is closed first, since a deleted key lingers until its last handle is gone.
    scratch_.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    // The two views hold separate keys, so each needs its own delete. The path stays empty unless
    // a test set it, and then HKLM is not touched. RegDeleteKeyExW refuses a key with subkeys, so
    // tests may put only values there.
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY})
      if (!machinePath_.empty()) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, machinePath_.c_str(), view, 0);
  }

  // Stores the bytes exactly as given, so a test can plant data whose size or ending does not fit
  // its type. A failed ASSERT leaves this helper only; the calling test goes on.
  void SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExW(scratch_.get(), name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }
  void SetString(const wchar_t* name, const std::wstring& text) {
    // The size is in bytes and includes the terminator: "12" is stored as 6 bytes.
    SetRaw(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  bool KeyExists(const std::wstring& path) {
    TQorRegKey key;
    // Any failure to open counts as absent, not just a missing key.
    return RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
  }

  std::wstring path_;
  std::wstring machinePath_;
  TQorRegKey scratch_;
};

}  // namespace

TEST_F(RegFunc, OpenGivesTheKeyOnlyOnSuccess) {
  TQorRegKey key;
  ASSERT_EQ(OpenRegKey(L"", HKEY_CURRENT_USER, path_, false, KEY_READ, key), 0u);
  EXPECT_TRUE(key);

  // A missing key: code 2, the caller's handle is kept, nothing is created.
  const HKEY held = key.get();
  // The flag allows a second way of opening; a missing key must give the same answer with and
  // without it.
  for (bool fallback : {false, true}) {
    EXPECT_EQ(OpenRegKey(L"", HKEY_CURRENT_USER, path_ + L"\\Missing\\Deeper", fallback, KEY_READ, key), 2u);
    EXPECT_EQ(key.get(), held);
  }
  EXPECT_FALSE(KeyExists(path_ + L"\\Missing"));

  // A path the registry rejects (a name over 255 characters): the backup
  // open is tried as well, fails the same way, and creates nothing.
  const std::wstring tooLong = path_ + L"\\" + std::wstring(300, L'a');
  for (bool fallback : {false, true}) {
    const std::uint32_t code = OpenRegKey(L"", HKEY_CURRENT_USER, tooLong, fallback, KEY_READ, key);
    EXPECT_NE(code, 0u);
    // The code must differ from 2, or a rejected path could not be told from a missing key.
    EXPECT_NE(code, 2u);
    EXPECT_EQ(key.get(), held);
  }
  // Starts at 99 so that a query which wrote nothing could not pass for a count of zero.
  DWORD subKeys = 99;
  ASSERT_EQ(RegQueryInfoKeyW(scratch_.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(subKeys, 0u);
}

TEST_F(RegFunc, LocalMachineAliasesReachTheLocalRegistry) {
  // Written through the scratch handle without any machine name, so each alias below has to lead
  // back to this same key.
  SetString(L"Name", L"here");
  for (const std::wstring& machine : {std::wstring(), std::wstring(L"local"), std::wstring(L"LOCALHOST"),
                                      std::wstring(L"127.0.0.1"), GetLocalComputerName(),
                                      L"\\\\" + GetLocalComputerName()}) {
    std::wstring text;
    EXPECT_EQ(ReadRegString(machine, HKEY_CURRENT_USER, path_, L"Name", text), 0u) << machine.c_str();
    EXPECT_EQ(text, L"here") << machine.c_str();
  }
}

TEST_F(RegFunc, UnknownMachineFailsAndLeavesOutputs) {
  TQorRegKey key;
  // The top-level name "invalid" is reserved and does not resolve. The fallback flag is on, and it
  // must not turn to the local registry instead.
  EXPECT_NE(OpenRegKey(L"no-such-host.invalid", HKEY_CURRENT_USER, path_, true, KEY_READ, key), 0u);
  EXPECT_FALSE(key);
  std::uint32_t value = 77;
  EXPECT_NE(ReadRegDword(L"no-such-host.invalid", HKEY_CURRENT_USER, path_, L"X", value), 0u);
  EXPECT_EQ(value, 77u);
}

TEST_F(RegFunc, DefaultNameAddressesTheUnnamedValue) {
  const wchar_t* names[] = {L"(default)", L"(DEFAULT)", L"", L"(Default)"};
  // Each spelling writes its own number, 1 to 4. A write that went to some other value would leave
  // the previous number in place and show up in the raw read.
  std::uint32_t n = 1;
  for (const wchar_t* writeName : names) {
    ASSERT_EQ(WriteRegDword(L"", HKEY_CURRENT_USER, path_, writeName, n), 0u) << writeName;
    // The registry itself sees the unnamed value, and no value called "(default)".
    DWORD raw = 0, size = sizeof(raw), type = 0;
    ASSERT_EQ(RegQueryValueExW(scratch_.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&raw), &size), 0);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(raw, n);
    for (const wchar_t* readName : names) {
      std::uint32_t got = 0;
      EXPECT_EQ(ReadRegDword(L"", HKEY_CURRENT_USER, path_, readName, got), 0u);
      EXPECT_EQ(got, n) << writeName << " / " << readName;
    }
    ++n;
  }
  // Four writes under four spellings must have landed in one value.
  DWORD values = 99;
  ASSERT_EQ(RegQueryInfoKeyW(scratch_.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(values, 1u);

  const std::wstring text = L"unnamed";
  // The handle-based writer follows the same naming rule. It takes a byte count, here (7 + 1) * 2
  // = 16, and turns the unnamed value from a number into a string.
  ASSERT_EQ(SetRegValue(scratch_.get(), L"(DeFaUlT)", text.c_str(), static_cast<DWORD>((text.size() + 1) * 2), REG_SZ),
            0u);
  for (const wchar_t* readName : names) {
    std::wstring got;
    EXPECT_EQ(ReadRegString(L"", HKEY_CURRENT_USER, path_, readName, got), 0u);
    EXPECT_EQ(got, text) << readName;
  }
}

TEST_F(RegFunc, DwordReadsOnlyDwordValues) {
  SetString(L"Text", L"12");
  const DWORD big = 0x12345678;
  // Four bytes, the right size for a number, so the type alone decides the outcome.
  SetRaw(L"Big", REG_DWORD_BIG_ENDIAN, &big, 4);
  const BYTE two[2] = {1, 2};
  SetRaw(L"Short", REG_DWORD, two, 2);
  const DWORD number = 0xCAFEF00D;
  SetRaw(L"Number", REG_DWORD, &number, 4);

  // The code and the value are checked separately, because a zero code does not mean that a number
  // was read: for another type the caller's variable keeps its 77.
  struct {
    const wchar_t* name;
    std::uint32_t code;
    std::uint32_t value;
  } cases[] = {
      {L"Text", 0, 77},     // another type: success, value untouched
      {L"Big", 0, 77},      // big-endian is another type as well
      {L"Short", 13, 77},   // too short to hold a number
      {L"Missing", 2, 77},  // no such value
      {L"Number", 0, 0xCAFEF00D},
  };
  for (const auto& c : cases) {
    std::uint32_t value = 77;
    EXPECT_EQ(ReadRegDword(L"", HKEY_CURRENT_USER, path_, c.name, value), c.code) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
    // Set back to 77 because the first read may have changed it; the read through an open key must
    // then agree with the read by path.
    value = 77;
    EXPECT_EQ(QueryRegDword(scratch_.get(), c.name, value), c.code) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  std::uint32_t value = 77;
  // A missing key gives the same code as a missing value.
  EXPECT_EQ(ReadRegDword(L"", HKEY_CURRENT_USER, path_ + L"\\Missing", L"Number", value), 2u);
  EXPECT_EQ(value, 77u);
}

TEST_F(RegFunc, StringsAreReadWholeAndOnlyAsFarAsStored) {
  std::wstring longText(40000, L'x');  // 80002 bytes with the NUL: more than the first buffer
  // Changes every 97th character, for example index 97 to 't' (97 % 26 = 19), so a block that is
  // lost, shifted or read twice breaks the comparison.
  for (std::size_t i = 0; i < longText.size(); i += 97) longText[i] = static_cast<wchar_t>(L'a' + i % 26);
  SetString(L"Long", longText);
  const std::wstring noNul = L"abc";
  SetRaw(L"NoNul", REG_SZ, noNul.c_str(), 6);  // stored without its terminator
  // The literal adds its own NUL after the written one, which gives the double ending of a
  // REG_MULTI_SZ. Reading stops at the first NUL, hence "one".
  const wchar_t multi[] = L"one\0two\0";
  SetRaw(L"Multi", REG_MULTI_SZ, multi, sizeof(multi));
  const BYTE odd[3] = {'h', 0, 'i'};  // an odd byte count: the half character is dropped
  SetRaw(L"Odd", REG_BINARY, odd, 3);
  SetRaw(L"Empty", REG_SZ, L"", 0);

  struct {
    const wchar_t* name;
    std::wstring text;
  } cases[] = {
      {L"Long", longText}, {L"NoNul", L"abc"}, {L"Multi", L"one"}, {L"Odd", L"h"}, {L"Empty", L""},
  };
  for (const auto& c : cases) {
    std::wstring text = L"stale";
    EXPECT_EQ(ReadRegString(L"", HKEY_CURRENT_USER, path_, c.name, text), 0u) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
  std::wstring text = L"stale";
  EXPECT_EQ(ReadRegString(L"", HKEY_CURRENT_USER, path_, L"Missing", text), 2u);
  // Unlike the number reads, a failed string read empties the caller's variable.
  EXPECT_EQ(text, L"");
  text = L"stale";
  EXPECT_EQ(ReadRegString(L"", HKEY_CURRENT_USER, path_ + L"\\Missing", L"Long", text), 2u);
  EXPECT_EQ(text, L"");
}

TEST_F(RegFunc, WriteNeedsAnExistingKey) {
  EXPECT_EQ(WriteRegDword(L"", HKEY_CURRENT_USER, path_ + L"\\Missing", L"Value", 5), 2u);
  EXPECT_FALSE(KeyExists(path_ + L"\\Missing"));

  ASSERT_EQ(WriteRegDword(L"", HKEY_CURRENT_USER, path_, L"Value", 0x01020304), 0u);
  // Larger than a number, so that a value written too wide would show in the size instead of
  // failing the query.
  BYTE raw[8] = {};
  DWORD size = sizeof(raw), type = 0;
  ASSERT_EQ(RegQueryValueExW(scratch_.get(), L"Value", nullptr, &type, raw, &size), 0);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(size, 4u);
  // Stored low byte first: 0x01020304 lies in the registry as 04 03 02 01.
  EXPECT_EQ(raw[0], 4);
  EXPECT_EQ(raw[3], 1);
}

TEST_F(RegFunc, MachineSoftwareIsSeenInTheNativeView) {
  const std::wstring name = L"KelvaroTest" + std::to_wstring(GetCurrentProcessId());
  // Set before the keys are created, so that TearDown removes them even if a step below fails.
  machinePath_ = L"SOFTWARE\\" + name;
  // The same path is created once in each view, and each value names its view, so the number read
  // later tells which key answered. This needs write access to HKLM.
  for (auto [view, number] : {std::pair<REGSAM, DWORD>{KEY_WOW64_64KEY, 64}, {KEY_WOW64_32KEY, 32}}) {
    TQorRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, machinePath_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.get(), L"View", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), 0);
  }
  std::uint32_t value = 0;
  // The caller names no view, and the answer must come from the 64-bit one.
  EXPECT_EQ(ReadRegDword(L"", HKEY_LOCAL_MACHINE, machinePath_, L"View", value), 0u);
  EXPECT_EQ(value, 64u);
  // A path through Wow6432Node must reach the 32-bit key, whatever the case of its letters.
  for (const wchar_t* redirected : {L"SOFTWARE\\Wow6432Node\\", L"software\\WOW6432NODE\\"}) {
    value = 0;
    EXPECT_EQ(ReadRegDword(L"", HKEY_LOCAL_MACHINE, redirected + name, L"View", value), 0u) << redirected;
    EXPECT_EQ(value, 32u) << redirected;
  }
  // The same path opened as a handle: the view is settled at opening, and the later query needs no
  // hint of it.
  TQorRegKey key;
  ASSERT_EQ(OpenRegKey(L"", HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\" + name, false, KEY_READ, key), 0u);
  value = 0;
  EXPECT_EQ(QueryRegDword(key.get(), L"View", value), 0u);
  EXPECT_EQ(value, 32u);
}
