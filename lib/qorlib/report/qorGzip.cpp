#include "qorGzip.h"

#include <zlib.h>

bool QorLooksGzipped(std::string_view head) { return !head.empty() && static_cast<unsigned char>(head[0]) == 0x1F; }

struct TQorGzipWriter::TState {
  z_stream z{};
  bool open = false;
};

TQorGzipWriter::TQorGzipWriter(TSink out, int level) : state_(std::make_unique<TState>()), out_(std::move(out)) {
  // windowBits 15 + 16: the gzip wrapper rather than zlib's own.
  state_->open = deflateInit2(&state_->z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  ok_ = state_->open;
}

TQorGzipWriter::~TQorGzipWriter() {
  if (state_->open) deflateEnd(&state_->z);
}

bool TQorGzipWriter::Deflate(std::string_view text, int flush) {
  if (!ok_) return false;
  z_stream& z = state_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  char buffer[1 << 16];
  int result = Z_OK;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof(buffer);
    result = deflate(&z, flush);
    if (result == Z_STREAM_ERROR) return ok_ = false;
    const std::size_t made = sizeof(buffer) - z.avail_out;
    if (made && !out_(std::string_view(buffer, made))) return ok_ = false;
  } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  return true;
}

bool TQorGzipWriter::Write(std::string_view text) {
  // zlib counts in 32 bits: a larger piece goes in parts.
  constexpr std::size_t kPart = std::size_t{1} << 30;
  for (std::size_t at = 0; at < text.size(); at += kPart)
    if (!Deflate(text.substr(at, kPart), Z_NO_FLUSH)) return false;
  return ok_;
}

bool TQorGzipWriter::Finish() { return Deflate({}, Z_FINISH); }

struct TQorGunzipBuffer::TState {
  z_stream z{};
  bool open = false;
};

TQorGunzipBuffer::TQorGunzipBuffer(std::streambuf& source)
    : state_(std::make_unique<TState>()), source_(source), in_(1 << 16), out_(1 << 18) {
  // windowBits 15 + 16: a gzip stream only.
  state_->open = inflateInit2(&state_->z, 15 + 16) == Z_OK;
  if (!state_->open) error_ = "cannot start decompressing";
  setg(out_.data(), out_.data(), out_.data());
}

TQorGunzipBuffer::~TQorGunzipBuffer() {
  if (state_->open) inflateEnd(&state_->z);
}

TQorGunzipBuffer::int_type TQorGunzipBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (ended_ || !error_.empty()) return traits_type::eof();
  z_stream& z = state_->z;
  for (;;) {
    if (z.avail_in == 0) {
      const std::streamsize got = source_.sgetn(in_.data(), static_cast<std::streamsize>(in_.size()));
      if (got <= 0) {
        // The end of the data: right after a member's check, or cut short.
        if (between_) {
          ended_ = true;
        } else {
          error_ = "the compressed data ends before its end (cut short: its end and check are missing)";
        }
        return traits_type::eof();
      }
      z.next_in = reinterpret_cast<Bytef*>(in_.data());
      z.avail_in = static_cast<uInt>(got);
    }
    if (between_) {
      // Data after a member's end: only another whole member may follow,
      // which inflate then checks as it did the first.
      if (z.next_in[0] != 0x1F) {
        error_ = "data follows the end of the compressed data";
        return traits_type::eof();
      }
      between_ = false;
      if (inflateReset(&z) != Z_OK) {
        error_ = "cannot go on decompressing";
        return traits_type::eof();
      }
    }
    z.next_out = reinterpret_cast<Bytef*>(out_.data());
    z.avail_out = static_cast<uInt>(out_.size());
    const int result = inflate(&z, Z_NO_FLUSH);
    const std::size_t made = out_.size() - z.avail_out;
    if (result == Z_STREAM_END) {
      // inflate has checked the member's CRC-32 and length.
      between_ = true;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      error_ = std::string("damaged compressed data") + (z.msg ? std::string(": ") + z.msg : std::string());
      return traits_type::eof();
    }
    if (made) {
      setg(out_.data(), out_.data(), out_.data() + made);
      return traits_type::to_int_type(*gptr());
    }
  }
}
