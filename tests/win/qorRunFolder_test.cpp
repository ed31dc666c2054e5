/*
 * Checks the folder made for a run and the files written into it, against the real temporary
 * folder. Each test creates its own run folder, works inside it and has to empty it at the end,
 * since RemoveDirectoryW fails on a folder that still holds something. The report writer keeps a
 * running number and the path of its latest page, and each new page takes the place of the one
 * before.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "qorRunFolder.h"
#include "qorSysUtils.h"

namespace {

bool Exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadAll(const std::wstring& p) {
  std::ifstream in(std::filesystem::path(p), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts files only, so the "." and ".." entries drop out with the other directories. A folder
// that cannot be searched counts as 0.
int CountFiles(const std::wstring& folder) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int n = 0;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++n;
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return n;
}

}  // namespace

TEST(RunFolder, FreshUniqueFolders) {
  std::wstring a, b;
  ASSERT_EQ(QorCreateRunFolder(GetTempDir(), a), 0u);
  ASSERT_EQ(QorCreateRunFolder(GetTempDir(), b), 0u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(Exists(a));
  std::wstring untouched = L"unchanged";
  EXPECT_NE(QorCreateRunFolder(L"Q:\\no\\such\\parent", untouched), 0u);
  EXPECT_EQ(untouched, L"unchanged");
  RemoveDirectoryW(a.c_str());
  RemoveDirectoryW(b.c_str());
}

TEST(RunFolder, NewFileNeverOverwrites) {
  std::wstring folder;
  ASSERT_EQ(QorCreateRunFolder(GetTempDir(), folder), 0u);
  const std::wstring p = folder + L"\\x.txt";
  EXPECT_EQ(QorWriteNewFile(p, "abc", 3), 0u);
  EXPECT_EQ(QorWriteNewFile(p, "zz", 2), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(ReadAll(p), "abc");
  EXPECT_EQ(QorDeleteFile(p), 0u);
  EXPECT_EQ(QorDeleteFile(p), 0u);  // missing is no error
  RemoveDirectoryW(folder.c_str());
}

TEST(RunFolder, ReportFilesKeepOnlyTheLast) {
  std::wstring folder;
  ASSERT_EQ(QorCreateRunFolder(GetTempDir(), folder), 0u);
  TQorReportFiles files(folder, 12345);
  // The number passed in only names the path reported before the first write; WriteNext itself
  // counts from 1.
  EXPECT_EQ(files.lastTempFile(), folder + L"\\qortmp12345.html");
  // Something already sitting under the next number is replaced, not appended to.
  ASSERT_EQ(QorWriteNewFile(folder + L"\\qortmp2.html", "old", 3), 0u);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(files.WriteNext(L"<p>page " + std::to_wstring(i) + L"</p>"),
                                         folder + L"\\qortmp" + std::to_wstring(i) + L".html");
  EXPECT_EQ(files.lastTempCount(), 3);
  // Three writes leave one file, so pages 1 and 2 were deleted on the way.
  EXPECT_EQ(CountFiles(folder), 1);
  EXPECT_EQ(ReadAll(folder + L"\\qortmp3.html"), "<p>page 3</p>");
  QorDeleteFile(files.lastTempFile());
  RemoveDirectoryW(folder.c_str());
}
