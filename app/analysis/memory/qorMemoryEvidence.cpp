#include "qorMemoryEvidence.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "qorMachineOutput.h"
#include "qorModules.h"
#include "qorPeLayout.h"
#include "qorStrings.h"

namespace {

constexpr std::size_t kPiece = 1u << 20;  // bytes read and written at a time
constexpr std::size_t kPage = 4096;       // a part that reads only in part is read again page by page
constexpr std::size_t kHeaderBytes = 1024;
constexpr std::size_t kHeaderReads = 64;  // region starts looked at for a PE header, per implant
constexpr int kNameTries = 100;           // "-2" ... "-99" after a name taken
constexpr std::size_t kReasonsShown = 5;

// Whether a region can be read without disturbing the process: no guard
// page (reading one would take its guard away) and not inaccessible.
bool Readable(const TQorMemoryRegion& r) { return (r.protect & 0x100u) == 0 && (r.protect & 0xFFu) != 0x01u; }

std::wstring HexName(std::uint64_t value) {
  wchar_t text[24];
  std::swprintf(text, 24, L"0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// "64 MiB", "1 GiB", "1000 bytes".
std::wstring SizeText(std::uint64_t bytes) {
  if (bytes != 0 && bytes % (1ull << 30) == 0) return std::to_wstring(bytes >> 30) + L" GiB";
  if (bytes != 0 && bytes % (1ull << 20) == 0) return std::to_wstring(bytes >> 20) + L" MiB";
  return std::to_wstring(bytes) + L" bytes";
}

// The committed regions of a process, by address.
std::vector<TQorMemoryRegion> SortedRegions(IQorProcessMemory& memory) {
  std::vector<TQorMemoryRegion> regions = memory.Regions().value_or(std::vector<TQorMemoryRegion>());
  std::sort(regions.begin(), regions.end(),
            [](const TQorMemoryRegion& a, const TQorMemoryRegion& b) { return a.base < b.base; });
  return regions;
}

// Reads [address, address + out.size()) into out: what the regions let be
// read, zeros for the rest (no committed region, a guard page, no access, a
// read that fails). Returns the bytes that were read.
std::uint64_t ReadRange(IQorProcessMemory& memory, const std::vector<TQorMemoryRegion>& regions,
                        std::uint64_t address, std::span<std::uint8_t> out) {
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  std::uint64_t read = 0;
  const std::uint64_t end = address + out.size();
  // From the last region that starts at or before the address: a process
  // may list a million regions, and a file is read a piece at a time.
  auto first = std::upper_bound(regions.begin(), regions.end(), address,
                                [](std::uint64_t at, const TQorMemoryRegion& r) { return at < r.base; });
  if (first != regions.begin()) --first;
  for (auto it = first; it != regions.end(); ++it) {
    const TQorMemoryRegion& r = *it;
    if (r.base >= end) break;
    const std::uint64_t from = std::max(address, r.base);
    const std::uint64_t to = std::min(end, r.base + r.size);
    if (from >= to || !Readable(r)) continue;
    const std::span<std::uint8_t> part = out.subspan(from - address, to - from);
    std::size_t got = std::min(memory.Read(from, part), part.size());
    read += got;
    // The rest page by page, so that a page that refuses costs only its own
    // bytes.
    while (got < part.size()) {
      const std::uint64_t at = from + got;
      const std::size_t page = std::min<std::size_t>(kPage - at % kPage, part.size() - got);
      const std::size_t again = std::min(memory.Read(at, part.subspan(got, page)), page);
      std::fill(part.begin() + static_cast<std::ptrdiff_t>(got + again), part.begin() + static_cast<std::ptrdiff_t>(got + page),
                std::uint8_t{0});
      read += again;
      got += page;
    }
  }
  return read;
}

// Where a PE image starts in an implant's allocation: the first region
// start (the allocation's own first) whose bytes are DOS and PE headers,
// with its SizeOfImage; 0 when none.
std::pair<std::uint64_t, std::uint64_t> ImageIn(IQorProcessMemory& memory,
                                                const std::vector<const TQorMemoryRegion*>& allocation) {
  std::size_t looked = 0;
  for (const TQorMemoryRegion* r : allocation) {
    if (!Readable(*r)) continue;
    if (++looked > kHeaderReads) break;
    std::uint8_t head[kHeaderBytes];
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kHeaderBytes, r->size));
    const std::size_t got = std::min(memory.Read(r->base, std::span(head, want)), want);
    if (const auto headers = QorReadPeHeaders(std::span<const std::uint8_t>(head, got)); headers && headers->sizeOfImage)
      return {r->base, headers->sizeOfImage};
  }
  return {0, 0};
}

struct TPlanned {
  TQorMemoryDump dump;
  bool read = false;  // the range below is to be read and written
};

class TWriter {
 public:
  TWriter(IQorEvidenceFolder& folder, const TQorMemoryEvidenceLimits& limits, const TQorSha256Maker& sha256)
      : folder_(folder), limits_(limits), sha256_(sha256) {}

  // Writes the dump's range from memory, within the limits, under a name
  // of its own; fills bytes, file, sha256, cut or notWritten.
  void Write(IQorProcessMemory& memory, const std::vector<TQorMemoryRegion>& regions, TQorMemoryDump& dump,
             std::uint64_t& processBytes) {
    const std::uint64_t fileSize = std::min(dump.size, limits_.bytesPerFile);
    // The same bytes of one process already written (a main image that is
    // no image and the implant at its base): the same file.
    const auto key = std::make_tuple(dump.subject.processId, dump.address, fileSize);
    if (const auto it = written_.find(key); it != written_.end()) {
      const TQorMemoryDump& same = it->second;
      dump.bytes = same.bytes;
      dump.unreadable = same.unreadable;
      dump.cut = same.cut;
      dump.file = same.file;
      dump.sha256 = same.sha256;
      return;
    }
    if (processBytes + fileSize > limits_.bytesPerProcess) {
      dump.notWritten = L"it would pass the limit of " + SizeText(limits_.bytesPerProcess) + L" for one process";
      return;
    }
    if (totalBytes_ + fileSize > limits_.bytesInTotal) {
      dump.notWritten = L"it would pass the limit of " + SizeText(limits_.bytesInTotal) + L" for all files together";
      return;
    }
    const std::wstring name = FreeName(QorDumpFileName(dump));
    if (name.empty() || folder_.Exists(name)) {
      dump.notWritten = L"a file of its name is already in the folder";
      return;
    }
    std::wstring why;
    std::unique_ptr<IQorEvidenceFile> file = folder_.Create(name, why);
    if (!file) {
      dump.notWritten = L"it could not be written: " + why;
      return;
    }
    std::unique_ptr<IQorSha256> hash = sha256_ ? sha256_() : nullptr;
    std::vector<std::uint8_t> piece;
    std::uint64_t read = 0;
    bool hashed = hash != nullptr;
    for (std::uint64_t at = 0; at < fileSize; at += piece.size()) {
      piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, fileSize - at)));
      read += ReadRange(memory, regions, dump.address + at, piece);
      if (!file->Write(piece)) {
        dump.notWritten = L"it could not be written: a write to the folder failed";
        return;
      }
      if (hashed) hashed = hash->Update(piece.data(), piece.size());
    }
    if (read == 0) {
      // The file is dropped unplaced: nothing of it could be read.
      dump.notWritten = L"none of its bytes could be read";
      return;
    }
    if (const std::wstring failed = file->Place(); !failed.empty()) {
      dump.notWritten = L"it could not be written: " + failed;
      return;
    }
    TQorSha256 digest{};
    if (hashed && hash->Final(digest)) dump.sha256 = QorSha256Text(digest);
    dump.file = name;
    dump.bytes = fileSize;
    dump.unreadable = fileSize - read;
    dump.cut = dump.size > fileSize;
    processBytes += fileSize;
    totalBytes_ += fileSize;
    taken_.insert(QorLowerCase(name));
    written_.emplace(key, dump);
  }

  // The index under the first free name of evidence.csv, evidence-2.csv, ...
  void WriteIndex(TQorMemoryEvidence& evidence) {
    const std::string text = QorEvidenceIndexCsv(evidence);
    std::wstring why = L"every name from evidence.csv to evidence-99.csv is taken";
    for (int n = 1; n < kNameTries; ++n) {
      const std::wstring name = n == 1 ? std::wstring(L"evidence.csv") : L"evidence-" + std::to_wstring(n) + L".csv";
      if (folder_.Exists(name)) continue;
      std::unique_ptr<IQorEvidenceFile> file = folder_.Create(name, why);
      if (!file) break;
      if (!file->Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
        why = L"a write to the folder failed";
        break;
      }
      why = file->Place();
      if (why.empty()) {
        evidence.index = name;
        return;
      }
      if (!folder_.Exists(name)) break;  // not taken in between: a failure of its own
    }
    evidence.indexNotWritten = why;
  }

 private:
  // The name, or with "-2" and so on before ".bin" when this run wrote one
  // of that name already (letter case ignored, as Windows does).
  std::wstring FreeName(const std::wstring& name) {
    if (!taken_.count(QorLowerCase(name))) return name;
    const std::wstring stem = name.substr(0, name.size() - 4);
    for (int n = 2; n < kNameTries; ++n) {
      const std::wstring other = stem + L"-" + std::to_wstring(n) + L".bin";
      if (!taken_.count(QorLowerCase(other))) return other;
    }
    return std::wstring();
  }

  IQorEvidenceFolder& folder_;
  const TQorMemoryEvidenceLimits& limits_;
  const TQorSha256Maker& sha256_;
  std::uint64_t totalBytes_ = 0;
  std::set<std::wstring> taken_;
  std::map<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>, TQorMemoryDump> written_;
};

bool Dumpable(const TQorDifferingImage& g) {
  return g.what == TQorImageDifference::Code || g.what == TQorImageDifference::NotImage;
}

TQorMemoryDump DumpOf(const TQorProcessMemoryReport& p, bool implant, std::uint64_t base, TQorImageDifference what) {
  TQorMemoryDump dump;
  dump.subject = {p.processId, implant, base, implant ? TQorImageDifference::Code : what};
  dump.processName = p.name;
  dump.address = base;
  return dump;
}

// The dumps of one process that is still the one the scan read.
void DumpProcess(const TQorProcessMemoryReport& p, IQorProcessMemory& memory, TWriter& writer,
                 std::vector<TQorMemoryDump>& out) {
  const std::vector<TQorMemoryRegion> regions = SortedRegions(memory);
  std::uint64_t processBytes = 0;
  for (const TQorImplantedRegion& implant : p.implants) {
    std::vector<const TQorMemoryRegion*> allocation;
    for (const TQorMemoryRegion& r : regions)
      if (r.allocationBase == implant.base) allocation.push_back(&r);
    TQorMemoryDump region = DumpOf(p, true, implant.base, TQorImageDifference::Code);
    region.what = TQorDumpWhat::Region;
    if (allocation.empty() || allocation.front()->kind == TQorRegionKind::Image) {
      region.notWritten = L"its memory is no longer there";
      out.push_back(std::move(region));
      continue;
    }
    const std::uint64_t end = allocation.back()->base + allocation.back()->size;
    region.size = end - implant.base;
    writer.Write(memory, regions, region, processBytes);
    out.push_back(region);
    // The program image in it, as far as the allocation goes; no second
    // file when that is the whole region.
    const auto [image, sizeOfImage] = ImageIn(memory, allocation);
    if (sizeOfImage == 0) continue;
    TQorMemoryDump dump = DumpOf(p, true, implant.base, TQorImageDifference::Code);
    dump.what = TQorDumpWhat::Image;
    dump.address = image;
    dump.size = std::min<std::uint64_t>(sizeOfImage, end - image);
    if (image == implant.base && dump.size == region.size) continue;
    writer.Write(memory, regions, dump, processBytes);
    out.push_back(std::move(dump));
  }
  for (const TQorDifferingImage& g : p.differingImages) {
    if (!Dumpable(g)) continue;
    TQorMemoryDump dump = DumpOf(p, false, g.base, g.what);
    dump.what = TQorDumpWhat::Module;
    dump.module = g.module;
    // The module is where the system maps it: its allocation at the base,
    // and for a mapped image the file the system names there.
    std::vector<const TQorMemoryRegion*> allocation;
    for (const TQorMemoryRegion& r : regions)
      if (r.allocationBase == g.base) allocation.push_back(&r);
    if (allocation.empty() || (allocation.front()->kind == TQorRegionKind::Image &&
                               !QorSameText(QorModuleFileName(memory.MappedFileName(g.base)), g.module))) {
      dump.notWritten = L"the module is no longer at its place";
    } else {
      dump.size = allocation.back()->base + allocation.back()->size - g.base;
      writer.Write(memory, regions, dump, processBytes);
    }
    out.push_back(std::move(dump));
  }
}

}  // namespace

std::size_t TQorMemoryEvidence::FilesWritten() const {
  std::set<std::wstring> files;
  for (const TQorMemoryDump& d : dumps)
    if (d.Written()) files.insert(d.file);
  return files.size();
}

std::uint64_t TQorMemoryEvidence::BytesWritten() const {
  std::map<std::wstring, std::uint64_t> files;
  for (const TQorMemoryDump& d : dumps)
    if (d.Written()) files[d.file] = d.bytes;
  std::uint64_t bytes = 0;
  for (const auto& [file, size] : files) bytes += size;
  return bytes;
}

std::size_t TQorMemoryEvidence::Cut() const {
  std::set<std::wstring> files;
  for (const TQorMemoryDump& d : dumps)
    if (d.Written() && d.cut) files.insert(d.file);
  return files.size();
}

std::size_t TQorMemoryEvidence::NotWritten() const {
  return static_cast<std::size_t>(std::count_if(dumps.begin(), dumps.end(), [](const TQorMemoryDump& d) { return !d.Written(); }));
}

std::wstring QorSafeFileName(const std::wstring& name) {
  std::wstring safe;
  for (const wchar_t c : name) {
    if (safe.size() >= 64) break;
    const bool kept = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'.' ||
                      c == L'-' || c == L'_';
    safe += kept && !(c == L'.' && safe.empty()) ? c : L'_';
  }
  // A name of "_" alone says nothing: no safe character was in it.
  if (safe.find_first_not_of(L'_') == std::wstring::npos) return L"module";
  return safe;
}

std::wstring QorDumpFileName(const TQorMemoryDump& dump) {
  const std::wstring pid = std::to_wstring(dump.subject.processId);
  switch (dump.what) {
    case TQorDumpWhat::Region: return pid + L"-implant-" + HexName(dump.address) + L".bin";
    case TQorDumpWhat::Image: return pid + L"-implant-image-" + HexName(dump.address) + L".bin";
    case TQorDumpWhat::Module: break;
  }
  return pid + L"-" + QorSafeFileName(dump.module) + L"-" + HexName(dump.address) + L".bin";
}

const wchar_t* QorDumpWhatName(TQorDumpWhat what) {
  switch (what) {
    case TQorDumpWhat::Region: return L"region";
    case TQorDumpWhat::Image: return L"image";
    case TQorDumpWhat::Module: return L"module";
  }
  return L"region";
}

std::size_t QorDumpableFindings(const TQorMemoryScan& scan) {
  std::size_t n = 0;
  if (!scan.ran) return 0;
  for (const TQorProcessMemoryReport& p : scan.processes) {
    if (p.opened != TQorMemoryOpen::Opened) continue;
    n += p.implants.size();
    n += static_cast<std::size_t>(std::count_if(p.differingImages.begin(), p.differingImages.end(), Dumpable));
  }
  return n;
}

TQorMemoryEvidence QorWriteMemoryEvidence(const TQorMemoryScan& scan, IQorProcessMemorySource& source,
                                          IQorEvidenceFolder& folder, const TQorMemoryEvidenceLimits& limits,
                                          const TQorSha256Maker& sha256) {
  TQorMemoryEvidence evidence;
  evidence.ran = true;
  evidence.limits = limits;
  std::vector<const TQorProcessMemoryReport*> processes;
  if (scan.ran)
    for (const TQorProcessMemoryReport& p : scan.processes)
      if (p.opened == TQorMemoryOpen::Opened &&
          (!p.implants.empty() || std::any_of(p.differingImages.begin(), p.differingImages.end(), Dumpable)))
        processes.push_back(&p);
  std::stable_sort(processes.begin(), processes.end(),
                   [](const TQorProcessMemoryReport* a, const TQorProcessMemoryReport* b) {
                     return a->processId < b->processId;
                   });
  std::map<std::uint32_t, std::wstring> running;
  if (!processes.empty())
    for (const TQorMemoryTarget& t : source.MemoryTargets()) running.emplace(t.processId, t.name);
  TWriter writer(folder, limits, sha256);
  for (const TQorProcessMemoryReport* p : processes) {
    std::vector<TQorMemoryDump> dumps;
    // Whether the process id still names the program the scan read.
    std::wstring gone;
    std::unique_ptr<IQorProcessMemory> memory;
    const auto it = running.find(p->processId);
    if (it == running.end()) {
      gone = L"the process has ended";
    } else if (!QorSameText(it->second, p->name)) {
      gone = L"the process id now belongs to another program (" + it->second + L")";
    } else if (evidence.dumps.size() >= limits.files) {
      gone = L"more dumps than the limit of " + std::to_wstring(limits.files);
    } else {
      TQorMemoryOpen why = TQorMemoryOpen::Opened;
      memory = source.OpenMemory(p->processId, why);
      if (!memory) gone = why == TQorMemoryOpen::Gone ? L"the process has ended" : L"the process could not be opened again";
    }
    if (memory) {
      DumpProcess(*p, *memory, writer, dumps);
    } else {
      // Each dump of the process, not written, with why.
      for (const TQorImplantedRegion& r : p->implants) {
        TQorMemoryDump d = DumpOf(*p, true, r.base, TQorImageDifference::Code);
        d.notWritten = gone;
        dumps.push_back(std::move(d));
      }
      for (const TQorDifferingImage& g : p->differingImages) {
        if (!Dumpable(g)) continue;
        TQorMemoryDump d = DumpOf(*p, false, g.base, g.what);
        d.what = TQorDumpWhat::Module;
        d.module = g.module;
        d.notWritten = gone;
        dumps.push_back(std::move(d));
      }
    }
    for (TQorMemoryDump& d : dumps) evidence.dumps.push_back(std::move(d));
  }
  writer.WriteIndex(evidence);
  return evidence;
}

std::vector<TQorMemoryDump> QorDumpsOf(const TQorMemoryEvidence& evidence, const TQorDumpSubject& subject) {
  std::vector<TQorMemoryDump> out;
  for (const TQorMemoryDump& d : evidence.dumps)
    if (d.subject == subject) out.push_back(d);
  return out;
}

std::string QorEvidenceIndexCsv(const TQorMemoryEvidence& evidence) {
  std::string out = QorCsvRecord({L"PID", L"Process", L"What", L"Module", L"Address", L"Size", L"File", L"SHA-256",
                                  L"Bytes", L"Cut", L"Not written"});
  for (const TQorMemoryDump& d : evidence.dumps)
    out += QorCsvRecord({std::to_wstring(d.subject.processId), d.processName, QorDumpWhatName(d.what), d.module,
                         Addr2Str(false, d.address), std::to_wstring(d.size), d.file, d.sha256,
                         d.Written() ? std::to_wstring(d.bytes) : std::wstring(), d.Written() ? (d.cut ? L"yes" : L"no") : L"",
                         d.notWritten});
  return out;
}

std::wstring QorEvidenceSummary(const TQorMemoryEvidence& evidence, const std::wstring& folder) {
  if (evidence.dumps.empty())
    return L"No implant and no module whose code differs from its file was found: nothing was saved in \"" + folder +
           L"\"" + (evidence.index.empty() ? L"." : L" but the index " + evidence.index + L".");
  const std::size_t files = evidence.FilesWritten();
  std::wstring text = std::to_wstring(files) + (files == 1 ? L" file" : L" files") + L" (" +
                      std::to_wstring(evidence.BytesWritten()) + L" bytes) saved in \"" + folder + L"\"";
  text += evidence.index.empty() ? L"; the index could not be written: " + evidence.indexNotWritten + L"."
                                 : L", listed in " + evidence.index + L".";
  if (const std::size_t cut = evidence.Cut())
    text += L" " + std::to_wstring(cut) + (cut == 1 ? L" file holds" : L" files hold") +
            L" only the first bytes, up to the limit for one file.";
  if (const std::size_t left = evidence.NotWritten()) {
    text += L" Not saved: " + std::to_wstring(left) + L" (";
    std::size_t shown = 0;
    for (const TQorMemoryDump& d : evidence.dumps) {
      if (d.Written()) continue;
      if (shown == kReasonsShown) {
        text += L"; ...";
        break;
      }
      text += (shown++ ? L"; " : L"") + QorDumpFileName(d) + L": " + d.notWritten;
    }
    text += L").";
  }
  return text;
}
