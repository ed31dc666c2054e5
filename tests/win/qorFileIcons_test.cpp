#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <utility>
#include <vector>

#include "qorFileIcons.h"
#include "qorHandle.h"
#include "qorSysUtils.h"

namespace {

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

struct TIconList {
  TQorImageListHandle list{ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 4, 4)};
  int count() const { return ImageList_GetImageCount(list.get()); }
};

// The shell's icons, counting each question.
struct TCountingShell {
  std::vector<std::wstring> asked;
  TQorFileIcons::TIconQuery Query() {
    return [this](const std::wstring& name, UINT flags) {
      asked.push_back(name);
      return TQorFileIcons::ShellIcon(name, flags);
    };
  }
};

TEST(FileIcons, StandardIconsFirstThenOneIconPerFileName) {
  TIconList images;
  TCountingShell shell;
  TQorFileIcons icons(images.list.get(), shell.Query());
  ASSERT_EQ(images.count(), 2);  // the shell of the prefix has both system programs' icons
  EXPECT_EQ(icons.indexStdFile(), 0);
  EXPECT_EQ(icons.indexStdProcess(), 1);

  const std::wstring notepad = GetWindowsDir() + L"\\notepad.exe";
  std::wstring upper = notepad;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  const std::wstring regedit = GetWindowsDir() + L"\\regedit.exe";
  const size_t before = shell.asked.size();
  EXPECT_EQ(icons.GetFileIcon(notepad), 2);
  EXPECT_EQ(icons.GetFileIcon(upper), 2);  // letter case ignored: one icon, one question
  EXPECT_EQ(icons.GetFileIcon(regedit), 3);
  EXPECT_EQ(images.count(), 4);
  EXPECT_EQ(shell.asked.size() - before, 2u);
}

TEST(FileIcons, NamesWithoutIconGetTheStandardIconAndAreAskedAgain) {
  TIconList images;
  TCountingShell shell;
  TQorFileIcons::TIconQuery query = shell.Query();
  TQorFileIcons icons(images.list.get(), [&](const std::wstring& name, UINT flags) -> HICON {
    if (name.empty()) {
      shell.asked.push_back(name);
      return nullptr;  // the shell has no icon for an empty name
    }
    return query(name, flags);
  });
  const size_t before = shell.asked.size();
  EXPECT_EQ(icons.GetFileIcon(L""), icons.indexStdFile());
  EXPECT_EQ(icons.GetFileIcon(L""), icons.indexStdFile());
  EXPECT_EQ(shell.asked.size() - before, 2u);
  EXPECT_EQ(images.count(), 2);
}

TEST(FileIcons, WithoutEitherStandardSourceTheIndexesStayZero) {
  TIconList images;
  TQorFileIcons icons(images.list.get(), [](const std::wstring&, UINT) -> HICON { return nullptr; });
  EXPECT_EQ(icons.indexStdFile(), 0);
  EXPECT_EQ(icons.indexStdProcess(), 0);
  EXPECT_EQ(images.count(), 0);
  EXPECT_EQ(icons.GetFileIcon(L"c:\\x.sys"), 0);
}

// What the shell is handed: the standard icons small (0x103), a file's
// icon small only when the image list's icons are 16 pixels wide (0x103,
// else 0x102).
TEST(FileIcons, FlagsHandedToTheShell) {
  for (const int size : {16, 32}) {
    TQorImageListHandle list{ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 4, 4)};
    std::vector<std::pair<std::wstring, UINT>> asked;
    TQorFileIcons icons(list.get(), [&](const std::wstring& name, UINT flags) {
      asked.emplace_back(name, flags);
      return TQorFileIcons::ShellIcon(name, flags);
    });
    icons.GetFileIcon(GetWindowsDir() + L"\\notepad.exe");
    // Each standard icon from its program, or from rundll32.exe where the
    // system has not that program; then the file.
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(asked[0].first, GetSystemDir() + L"\\csrss.exe");
    for (std::size_t i = 0; i + 1 < asked.size(); ++i) EXPECT_EQ(asked[i].second, 0x103u) << Narrow(asked[i].first);
    EXPECT_EQ(asked.back().first, GetWindowsDir() + L"\\notepad.exe");
    EXPECT_EQ(asked.back().second, size == 16 ? 0x103u : 0x102u) << size;
  }
}

}  // namespace
