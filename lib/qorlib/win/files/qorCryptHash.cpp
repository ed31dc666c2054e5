#include "qorCryptHash.h"

#include <memory>
#include <mutex>

#include "qorFSredir.h"
#include "qorHandle.h"

// The headers name these only for Windows versions after XP; the values
// are those of XP SP3, which has them.
#ifndef ALG_SID_SHA_256
#define ALG_SID_SHA_256 12
#endif
#ifndef CALG_SHA_256
#define CALG_SHA_256 (ALG_CLASS_HASH | ALG_TYPE_ANY | ALG_SID_SHA_256)
#endif
#ifndef PROV_RSA_AES
#define PROV_RSA_AES 24
#endif

namespace {

struct TCryptProvTraits {
  using type = HCRYPTPROV;
  static type empty() noexcept { return 0; }
  static void close(type h) noexcept { ::CryptReleaseContext(h, 0); }
};
struct TCryptHashTraits {
  using type = HCRYPTHASH;
  static type empty() noexcept { return 0; }
  static void close(type h) noexcept { ::CryptDestroyHash(h); }
};
using TCryptProv = TQorUnique<TCryptProvTraits>;
using TCryptHash = TQorUnique<TCryptHashTraits>;

class TCryptSha256 : public IQorSha256 {
 public:
  // provider stays alive as long as any hash made from it.
  explicit TCryptSha256(std::shared_ptr<TCryptProv> provider) : provider_(std::move(provider)) {
    if (!::CryptCreateHash(provider_->get(), CALG_SHA_256, 0, 0, hash_.put())) hash_.reset();
  }
  bool ok() const { return static_cast<bool>(hash_); }
  bool Update(const std::uint8_t* data, std::size_t size) override {
    // CryptHashData takes a DWORD length: large runs go in slices.
    while (size > 0) {
      const DWORD slice = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
      if (!::CryptHashData(hash_.get(), data, slice, 0)) return false;
      data += slice;
      size -= slice;
    }
    return true;
  }
  bool Final(TQorSha256& out) override {
    TQorSha256 digest{};
    DWORD length = static_cast<DWORD>(digest.size());
    if (!::CryptGetHashParam(hash_.get(), HP_HASHVAL, digest.data(), &length, 0) || length != digest.size())
      return false;
    out = digest;
    return true;
  }

 private:
  std::shared_ptr<TCryptProv> provider_;
  TCryptHash hash_;
};

}  // namespace

namespace {

// The process's provider once acquired; empty until then.
std::shared_ptr<TCryptProv> SharedProvider() {
  static std::mutex lock;
  static std::shared_ptr<TCryptProv> provider;
  std::lock_guard<std::mutex> hold(lock);
  if (!provider) {
    auto prov = std::make_shared<TCryptProv>();
    if (::CryptAcquireContextW(prov->put(), nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
      provider = std::move(prov);
  }
  return provider;
}

}  // namespace

TQorSha256Maker QorCryptSha256() {
  return []() -> std::unique_ptr<IQorSha256> {
    std::shared_ptr<TCryptProv> provider = SharedProvider();
    if (!provider) return nullptr;
    auto hash = std::make_unique<TCryptSha256>(std::move(provider));
    if (!hash->ok()) return nullptr;
    return hash;
  };
}

TQorFileHashes QorHashFileOnSystem(const std::wstring& path, TFSRedir* redir) {
  if (path.empty()) return {};
  const TQorSha256Maker make = QorCryptSha256();
  if (!make || !make()) return {};
  TQorFileHandle file;
  {
    // Only the open: the hashing needs no system folder.
    if (redir) redir->DisableRedir();
    file.reset(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (redir) redir->RevertRedir();
  }
  if (!file) return {};
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) return {};
  return QorHashStream(static_cast<std::uint64_t>(size.QuadPart), [&file](std::uint8_t* buffer, std::size_t want) -> long long {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer, static_cast<DWORD>(want), &got, nullptr)) return -1;
    return static_cast<long long>(got);
  }, make);
}
