#include "qorRunFolder.h"

#include <sddl.h>

#include <string>

#include "qorCodePage.h"
#include "qorHandle.h"

namespace {

std::wstring Hex(unsigned long long v) {
  wchar_t buf[17];
  int n = 0;
  do {
    buf[n++] = L"0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v && n < 16);
  std::wstring r;
  while (n) r.push_back(buf[--n]);
  return r;
}

unsigned long long RandomBits() {
  // rtlgenrandom would do as well; this needs no extra library.
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  unsigned long long x = static_cast<unsigned long long>(counter.QuadPart) ^
                         (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^ GetTickCount();
  x ^= reinterpret_cast<uintptr_t>(&x);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

struct TSecurityDescriptorTraits {
  using type = PSECURITY_DESCRIPTOR;
  static type empty() noexcept { return nullptr; }
  static void close(type p) noexcept { LocalFree(p); }
};

}  // namespace

DWORD QorCreateRunFolder(const std::wstring& parent, std::wstring& folder) {
  // An elevated process labels its folder high integrity, so processes of the
  // same user running at medium integrity cannot write into it. Without
  // elevation the label cannot be set, and the folder is made without it.
  TQorUnique<TSecurityDescriptorTraits> sd;
  ConvertStringSecurityDescriptorToSecurityDescriptorW(L"S:(ML;OICI;NW;;;HI)", SDDL_REVISION_1, sd.put(), nullptr);
  DWORD last = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::wstring candidate = parent + L"\\Kelvaro-" + Hex(GetCurrentProcessId()) + L"-" + Hex(RandomBits());
    SECURITY_ATTRIBUTES sa{sizeof(sa), sd.get(), FALSE};
    BOOL ok = sd ? CreateDirectoryW(candidate.c_str(), &sa) : FALSE;
    if (!ok && GetLastError() != ERROR_ALREADY_EXISTS) ok = CreateDirectoryW(candidate.c_str(), nullptr);
    if (ok) {
      folder = candidate;
      return ERROR_SUCCESS;
    }
    last = GetLastError();
    if (last != ERROR_ALREADY_EXISTS) return last;
  }
  return last;
}

DWORD QorWriteNewFile(const std::wstring& path, const void* data, size_t size) {
  TQorFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return GetLastError();
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file.get(), p, chunk, &written, nullptr)) return GetLastError();
    p += written;
    size -= written;
  }
  return ERROR_SUCCESS;
}

DWORD QorDeleteFile(const std::wstring& path) {
  // DeleteFileW removes a symbolic link or junction itself.
  if (DeleteFileW(path.c_str())) return ERROR_SUCCESS;
  const DWORD e = GetLastError();
  return (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) ? ERROR_SUCCESS : e;
}

TQorReportFiles::TQorReportFiles(std::wstring folder, DWORD startTick)
    : folder_(std::move(folder)), lastTempFile_(folder_ + L"\\qortmp" + std::to_wstring(startTick) + L".html") {}

std::wstring TQorReportFiles::WriteNext(const std::wstring& page) {
  QorDeleteFile(lastTempFile_);
  ++lastTempCount_;
  lastTempFile_ = folder_ + L"\\qortmp" + std::to_wstring(lastTempCount_) + L".html";
  QorDeleteFile(lastTempFile_);
  std::string ansi;
  if (QorToAnsi(page, ansi)) QorWriteNewFile(lastTempFile_, ansi.data(), ansi.size());
  return lastTempFile_;
}
