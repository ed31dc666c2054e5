#include "qorTrust.h"

#include "qorSysUtils.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <utility>

#include "qorTrust32.h"  // qorVerifySigEx, imported from qorTrust32.dll (qorTrust64.dll in the 64-bit build)
#include "qorHandle.h"
#include "qorImage.h"
#include "qorPE.h"
#include "qorRunFolder.h"
#include "qorStrings.h"

namespace {

using TFileHandle = TQorUnique<TQorFileHandleTraits>;

// Keeps WOW64 redirection off from construction to the end of the scope.
class TRedirOff {
 public:
  explicit TRedirOff(TFSRedir* redir) : redir_(redir) {
    if (redir_) redir_->DisableRedir();
  }
  ~TRedirOff() { Restore(); }
  void Restore() {
    if (redir_) redir_->RevertRedir();
    redir_ = nullptr;
  }
  TRedirOff(const TRedirOff&) = delete;
  TRedirOff& operator=(const TRedirOff&) = delete;

 private:
  TFSRedir* redir_;
};

// The extension of the file's name part when it is short and plain, so the
// copy is offered to the same subject interface package as the original.
std::wstring PlainExtension(const std::wstring& fileName) {
  const size_t slash = fileName.find_last_of(L"\\/:");
  const size_t dot = fileName.find_last_of(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return std::wstring();
  const std::wstring ext = fileName.substr(dot + 1);
  if (ext.empty() || ext.size() > 8) return std::wstring();
  for (wchar_t c : ext)
    if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'))) return std::wstring();
  return L"." + ext;
}

bool WriteAll(HANDLE h, const std::vector<std::uint8_t>& data) {
  size_t done = 0;
  while (done < data.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(h, data.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

// Reads the whole file through h from its start and compares it with data.
bool SameContent(HANDLE h, const std::vector<std::uint8_t>& data) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size) || static_cast<unsigned long long>(size.QuadPart) != data.size()) return false;
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return false;
  std::vector<std::uint8_t> buffer(64 * 1024);
  size_t done = 0;
  while (done < data.size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - done, buffer.size()));
    DWORD got = 0;
    if (!ReadFile(h, buffer.data(), want, &got, nullptr) || got == 0) return false;
    if (std::memcmp(buffer.data(), data.data() + done, got) != 0) return false;
    done += got;
  }
  return true;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

TQorFileVerifier::TQorFileVerifier(bool disableRedir, std::wstring runFolder)
    : _disableRedir(disableRedir), runFolder_(std::move(runFolder)) {
  if (disableRedir) redir = std::make_unique<TFSRedir>();
  while (!runFolder_.empty() && (runFolder_.back() == L'\\' || runFolder_.back() == L'/')) runFolder_.pop_back();
}

TQorFileVerifier::~TQorFileVerifier() = default;

bool TQorFileVerifier::FileExists(const std::wstring& fileName) const { return QorFileExists(fileName); }

std::int32_t TQorFileVerifier::VerifySignature(const std::wstring& fileName) {
  const std::wstring key = QorLowerCase(fileName);
  if (auto it = verified.find(key); it != verified.end()) return it->second;

  // The file is read once, with redirection off, into memory; the trust
  // library then checks a copy of exactly these bytes.
  std::vector<std::uint8_t> data;
  {
    TRedirOff off(redir.get());
    if (!FileExists(fileName)) return 7;
    if (!QorReadWholeFile(fileName, data)) data.clear();
  }
  std::wstring catalog;
  const std::int32_t code = VerifyCopy(data, fileName, catalog);
  verified.emplace(key, code);
  if (code == 0) sources.emplace(key, catalog.empty() ? std::wstring(L"embedded") : L"catalog: " + catalog);
  return code;
}

std::wstring TQorFileVerifier::SignatureSource(const std::wstring& fileName) {
  if (VerifySignature(fileName) != 0) return std::wstring();
  const auto it = sources.find(QorLowerCase(fileName));
  return it == sources.end() ? std::wstring() : it->second;
}

// The copy lies in the private run folder under a name of its own, created
// new (an existing file or link at that name makes the creation fail). While
// the trust library checks it, a handle that shares reading only keeps
// anyone from writing, renaming or deleting it. The catalog lookup hashes
// the copy, whose bytes are the file's.
std::int32_t TQorFileVerifier::VerifyCopy(const std::vector<std::uint8_t>& data, const std::wstring& fileName,
                                          std::wstring& catalog) {
  if (runFolder_.empty()) return 1;
  const std::wstring extension = PlainExtension(fileName);
  for (int attempt = 0; attempt < 8; ++attempt) {
    wchar_t name[64];
    swprintf(name, 64, L"\\sig%08lx-%08lx-%u", GetCurrentProcessId(), GetTickCount(), ++copyCount_);
    const std::wstring copy = runFolder_ + name + extension;

    TFileHandle writer(CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!writer) {
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return 1;
    }
    BY_HANDLE_FILE_INFORMATION written{};
    const bool ok = WriteAll(writer.get(), data) && GetFileInformationByHandle(writer.get(), &written);
    // The trust library opens the file for reading and shares reading only,
    // so no handle with write access may stay open while it runs.
    writer.reset();
    if (!ok) {
      QorDeleteFile(copy);
      return 1;
    }

    std::int32_t code = 1;
    {
      TFileHandle reader(CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      BY_HANDLE_FILE_INFORMATION opened{};
      // Between the two opens the name could have been replaced: accept the
      // file only if it is the one written, no link, with the bytes written.
      if (reader && GetFileInformationByHandle(reader.get(), &opened) && SameFile(written, opened) &&
          !(opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && SameContent(reader.get(), data)) {
        wchar_t found[MAX_PATH + 1] = {};
        code = qorVerifySigEx(0, copy.c_str(), found, MAX_PATH + 1);
        found[MAX_PATH] = L'\0';
        if (code == 0) catalog = found;
      }
    }
    QorDeleteFile(copy);
    return code;
  }
  return 1;
}

std::int32_t TQorFileVerifier::HasCheckSum(const std::wstring& fileName) {
  const std::wstring key = QorLowerCase(fileName);
  if (auto it = checkSum.find(key); it != checkSum.end()) return it->second;

  // No copy is needed here: the file is read once into memory and the
  // checksum is computed over those bytes.
  std::vector<std::uint8_t> data;
  {
    TRedirOff off(redir.get());
    if (!FileExists(fileName)) return 7;
    if (!QorReadWholeFile(fileName, data)) data.clear();
  }
  const std::int32_t code = TQorPeImage(data).CheckSumOk() ? 9 : 2;
  checkSum.emplace(key, code);
  return code;
}

std::wstring TQorFileVerifier::GetVerificationResult(std::int32_t v) {
  switch (v) {
    case 0: return L"Signed";
    case 1: return L"Unknown error";
    case 2: return L"No signature";
    case 3: return L"Form unknown";
    case 4: return L"Trust provider unknown";
    case 5: return L"Distrusted";
    case 6: return L"Not trusted";
    case 7: return L"File not found";
    case 8: return L"Bad digest";
    case 9: return L"Checksum OK";
    default: return L"Unknown";
  }
}

std::wstring TQorFileVerifier::SignatureText(const std::wstring& fileName) {
  std::int32_t code = VerifySignature(fileName);
  if (code != 0) code = HasCheckSum(fileName);
  return GetVerificationResult(code);
}
