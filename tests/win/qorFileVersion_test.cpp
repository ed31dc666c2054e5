// Version texts of our own program file, and files without them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "qorFileVersion.h"
#include "qorRunFolder.h"
#include "qorSysUtils.h"

namespace {

// Wine maps drive Z: to the Unix root by default, so /b/app/x.exe becomes Z:\b\app\x.exe. Each
// byte becomes one wide character, which holds for ASCII paths.
std::wstring BuildPath(const char* relative) {
  std::string dir = std::string(KELVARO_BINARY_DIR "/") + relative;
  std::wstring path = L"Z:";
  for (char c : dir) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

}  // namespace

TEST(FileVersion, ReadsTheNamesOfTheFirstTranslation) {
  const std::wstring exe = BuildPath("app/Kelvaro.exe");
  if (GetFileAttributesW(exe.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "Kelvaro.exe not built";
  TQorFileVersionTexts texts{L"old", L"old", L"old"};
  ASSERT_TRUE(QorReadFileVersionTexts(exe, texts));
  EXPECT_EQ(texts.product, L"Kelvaro");
  EXPECT_EQ(texts.company, L"Quorvane");
  EXPECT_EQ(texts.description, L"Kelvaro");
}

TEST(FileVersion, FailsWithoutTouchingTheTexts) {
  std::wstring folder;
  ASSERT_EQ(QorCreateRunFolder(GetTempDir(), folder), 0u);
  const std::wstring plain = folder + L"\\plain.txt";
  // 17 is the length of the text without its terminator.
  ASSERT_EQ(QorWriteNewFile(plain, "no resources here", 17), 0u);
  // Four ways to fail: no path, a file without resources, a missing file and a folder.
  const std::wstring paths[] = {L"", plain, folder + L"\\missing.exe", folder};
  for (const std::wstring& path : paths) {
    // Fresh, distinct letters each round, so a partial write or a swapped field would show.
    TQorFileVersionTexts texts{L"p", L"c", L"d"};
    EXPECT_FALSE(QorReadFileVersionTexts(path, texts)) << std::string(path.begin(), path.end());
    EXPECT_EQ(texts.product, L"p");
    EXPECT_EQ(texts.company, L"c");
    EXPECT_EQ(texts.description, L"d");
  }
  // The file goes first, since RemoveDirectoryW removes only an empty folder.
  QorDeleteFile(plain);
  RemoveDirectoryW(folder.c_str());
}
