#include "qorWholeFile.h"

#include <wincrypt.h>

#include <algorithm>
#include <cwchar>
#include <utility>

namespace {

// 64 bits nobody can guess: CryptoAPI's generator; should it fail, the
// counter, the process and thread ids and the time, which still differ from
// one name to the next (CREATE_NEW keeps the file exclusive either way).
unsigned long long Unpredictable() {
  unsigned long long value = 0;
  HCRYPTPROV provider = 0;
  if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
    const BOOL got = CryptGenRandom(provider, sizeof value, reinterpret_cast<BYTE*>(&value));
    CryptReleaseContext(provider, 0);
    if (got) return value;
  }
  static LONG counter = 0;
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  value = static_cast<unsigned long long>(now.QuadPart) * 0x9E3779B97F4A7C15ull;
  value ^= (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^ GetCurrentThreadId();
  value ^= static_cast<unsigned long long>(InterlockedIncrement(&counter)) << 48;
  return value;
}

}  // namespace

TQorWholeFile::TQorWholeFile(TQorWholeFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)), handle_(std::move(other.handle_)) {
  other.temporary_.clear();
}

TQorWholeFile& TQorWholeFile::operator=(TQorWholeFile&& other) noexcept {
  if (this != &other) {
    Discard();
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    handle_ = std::move(other.handle_);
    other.temporary_.clear();
  }
  return *this;
}

DWORD TQorWholeFile::Create(const std::wstring& target) {
  Discard();
  for (int attempt = 0;; ++attempt) {
    wchar_t digits[17];
    std::swprintf(digits, 17, L"%016llx", Unpredictable());
    const std::wstring temporary = target + L"." + digits + L".kelvaro-part";
    // CREATE_NEW: a name that exists fails, a link of that name too (the
    // link itself is never opened: FILE_FLAG_OPEN_REPARSE_POINT).
    TQorFileHandle handle(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
      const DWORD error = GetLastError();
      if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && attempt < 16) continue;
      return error;
    }
    target_ = target;
    temporary_ = temporary;
    handle_ = std::move(handle);
    return ERROR_SUCCESS;
  }
}

DWORD TQorWholeFile::Write(std::string_view data) {
  if (!handle_) return ERROR_INVALID_HANDLE;
  std::size_t done = 0;
  while (done < data.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(handle_.get(), data.data() + done, chunk, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    done += written;
  }
  return ERROR_SUCCESS;
}

DWORD TQorWholeFile::Finish() {
  if (!handle_) return temporary_.empty() ? ERROR_INVALID_HANDLE : ERROR_SUCCESS;
  const DWORD error = FlushFileBuffers(handle_.get()) ? ERROR_SUCCESS : GetLastError();
  handle_.reset();
  return error;
}

DWORD TQorWholeFile::Place() {
  if (temporary_.empty()) return ERROR_INVALID_HANDLE;
  if (const DWORD finished = Finish(); finished != ERROR_SUCCESS) return finished;
  if (!MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return GetLastError();
  temporary_.clear();
  return ERROR_SUCCESS;
}

DWORD TQorWholeFile::PlaceNew() {
  if (temporary_.empty()) return ERROR_INVALID_HANDLE;
  if (const DWORD finished = Finish(); finished != ERROR_SUCCESS) return finished;
  if (!MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_WRITE_THROUGH)) return GetLastError();
  temporary_.clear();
  return ERROR_SUCCESS;
}

void TQorWholeFile::Discard() {
  handle_.reset();
  if (!temporary_.empty()) DeleteFileW(temporary_.c_str());
  temporary_.clear();
}
