// Feeds arbitrary bytes to the PE reader and the service stub decoder and
// checks that what they report is consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "qorPE.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const TQorPeImage image(bytes);

  std::size_t total = 0;
  for (const TQorPeExport& e : image.Exports()) {
    total += e.name.size();
    if (e.name.find('\0') != std::string::npos) std::abort();
    const std::wstring text = QorPeNameText(e.name);
    if (text.size() != e.name.size()) std::abort();
    // Every readable stub form yields a number no greater than 1024.
    if (QorServiceNumberFromStub(text, bytes.first(std::min<std::size_t>(size, 8))) > 1024) std::abort();
  }
  if (!image.IsValid() && (!image.Exports().empty() || image.ExportsIntact() || image.StoredCheckSum() != 0))
    std::abort();
  if (image.Exports().size() > size / 4 + 1) std::abort();
  if (total > 4 * size + 65536) std::abort();

  // The stored field never enters the sum: recomputing over the same bytes agrees.
  if (!image.IsValid() && image.ComputedCheckSum() != QorPeCheckSum(bytes, UINT64_MAX)) std::abort();
  if (image.CheckSumOk() && image.StoredCheckSum() != image.ComputedCheckSum()) std::abort();

  // The decoder over the start of the input with a name from it.
  if (size >= 2) {
    const std::wstring name = QorPeNameText(std::string(reinterpret_cast<const char*>(data), 2));
    if (QorServiceNumberFromStub(name, bytes.subspan(2)) > 1024) std::abort();
  }
  return 0;
}
