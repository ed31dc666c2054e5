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

// Reads the gzip stream of source as text: one member or several, each
// checked against its CRC-32 and length. A damaged or cut stream, or data
// after a member that is not another member, ends the text early; error()
// then says what was wrong (empty while all is well). complete(): the text
// has been read to its end and every check passed.
class TQorGunzipBuffer : public std::streambuf {
 public:
  explicit TQorGunzipBuffer(std::streambuf& source);
  ~TQorGunzipBuffer() override;
  TQorGunzipBuffer(const TQorGunzipBuffer&) = delete;
  TQorGunzipBuffer& operator=(const TQorGunzipBuffer&) = delete;
  const std::string& error() const { return error_; }
  bool complete() const { return ended_ && error_.empty(); }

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
  bool between_ = false;  // a member has ended: another may follow
};
