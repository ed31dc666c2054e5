// Feeds crafted images and process memory to the memory scan. Two forms:
// the input is the file and the mapped memory of every module itself
// (headers, tables and sizes all hostile), or the input patches the memory
// of a sound process at places it chooses (hooks of every shape, pointers
// anywhere); with either, the input may also be the memory the loader's
// lists are read from (links, bases, sizes and names all hostile). Checks that the scan stays within its caps and its counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "memoryFixtures.h"
#include "qorMemoryScan.h"
#include "qorPeLayout.h"

using namespace memfix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::vector<std::uint8_t> input(data + 1, data + size);
  TFakeSource source;
  TFakeProcess& p = source.Add(4242, L"fuzz.exe");
  const std::wstring mainPath = L"C:\\fuzz.exe", ntdllPath = L"C:\\Windows\\System32\\ntdll.dll";
  // A WOW64 process: its modules judged each by its own machine, the
  // 32-bit ones met with the 32-bit folder's files.
  if (data[0] & 2) {
    p.is64 = false;
    source.folders = {L"C:\\Windows\\System32", L"C:\\Windows\\SysWOW64"};
    source.files[L"C:\\Windows\\SysWOW64\\ntdll.dll"] = input;
  }
  if (data[0] & 1) {
    // The input is both files and both images.
    source.files[mainPath] = input;
    source.files[ntdllPath] = input;
    p.AddImage(mainPath, 0x140000000ull, input);
    p.AddImage(ntdllPath, 0x7FF800000000ull, input);
    p.AddPrivate(0x20000000, input, 0x40);
    p.threads->push_back({1, true, 0x20000000 + (size & 0xFFF)});
    // Reading the layout itself, with every range.
    const TQorPeFileLayout layout(input);
    if (layout.Valid()) {
      std::uint8_t b[64];
      for (const auto& s : layout.Headers().sections) (void)layout.ImageBytes(input, s.virtualAddress, b, 0x10000);
    }
  } else {
    TPeSpec ntdll;
    ntdll.exports = {"NtA", "NtB", "NtC", "NtD", "NtE", "NtF"};
    TPeSpec main;
    main.imageBase = 0x140000000ull;
    main.imports = {{"ntdll.dll", {"NtA", "NtB", "#3"}}};
    source.files[mainPath] = MakePe(main);
    source.files[ntdllPath] = MakePe(ntdll);
    p.AddImage(mainPath, 0x140000000ull, LoadImage(source.files[mainPath], main, 0x140000000ull));
    p.AddImage(ntdllPath, 0x7FF800000000ull, LoadImage(source.files[ntdllPath], ntdll, 0x7FF800000000ull));
    p.AddPrivate(0x20000000, std::vector<std::uint8_t>(0x1000, 0xC3), 0x40);
    // Each 3 bytes of input: a place (16 bits) in one of the images and a
    // byte written there.
    for (std::size_t i = 0; i + 3 <= input.size(); i += 3) {
      const std::uint32_t at = (input[i] | (input[i + 1] << 8)) % kImageSize;
      auto& image = p.At((input[i + 2] & 1) ? 0x7FF800000000ull : 0x140000000ull);
      image[at] = input[i + 2];
    }
  }
  if (data[0] & 4) {
    // The process environment blocks point into the input.
    constexpr std::uint64_t kArea = 0x30000000;
    p.blocks[kArea] = input;
    p.roots = TQorLoaderRoots{(data[0] & 8) ? 0 : kArea, (data[0] & 16) ? kArea : 0};
  }
  TQorMemoryScanLimits limits;
  limits.bytesPerProcess = 1 << 20;
  limits.bytesInTotal = 1 << 20;
  const TQorMemoryScan scan = QorScanProcessMemory(source, limits);
  if (scan.processes.size() != 1 || scan.bytesRead > limits.bytesInTotal) std::abort();
  const auto& r = scan.processes[0];
  if (r.patchedExports.size() > 256 || r.redirectedImports.size() > 256 || r.implants.size() > 256 ||
      r.differingImages.size() > 256 || r.notChecked.size() > kQorMaxNotChecked || r.loaderMismatches.size() > 256 ||
      r.modules > 8192)
    std::abort();
  for (const auto& y : r.implants)
    if (y.allocationRegions.size() > kQorMaxAllocationRegions) std::abort();
  for (const auto& text : r.notChecked)
    if (text.size() > kQorMaxNotCheckedChars) std::abort();
  for (const auto& e : r.patchedExports)
    if (e.memoryBytes.size() > 16 || e.memoryBytes.size() != e.fileBytes.size() || e.memoryBytes == e.fileBytes)
      std::abort();
  return 0;
}
