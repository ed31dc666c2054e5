#include "qorImageScanner.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

namespace {

constexpr std::uint32_t kHeaderPage = 4096;
constexpr std::uint32_t kChunk = 64 * 1024;

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// "\\?\C:\x" and "C:\x" name the same file.
std::wstring Comparable(const std::wstring& path) {
  std::wstring p = Lower(path);
  if (p.rfind(L"\\\\?\\", 0) == 0) p.erase(0, 4);
  return p;
}

TQorDifferingImage Differing(const TQorProcessView& view, const TQorMemoryModule& m, TQorImageDifference what) {
  TQorDifferingImage d;
  d.module = view.NameOf(m);
  d.modulePath = m.path;
  d.base = m.base;
  d.what = what;
  return d;
}

// How many header bytes differ, the image base field left out.
std::uint64_t HeaderDifferences(TQorProcessView& view, const TQorMemoryModule& m, const TQorModuleFile& file,
                                bool& read) {
  const auto& h = file.layout.Headers();
  const std::uint64_t n = std::min<std::uint64_t>({h.sizeOfHeaders, kHeaderPage, m.size, file.bytes.size()});
  std::vector<std::uint8_t> memory(static_cast<std::size_t>(n));
  read = view.Read(m.base, memory);
  if (!read) return 0;
  const std::uint64_t skipFrom = h.imageBaseOffset, skipTo = skipFrom + (h.is64 ? 8 : 4);
  if (std::memcmp(memory.data(), file.bytes.data(), static_cast<std::size_t>(std::min(n, skipFrom))) == 0 &&
      (skipTo >= n || std::memcmp(memory.data() + skipTo, file.bytes.data() + skipTo, static_cast<std::size_t>(n - skipTo)) == 0))
    return 0;
  std::uint64_t differ = 0;
  for (std::uint64_t i = 0; i < n; ++i)
    if ((i < skipFrom || i >= skipTo) && memory[i] != file.bytes[i]) ++differ;
  return differ;
}

// How many bytes of the executable sections differ from the file relocated
// to the module's base, the import address table left out.
std::uint64_t CodeDifferences(TQorProcessView& view, const TQorMemoryModule& m, const TQorModuleFile& file,
                              bool& complete) {
  const auto& h = file.layout.Headers();
  const TQorPeDirectory iat = h.directories[kQorDirIat];
  std::vector<std::uint8_t> memory, image;
  std::uint64_t differ = 0;
  complete = true;
  for (const auto& s : h.sections) {
    if (!s.Executable()) continue;
    const std::uint64_t end = std::min<std::uint64_t>({std::uint64_t{s.virtualAddress} + s.MemorySize(), m.size, h.sizeOfImage});
    for (std::uint64_t at = s.virtualAddress; at < end; at += kChunk) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end - at));
      memory.resize(n);
      image.resize(n);
      if (!file.ImageBytes(static_cast<std::uint32_t>(at), image, m.base)) break;
      if (!view.Read(m.base + at, memory)) {
        complete = false;
        return differ;
      }
      if (std::memcmp(memory.data(), image.data(), n) == 0) continue;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t rva = at + i;
        if (iat.size != 0 && rva >= iat.rva && rva - iat.rva < iat.size) continue;
        if (memory[i] != image[i]) ++differ;
      }
    }
  }
  return differ;
}

}  // namespace

void QorScanImages(TQorProcessView& view, TQorModuleFiles& files, const std::wstring& startedFrom,
                   TQorProcessMemoryReport& report) {
  const auto& modules = view.Modules();
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (report.differingImages.size() >= 256) {
      report.notChecked.push_back(L"images: more modules differ from their files than are reported");
      return;
    }
    const TQorMemoryModule& m = modules[i];
    const bool main = i == 0;
    if (main) {
      const TQorMemoryRegion* r = view.RegionAt(m.base);
      if (r && r->kind != TQorRegionKind::Image) report.differingImages.push_back(Differing(view, m, TQorImageDifference::NotImage));
    }
    const auto file = view.FileOf(m, files);
    if (!file) {
      report.differingImages.push_back(Differing(view, m, TQorImageDifference::FileGone));
      continue;
    }
    if (file->placeholder) continue;
    if (const std::wstring why = view.NotComparable(m, *file, false); !why.empty()) {
      report.notChecked.push_back(L"image of " + view.NameOf(m) + L": " + why);
      continue;
    }
    bool read = false;
    if (const std::uint64_t n = HeaderDifferences(view, m, *file, read); n != 0) {
      auto d = Differing(view, m, TQorImageDifference::Headers);
      d.differingBytes = n;
      report.differingImages.push_back(std::move(d));
    }
    if (!main) continue;
    if (!startedFrom.empty() && Comparable(startedFrom) != Comparable(m.path)) {
      // Two names of one file (a short 8.3 name, another form of the
      // path) are told apart from two files by their contents.
      const auto started = files.Get(startedFrom);
      if (!started) {
        report.notChecked.push_back(L"the main image's file against the file the process was started from: " +
                                    startedFrom + L" could not be read");
      } else if (started->bytes != file->bytes) {
        auto d = Differing(view, m, TQorImageDifference::NotStartedFrom);
        d.startedFrom = startedFrom;
        report.differingImages.push_back(std::move(d));
      }
    }
    bool complete = true;
    if (const std::uint64_t n = CodeDifferences(view, m, *file, complete); n != 0) {
      auto d = Differing(view, m, TQorImageDifference::Code);
      d.differingBytes = n;
      report.differingImages.push_back(std::move(d));
    }
    if (!complete) report.notChecked.push_back(L"code of the main image: not all of it could be read");
  }
}
