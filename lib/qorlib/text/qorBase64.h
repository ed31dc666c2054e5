// Binary data inside JSON texts: raw replies inline in a scenario and in a
// capture are written as {"base64": "..."} (RFC 4648, with padding).
// Portable: no Windows call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string QorBase64Encode(const std::uint8_t* data, std::size_t size);
inline std::string QorBase64Encode(const std::vector<std::uint8_t>& bytes) {
  return QorBase64Encode(bytes.data(), bytes.size());
}
// False (out untouched) when text is not canonical base64: a character
// outside the alphabet, a length that is not a multiple of 4, or padding
// anywhere but at the end.
bool QorBase64Decode(const std::string& text, std::vector<std::uint8_t>& out);
