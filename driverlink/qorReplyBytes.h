// Little-endian field access inside the driver's request and reply buffers.
// Callers check the bounds of the record; these helpers only move bytes, so
// they work on any alignment (records of 148 and 3444 bytes start anywhere).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

inline std::uint32_t QorGetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Kernel addresses travel as 64 bits, lower half first, on 32-bit and 64-bit
// Windows alike.
inline std::uint64_t QorGetU64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(QorGetU32(p)) | static_cast<std::uint64_t>(QorGetU32(p + 4)) << 32;
}

inline void QorPutU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline void QorPutU64(std::uint8_t* p, std::uint64_t v) {
  QorPutU32(p, static_cast<std::uint32_t>(v));
  QorPutU32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// A UTF-16 text field of units code units: the text ends at its first zero
// unit or at the end of the field, whichever comes first.
inline std::wstring QorGetFixedText(const std::uint8_t* p, std::size_t units) {
  std::size_t n = 0;
  while (n < units && (p[2 * n] | p[2 * n + 1]) != 0) ++n;
  std::wstring s(n, L'\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<wchar_t>(static_cast<std::uint16_t>(p[2 * i] | p[2 * i + 1] << 8));
  return s;
}

// Writes text into a field of units code units, always zero-terminated: a
// longer text is cut to units - 1 units. The rest of the field is zeroed.
inline void QorPutFixedText(std::uint8_t* p, std::size_t units, std::wstring_view text) {
  if (units == 0) return;
  std::memset(p, 0, units * 2);
  std::size_t n = text.size() < units - 1 ? text.size() : units - 1;
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<std::uint16_t>(text[i]);
    p[2 * i] = static_cast<std::uint8_t>(c);
    p[2 * i + 1] = static_cast<std::uint8_t>(c >> 8);
  }
}
