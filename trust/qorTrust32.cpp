#define QOR_TRUST_BUILD
#include "qorTrust32.h"

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <mscat.h>
#include <softpub.h>

#include <cstddef>

// The library carries no C++ exception support (its runtime would import
// calls Windows XP lacks). System calls do not throw; declared so here, the
// objects that own handles need no unwinding code around them.
#define QOR_NOTHROW_IMPORT extern "C" __declspec(dllimport) __attribute__((nothrow))
QOR_NOTHROW_IMPORT HANDLE WINAPI CreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
QOR_NOTHROW_IMPORT BOOL WINAPI CloseHandle(HANDLE);
QOR_NOTHROW_IMPORT BOOL WINAPI SetFilePointerEx(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD);
QOR_NOTHROW_IMPORT DWORD WINAPI GetLastError(void);
QOR_NOTHROW_IMPORT void WINAPI SetLastError(DWORD);
QOR_NOTHROW_IMPORT HMODULE WINAPI GetModuleHandleW(LPCWSTR);
QOR_NOTHROW_IMPORT FARPROC WINAPI GetProcAddress(HMODULE, LPCSTR);
QOR_NOTHROW_IMPORT LONG WINAPI WinVerifyTrustEx(HWND, GUID*, WINTRUST_DATA*);
QOR_NOTHROW_IMPORT BOOL WINAPI CryptCATAdminAcquireContext(HCATADMIN*, const GUID*, DWORD);
QOR_NOTHROW_IMPORT BOOL WINAPI CryptCATAdminCalcHashFromFileHandle(HANDLE, DWORD*, BYTE*, DWORD);
QOR_NOTHROW_IMPORT HCATINFO WINAPI CryptCATAdminEnumCatalogFromHash(HCATADMIN, BYTE*, DWORD, DWORD, HCATINFO*);
QOR_NOTHROW_IMPORT BOOL WINAPI CryptCATAdminReleaseCatalogContext(HCATADMIN, HCATINFO, DWORD);
QOR_NOTHROW_IMPORT BOOL WINAPI CryptCATAdminReleaseContext(HCATADMIN, DWORD);
QOR_NOTHROW_IMPORT BOOL WINAPI CryptCATCatalogInfoFromContext(HCATINFO, CATALOG_INFO*, DWORD);
#undef QOR_NOTHROW_IMPORT

namespace {

using TWow64Disable = BOOL(WINAPI*)(PVOID*) noexcept;
using TWow64Revert = BOOL(WINAPI*)(PVOID) noexcept;
// Windows 8 and later: catalog contexts for other hash algorithms (SHA-256).
using TAcquireContext2 = BOOL(WINAPI*)(HCATADMIN*, const GUID*, const WCHAR*, const void*, DWORD) noexcept;
using TCalcHash2 = BOOL(WINAPI*)(HCATADMIN, HANDLE, DWORD*, BYTE*, DWORD) noexcept;

// The longest hash a catalog context gives (SHA-512 would be 64 bytes).
constexpr DWORD kMaxHash = 64;

struct TTrustStatus {
  LONG status;
  DWORD lastError;
};

std::int32_t MapTrustStatus(LONG status, DWORD lastError) {
  switch (static_cast<DWORD>(status)) {
    case 0:
      return 0;
    case static_cast<DWORD>(TRUST_E_NOSIGNATURE):
      switch (lastError) {
        case static_cast<DWORD>(TRUST_E_NOSIGNATURE): return 2;
        case static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN): return 3;
        case static_cast<DWORD>(TRUST_E_PROVIDER_UNKNOWN): return 4;
        default: return 1;
      }
    case static_cast<DWORD>(TRUST_E_EXPLICIT_DISTRUST):
      return 5;
    case static_cast<DWORD>(TRUST_E_SUBJECT_NOT_TRUSTED):
    case static_cast<DWORD>(CRYPT_E_SECURITY_SETTINGS):
      return 6;
    default:
      return 1;
  }
}

template <class Proc>
Proc Entry(const wchar_t* module, const char* name) {
  HMODULE h = GetModuleHandleW(module);
  if (!h) return nullptr;
  return reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(h, name)));
}

// The file opened for reading. With redirection off (a 32-bit process on
// 64-bit Windows reaching the real system folder) only the open itself runs
// in the scope: nothing that may load a library.
class TFile {
 public:
  TFile(const wchar_t* path, bool redirectionOff) {
    TWow64Revert revert = nullptr;
    PVOID saved = nullptr;
    bool off = false;
    if (redirectionOff) {
      auto disable = Entry<TWow64Disable>(L"kernel32", "Wow64DisableWow64FsRedirection");
      revert = Entry<TWow64Revert>(L"kernel32", "Wow64RevertWow64FsRedirection");
      off = disable && revert && disable(&saved);
    }
    handle_ = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    if (off) revert(saved);
    SetLastError(error);
  }
  ~TFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;
  HANDLE get() const { return handle_; }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Rewind() const {
    LARGE_INTEGER zero{};
    return SetFilePointerEx(handle_, zero, nullptr, FILE_BEGIN) != FALSE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A catalog administrator context, released with the object.
class TCatAdmin {
 public:
  TCatAdmin() = default;
  ~TCatAdmin() {
    if (admin_) CryptCATAdminReleaseContext(admin_, 0);
  }
  TCatAdmin(const TCatAdmin&) = delete;
  TCatAdmin& operator=(const TCatAdmin&) = delete;
  HCATADMIN* put() { return &admin_; }
  HCATADMIN get() const { return admin_; }

 private:
  HCATADMIN admin_ = nullptr;
};

// A catalog found for a hash, released with the object (before its admin).
class TCatInfo {
 public:
  TCatInfo(HCATADMIN admin, HCATINFO info) : admin_(admin), info_(info) {}
  ~TCatInfo() {
    if (info_) CryptCATAdminReleaseCatalogContext(admin_, info_, 0);
  }
  TCatInfo(const TCatInfo&) = delete;
  TCatInfo& operator=(const TCatInfo&) = delete;
  HCATINFO get() const { return info_; }

 private:
  HCATADMIN admin_;
  HCATINFO info_;
};

// WINTRUST_CATALOG_INFO with the member that Windows 8 added: the catalog
// context whose hash algorithm the check uses. Older systems get the
// shorter size, without it.
struct TCatalogInfo {
  DWORD cbStruct;
  DWORD dwCatalogVersion;
  LPCWSTR pcwszCatalogFilePath;
  LPCWSTR pcwszMemberTag;
  LPCWSTR pcwszMemberFilePath;
  HANDLE hMemberFile;
  BYTE* pbCalculatedFileHash;
  DWORD cbCalculatedFileHash;
  PCCTL_CONTEXT pcCatalogContext;
  HCATADMIN hCatAdmin;
};

// The form of WINTRUST_DATA without the signature settings member
// (48 bytes in the 32-bit build); the headers here end at dwUIContext.
TTrustStatus Verify(DWORD choice, void* subject) {
  WINTRUST_DATA data{};
  data.cbStruct = static_cast<DWORD>(offsetof(WINTRUST_DATA, dwUIContext) + sizeof(data.dwUIContext));
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = choice;
  if (choice == WTD_CHOICE_CATALOG)
    data.pCatalog = static_cast<WINTRUST_CATALOG_INFO*>(subject);
  else
    data.pFile = static_cast<WINTRUST_FILE_INFO*>(subject);
  data.dwStateAction = WTD_STATEACTION_IGNORE;
  data.dwProvFlags = WTD_SAFER_FLAG;
  data.dwUIContext = WTD_UICONTEXT_EXECUTE;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = WinVerifyTrustEx(nullptr, &action, &data);
  return {status, GetLastError()};
}

std::int32_t VerifyCode(DWORD choice, void* subject) {
  const TTrustStatus s = Verify(choice, subject);
  return MapTrustStatus(s.status, s.lastError);
}

void HexUpper(const BYTE* hash, DWORD size, wchar_t* out) {
  static const wchar_t kDigits[] = L"0123456789ABCDEF";
  for (DWORD i = 0; i < size; ++i) {
    out[2 * i] = kDigits[hash[i] >> 4];
    out[2 * i + 1] = kDigits[hash[i] & 15];
  }
  out[2 * size] = L'\0';
}

// The outcome of one catalog context: whether a catalog holds the file's
// hash, and if so the check through it and the catalog's path.
struct TCatalogAnswer {
  bool found = false;
  std::int32_t code = 1;
  wchar_t catalog[MAX_PATH] = {};
};

// Hashes the file the way the context does, asks for the first catalog that
// holds the hash and checks the file's membership in it.
void LookUp(HCATADMIN admin, bool withAdmin, TCalcHash2 calcHash2, const TFile& file, const wchar_t* path,
            TCatalogAnswer& answer) {
  BYTE hash[kMaxHash] = {};
  DWORD size = kMaxHash;
  if (!file.Rewind()) return;
  const BOOL hashed = calcHash2 ? calcHash2(admin, file.get(), &size, hash, 0)
                                : CryptCATAdminCalcHashFromFileHandle(file.get(), &size, hash, 0);
  if (!hashed || size == 0 || size > kMaxHash) return;

  TCatInfo info(admin, CryptCATAdminEnumCatalogFromHash(admin, hash, size, 0, nullptr));
  if (!info.get()) return;
  CATALOG_INFO where{};
  where.cbStruct = sizeof(where);
  if (!CryptCATCatalogInfoFromContext(info.get(), &where, 0)) return;
  where.wszCatalogFile[MAX_PATH - 1] = L'\0';

  wchar_t tag[2 * kMaxHash + 1];
  HexUpper(hash, size, tag);
  TCatalogInfo member{};
  member.cbStruct = withAdmin ? sizeof(member) : static_cast<DWORD>(offsetof(TCatalogInfo, hCatAdmin));
  member.pcwszCatalogFilePath = where.wszCatalogFile;
  member.pcwszMemberTag = tag;
  member.pcwszMemberFilePath = path;
  member.hMemberFile = file.get();
  member.pbCalculatedFileHash = hash;
  member.cbCalculatedFileHash = size;
  member.hCatAdmin = withAdmin ? admin : nullptr;
  if (!file.Rewind()) return;
  answer.found = true;
  answer.code = VerifyCode(WTD_CHOICE_CATALOG, &member);
  for (size_t i = 0; i + 1 < MAX_PATH && where.wszCatalogFile[i]; ++i) answer.catalog[i] = where.wszCatalogFile[i];
}

// The system's catalogs (those of the subsystem that holds the system's own
// files, the catroot folder {F750E6C3-...}): first with a SHA-256 context
// where the system has one (Windows 8 and later), then with the SHA-1
// context every system has.
TCatalogAnswer CatalogCheck(const TFile& file, const wchar_t* path) {
  static const GUID kSystemCatalogs = {0xF750E6C3, 0x38EE, 0x11D1, {0x85, 0xE5, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};
  TCatalogAnswer answer;
  auto acquire2 = Entry<TAcquireContext2>(L"wintrust", "CryptCATAdminAcquireContext2");
  auto calcHash2 = Entry<TCalcHash2>(L"wintrust", "CryptCATAdminCalcHashFromFileHandle2");
  if (acquire2 && calcHash2) {
    TCatAdmin admin;
    if (acquire2(admin.put(), &kSystemCatalogs, L"SHA256", nullptr, 0)) LookUp(admin.get(), true, calcHash2, file, path, answer);
    if (answer.found) return answer;
  }
  TCatAdmin admin;
  if (CryptCATAdminAcquireContext(admin.put(), &kSystemCatalogs, 0)) LookUp(admin.get(), false, nullptr, file, path, answer);
  return answer;
}

std::int32_t VerifyFile(std::int32_t flag, const wchar_t* path, wchar_t* catalog, std::uint32_t catalogChars) {
  if (catalog && catalogChars > 0) catalog[0] = L'\0';
  if (!path) return 1;

  WINTRUST_FILE_INFO info{};
  info.cbStruct = sizeof(info);  // 16 bytes in the 32-bit build
  info.pcwszFilePath = path;

  const TFile file(path, flag != 0);
  if (!file.ok()) {
    // What the trust call says of a file it cannot open.
    return VerifyCode(WTD_CHOICE_FILE, &info);
  }
  info.hFile = file.get();
  const TTrustStatus embedded = Verify(WTD_CHOICE_FILE, &info);
  const std::int32_t code = MapTrustStatus(embedded.status, embedded.lastError);
  // Only a file without an embedded signature is looked up in the catalogs:
  // a bad embedded signature stays what it is.
  if (embedded.status != static_cast<LONG>(TRUST_E_NOSIGNATURE)) return code;
  const TCatalogAnswer answer = CatalogCheck(file, path);
  if (!answer.found) return code;
  if (answer.code == 0 && catalog && catalogChars > 0) {
    std::uint32_t kept = 0;
    for (; kept + 1 < catalogChars && answer.catalog[kept]; ++kept) catalog[kept] = answer.catalog[kept];
    catalog[kept] = L'\0';
  }
  return answer.code;
}

}  // namespace

extern "C" std::int32_t __stdcall qorVerifySig(std::int32_t flag, const wchar_t* path) {
  return VerifyFile(flag, path, nullptr, 0);
}

extern "C" std::int32_t __cdecl qorVerifySigEx(std::int32_t flag, const wchar_t* path, wchar_t* catalog,
                                                 std::uint32_t catalogChars) {
  return VerifyFile(flag, path, catalog, catalogChars);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
