// The few exceptions the program raises (most failures are return codes).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class EQorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A system error raised as an exception, carrying its Win32 code.
class EQorOSError : public EQorError {
 public:
  EQorOSError(std::uint32_t code, const std::string& message) : EQorError(message), code_(code) {}
  std::uint32_t code() const noexcept { return code_; }

 private:
  std::uint32_t code_;
};
