// The native build's SHA-256: OpenSSL's libcrypto (Debian's libssl-dev).
#include <openssl/evp.h>

#include "qorFileHashes.h"

namespace {

class TOpenSslSha256 : public IQorSha256 {
 public:
  TOpenSslSha256() : context_(EVP_MD_CTX_new()) {
    if (context_ && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(context_);
      context_ = nullptr;
    }
  }
  ~TOpenSslSha256() override { EVP_MD_CTX_free(context_); }
  TOpenSslSha256(const TOpenSslSha256&) = delete;
  TOpenSslSha256& operator=(const TOpenSslSha256&) = delete;

  bool ok() const { return context_ != nullptr; }
  bool Update(const std::uint8_t* data, std::size_t size) override {
    return context_ && EVP_DigestUpdate(context_, data, size) == 1;
  }
  bool Final(TQorSha256& out) override {
    unsigned int length = 0;
    TQorSha256 digest{};
    if (!context_ || EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size()) return false;
    out = digest;
    return true;
  }

 private:
  EVP_MD_CTX* context_;
};

}  // namespace

TQorSha256Maker QorOpenSslSha256() {
  return []() -> std::unique_ptr<IQorSha256> {
    auto hash = std::make_unique<TOpenSslSha256>();
    if (!hash->ok()) return nullptr;
    return hash;
  };
}
