#include "qorCapture.h"

#include <nlohmann/json.hpp>

#include <istream>
#include <new>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "qorBase64.h"
#include "qorCaptureFormat.h"
#include "qorGzip.h"
#include "qorJsonBounds.h"
#include "qorJsonFields.h"

using json = TQorCaptureDoc;

// What a capture's text may hold, from what the fullest capture holds (every
// list of the driver at its capacity: about 211 MB of text, 6 levels deep),
// with room to spare; docs/capture.md names them for the user.
const TQorJsonLimits kQorCaptureLimits = {
    std::uint64_t{1} << 30,  // total: 1024 MiB of text, five times the fullest capture's
    32,                      // depth: a capture nests 6 deep
    std::size_t{1} << 20,    // text: 1 MiB; a path of 32,767 UTF-16 units, escaped, is under 200,000
    std::size_t{96} << 20,   // bytesText: 96 MiB; the largest reply (67,895,300 bytes) is 90,527,068 in one text
    4096,                    // run: a capture's blanks and brackets between two texts are a few dozen
    256,                     // number: a 64-bit number has at most 20 digits
    std::uint64_t{16} << 20, // values: 16,777,216; the fullest capture holds about 2 million
    64,                      // members: the largest object (usermode) has 21
};

// As counted, the document of the fullest capture takes 1.2 times its text
// (212 MB of text, 886,000 values with their keys); the memory scan's
// records, numbers and short texts each with its key, 4.2 to 4.5 times
// theirs: 6 leaves room above both.
const TQorCaptureMemory kQorCaptureMemory = {6, std::uint64_t{256} << 20};

namespace {

// Builds the document as the library's own parser does, except that the
// text of every "base64" key is decoded as soon as it is read and kept as
// bytes: the replies' text never stays in memory beside their bytes. A text
// that does not decode stays a text, for ReadBytes to name its field.
class TCaptureSax {
 public:
  TCaptureSax(json& root, const TQorBoundedJsonBuffer& text, const TQorCaptureMemory& memory)
      : root_(root), text_(text), memory_(memory), dom_(root, true) {}
  bool null() { return Scalar() || (Cost(kValue) && dom_.null()); }
  bool boolean(bool v) { return Scalar() || (Cost(kValue) && dom_.boolean(v)); }
  bool number_integer(json::number_integer_t v) { return Scalar() || (Cost(kValue) && dom_.number_integer(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return Scalar() || (Cost(kValue) && dom_.number_unsigned(v)); }
  bool number_float(json::number_float_t v, const std::string& s) {
    return Scalar() || (Cost(kValue) && dom_.number_float(v, s));
  }
  bool binary(json::binary_t& v) { return Scalar() || (Cost(kValue + kHeld + v.size()) && dom_.binary(v)); }
  bool start_object(std::size_t n) {
    if (!Value() || !Cost(kValue + kHeld) || !dom_.start_object(n)) return false;
    // An object keeps its members in a vector, whose growth copies them
    // (their keys are constant): room made first keeps the lists and replies
    // already read from being copied when a member after them arrives. The
    // capture and its sections are few and hold the large lists; the many
    // small records deeper down get room only as their members come, so
    // that an empty or small object costs little.
    json& made = Opened();
    if (open_.size() < 2)
      if (auto* members = made.get_ptr<json::object_t*>()) members->reserve(kQorCaptureLimits.members);
    open_.push_back(&made);
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    if (bytesNext_) {
      // Bytes written in pieces: each piece's text is decoded as it is read,
      // so that no long text is ever held.
      bytesNext_ = false;
      pieces_ = true;
      piecesBad_ = false;
      bytes_.clear();
      return true;
    }
    // A capture is an object: an array at the top is refused as it begins,
    // before a value of it is built.
    if (open_.empty()) {
      fault_ = "expected an object: not a capture file";
      return false;
    }
    if (!Value() || !Cost(kValue + kHeld) || !dom_.start_array(n)) return false;
    open_.push_back(&Opened());
    return true;
  }
  bool end_array() {
    if (pieces_) {
      pieces_ = false;
      json::binary_t value(std::move(bytes_));
      bytes_ = {};
      // Pieces that did not read leave a text that is no base64, so that
      // the field is named where it is read.
      if (piecesBad_) {
        std::string notBase64 = "!";
        return dom_.string(notBase64);
      }
      return dom_.binary(value);
    }
    open_.pop_back();
    return dom_.end_array();
  }
  bool key(std::string& k) {
    bytesNext_ = k == "base64";
    key_ = k;
    return Cost(kMember + Text(k.size())) && dom_.key(k);
  }
  bool string(std::string& s) {
    if (pieces_) {
      std::vector<std::uint8_t> piece;
      if (QorBase64Decode(s, piece)) {
        if (!Cost(piece.size())) return false;
        bytes_.insert(bytes_.end(), piece.begin(), piece.end());
      } else {
        piecesBad_ = true;
      }
      return true;
    }
    if (bytesNext_) {
      bytesNext_ = false;
      json::binary_t::container_type bytes;
      if (QorBase64Decode(s, bytes)) {
        std::string().swap(s);
        if (!Cost(kValue + kHeld + bytes.size())) return false;
        json::binary_t value(std::move(bytes));
        return dom_.binary(value);
      }
    }
    return Cost(kValue + kHeld + Text(s.size())) && dom_.string(s);
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(position, token, e);
  }

 private:
  // What the document's parts take, as counted against its bound: a value
  // in its array or member, with room for the array to grow; what a text,
  // an object, an array or bytes hold beside it; a member of an object (its
  // key and value); a text's characters beyond those it holds in itself.
  static constexpr std::uint64_t kValue = 32, kHeld = 32, kMember = 48;
  static std::uint64_t Text(std::size_t length) { return length > 15 ? length + 1 : 0; }
  bool Cost(std::uint64_t bytes) {
    cost_ += bytes;
    const std::uint64_t read = text_.consumed();
    if (cost_ <= memory_.perCharacter * read + memory_.constant) return true;
    fault_ = "over a limit: the document would take more than " + std::to_string(memory_.perCharacter) +
             " times its text and " + std::to_string(memory_.constant >> 20) +
             " MiB in memory: a file of many tiny values, which no capture is (at character " + std::to_string(read) +
             " of the text)";
    return false;
  }
  // A number, true, false or null: among the pieces of bytes it spoils them
  // (true: taken), elsewhere the caller hands it on (false).
  bool Scalar() {
    bytesNext_ = false;
    if (!pieces_) return false;
    piecesBad_ = true;
    return true;
  }
  // An object or array: none may stand among the pieces of bytes.
  bool Value() {
    bytesNext_ = false;
    return !pieces_ || Fault();
  }
  bool Fault() {
    fault_ = "sends: expected {\"base64\": [texts]}: an object or array among the pieces of bytes";
    return false;
  }
  // The container the library's parser has just begun: the root, the last
  // element of an array, or the value of an object's last member.
  json& Opened() {
    if (open_.empty()) return root_;
    json& parent = *open_.back();
    if (parent.is_array()) return parent.back();
    // By its key: a key given twice reuses the member it named first.
    return parent.get_ptr<json::object_t*>()->find(key_)->second;
  }
  json& root_;
  const TQorBoundedJsonBuffer& text_;
  const TQorCaptureMemory& memory_;
  std::uint64_t cost_ = 0;
  std::vector<json*> open_;
  std::string key_;  // the last key read: the member a value begun now is for
  bool pieces_ = false;
  bool piecesBad_ = false;
  std::vector<std::uint8_t> bytes_;

 public:
  std::string fault_;  // why the reading stopped, when the pieces did not read

 private:
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  bool bytesNext_ = false;
};

// The text of in (compressed or not) through the bounds, into the document
// and the capture. The first fault in the order the text passes names
// itself: the compressed data's, a bound's, the JSON's, the capture's.
bool ReadBounded(std::istream& in, TQorCapture& out, std::string& error, const TQorCaptureMemory& memory) {
  const auto first = in.peek();
  std::optional<TQorGunzipBuffer> inflated;
  std::streambuf* source = in.rdbuf();
  if (first != std::istream::traits_type::eof() &&
      QorLooksGzipped(std::string(1, std::istream::traits_type::to_char_type(first)))) {
    // Compressed: the text as it is inflated, never whole.
    inflated.emplace(*in.rdbuf());
    source = &*inflated;
  }
  TQorBoundedJsonBuffer bounded(*source, kQorCaptureLimits);
  std::istream text(&bounded);
  json root;
  std::string jsonError;
  try {
    TCaptureSax sax(root, bounded, memory);
    if (!json::sax_parse(text, &sax)) jsonError = sax.fault_.empty() ? "not JSON" : sax.fault_;
  } catch (const json::exception& e) {
    jsonError = std::string("not JSON: ") + e.what();
  }
  if (inflated && !inflated->error().empty()) {
    error = inflated->error();
    return false;
  }
  if (!bounded.error().empty()) {
    error = bounded.error();
    return false;
  }
  if (!jsonError.empty()) {
    error = jsonError;
    return false;
  }
  // The JSON has ended: so must the compressed data, checked to its end.
  if (inflated && !inflated->complete()) {
    error = "the compressed data ends before its end";
    return false;
  }
  try {
    TQorCapture c;
    QorCaptureFromDocument(root, c);
    out = std::move(c);
    return true;
  } catch (const TQorJsonFault& f) {
    error = (f.where.empty() ? std::string() : f.where + ": ") + f.what;
  } catch (const json::exception& e) {
    error = e.what();
  }
  return false;
}

}  // namespace

bool QorReadCapture(std::istream& in, TQorCapture& out, std::string& error) {
  return QorReadCaptureWithin(in, out, error, kQorCaptureMemory);
}

bool QorReadCaptureWithin(std::istream& in, TQorCapture& out, std::string& error, const TQorCaptureMemory& memory) {
  // Whatever goes wrong while reading is a capture that cannot be read, never
  // the end of the program.
  try {
    return ReadBounded(in, out, error, memory);
  } catch (const std::bad_alloc&) {
    error = "not enough memory to read the capture";
  } catch (const std::exception& e) {
    error = std::string("cannot be read: ") + e.what();
  }
  return false;
}

bool QorParseCapture(std::string text, TQorCapture& out, std::string& error) {
  std::istringstream in(std::move(text));
  return QorReadCapture(in, out, error);
}
