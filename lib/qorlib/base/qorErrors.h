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

// A record, field or list position outside a list: raised by the record
// table, its columns and the sort list, like an out-of-range list index.
class EQorListIndexError : public EQorError {
 public:
  explicit EQorListIndexError(std::int64_t index)
      : EQorError("List index out of bounds (" + std::to_string(index) + ")"), index_(index) {}
  std::int64_t index() const noexcept { return index_; }

 private:
  std::int64_t index_;
};
