// The replay's outputs: all written, or none, with a file that was there
// before left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qorReplayOutputs.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TFolder {
  fs::path root = fs::temp_directory_path() / ("kelvaro-replay-outputs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TFolder() {
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~TFolder() { fs::remove_all(root); }
  std::vector<fs::path> Entries() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path().lexically_relative(root));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(ReplayOutputs, AllWritten) {
  TFolder f;
  std::string error;
  ASSERT_TRUE(QorWriteReplayOutputs({{f.root / "r.html", "<html>"}, {f.root / "lists" / "a.csv", "x,y\r\n"}}, error))
      << error;
  EXPECT_EQ(Read(f.root / "r.html"), "<html>");
  EXPECT_EQ(Read(f.root / "lists" / "a.csv"), "x,y\r\n");
  EXPECT_EQ(f.Entries(), (std::vector<fs::path>{"lists", "lists/a.csv", "r.html"}));
}

// A list that cannot be written (its folder's name is taken by a file, or
// deeper down): nothing the call made is left, and the earlier report file
// keeps what it held.
TEST(ReplayOutputs, NoneWrittenWhenOneFails) {
  TFolder f;
  std::ofstream(f.root / "r.html") << "old report";
  std::ofstream(f.root / "taken") << "a file";
  for (const fs::path& csv : {fs::path("taken") / "a.csv", fs::path("new") / "deeper" / "taken"}) {
    SCOPED_TRACE(csv.string());
    if (csv.filename() == "taken") fs::create_directories(f.root / csv);  // a folder where a file must go
    std::string error;
    EXPECT_FALSE(QorWriteReplayOutputs(
        {{f.root / "r.html", "new report"}, {f.root / "j.json", "{}"}, {f.root / csv, "x\r\n"}}, error));
    EXPECT_NE(error.find("taken"), std::string::npos) << error;  // what could not be made
    EXPECT_EQ(Read(f.root / "r.html"), "old report");
    EXPECT_FALSE(fs::exists(f.root / "j.json"));
    fs::remove_all(f.root / "new");
    EXPECT_EQ(f.Entries(), (std::vector<fs::path>{"r.html", "taken"}));
  }
}

#ifndef _WIN32
// Links planted in the output folder: one under the name a temporary file
// used to have, one under the output's own name. Neither link's target is
// written; the output's link is replaced by the output itself, and no
// temporary file is left.
TEST(ReplayOutputs, PlantedLinksAreNeverFollowed) {
  TFolder f;
  fs::create_directories(f.root / "elsewhere");
  std::ofstream(f.root / "elsewhere" / "victim") << "precious";
  std::ofstream(f.root / "elsewhere" / "other") << "also precious";
  fs::create_symlink(f.root / "elsewhere" / "victim", f.root / "r.html.kelvaro-replay-part");
  fs::create_directories(f.root / "out");
  fs::create_symlink(f.root / "elsewhere" / "other", f.root / "out" / "j.json");
  std::string error;
  ASSERT_TRUE(QorWriteReplayOutputs({{f.root / "r.html", "report"}, {f.root / "out" / "j.json", "{}"}}, error)) << error;
  EXPECT_EQ(Read(f.root / "elsewhere" / "victim"), "precious");
  EXPECT_EQ(Read(f.root / "elsewhere" / "other"), "also precious");
  EXPECT_TRUE(fs::is_symlink(f.root / "r.html.kelvaro-replay-part"));
  EXPECT_EQ(Read(f.root / "r.html"), "report");
  EXPECT_FALSE(fs::is_symlink(f.root / "out" / "j.json"));
  EXPECT_EQ(Read(f.root / "out" / "j.json"), "{}");
  EXPECT_EQ(f.Entries(), (std::vector<fs::path>{"elsewhere", "elsewhere/other", "elsewhere/victim", "out", "out/j.json",
                                                "r.html", "r.html.kelvaro-replay-part"}));
}
#endif

}  // namespace
