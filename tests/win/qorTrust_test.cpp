#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <utility>

#include "qorTrust32.h"
#include "qorRunFolder.h"
#include "qorStrings.h"
#include "qorSysUtils.h"
#include "qorTrust.h"

namespace {

std::wstring ExeDir() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring s(path, n);
  return s.substr(0, s.find_last_of(L'\\'));
}

std::wstring Fixture(const wchar_t* name) { return ExeDir() + L"\\fixtures\\" + name; }

int CountEntries(const std::wstring& folder) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int n = 0;
  do {
    const std::wstring name = fd.cFileName;
    if (name != L"." && name != L"..") ++n;
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return n;
}

// A run folder for the verifier's copies and a scratch folder for files the
// tests change under the verifier's feet.
class FileVerifier : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QorCreateRunFolder(GetTempDir(), run_), 0u);
    ASSERT_EQ(QorCreateRunFolder(GetTempDir(), scratch_), 0u);
  }
  void TearDown() override {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((scratch_ + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        DeleteFileW((scratch_ + L"\\" + fd.cFileName).c_str());
      } while (FindNextFileW(h, &fd));
      FindClose(h);
    }
    RemoveDirectoryW(scratch_.c_str());
    RemoveDirectoryW(run_.c_str());
  }
  void Place(const wchar_t* fixture, const std::wstring& target) {
    ASSERT_TRUE(CopyFileW(Fixture(fixture).c_str(), target.c_str(), FALSE)) << GetLastError();
  }

  std::wstring run_;
  std::wstring scratch_;
};

}  // namespace

TEST(VerificationResult, EveryCodeHasItsText) {
  const struct {
    std::int32_t code;
    const wchar_t* text;
  } cases[] = {
      {0, L"Signed"},       {1, L"Unknown error"},  {2, L"No signature"}, {3, L"Form unknown"},
      {4, L"Trust provider unknown"}, {5, L"Distrusted"}, {6, L"Not trusted"}, {7, L"File not found"},
      {8, L"Bad digest"},   {9, L"Checksum OK"},    {10, L"Unknown"},     {-1, L"Unknown"},
      {INT32_MIN, L"Unknown"}, {INT32_MAX, L"Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(TQorFileVerifier::GetVerificationResult(c.code), c.text) << c.code;
}

// What Wine's WinVerifyTrustEx gives: success for the signed fixture (no
// trusted root is required there), TRUST_E_NOSIGNATURE for an unsigned image
// and ERROR_FILE_NOT_FOUND for a missing file.
TEST(QorVerifySig, OutcomesOfTheTrustLibrary) {
  EXPECT_EQ(qorVerifySig(0, Fixture(L"qorfx_signed.dll").c_str()), 0);
  EXPECT_EQ(qorVerifySig(1, Fixture(L"qorfx_signed.dll").c_str()), 0);
  EXPECT_EQ(qorVerifySig(0, Fixture(L"qorfx_nores.dll").c_str()), 2);
  EXPECT_EQ(qorVerifySig(0, Fixture(L"qorfx_ms.dll").c_str()), 2);
  EXPECT_EQ(qorVerifySig(0, Fixture(L"no_such_fixture.dll").c_str()), 1);
}

TEST_F(FileVerifier, SignaturesThroughACopyInTheRunFolder) {
  for (bool disableRedir : {false, true}) {
    TQorFileVerifier verifier(disableRedir, run_);
    EXPECT_EQ(verifier.disableRedir(), disableRedir);
    EXPECT_EQ(verifier.VerifySignature(Fixture(L"qorfx_signed.dll")), 0);
    EXPECT_EQ(verifier.VerifySignature(Fixture(L"qorfx_nores.dll")), 2);
    EXPECT_EQ(verifier.VerifySignature(Fixture(L"qorfx_other.dll")), 2);
    EXPECT_EQ(verifier.VerifySignature(Fixture(L"no_such_fixture.dll")), 7);
    EXPECT_EQ(verifier.VerifySignature(Fixture(L"")), 7);  // the folder itself
    EXPECT_EQ(CountEntries(run_), 0) << "a copy was left behind";
  }
}

TEST_F(FileVerifier, RunFolderWithATrailingBackslash) {
  TQorFileVerifier verifier(false, run_ + L"\\");
  EXPECT_EQ(verifier.runFolder(), run_);
  EXPECT_EQ(verifier.VerifySignature(Fixture(L"qorfx_signed.dll")), 0);
  EXPECT_EQ(CountEntries(run_), 0);
}

TEST_F(FileVerifier, NoUsableRunFolderIsAFailureNotASignature) {
  TQorFileVerifier missing(false, scratch_ + L"\\gone");
  EXPECT_EQ(missing.VerifySignature(Fixture(L"qorfx_signed.dll")), 1);
  TQorFileVerifier none(false, L"");
  EXPECT_EQ(none.VerifySignature(Fixture(L"qorfx_signed.dll")), 1);
}

TEST_F(FileVerifier, SignatureCacheIgnoresLetterCaseAndSkipsMissingFiles) {
  TQorFileVerifier verifier(false, run_);
  const std::wstring file = scratch_ + L"\\Driver.sys";

  // Missing: looked at again on every call.
  EXPECT_EQ(verifier.VerifySignature(file), 7);
  EXPECT_EQ(verifier.VerifySignature(file), 7);
  Place(L"qorfx_signed.dll", file);
  EXPECT_EQ(verifier.VerifySignature(file), 0);

  // Found once: later calls, in any letter case, get the first answer even
  // after the file has changed or gone.
  Place(L"qorfx_nores.dll", file);
  EXPECT_EQ(verifier.VerifySignature(scratch_ + L"\\DRIVER.SYS"), 0);
  ASSERT_TRUE(DeleteFileW(file.c_str()));
  EXPECT_EQ(verifier.VerifySignature(scratch_ + L"\\driver.sys"), 0);

  // A fresh verifier starts with an empty cache.
  Place(L"qorfx_nores.dll", file);
  TQorFileVerifier fresh(false, run_);
  EXPECT_EQ(fresh.VerifySignature(file), 2);
  EXPECT_EQ(CountEntries(run_), 0);
}

TEST_F(FileVerifier, CheckSumOfTheFixtures) {
  const struct {
    const wchar_t* file;
    std::int32_t code;
  } cases[] = {
      {L"qorfx_ms.dll", 9},       // correct
      {L"qorfx_nores.dll", 9},    // correct
      {L"qorfx_vmware.dll", 2},   // zero
      {L"qorfx_other.dll", 2},    // wrong
      {L"no_such_fixture.dll", 7},
  };
  for (bool disableRedir : {false, true}) {
    TQorFileVerifier verifier(disableRedir, run_);
    for (const auto& c : cases) EXPECT_EQ(verifier.HasCheckSum(Fixture(c.file)), c.code) << c.file;
  }
  // Not an image at all.
  const std::wstring text = scratch_ + L"\\notes.txt";
  ASSERT_EQ(QorWriteNewFile(text, "MZ not really", 13), 0u);
  TQorFileVerifier verifier(false, run_);
  EXPECT_EQ(verifier.HasCheckSum(text), 2);
  EXPECT_EQ(CountEntries(run_), 0);
}

TEST_F(FileVerifier, CheckSumCacheIgnoresLetterCaseAndSkipsMissingFiles) {
  TQorFileVerifier verifier(false, run_);
  const std::wstring file = scratch_ + L"\\Image.DLL";
  EXPECT_EQ(verifier.HasCheckSum(file), 7);
  Place(L"qorfx_vmware.dll", file);
  EXPECT_EQ(verifier.HasCheckSum(file), 2);
  Place(L"qorfx_ms.dll", file);
  EXPECT_EQ(verifier.HasCheckSum(scratch_ + L"\\image.dll"), 2);  // from the cache
  // The two caches are separate.
  EXPECT_EQ(verifier.VerifySignature(file), 2);
  EXPECT_EQ(verifier.HasCheckSum(file), 2);
}

// How the driver list combines both checks into its "Signature" text.
TEST_F(FileVerifier, DriverListCombination) {
  TQorFileVerifier verifier(true, run_);
  auto signature = [&](const std::wstring& file) { return verifier.SignatureText(file); };
  EXPECT_EQ(signature(Fixture(L"qorfx_signed.dll")), L"Signed");
  EXPECT_EQ(signature(Fixture(L"qorfx_ms.dll")), L"Checksum OK");
  EXPECT_EQ(signature(Fixture(L"qorfx_vmware.dll")), L"No signature");
  EXPECT_EQ(signature(Fixture(L"missing.sys")), L"File not found");
}

namespace {

// The build's catalog (qorfx_catalog.cat, listing qorfx_catalog.dll) placed
// in this prefix's catalog folder for one test, under a name of its own, and
// taken away after it.
class CatalogSignature : public FileVerifier {
 protected:
  void SetUp() override {
    FileVerifier::SetUp();
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::wstring catroot = std::wstring(system) + L"\\catroot";
    const std::wstring folder = catroot + L"\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}";
    CreateDirectoryW(catroot.c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    wchar_t name[64];
    swprintf(name, 64, L"\\kelvaro-test-%08lx.cat", GetCurrentProcessId());
    catalog_ = folder + name;
  }
  void TearDown() override {
    Remove();
    FileVerifier::TearDown();
  }
  void Install() { ASSERT_TRUE(CopyFileW(Fixture(L"qorfx_catalog.cat").c_str(), catalog_.c_str(), FALSE)) << GetLastError(); }
  void Remove() { DeleteFileW(catalog_.c_str()); }

  // The code and the catalog that qorVerifySigEx names.
  static std::pair<std::int32_t, std::wstring> Check(const std::wstring& file) {
    wchar_t found[MAX_PATH] = L"left over";
    const std::int32_t code = qorVerifySigEx(0, file.c_str(), found, MAX_PATH);
    return {code, QorLowerCase(found)};
  }

  std::wstring catalog_;
};

}  // namespace

TEST_F(CatalogSignature, AFileListedInACatalogIsSignedByIt) {
  const std::wstring listed = Fixture(L"qorfx_catalog.dll");
  // Not in any catalog: no signature, no catalog named.
  EXPECT_EQ(Check(listed), std::make_pair(2, std::wstring()));

  Install();
  EXPECT_EQ(Check(listed), std::make_pair(0, QorLowerCase(catalog_)));
  EXPECT_EQ(qorVerifySig(0, listed.c_str()), 0);
  EXPECT_EQ(qorVerifySig(1, listed.c_str()), 0);
  // Embedded signatures name no catalog; files the catalog does not list
  // stay unsigned.
  EXPECT_EQ(Check(Fixture(L"qorfx_signed.dll")), std::make_pair(0, std::wstring()));
  EXPECT_EQ(Check(Fixture(L"qorfx_nores.dll")), std::make_pair(2, std::wstring()));

  Remove();
  EXPECT_EQ(Check(listed), std::make_pair(2, std::wstring()));
}

TEST_F(CatalogSignature, TheVerifierTellsWhatSignsAFile) {
  Install();
  TQorFileVerifier verifier(true, run_);
  const std::wstring listed = Fixture(L"qorfx_catalog.dll");
  EXPECT_EQ(verifier.SignatureText(listed), L"Signed");
  EXPECT_EQ(QorLowerCase(verifier.SignatureSource(listed)), L"catalog: " + QorLowerCase(catalog_));
  EXPECT_EQ(verifier.SignatureSource(Fixture(L"qorfx_signed.dll")), L"embedded");
  EXPECT_EQ(verifier.SignatureText(Fixture(L"qorfx_nores.dll")), L"Checksum OK");
  EXPECT_EQ(verifier.SignatureSource(Fixture(L"qorfx_nores.dll")), L"");
  EXPECT_EQ(verifier.SignatureSource(Fixture(L"missing.sys")), L"");
  EXPECT_EQ(CountEntries(run_), 0) << "a copy was left behind";

  // The same file, the catalog gone: as an unsigned file with a correct
  // checksum.
  Remove();
  TQorFileVerifier fresh(true, run_);
  EXPECT_EQ(fresh.SignatureText(listed), L"Checksum OK");
  EXPECT_EQ(fresh.SignatureSource(listed), L"");
}
