// Bounds on a JSON text read from a file that may be crafted (a capture, a
// scenario): checked character by character before the JSON library sees
// them, so that a small compressed file cannot make the reader build
// gigabytes. The library keeps the characters of the token it is reading
// (a text, and every blank and bracket since the last text or number) and
// builds a value for each one: the bounds keep each of these small and their
// number and the whole text limited.
#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

struct TQorJsonLimits {
  std::uint64_t total = 0;       // characters of the whole text
  std::size_t depth = 0;         // arrays and objects inside one another
  std::size_t text = 0;          // characters of one text (between its quotes)
  std::size_t bytesText = 0;     // of one text that is the value of a "base64" key
  std::size_t run = 0;           // blanks, brackets, commas and colons in a row
  std::size_t number = 0;        // characters of one number or literal
  std::uint64_t values = 0;      // texts, numbers, literals, arrays and objects
  // Members of one object (keys, a key given twice counted twice); 0: no
  // bound. The library finds a member by going through the members before
  // it: the bound keeps that from growing with the square of their number.
  std::size_t members = 0;
};

// Feeds characters through the bounds; the first one crossed stops it and
// error() names it, with the place in the text.
class TQorJsonBounds {
 public:
  explicit TQorJsonBounds(const TQorJsonLimits& limits) : limits_(limits) {}
  // False once a bound is crossed (then and after).
  bool Feed(std::string_view piece);
  const std::string& error() const { return error_; }
  // The characters fed so far.
  std::uint64_t read() const { return read_; }

 private:
  bool Fail(const std::string& what);
  bool Char(char c);
  TQorJsonLimits limits_;
  std::uint64_t read_ = 0;
  std::uint64_t values_ = 0;
  std::size_t depth_ = 0;
  std::size_t run_ = 0;
  std::size_t number_ = 0;
  std::size_t textLength_ = 0;
  std::size_t textLimit_ = 0;
  bool inText_ = false;
  bool escaped_ = false;
  bool afterColon_ = false;
  bool base64Key_ = false;  // the last text closed was "base64"
  // The members of each object open, by depth (0 for an array).
  std::vector<std::size_t> members_;
  // Bytes in base64 written in pieces ({"base64": [texts]}): the depth of
  // that array (0: none open) and the characters of its pieces so far, held
  // together to the bound of one text of bytes.
  std::size_t piecesDepth_ = 0;
  std::uint64_t pieces_ = 0;
  std::string head_;        // the first characters of the text being read
  std::string error_;
};

// A stream buffer that hands on the characters of source within the bounds
// and ends the text where one is crossed (error() then says which).
class TQorBoundedJsonBuffer : public std::streambuf {
 public:
  TQorBoundedJsonBuffer(std::streambuf& source, const TQorJsonLimits& limits)
      : source_(source), bounds_(limits), buffer_(1 << 16) {
    setg(buffer_.data(), buffer_.data(), buffer_.data());
  }
  const std::string& error() const { return bounds_.error(); }
  // The characters handed on so far (those read from it, not those ahead).
  std::uint64_t consumed() const { return bounds_.read() - static_cast<std::uint64_t>(egptr() - gptr()); }

 protected:
  int_type underflow() override;

 private:
  std::streambuf& source_;
  TQorJsonBounds bounds_;
  std::vector<char> buffer_;
};
