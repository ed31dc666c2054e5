// Feeds arbitrary text to the capture reader; what it accepts is replayed.
// Nothing may be read outside a reply, whatever the capture claims; a
// question without an answer ends the replay with TQorCaptureMissing.
// A first byte of 1 or 2 chooses how the rest is read, so that the fuzzer
// also reaches the limits on what a capture may hold and the gzip checks
// (any other: the input as it is, a text or gzip data starting with 0x1F):
//   1 compressed with gzip, then the next byte says what follows the
//     member: nothing, the rest again as a second member, or junk;
//   2 repeated to 1.5 MiB, beyond the limits on one text, on blanks and
//     brackets in a row, on nesting and on one number.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qorCapture.h"
#include "qorCaptureReplay.h"
#include "qorGzip.h"

namespace {

std::string Gzip(std::string_view text) {
  std::string out;
  TQorGzipWriter writer([&out](std::string_view piece) {
    out += piece;
    return true;
  });
  writer.Write(text);
  writer.Finish();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text;
  switch (data[0]) {
    case 1: {
      const std::uint8_t after = rest.empty() ? 0 : static_cast<std::uint8_t>(rest[0]) % 3;
      const std::string_view json = rest.empty() ? rest : rest.substr(1);
      text = Gzip(json);
      if (after == 1) text += Gzip(json);
      if (after == 2) text += json;
      break;
    }
    case 2:
      if (rest.empty()) return 0;
      while (text.size() < (3u << 19)) text += rest;
      break;
    default:
      text.assign(reinterpret_cast<const char*>(data), size);
      break;
  }
  TQorCapture capture;
  std::string error;
  if (!QorParseCapture(std::move(text), capture, error)) return 0;
  try {
    TQorReplay replay(capture);
    replay.Run();
  } catch (const TQorCaptureMissing&) {
  }
  return 0;
}
