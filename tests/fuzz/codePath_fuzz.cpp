// Feeds arbitrary code to the path follower: the first byte picks the
// width and where the change begins, the rest is the code, and the pointer
// reader, the code reader and the choice of where to follow on all answer
// from the same bytes (any address, any value). Checks that the path keeps
// its bounds, and that the scan's wrappers agree with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qorPatchAnalyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool is64 = (data[0] & 1) != 0;
  const std::vector<std::uint8_t> code(data + 1, data + size);
  const std::size_t firstChanged = (data[0] >> 1) % code.size();
  const std::uint64_t address = is64 ? 0x7FF800001000ull : 0x77101000ull;
  const auto byteAt = [&](std::uint64_t at) { return code[static_cast<std::size_t>(at % code.size())]; };
  std::size_t codeReads = 0;
  TQorCodeAccess access;
  access.readPointer = [&](std::uint64_t at, std::uint64_t& v) {
    if (byteAt(at) == 0xFF) return false;  // unreadable
    v = 0;
    for (int k = 0; k < 8; ++k) v |= static_cast<std::uint64_t>(byteAt(at + k)) << (8 * k);
    return true;
  };
  access.readCode = [&](std::uint64_t at, std::span<std::uint8_t> out) -> std::size_t {
    ++codeReads;
    const std::size_t n = byteAt(at) & 1 ? out.size() : out.size() / 2;  // short reads too
    for (std::size_t k = 0; k < n; ++k) out[k] = byteAt(at + k);
    return n;
  };
  access.followInto = [&](std::uint64_t at) { return (byteAt(at >> 3) & 3) != 0; };
  const TQorCodePath path = QorFollowCode(code, firstChanged, address, is64, access);
  if (path.hops.size() > kQorPathHops) std::abort();
  // Each hop reads at most its instructions' bytes, 16 at a time.
  if (codeReads > kQorPathHops * (kQorPathInstructionsPerHop * 15 / 16 + 2)) std::abort();
  if (path.transfers && (path.transferAt < path.start || path.length == 0)) std::abort();
  if (!is64 && (path.destination >> 32) != 0) std::abort();
  // Without a reader of code: the same start, no hop beyond the first.
  const TQorCodePath alone = QorFollowCode(code, firstChanged, address, is64, access.readPointer);
  if (alone.hops.size() != 1 || alone.start != path.start) std::abort();
  const auto found = QorFindTransfer(code, firstChanged, address, is64, access.readPointer);
  if (found && (found->start > firstChanged || found->start + found->length <= firstChanged)) std::abort();
  return 0;
}
