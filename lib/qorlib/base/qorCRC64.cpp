#include "qorCRC64.h"

#include <array>

namespace {

using TTables = std::array<std::array<std::uint64_t, 256>, 8>;

// tables[0][b] = the register after shifting b, placed in the top byte,
// through eight steps of the polynomial division. tables[k][b] carries the
// same byte k further bytes along (zero bytes shifted in), so that eight
// input bytes can be folded into the register with eight independent look-ups.
constexpr TTables MakeTables() {
  TTables t{};
  for (std::uint64_t b = 0; b < 256; ++b) {
    std::uint64_t r = b << 56;
    for (int bit = 0; bit < 8; ++bit) r = (r & (1ull << 63)) ? (r << 1) ^ kQorCRC64Polynomial : r << 1;
    t[0][b] = r;
  }
  for (size_t k = 1; k < 8; ++k)
    for (size_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 56];
  return t;
}

constexpr TTables kTables = MakeTables();

inline std::uint64_t LoadBigEndian64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

std::uint64_t QorCRC64Update(std::uint64_t crc, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  const auto& t = kTables;
  // Eight bytes at a time: the first of them meets the top byte of the
  // register and has the longest way through the division, so it takes the
  // table that carries a byte seven more bytes along.
  for (; size >= 8; size -= 8, p += 8) {
    const std::uint64_t x = crc ^ LoadBigEndian64(p);
    crc = t[7][x >> 56] ^ t[6][(x >> 48) & 0xFF] ^ t[5][(x >> 40) & 0xFF] ^ t[4][(x >> 32) & 0xFF] ^
          t[3][(x >> 24) & 0xFF] ^ t[2][(x >> 16) & 0xFF] ^ t[1][(x >> 8) & 0xFF] ^ t[0][x & 0xFF];
  }
  for (; size > 0; --size, ++p) crc = (crc << 8) ^ t[0][((crc >> 56) ^ *p) & 0xFF];
  return crc;
}
