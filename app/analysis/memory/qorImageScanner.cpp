#include "qorImageScanner.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "qorExportScanner.h"
#include "qorPatchAnalyzer.h"

namespace {

constexpr std::uint32_t kHeaderPage = 4096;
constexpr std::uint32_t kChunk = 64 * 1024;
constexpr std::size_t kMaxReported = 256;
// The bytes before an export that a hot patch may use (five for a long
// jump), left out with the export's first bytes.
constexpr std::uint32_t kHotPatchPad = 5;

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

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

// The export starts the patched exports check compares (with the hot-patch
// pad before each), sorted: made only for a module whose code differs.
std::vector<TQorPeRange> ExportStarts(const TQorModuleFile& file) {
  std::vector<TQorPeRange> ranges;
  for (const auto& w : QorExportWindows(file)) {
    const std::uint32_t from = w.rva >= kHotPatchPad ? w.rva - kHotPatchPad : 0;
    ranges.push_back({from, w.rva - from + TQorExportScanner::kWindow});
  }
  return ranges;
}

bool InRanges(const std::vector<TQorPeRange>& ranges, std::uint32_t rva) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), rva,
                             [](std::uint32_t v, const TQorPeRange& r) { return v < r.rva; });
  // The ranges may overlap (exports closer than a window): look back over a few.
  for (int steps = 0; it != ranges.begin() && steps < 4; ++steps) {
    --it;
    if (rva - it->rva < it->size) return true;
  }
  return false;
}

struct TCodeChange {
  std::uint64_t differ = 0;
  std::uint32_t first = 0;  // the rva of the first changed byte
  bool complete = true;
};

// How many bytes of the executable sections differ from the file relocated
// to the module's base, what the loader writes and the export starts left
// out, and the first of them.
TCodeChange CodeDifferences(TQorProcessView& view, const TQorMemoryModule& m,
                            const std::shared_ptr<const TQorModuleFile>& shared, TQorCodeImages& images) {
  const TQorModuleFile& file = *shared;
  const auto& h = file.layout.Headers();
  std::vector<std::uint8_t> memory, made;
  std::vector<TQorPeRange> exportStarts;
  bool startsMade = false;
  TCodeChange change;
  for (std::size_t si = 0; si < h.sections.size(); ++si) {
    const TQorPeSection& s = h.sections[si];
    if (!s.Executable()) continue;
    const std::uint64_t end = std::min<std::uint64_t>({std::uint64_t{s.virtualAddress} + s.MemorySize(), m.size, h.sizeOfImage});
    if (end <= s.virtualAddress) continue;
    const std::vector<std::uint8_t>* kept = images.Of(shared, m.base, si, end - s.virtualAddress);
    for (std::uint64_t at = s.virtualAddress; at < end; at += kChunk) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end - at));
      memory.resize(n);
      const std::uint8_t* image = nullptr;
      if (kept) {
        image = kept->data() + (at - s.virtualAddress);
      } else {
        made.resize(n);
        if (!file.ImageBytes(static_cast<std::uint32_t>(at), made, m.base)) break;
        image = made.data();
      }
      if (!view.Read(m.base + at, memory)) {
        // A page that cannot be read is not compared; the rest still is.
        change.complete = false;
        if (view.CapReached()) return change;
        continue;
      }
      if (std::memcmp(memory.data(), image, n) == 0) continue;
      for (std::size_t i = 0; i < n; ++i) {
        if (memory[i] == image[i]) continue;
        const auto rva = static_cast<std::uint32_t>(at + i);
        if (file.layout.LoaderWritten(rva)) continue;
        if (!startsMade) {
          exportStarts = ExportStarts(file);
          std::sort(exportStarts.begin(), exportStarts.end(),
                    [](const TQorPeRange& a, const TQorPeRange& b) { return a.rva < b.rva; });
          startsMade = true;
        }
        if (InRanges(exportStarts, rva)) continue;
        if (change.differ++ == 0) change.first = rva;
      }
    }
  }
  return change;
}

// Names the first changed byte of a module's code (its export or section
// and the offset) and decodes what the instruction there does.
void DescribeChange(TQorProcessView& view, const TQorMemoryModule& m, const TQorModuleFile& file,
                    std::uint32_t first, TQorDifferingImage& d) {
  d.firstChanged = m.base + first;
  if (const TQorPeSection* s = file.layout.SectionAt(first)) {
    d.changedSection = Widen(s->name);
    d.changedOffset = first - s->virtualAddress;
    // The nearest export at or before the byte, in the same section.
    std::uint32_t best = 0;
    bool found = false;
    std::string name;
    for (const auto& w : QorExportWindows(file))
      if (w.rva <= first && w.rva >= s->virtualAddress && (!found || w.rva > best)) {
        best = w.rva;
        name = w.name;
        found = true;
      }
    if (found) {
      d.changedExport = Widen(name);
      d.changedOffset = first - best;
    }
  }
  // The bytes around it: the instruction that covers the first changed
  // byte may begin up to 15 bytes before it.
  const std::uint32_t before = std::min<std::uint32_t>(first, 15);
  std::uint8_t code[48] = {};
  const std::size_t got = view.ReadPrefix(m.base + first - before, code);
  if (got <= before) return;
  const bool is64 = file.layout.Headers().is64;
  auto readPointer = [&view, is64](std::uint64_t at, std::uint64_t& v) { return view.ReadPointer(at, is64, v); };
  const auto transfer = QorFindTransfer(std::span<const std::uint8_t>(code, got), before, m.base + first - before, is64,
                                        readPointer);
  if (!transfer || transfer->transfer == TQorTransfer::Breakpoint) return;
  d.transfers = true;
  d.transfer = transfer->transfer;
  d.targetKnown = transfer->targetKnown;
  if (d.targetKnown) {
    d.target = view.PlaceOf(transfer->target);
    d.finalTarget = view.FinalPlaceOf(transfer->target, is64);
  }
}

bool SameLayout(const TQorPeHeaders& a, const TQorPeHeaders& b) {
  if (a.machine != b.machine || a.is64 != b.is64 || a.sizeOfImage != b.sizeOfImage || a.entryPoint != b.entryPoint ||
      a.sections.size() != b.sections.size())
    return false;
  for (std::size_t i = 0; i < a.sections.size(); ++i)
    if (a.sections[i].virtualAddress != b.sections[i].virtualAddress ||
        a.sections[i].MemorySize() != b.sections[i].MemorySize())
      return false;
  return true;
}

}  // namespace

const std::vector<std::uint8_t>* TQorCodeImages::Of(const std::shared_ptr<const TQorModuleFile>& file,
                                                    std::uint64_t base, std::size_t index, std::uint64_t size) {
  if (size > kMaxSection) return nullptr;
  const auto key = std::make_pair(file.get(), base);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    if (const auto s = it->second.sections.find(index); s != it->second.sections.end())
      return s->second.size() >= size ? &s->second : nullptr;
  }
  // Kept entries hold their files: the bound counts those bytes too.
  const std::uint64_t cost = size + (it == entries_.end() ? file->bytes.size() + file->layout.TableBytes() : 0);
  if (cost > kMaxHeld) return nullptr;
  if (held_ + cost > kMaxHeld) {
    entries_.clear();
    held_ = 0;
    it = entries_.end();
  }
  const TQorPeSection& s = file->layout.Headers().sections[index];
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!file->ImageBytes(s.virtualAddress, bytes, base)) return nullptr;
  if (it == entries_.end()) {
    it = entries_.emplace(key, TEntry{file, {}}).first;
    held_ += file->bytes.size() + file->layout.TableBytes();
  }
  held_ += size;
  return &(it->second.sections[index] = std::move(bytes));
}

TQorMainImage QorMainImageOf(TQorProcessView& view, TQorModuleFiles& files) {
  if (view.Modules().empty()) return TQorMainImage::ItsFile;
  const TQorMemoryModule& m = view.Modules().front();
  if (const TQorMemoryRegion* r = view.RegionAt(m.base); r && r->kind != TQorRegionKind::Image)
    return TQorMainImage::NotImage;
  const auto file = view.FileOf(m, files);
  if (!file || file->placeholder) return TQorMainImage::ItsFile;
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(kHeaderPage, m.size)));
  if (!view.Read(m.base, head)) return TQorMainImage::ItsFile;  // nothing to tell: the scanners say what they cannot read
  const auto inMemory = QorReadPeHeaders(head);
  if (!inMemory || !SameLayout(*inMemory, file->layout.Headers())) return TQorMainImage::OtherImage;
  return TQorMainImage::ItsFile;
}

void QorScanImages(TQorProcessView& view, TQorModuleFiles& files, TQorCodeImages& code, const std::wstring& startedFrom,
                   TQorMainImage mainImage, TQorProcessMemoryReport& report) {
  const auto& modules = view.Modules();
  // The modules whose code a limit on the bytes read left not compared.
  std::vector<std::wstring> cut;
  const auto sayCut = [&] {
    if (cut.empty()) return;
    std::wstring text = L"code not compared with the file, a limit on the bytes read being reached: ";
    for (std::size_t k = 0; k < cut.size() && k < 10; ++k) text += (k ? L", " : L"") + cut[k];
    if (cut.size() > 10) text += L", and " + std::to_wstring(cut.size() - 10) + L" more";
    report.notChecked.push_back(std::move(text));
  };
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (report.differingImages.size() >= kMaxReported) {
      sayCut();
      report.notChecked.push_back(L"images: more modules differ from their files than are reported");
      return;
    }
    const TQorMemoryModule& m = modules[i];
    const bool main = i == 0;
    // An entry of the loader's list with no image behind it is no module:
    // its memory is the process's own, said by B and judged by Y.
    if (!main && !m.mapped) continue;
    // A main image that is no image the loader mapped: what its headers
    // and code would show is said by that one item.
    if (main && mainImage == TQorMainImage::NotImage)
      report.differingImages.push_back(Differing(view, m, TQorImageDifference::NotImage));
    const auto file = view.FileOf(m, files);
    if (!file) {
      report.differingImages.push_back(Differing(view, m, TQorImageDifference::FileGone));
      continue;
    }
    if (file->placeholder) continue;
    if (const std::wstring why = QorFileNotJudged(*file); !why.empty()) {
      report.notChecked.push_back(L"image of " + view.NameOf(m) + L": " + why);
      continue;
    }
    if (const std::wstring why = view.NotComparable(m, *file, false); !why.empty()) {
      report.notChecked.push_back(L"image of " + view.NameOf(m) + L": " + why);
      continue;
    }
    if (!(main && mainImage == TQorMainImage::NotImage)) {
      bool read = false;
      if (const std::uint64_t n = HeaderDifferences(view, m, *file, read); n != 0) {
        auto d = Differing(view, m, TQorImageDifference::Headers);
        d.differingBytes = n;
        report.differingImages.push_back(std::move(d));
      }
    }
    if (main && !startedFrom.empty() && Comparable(startedFrom) != Comparable(m.path)) {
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
    if (main && mainImage != TQorMainImage::ItsFile) {
      // Another image in the main image's place: its file's tables say
      // nothing of the code there.
      report.notChecked.push_back(L"code and imports of the main image: the image in memory is not its file's, "
                                  L"so they were not compared with it");
      continue;
    }
    const TCodeChange change = CodeDifferences(view, m, file, code);
    if (change.differ != 0) {
      auto d = Differing(view, m, TQorImageDifference::Code);
      d.differingBytes = change.differ;
      DescribeChange(view, m, *file, change.first, d);
      report.differingImages.push_back(std::move(d));
    }
    if (!change.complete && (main || !view.CapReached()))
      report.notChecked.push_back(main ? std::wstring(L"code of the main image: not all of it could be read")
                                       : L"code of " + view.NameOf(m) + L": not all of it could be read");
    if (!change.complete && view.CapReached()) cut.push_back(view.NameOf(m));
  }
  sayCut();
}
