#include "qorJsonBounds.h"

namespace {

// A size as a reader of the message thinks of it: whole MiB where it is.
std::string Amount(std::uint64_t n, const char* unit) {
  constexpr std::uint64_t kMiB = 1u << 20;
  if (n >= kMiB && n % kMiB == 0) return std::to_string(n / kMiB) + " MiB";
  return std::to_string(n) + " " + unit;
}

}  // namespace

bool TQorJsonBounds::Fail(const std::string& what) {
  error_ = "over a limit: " + what + " (at character " + std::to_string(read_) + " of the text)";
  return false;
}

bool TQorJsonBounds::Feed(std::string_view piece) {
  if (!error_.empty()) return false;
  const std::size_t n = piece.size();
  for (std::size_t i = 0; i < n;) {
    if (inText_ && !escaped_ && head_.size() >= 7) {
      // Inside a long text (the bulk of a capture: its bytes in base64), up
      // to the next quote or backslash at once, unless a bound lies within.
      std::size_t end = i;
      while (end < n && piece[end] != '"' && piece[end] != '\\') ++end;
      const std::size_t length = end - i;
      const bool inPieces = piecesDepth_ != 0 && depth_ == piecesDepth_;
      if (length > 0 && read_ + length <= limits_.total && textLength_ + length <= textLimit_ &&
          (!inPieces || pieces_ + length <= limits_.bytesText)) {
        read_ += length;
        textLength_ += length;
        if (inPieces) pieces_ += length;
        i = end;
        continue;
      }
    }
    if (!Char(piece[i])) return false;
    ++i;
  }
  return true;
}

bool TQorJsonBounds::Char(char c) {
  if (++read_ > limits_.total)
    return Fail("the text is longer than " + Amount(limits_.total, "characters") + ", the most it may hold");
  if (inText_) {
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      inText_ = false;
      base64Key_ = head_ == "base64";
      return true;
    }
    if (head_.size() < 7) head_.push_back(c);
    if (piecesDepth_ != 0 && depth_ == piecesDepth_ && ++pieces_ > limits_.bytesText)
      return Fail("bytes in base64 of more than " + Amount(limits_.bytesText, "characters") + " in the pieces of one value");
    if (++textLength_ > textLimit_)
      return Fail(textLimit_ == limits_.bytesText
                      ? "bytes in base64 of more than " + Amount(textLimit_, "characters") + " in one text"
                      : "a text of more than " + Amount(textLimit_, "characters"));
    return true;
  }
  const auto value = [this] {
    if (++values_ > limits_.values)
      return Fail("more than " + std::to_string(limits_.values) + " values (texts, numbers, arrays, objects)");
    return true;
  };
  bool pieces = false;
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case ',':
    case ':':
    case '[':
    case '{':
    case ']':
    case '}':
      number_ = 0;
      // Pieces of bytes: an array that is the value of a "base64" key.
      pieces = c == '[' && afterColon_ && base64Key_;
      if (++run_ > limits_.run)
        return Fail("more than " + std::to_string(limits_.run) + " blanks, brackets and commas in a row");
      if (c == ':') {
        afterColon_ = true;
        if (!members_.empty() && ++members_.back() > limits_.members && limits_.members != 0)
          return Fail("an object of more than " + std::to_string(limits_.members) + " members");
      } else if (c == ',' || c == '[' || c == '{' || c == ']' || c == '}') {
        afterColon_ = false;
        base64Key_ = false;
      }
      if (c == '[' || c == '{') {
        if (++depth_ > limits_.depth)
          return Fail("arrays and objects nested more than " + std::to_string(limits_.depth) + " deep");
        members_.push_back(0);
        if (pieces) {
          piecesDepth_ = depth_;
          pieces_ = 0;
        }
        return value();
      }
      if ((c == ']' || c == '}') && depth_ > 0) {
        if (depth_ == piecesDepth_) piecesDepth_ = 0;
        --depth_;
        members_.pop_back();
      }
      return true;
    case '"':
      textLimit_ = afterColon_ && base64Key_ ? limits_.bytesText : limits_.text;
      afterColon_ = false;
      base64Key_ = false;
      inText_ = true;
      textLength_ = 0;
      head_.clear();
      run_ = 0;
      number_ = 0;
      return value();
    default:
      afterColon_ = false;
      base64Key_ = false;
      run_ = 0;
      if (number_++ == 0 && !value()) return false;
      if (number_ > limits_.number)
        return Fail("a number of more than " + std::to_string(limits_.number) + " characters");
      return true;
  }
}

TQorBoundedJsonBuffer::int_type TQorBoundedJsonBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!bounds_.error().empty()) return traits_type::eof();
  const std::streamsize got = source_.sgetn(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  if (got <= 0) return traits_type::eof();
  // A piece that crosses a bound is not handed on: the text ends before it.
  if (!bounds_.Feed(std::string_view(buffer_.data(), static_cast<std::size_t>(got)))) return traits_type::eof();
  setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
  return traits_type::to_int_type(*gptr());
}
