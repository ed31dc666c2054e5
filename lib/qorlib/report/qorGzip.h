// gzip streams (RFC 1952) through zlib: text compressed as it is handed on,
// and a compressed stream read back as text, neither ever held whole.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

// Whether data starts as a gzip stream does (its first byte, 0x1F, starts no
// JSON text).
bool QorLooksGzipped(std::string_view head);

// Compresses what Write is handed and hands the compressed pieces to out.
// Finish ends the stream. Once out has failed, every call returns false.
class TQorGzipWriter {
 public:
  using TSink = std::function<bool(std::string_view piece)>;
  explicit TQorGzipWriter(TSink out, int level = 6);
  ~TQorGzipWriter();
  TQorGzipWriter(const TQorGzipWriter&) = delete;
  TQorGzipWriter& operator=(const TQorGzipWriter&) = delete;
  bool Write(std::string_view text);
  bool Finish();

 private:
  bool Deflate(std::string_view text, int flush);
  struct TState;
  std::unique_ptr<TState> state_;
  TSink out_;
  bool ok_ = true;
};

// Reads the gzip stream of source as text. A damaged or cut stream ends the
// text early; error() then says what was wrong (empty while all is well).
class TQorGunzipBuffer : public std::streambuf {
 public:
  explicit TQorGunzipBuffer(std::streambuf& source);
  ~TQorGunzipBuffer() override;
  TQorGunzipBuffer(const TQorGunzipBuffer&) = delete;
  TQorGunzipBuffer& operator=(const TQorGunzipBuffer&) = delete;
  const std::string& error() const { return error_; }

 protected:
  int_type underflow() override;

 private:
  struct TState;
  std::unique_ptr<TState> state_;
  std::streambuf& source_;
  std::vector<char> in_;
  std::vector<char> out_;
  std::string error_;
  bool ended_ = false;
};
