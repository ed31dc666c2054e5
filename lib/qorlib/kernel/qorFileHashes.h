// The two hashes that identify a driver file on lists of known drivers: the
// SHA-256 of the whole file and its Authenticode SHA-256 (the PE image
// without its CheckSum field, its certificate table entry and the
// certificate table; qorPE). Both come from one read of the file, in pieces,
// never holding the whole file. The SHA-256 itself is the system's: the
// Windows builds hash with CryptoAPI (win/files/qorCryptHash.h), the native build
// with OpenSSL's libcrypto.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

using TQorSha256 = std::array<std::uint8_t, 32>;

// One SHA-256 computation.
class IQorSha256 {
 public:
  virtual ~IQorSha256() = default;
  virtual bool Update(const std::uint8_t* data, std::size_t size) = 0;
  // The digest; false when the computation failed.
  virtual bool Final(TQorSha256& out) = 0;
};
// Makes a computation; null when the system has no SHA-256.
using TQorSha256Maker = std::function<std::unique_ptr<IQorSha256>()>;

struct TQorFileHashes {
  std::optional<TQorSha256> file;          // nothing when the file could not be read whole
  std::optional<TQorSha256> authenticode;  // nothing as well for a file that is no PE image with a sound layout

  bool operator==(const TQorFileHashes&) const = default;
};

// The bytes of a file read from its start: up to size bytes into buffer, the
// number read, 0 at the end, negative on a read error.
using TQorReadPiece = std::function<long long(std::uint8_t* buffer, std::size_t size)>;

// The piece size of the read: the headers must lie in the first piece.
inline constexpr std::size_t kQorHashPieceSize = 256 * 1024;

// Hashes a file of fileSize bytes read once through read. A file that ends
// before or after fileSize bytes (it changed while read) or cannot be read
// gets neither hash; one that is no PE image, or whose headers or
// certificate table are not sound, gets no Authenticode hash.
TQorFileHashes QorHashStream(std::uint64_t fileSize, const TQorReadPiece& read, const TQorSha256Maker& make);

// Hashes a file of this system with the standard library's file reading
// (the native build's tools and tests; the Windows program reads through
// win/files/qorCryptHash.h).
TQorFileHashes QorHashFile(const std::filesystem::path& path, const TQorSha256Maker& make);

// Lower-case hexadecimal text of a digest, and back (either case, exactly
// 64 digits).
std::wstring QorSha256Text(const TQorSha256& digest);
bool QorParseSha256(std::string_view hex, TQorSha256& out);
bool QorParseSha256(std::wstring_view hex, TQorSha256& out);

#ifndef _WIN32
// OpenSSL's SHA-256.
TQorSha256Maker QorOpenSslSha256();
#endif
