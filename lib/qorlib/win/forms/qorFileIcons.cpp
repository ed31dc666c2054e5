#include "qorFileIcons.h"

#include <shellapi.h>

#include <utility>

#include "qorHandle.h"
#include "qorStrings.h"
#include "qorSysUtils.h"

HICON TQorFileIcons::ShellIcon(const std::wstring& fileName, UINT flags) {
  SHFILEINFOW info{};
  if (!SHGetFileInfoW(fileName.c_str(), 0, &info, sizeof(info), flags)) return nullptr;
  return info.hIcon;
}

TQorFileIcons::TQorFileIcons(HIMAGELIST imgList, TIconQuery query)
    : imageListFileIcons_(imgList), query_(query ? std::move(query) : TIconQuery(ShellIcon)) {
  indexStdFile_ = StandardIcon(L"\\csrss.exe");
  indexStdProcess_ = StandardIcon(L"\\xcopy.exe");
}

// The icon of a system program, or of rundll32.exe when that has none; 0
// when neither gives one.
int TQorFileIcons::StandardIcon(const wchar_t* program) {
  const UINT flags = SHGFI_ICON | SHGFI_OPENICON | SHGFI_SMALLICON;
  const std::wstring systemDir = GetSystemDir();
  int index = AddIcon(systemDir + program, flags);
  if (index < 0) index = AddIcon(systemDir + L"\\rundll32.exe", flags);
  return index < 0 ? 0 : index;
}

int TQorFileIcons::AddIcon(const std::wstring& fileName, UINT flags) {
  TQorIcon icon(query_(fileName, flags));
  if (!icon || !imageListFileIcons_) return -1;
  return ImageList_AddIcon(imageListFileIcons_, icon.get());
}

int TQorFileIcons::GetFileIcon(const std::wstring& fileName) {
  std::wstring key = QorLowerCase(fileName);
  if (const auto found = iconList_.find(key); found != iconList_.end()) return found->second;
  int width = 0, height = 0;
  if (imageListFileIcons_) ImageList_GetIconSize(imageListFileIcons_, &width, &height);
  const UINT flags = SHGFI_ICON | SHGFI_OPENICON | (width == 16 ? SHGFI_SMALLICON : 0);
  const int index = AddIcon(fileName, flags);
  if (index < 0) return indexStdFile_;
  iconList_.emplace(std::move(key), index);
  return index;
}
