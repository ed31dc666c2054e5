/*
 * Computes two SHA-256 digests in one pass over a file: one of all its bytes, one of the part of a
 * PE image that Authenticode covers. QorHashFile wraps a file in a reader and hands it to
 * QorHashStream, which takes the image layout from the first piece and feeds both hashers piece by
 * piece. A read error or a byte total other than the announced size gives an empty result, while
 * input without a recognised layout lacks only the Authenticode digest. The other functions turn
 * digests into hex text and back.
 */
#include "qorFileHashes.h"

#include <algorithm>
#include <fstream>
#include <span>
#include <vector>

#include "qorPE.h"

namespace {

// Fills buffer as far as the file allows: a short read in the middle of a
// file is not its end.
long long ReadFull(const TQorReadPiece& read, std::uint8_t* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const long long n = read(buffer + got, size - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(got);
}

template <class Char>
bool ParseHex(std::basic_string_view<Char> hex, TQorSha256& out) {
  if (hex.size() != 64) return false;
  TQorSha256 digest{};
  for (std::size_t i = 0; i < 64; ++i) {
    const Char c = hex[i];
    int v = 0;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return false;
    // The high digit comes first: "3f" makes the byte 0x03, then 0x30 | 0x0f = 0x3f.
    digest[i / 2] = static_cast<std::uint8_t>(digest[i / 2] << 4 | v);
  }
  // Written only once all 64 digits have passed, so a rejected text leaves out as it was.
  out = digest;
  return true;
}

}  // namespace

TQorFileHashes QorHashStream(std::uint64_t fileSize, const TQorReadPiece& read, const TQorSha256Maker& make) {
  if (!make) return {};
  std::unique_ptr<IQorSha256> whole = make();
  std::unique_ptr<IQorSha256> image = make();
  if (!whole || !image) return {};
  std::vector<std::uint8_t> buffer(kQorHashPieceSize);
  std::optional<TQorPeAuthenticodeLayout> layout;
  // The ranges the Authenticode hash leaves out before the image's end, in
  // file order (the CheckSum field lies before the directory entries).
  std::uint64_t holes[2][2] = {};
  std::uint64_t at = 0;
  bool imageOk = true;
  for (bool first = true;; first = false) {
    const long long n = ReadFull(read, buffer.data(), buffer.size());
    if (n < 0) return {};
    if (n == 0) break;
    const auto got = static_cast<std::uint64_t>(n);
    if (first) {
      TQorPeAuthenticodeLayout l;
      // Only the first piece is examined, so the headers must lie within it; ReadFull keeps a
      // short read from cutting it down.
      if (QorPeAuthenticodeLayout(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)),
                                  fileSize, l)) {
        layout = l;
        holes[0][0] = l.checkSumOffset;
        holes[0][1] = l.checkSumOffset + 4;
        holes[1][0] = l.certEntryOffset;
        holes[1][1] = l.certEntryOffset + 8;
      }
    }
    if (!whole->Update(buffer.data(), static_cast<std::size_t>(got))) return {};
    if (layout && imageOk) {
      // This piece's part of the image, less the holes.
      std::uint64_t pos = at;
      const std::uint64_t end = std::min(at + got, layout->imageEnd);
      // With holes 216-220 and 296-304 and a piece covering 0-1000, the hashed ranges are 0-216,
      // 220-296 and 304-1000. A hole that lies before pos changes nothing, and one that crosses a
      // piece boundary is finished in the next piece.
      for (const auto& hole : holes) {
        if (pos >= end) break;
        const std::uint64_t upTo = std::min(hole[0], end);
        if (upTo > pos) {
          imageOk = image->Update(buffer.data() + (pos - at), static_cast<std::size_t>(upTo - pos));
          pos = upTo;
        }
        pos = std::max(pos, std::min(hole[1], end));
      }
      if (imageOk && pos < end) imageOk = image->Update(buffer.data() + (pos - at), static_cast<std::size_t>(end - pos));
    }
    at += got;
    // Stops early on a file that grows while it is read.
    if (at > fileSize) return {};
  }
  if (at != fileSize) return {};
  TQorFileHashes hashes;
  TQorSha256 digest{};
  if (!whole->Final(digest)) return {};
  hashes.file = digest;
  if (layout && imageOk && image->Final(digest)) hashes.authenticode = digest;
  return hashes;
}

TQorFileHashes QorHashFile(const std::filesystem::path& path, const TQorSha256Maker& make) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return QorHashStream(size, [&in](std::uint8_t* buffer, std::size_t want) -> long long {
    in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(want));
    // A short last piece sets the fail and end flags too, so only bad() counts as an error; the
    // next call then yields 0, the end.
    if (in.bad()) return -1;
    return static_cast<long long>(in.gcount());
  }, make);
}

std::wstring QorSha256Text(const TQorSha256& digest) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text;
  text.reserve(64);
  for (const std::uint8_t b : digest) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

bool QorParseSha256(std::string_view hex, TQorSha256& out) { return ParseHex(hex, out); }
bool QorParseSha256(std::wstring_view hex, TQorSha256& out) { return ParseHex(hex, out); }
