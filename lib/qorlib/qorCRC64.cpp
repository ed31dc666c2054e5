#include "qorCRC64.h"

#include <array>

namespace {

// table[b] = the register after shifting b, placed in the top byte, through
// eight steps of the polynomial division.
constexpr std::array<std::uint64_t, 256> MakeTable() {
  std::array<std::uint64_t, 256> table{};
  for (std::uint64_t b = 0; b < 256; ++b) {
    std::uint64_t r = b << 56;
    for (int bit = 0; bit < 8; ++bit) r = (r & (1ull << 63)) ? (r << 1) ^ kQorCRC64Polynomial : r << 1;
    table[b] = r;
  }
  return table;
}

constexpr std::array<std::uint64_t, 256> kTable = MakeTable();

}  // namespace

std::uint64_t QorCRC64Update(std::uint64_t crc, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) crc = (crc << 8) ^ kTable[((crc >> 56) ^ p[i]) & 0xFF];
  return crc;
}
