// The system's SHA-256 (CryptoAPI) through the hashing of a driver file: the
// build's known-driver fixture gives the hashes the demo's list names (which
// the native tests check against sha256sum and osslsigncode), a missing file
// none, and CryptoAPI's digest of a short text is SHA-256's.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "qorCryptHash.h"

namespace {

std::wstring Fixture(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring exe(path, n);
  return exe.substr(0, exe.find_last_of(L'\\')) + L"\\fixtures\\" + name;
}

TEST(CryptHash, DriverFileGivesTheHashesItsListNames) {
  const TQorFileHashes hashes = QorHashFileOnSystem(Fixture(L"qorfx_knowndriver.sys"));
  ASSERT_TRUE(hashes.file && hashes.authenticode);
  EXPECT_EQ(QorSha256Text(*hashes.file), L"78531376a2355033f2865362c29e5a4ea65c00efba5a4bd8288f062a5978ddc5");
  EXPECT_EQ(QorSha256Text(*hashes.authenticode), L"f3bd92d28b5d66f1d0c1a6427bb51e0cf505752fc4d92eb7a8c37ebe3ab10f22");
  EXPECT_EQ(QorHashFileOnSystem(Fixture(L"no-such-file.sys")), TQorFileHashes());
  EXPECT_EQ(QorHashFileOnSystem(L""), TQorFileHashes());
}

TEST(CryptHash, DigestOfAText) {
  const TQorSha256Maker make = QorCryptSha256();
  ASSERT_TRUE(make);
  const auto hash = make();
  ASSERT_TRUE(hash);
  const std::string abc = "abc";
  ASSERT_TRUE(hash->Update(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()));
  TQorSha256 digest{};
  ASSERT_TRUE(hash->Final(digest));
  EXPECT_EQ(QorSha256Text(digest), L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
