#include "qorEvidenceFolderWin.h"

#include "qorSysUtils.h"
#include "qorWholeFile.h"

namespace {

class TWholeEvidenceFile : public IQorEvidenceFile {
 public:
  explicit TWholeEvidenceFile(TQorWholeFile file) : file_(std::move(file)) {}
  bool Write(std::span<const std::uint8_t> bytes) override {
    if (failed_) return false;
    failed_ = file_.Write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) != ERROR_SUCCESS;
    return !failed_;
  }
  std::wstring Place() override {
    if (failed_) return L"a write to the folder failed";
    const DWORD placed = file_.PlaceNew();
    if (placed == ERROR_SUCCESS) return std::wstring();
    file_.Discard();
    if (placed == ERROR_ALREADY_EXISTS || placed == ERROR_FILE_EXISTS) return L"a file of its name is already in the folder";
    return QorEvidenceErrorText(placed);
  }

 private:
  TQorWholeFile file_;
  bool failed_ = false;
};

}  // namespace

std::wstring QorEvidenceErrorText(DWORD code) {
  std::wstring text = GetSystemErrorText(code);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  return text + L" (" + std::to_wstring(code) + L")";
}

DWORD TQorEvidenceFolderWin::Open(const std::wstring& folder, bool& isLink) {
  isLink = false;
  Close(false);
  folder_ = folder;
  while (folder_.size() > 3 && (folder_.back() == L'\\' || folder_.back() == L'/')) folder_.pop_back();
  if (CreateDirectoryW(folder_.c_str(), nullptr))
    made_ = true;
  else if (GetLastError() != ERROR_ALREADY_EXISTS)
    return GetLastError();
  // The folder itself, not what a link of its name leads to; no sharing
  // for deletion, so that it stays this folder while it is held.
  handle_.reset(CreateFileW(folder_.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle_) return GetLastError();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle_.get(), &info)) {
    const DWORD error = GetLastError();
    handle_.reset();
    return error;
  }
  // The attributes of the name as well: Wine tells a symbolic link of its
  // file system by the name's attributes only, not by the handle's.
  const DWORD named = GetFileAttributesW(folder_.c_str());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT))) {
    handle_.reset();
    isLink = true;
    return ERROR_REPARSE_TAG_MISMATCH;
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    handle_.reset();
    return ERROR_DIRECTORY;
  }
  return ERROR_SUCCESS;
}

void TQorEvidenceFolderWin::Close(bool removeIfEmpty) {
  handle_.reset();
  if (removeIfEmpty && made_) RemoveDirectoryW(folder_.c_str());  // fails when it holds anything
  made_ = false;
}

bool TQorEvidenceFolderWin::Exists(const std::wstring& name) {
  const std::wstring path = folder_ + L"\\" + name;
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  // A name that cannot be asked counts as taken: nothing is written over it.
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

std::unique_ptr<IQorEvidenceFile> TQorEvidenceFolderWin::Create(const std::wstring& name, std::wstring& why) {
  if (!handle_) {
    why = L"the folder is not open";
    return nullptr;
  }
  TQorWholeFile file;
  if (const DWORD made = file.Create(folder_ + L"\\" + name); made != ERROR_SUCCESS) {
    why = QorEvidenceErrorText(made);
    return nullptr;
  }
  return std::make_unique<TWholeEvidenceFile>(std::move(file));
}
