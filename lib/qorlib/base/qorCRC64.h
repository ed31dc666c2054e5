// CRC-64 over the ECMA-182 polynomial 0x42F0E1EBA9EA3693, most significant
// bit first, register preset to all ones and no final inversion (the bitwise
// complement of CRC-64/WE): "123456789" gives 0x9D13A61C0E5B0FF5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr std::uint64_t kQorCRC64Polynomial = 0x42F0E1EBA9EA3693ull;
constexpr std::uint64_t kQorCRC64Preset = 0xFFFFFFFFFFFFFFFFull;

// Continues a checksum over size more bytes; start with kQorCRC64Preset.
std::uint64_t QorCRC64Update(std::uint64_t crc, const void* data, std::size_t size);

inline std::uint64_t QorCRC64(const void* data, std::size_t size) {
  return QorCRC64Update(kQorCRC64Preset, data, size);
}
inline std::uint64_t QorCRC64(std::string_view bytes) { return QorCRC64(bytes.data(), bytes.size()); }
