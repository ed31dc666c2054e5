// A file written whole: the target keeps what it held until the complete
// temporary file replaces it; a discarded one leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "qorSysUtils.h"
#include "qorWholeFile.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TFolder {
  fs::path root = fs::path(GetTempDir()) / ("whole-file-" + std::to_string(GetCurrentProcessId()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TFolder() {
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~TFolder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

TEST(WholeFile, ReplacesTheTargetOnlyWhenPlaced) {
  TFolder f;
  const fs::path target = f.root / "report.html";
  std::ofstream(target, std::ios::binary) << "old report";
  TQorWholeFile file;
  ASSERT_EQ(file.Create(target.wstring()), static_cast<DWORD>(ERROR_SUCCESS));
  // Beside the target, under a name of its own that the next file does not share.
  const fs::path temporary(file.temporary());
  EXPECT_EQ(temporary.parent_path(), target.parent_path());
  EXPECT_EQ(temporary.filename().wstring().rfind(L"report.html.", 0), 0u);
  EXPECT_EQ(temporary.filename().wstring().size(), std::wstring(L"report.html.0123456789abcdef.kelvaro-part").size());
  TQorWholeFile other;
  ASSERT_EQ(other.Create(target.wstring()), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_NE(other.temporary(), file.temporary());
  other.Discard();

  ASSERT_EQ(file.Write("new "), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(file.Write("report"), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(ReadAll(target), "old report");  // untouched while it is written
  ASSERT_EQ(file.Place(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(ReadAll(target), "new report");
  EXPECT_EQ(f.Names(), std::vector<std::string>{"report.html"});
}

TEST(WholeFile, DiscardedOrAbandonedLeavesTheTarget) {
  TFolder f;
  const fs::path target = f.root / "list.txt";
  std::ofstream(target, std::ios::binary) << "kept";
  {
    TQorWholeFile file;
    ASSERT_EQ(file.Create(target.wstring()), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(file.Write("half of a li"), static_cast<DWORD>(ERROR_SUCCESS));
  }  // a run that ends before the file is complete
  EXPECT_EQ(ReadAll(target), "kept");
  EXPECT_EQ(f.Names(), std::vector<std::string>{"list.txt"});
  // A folder that does not exist: the error, nothing made.
  TQorWholeFile none;
  EXPECT_NE(none.Create((f.root / "missing" / "x.txt").wstring()), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(none.created());
  EXPECT_NE(none.Place(), static_cast<DWORD>(ERROR_SUCCESS));
}

// PlaceNew never replaces: a file of the target's name stays as it is, and
// the temporary file waits for Discard; with the name free it is placed.
TEST(WholeFile, PlaceNewNeverReplacesAFile) {
  TFolder f;
  const fs::path target = f.root / "1234-implant-0x1f0000.bin";
  std::ofstream(target, std::ios::binary) << "there before";
  TQorWholeFile file;
  ASSERT_EQ(file.Create(target.wstring()), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(file.Write("dump"), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(file.PlaceNew(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(ReadAll(target), "there before");
  file.Discard();
  EXPECT_EQ(f.Names(), std::vector<std::string>{"1234-implant-0x1f0000.bin"});

  fs::remove(target);
  TQorWholeFile again;
  ASSERT_EQ(again.Create(target.wstring()), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(again.Write("dump"), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(again.PlaceNew(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(ReadAll(target), "dump");
  EXPECT_EQ(f.Names(), std::vector<std::string>{"1234-implant-0x1f0000.bin"});
}
