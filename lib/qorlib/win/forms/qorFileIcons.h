// The shell icons of files for the driver and process lists: one small icon
// per distinct file name (letter case ignored), added on demand to an image
// list the caller owns. Files the shell has no icon for get a standard icon
// taken at start from a system program.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <map>
#include <string>

class TQorFileIcons {
 public:
  // Asks the shell for a file's icon with the given SHGFI_ flags (SHGFI_ICON
  // among them); null when there is none. The caller owns the icon.
  using TIconQuery = std::function<HICON(const std::wstring& fileName, UINT flags)>;

  // Puts the standard file icon and the standard process icon at the end of
  // imgList (at 0 and 1 when the list starts empty). query: the shell by default.
  explicit TQorFileIcons(HIMAGELIST imgList, TIconQuery query = {});
  TQorFileIcons(const TQorFileIcons&) = delete;
  TQorFileIcons& operator=(const TQorFileIcons&) = delete;

  // The index of the file's icon; the standard file icon when the shell has
  // none (not cached: the shell is asked again next time).
  int GetFileIcon(const std::wstring& fileName);

  int indexStdFile() const { return indexStdFile_; }
  int indexStdProcess() const { return indexStdProcess_; }

  // SHGetFileInfoW with the flags given.
  static HICON ShellIcon(const std::wstring& fileName, UINT flags);

 private:
  int AddIcon(const std::wstring& fileName, UINT flags);
  int StandardIcon(const wchar_t* program);

  HIMAGELIST imageListFileIcons_;
  TIconQuery query_;
  std::map<std::wstring, int> iconList_;  // lower-cased file name -> image index
  int indexStdFile_ = 0;
  int indexStdProcess_ = 0;
};
