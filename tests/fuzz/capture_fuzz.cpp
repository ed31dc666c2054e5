// Feeds arbitrary text to the capture reader; what it accepts is replayed.
// Nothing may be read outside a reply, whatever the capture claims; a
// question without an answer ends the replay with TQorCaptureMissing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qorCapture.h"
#include "qorCaptureReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TQorCapture capture;
  std::string error;
  if (!QorParseCapture(std::string(reinterpret_cast<const char*>(data), size), capture, error)) return 0;
  try {
    TQorReplay replay(capture);
    replay.Run();
  } catch (const TQorCaptureMissing&) {
  }
  return 0;
}
