// Feeds arbitrary bytes to the reader of list files of known drivers, and to
// the hashing of a file with the Authenticode layout, and checks that what
// they report is consistent: a refused file leaves the list as it was and
// names a line inside the text; a list found every entry it holds.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qorFileHashes.h"
#include "qorKnownDrivers.h"
#include "qorPE.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TQorKnownDriverList list;
  TQorListFault fault;
  if (QorParseKnownDriverList(text, list, fault)) {
    if (list.Count() == 0) std::abort();
  } else {
    if (list.Count() != 0) std::abort();
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n';
    if (fault.line == 0 || fault.line > lines + 1 || fault.what.empty()) std::abort();
    const TQorKnownDriverListInUse use = QorChooseKnownDriverList({true, true, std::string(text)});
    if (use.fromFile || use.list.get() != &QorBuiltinKnownDriverList() || !use.fileFault) std::abort();
  }

  // The same bytes as a file: the hash of the whole never fails; the image's
  // only with a sound layout.
  std::size_t at = 0;
  const TQorFileHashes hashes = QorHashStream(size, [&](std::uint8_t* b, std::size_t n) -> long long {
    const std::size_t k = std::min(n, size - at);
    std::copy_n(data + at, k, b);
    at += k;
    return static_cast<long long>(k);
  }, QorOpenSslSha256());
  if (!hashes.file) std::abort();
  TQorPeAuthenticodeLayout layout;
  const bool sound = QorPeAuthenticodeLayout({data, std::min(size, kQorHashPieceSize)}, size, layout);
  if (sound != hashes.authenticode.has_value()) std::abort();
  if (sound && (layout.imageEnd > size || layout.certEntryOffset + 8 > layout.imageEnd + layout.certSize + 8)) std::abort();
  return 0;
}
