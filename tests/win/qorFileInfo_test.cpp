/*
 * Checks the version texts of fixture DLLs, the texts of a service key and the test for standard
 * modules against the real file system and registry. Fixtures are read from a folder beside the
 * test program. The service and module tests also write under HKEY_LOCAL_MACHINE and into the
 * system's drivers folder, so they need rights to both. Output texts are preset with a marker
 * where a failed read must clear them, and a redirection object passed in must not be left
 * disabled.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "qorFileInfo.h"
#include "qorHandle.h"
#include "qorSysUtils.h"

namespace {

// The returned length leaves out the terminator, so exactly n characters are kept. The result ends
// in a backslash and a file name can be appended directly: C:\t\x.exe gives C:\t\fixtures\.
std::wstring FixtureDir() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring s(path, n);
  return s.substr(0, s.find_last_of(L'\\')) + L"\\fixtures\\";
}

const wchar_t kServices[] = L"SYSTEM\\CurrentControlSet\\Services\\";
const wchar_t kTestService[] = L"qorFileInfoTestSvc";

// The size is in bytes and counts the terminator: "Fixture Service" has 15 characters, so 16 * 2 =
// 32 bytes are stored. A failed assertion here returns from this helper only; the calling test
// runs on.
void SetText(HKEY key, const wchar_t* name, const std::wstring& text, DWORD type) {
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

}  // namespace

TEST(FileInfo, VersionTextsOfTheFixtures) {
  const struct {
    const wchar_t* file;
    bool ok;
    const wchar_t* product;
    const wchar_t* description;
    const wchar_t* company;
  } cases[] = {
      {L"qorfx_ms.dll", true, L"Fixture Operating System", L"Fixture system library", L"Microsoft Corporation"},
      {L"qorfx_vmware.dll", true, L"Fixture Tools", L"Fixture mouse helper", L"VMware, Inc."},
      // Two language blocks: the first one of the translation table.
      {L"qorfx_other.dll", true, L"Werkzeugkasten", L"Pruefbibliothek", L"Nordlicht Werkzeuge GmbH"},
      {L"qorfx_signed.dll", false, L"", L"", L""},
      {L"qorfx_nores.dll", false, L"", L"", L""},
      {L"no_such_fixture.dll", false, L"", L"", L""},
  };
  TFSRedir redir;
  for (const auto& c : cases) {
    std::wstring product = L"old", description = L"old", company = L"old";
    EXPECT_EQ(GetFileInfo(redir, FixtureDir() + c.file, product, description, company), c.ok) << c.file;
    EXPECT_EQ(product, c.product) << c.file;
    EXPECT_EQ(description, c.description) << c.file;
    EXPECT_EQ(company, c.company) << c.file;
    EXPECT_FALSE(redir.Disabled());

    // The overload without a redirection object must agree on the result and on the company text.
    std::wstring p2, d2, c2;
    EXPECT_EQ(GetFileInfo(FixtureDir() + c.file, p2, d2, c2), c.ok);
    EXPECT_EQ(c2, c.company);
  }
  std::wstring p = L"x", d = L"x", c = L"x";
  EXPECT_FALSE(GetFileInfo(redir, L"", p, d, c));
  // The joined text is empty only if all three were cleared.
  EXPECT_EQ(p + d + c, L"");
}

TEST(ServiceInfo, ReadsTheServiceKeyWithoutExpansion) {
  const std::wstring path = std::wstring(kServices) + kTestService;
  TQorRegKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  SetText(key.get(), L"Description", L"Checks fixture things", REG_SZ);
  SetText(key.get(), L"DisplayName", L"Fixture Service", REG_SZ);
  // Stored as REG_EXPAND_SZ, so a reader that expands variables would return the Windows folder
  // here and fail the comparison below.
  SetText(key.get(), L"ImagePath", L"%SystemRoot%\\system32\\drivers\\qorfx.sys", REG_EXPAND_SZ);
  key.reset();

  std::wstring description, displayName, imagePath;
  GetServiceInfo(kTestService, description, displayName, imagePath);
  EXPECT_EQ(description, L"Checks fixture things");
  EXPECT_EQ(displayName, L"Fixture Service");
  EXPECT_EQ(imagePath, L"%SystemRoot%\\system32\\drivers\\qorfx.sys");

  // A value missing from the key is an empty text; the others are read.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, key.put()), ERROR_SUCCESS);
  RegDeleteValueW(key.get(), L"Description");
  key.reset();
  description = L"old";
  GetServiceInfo(kTestService, description, displayName, imagePath);
  EXPECT_EQ(description, L"");
  EXPECT_EQ(displayName, L"Fixture Service");

  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()), ERROR_SUCCESS);
  // The result is not checked, so it does not matter whether the call above has already removed
  // the key itself.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());

  // A missing service: three empty texts.
  description = L"old";
  displayName = L"old";
  imagePath = L"old";
  GetServiceInfo(kTestService, description, displayName, imagePath);
  EXPECT_EQ(description + displayName + imagePath, L"");
}

// A module not known by name is standard when a file of its name in the
// system's drivers folder names Microsoft or VMware as its maker.
TEST(FileInfo, StandardModuleByTheDriversFolder) {
  const std::wstring drivers = GetSystemDir() + L"\\drivers\\";
  const struct {
    const wchar_t* fixture;  // copied into the drivers folder under name, or none
    const wchar_t* name;
    bool standard;
  } cases[] = {
      {L"qorfx_ms.dll", L"qorstdtest_ms.sys", true},
      {L"qorfx_vmware.dll", L"qorstdtest_vm.sys", true},
      {L"qorfx_other.dll", L"qorstdtest_other.sys", false},
      {nullptr, L"qorstdtest_missing.sys", false},
      {nullptr, L"NTFS.SYS", true},  // by name
  };
  TFSRedir redir;
  for (const auto& c : cases) {
    if (c.fixture) {
      // FALSE lets the copy replace a file left by an interrupted run.
      ASSERT_TRUE(CopyFileW((FixtureDir() + c.fixture).c_str(), (drivers + c.name).c_str(), FALSE));
    }
    // Rows without a fixture copy nothing: the missing name has to fail the folder lookup, while
    // NTFS.SYS has to pass in upper case.
    EXPECT_EQ(IsStandardModuleOnSystem(redir, c.name), c.standard) << c.name;
    EXPECT_FALSE(redir.Disabled());
    // A failed EXPECT does not end the test, so the copy is removed after a mismatch too.
    if (c.fixture) DeleteFileW((drivers + c.name).c_str());
  }
}
