// The memory evidence from hand-made scans and processes answered from
// tables: which dumps an implant and a changed module give, their names,
// bytes and digests, the limits, a process that ended or changed before the
// dump, names a process chose, files already in the folder, and the index.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "memoryFixtures.h"
#include "qorMemoryEvidence.h"

namespace {

using memfix::TFakeProcess;
using memfix::TFakeSource;

// A folder of files in a table: what is placed, and the names there before.
class TFolder : public IQorEvidenceFolder {
 public:
  std::map<std::wstring, std::vector<std::uint8_t>> files;  // placed (and there before)
  std::wstring refuse;                                       // Create fails with this reason
  int created = 0;

  bool Exists(const std::wstring& name) override {
    for (const auto& [file, bytes] : files)
      if (QorSameFileName(file, name)) return true;
    return false;
  }
  std::unique_ptr<IQorEvidenceFile> Create(const std::wstring& name, std::wstring& why) override {
    if (!refuse.empty()) {
      why = refuse;
      return nullptr;
    }
    ++created;
    return std::make_unique<TFile>(*this, name);
  }

 private:
  static bool QorSameFileName(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
  }
  class TFile : public IQorEvidenceFile {
   public:
    TFile(TFolder& folder, std::wstring name) : folder_(folder), name_(std::move(name)) {}
    bool Write(std::span<const std::uint8_t> bytes) override {
      bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
      return true;
    }
    std::wstring Place() override {
      if (folder_.Exists(name_)) return L"it exists";
      folder_.files[name_] = bytes_;
      return L"";
    }

   private:
    TFolder& folder_;
    std::wstring name_;
    std::vector<std::uint8_t> bytes_;
  };
};

// A digest that is no SHA-256 but tells the bytes apart: the tests of the
// Windows builds have no SHA-256 of their own here.
class TSum : public IQorSha256 {
 public:
  bool Update(const std::uint8_t* data, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i) {
      sum_ = sum_ * 31 + data[i];
      ++count_;
    }
    return true;
  }
  bool Final(TQorSha256& out) override {
    out = {};
    for (int k = 0; k < 8; ++k) out[k] = static_cast<std::uint8_t>(sum_ >> (8 * k));
    for (int k = 0; k < 8; ++k) out[8 + k] = static_cast<std::uint8_t>(count_ >> (8 * k));
    return true;
  }

 private:
  std::uint64_t sum_ = 0, count_ = 0;
};
const TQorSha256Maker kSum = [] { return std::make_unique<TSum>(); };

std::wstring SumOf(const std::vector<std::uint8_t>& bytes) {
  TSum sum;
  sum.Update(bytes.data(), bytes.size());
  TQorSha256 digest{};
  sum.Final(digest);
  return QorSha256Text(digest);
}

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed = 0) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i + seed) % 251);
  return bytes;
}

// The process 1234 "victim.exe": an implant at 0x1f0000 (a header page that
// is read-write, then 0x2000 bytes of code), a changed kernel32.dll at
// 0x7ff800000000 (0x4000 bytes), and the scan's record of both.
struct TMachine {
  TFakeSource source;
  TQorMemoryScan scan;
  std::vector<std::uint8_t> header, code, kernel32;

  TMachine() {
    header = memfix::MakePe({});  // SizeOfImage 0x4000: beyond the allocation
    header.resize(0x1000);
    code = Pattern(0x2000, 7);
    kernel32 = Pattern(0x4000, 3);
    TFakeProcess& p = source.Add(1234, L"victim.exe");
    p.regions->push_back({0x1f0000, 0x1000, 0x1f0000, 0x04, TQorRegionKind::Private});
    p.blocks[0x1f0000] = header;
    p.regions->push_back({0x1f1000, 0x2000, 0x1f0000, 0x40, TQorRegionKind::Private});
    p.blocks[0x1f1000] = code;
    p.AddImage(L"C:\\Windows\\System32\\KERNEL32.DLL", 0x7ff800000000ull, kernel32);
    source.Add(99, L"other.exe");
    scan.ran = true;
    TQorProcessMemoryReport report;
    report.processId = 1234;
    report.name = L"victim.exe";
    TQorImplantedRegion implant;
    implant.base = 0x1f0000;
    implant.size = 0x2000;
    implant.protect = 0x40;
    implant.peHeader = true;
    report.implants.push_back(implant);
    TQorDifferingImage g;
    g.module = L"kernel32.dll";
    g.modulePath = L"C:\\Windows\\System32\\KERNEL32.DLL";
    g.base = 0x7ff800000000ull;
    g.what = TQorImageDifference::Code;
    g.differingBytes = 5;
    report.differingImages.push_back(g);
    // Differences that are no code of the module: nothing to take home.
    g.what = TQorImageDifference::Headers;
    report.differingImages.push_back(g);
    g.what = TQorImageDifference::FileGone;
    report.differingImages.push_back(g);
    scan.processes.push_back(report);
    TQorProcessMemoryReport other;
    other.processId = 99;
    other.name = L"other.exe";
    scan.processes.push_back(other);
  }
  TFakeProcess& Victim() { return *source.entries[0].process; }
  TQorMemoryEvidence Dump(TFolder& folder, const TQorMemoryEvidenceLimits& limits = {}) {
    return QorWriteMemoryEvidence(scan, source, folder, limits, kSum);
  }
};

std::vector<std::uint8_t> Concat(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::vector<std::uint8_t> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(MemoryEvidence, ImplantAndChangedModuleEachGiveOneFileWithItsBytesAndDigest) {
  TMachine m;
  TFolder folder;
  const TQorMemoryEvidence e = m.Dump(folder);
  ASSERT_EQ(e.dumps.size(), 2u);
  EXPECT_EQ(QorDumpableFindings(m.scan), 2u);
  const std::vector<std::uint8_t> region = Concat(m.header, m.code);
  const TQorMemoryDump& y = e.dumps[0];
  EXPECT_EQ(y.file, L"1234-implant-0x1f0000.bin");
  EXPECT_EQ(y.what, TQorDumpWhat::Region);
  EXPECT_EQ(y.address, 0x1f0000u);
  EXPECT_EQ(y.size, 0x3000u);
  EXPECT_EQ(y.bytes, 0x3000u);
  EXPECT_FALSE(y.cut);
  EXPECT_EQ(y.subject, (TQorDumpSubject{1234, true, 0x1f0000, TQorImageDifference::Code}));
  EXPECT_EQ(folder.files.at(y.file), region);
  EXPECT_EQ(y.sha256, SumOf(region));
  const TQorMemoryDump& g = e.dumps[1];
  EXPECT_EQ(g.file, L"1234-kernel32.dll-0x7ff800000000.bin");
  EXPECT_EQ(g.what, TQorDumpWhat::Module);
  EXPECT_EQ(g.module, L"kernel32.dll");
  EXPECT_EQ(g.bytes, 0x4000u);
  EXPECT_EQ(folder.files.at(g.file), m.kernel32);
  EXPECT_EQ(g.sha256, SumOf(m.kernel32));
  EXPECT_EQ(e.index, L"evidence.csv");
  EXPECT_EQ(e.FilesWritten(), 2u);
  EXPECT_EQ(e.BytesWritten(), 0x7000u);
  EXPECT_EQ(QorDumpsOf(e, {1234, false, 0x7ff800000000ull, TQorImageDifference::Code}).size(), 1u);
  EXPECT_TRUE(QorDumpsOf(e, {1234, false, 0x7ff800000000ull, TQorImageDifference::Headers}).empty());
  EXPECT_EQ(folder.files.size(), 3u);  // two dumps and the index
}

// A PE image that starts inside the allocation is a file of its own, as far
// as its SizeOfImage goes; a main image that is no image at the implant's
// base gives the implant's file, not a second copy.
TEST(MemoryEvidence, ImageInsideAnImplantAndTheSameBytesTwice) {
  TMachine m;
  std::vector<std::uint8_t> inner = memfix::MakePe({});
  memfix::Put32(inner, 0x98 + 56, 0x1000);  // SizeOfImage
  inner.resize(0x2000);
  m.Victim().blocks[0x1f0000] = std::vector<std::uint8_t>(0x1000, 0x90);  // no header at the base
  m.Victim().blocks[0x1f1000] = inner;
  TQorDifferingImage main;
  main.module = L"victim.exe";
  main.base = 0x1f0000;
  main.what = TQorImageDifference::NotImage;
  m.scan.processes[0].differingImages = {main};
  m.Victim().modules->insert(m.Victim().modules->begin(), {0x1f0000, 0x3000, L"C:\\app\\victim.exe"});
  TFolder folder;
  const TQorMemoryEvidence e = m.Dump(folder);
  ASSERT_EQ(e.dumps.size(), 3u);
  EXPECT_EQ(e.dumps[1].file, L"1234-implant-image-0x1f1000.bin");
  EXPECT_EQ(e.dumps[1].what, TQorDumpWhat::Image);
  EXPECT_EQ(e.dumps[1].bytes, 0x1000u);
  EXPECT_EQ(folder.files.at(e.dumps[1].file), std::vector<std::uint8_t>(inner.begin(), inner.begin() + 0x1000));
  EXPECT_EQ(e.dumps[2].what, TQorDumpWhat::Module);
  EXPECT_EQ(e.dumps[2].file, L"1234-implant-0x1f0000.bin");
  EXPECT_EQ(e.dumps[2].sha256, e.dumps[0].sha256);
  EXPECT_EQ(e.FilesWritten(), 2u);
  EXPECT_EQ(e.BytesWritten(), 0x4000u);
}

// Pages that cannot be read (a guard page, no access) are zeros in the file
// and counted; nothing readable at all gives no file.
TEST(MemoryEvidence, UnreadablePagesAreZerosAndNothingReadableIsNoFile) {
  TMachine m;
  m.Victim().regions->at(0).protect = 0x104;  // the header page is a guard page
  TFolder folder;
  TQorMemoryEvidence e = m.Dump(folder);
  EXPECT_EQ(e.dumps[0].unreadable, 0x1000u);
  EXPECT_EQ(folder.files.at(e.dumps[0].file), Concat(std::vector<std::uint8_t>(0x1000, 0), m.code));
  m.Victim().regions->at(1).protect = 0x01;
  TFolder other;
  e = m.Dump(other);
  EXPECT_FALSE(e.dumps[0].Written());
  EXPECT_EQ(e.dumps[0].notWritten, L"none of its bytes could be read");
  EXPECT_EQ(other.files.count(L"1234-implant-0x1f0000.bin"), 0u);
}

TEST(MemoryEvidence, LimitsCutAFileOrLeaveItOut) {
  struct TCase {
    const char* what;
    TQorMemoryEvidenceLimits limits;
    std::uint64_t implantBytes, moduleBytes;  // 0: not written
    bool implantCut;
    std::wstring moduleWhy;
  } cases[] = {
      {"defaults", {}, 0x3000, 0x4000, false, L""},
      {"one file", {0x1000, 256ull << 20, 1ull << 30, 4096}, 0x1000, 0x1000, true, L""},
      {"one process", {64ull << 20, 0x4000, 1ull << 30, 4096}, 0x3000, 0, false,
       L"it would pass the limit of 16384 bytes for one process"},
      {"all together", {64ull << 20, 256ull << 20, 2ull << 20, 4096}, 0x3000, 0x4000, false, L""},
      {"all together, small", {64ull << 20, 256ull << 20, 0x5000, 4096}, 0x3000, 0, false,
       L"it would pass the limit of 20480 bytes for all files together"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TMachine m;
    TFolder folder;
    const TQorMemoryEvidence e = m.Dump(folder, c.limits);
    ASSERT_EQ(e.dumps.size(), 2u);
    EXPECT_EQ(e.dumps[0].bytes, c.implantBytes);
    EXPECT_EQ(e.dumps[0].cut, c.implantCut);
    EXPECT_EQ(e.dumps[0].size, 0x3000u) << "the size in memory, whatever was written";
    EXPECT_EQ(e.dumps[1].bytes, c.moduleBytes);
    EXPECT_EQ(e.dumps[1].notWritten, c.moduleWhy);
    EXPECT_EQ(e.dumps[1].Written(), c.moduleBytes != 0);
    if (c.implantCut) {
      EXPECT_EQ(folder.files.at(e.dumps[0].file), m.header) << "the first bytes";
    }
  }
}

// Before the dump the process may have ended, its id may belong to another
// program, the implant may be gone or the module moved: nothing is written
// then, and each dump says why.
TEST(MemoryEvidence, ProcessGoneOrChangedBeforeTheDump) {
  struct TCase {
    const char* what;
    std::function<void(TMachine&)> change;
    std::wstring implantWhy, moduleWhy;
  } cases[] = {
      {"ended", [](TMachine& m) { m.source.entries.erase(m.source.entries.begin()); }, L"the process has ended",
       L"the process has ended"},
      {"another program",
       [](TMachine& m) { m.source.entries[0].target.name = L"calc.exe"; },
       L"the process id now belongs to another program (calc.exe)",
       L"the process id now belongs to another program (calc.exe)"},
      {"refused", [](TMachine& m) { m.source.entries[0].open = TQorMemoryOpen::Denied; },
       L"the process could not be opened again", L"the process could not be opened again"},
      {"implant freed, module moved",
       [](TMachine& m) {
         m.Victim().regions->erase(m.Victim().regions->begin(), m.Victim().regions->begin() + 2);
         m.Victim().modules->at(0).base += 0x10000;
       },
       L"its memory is no longer there", L"the module is no longer at its place"},
      {"the name in another letter case is the same program",
       [](TMachine& m) { m.source.entries[0].target.name = L"VICTIM.EXE"; }, L"", L""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TMachine m;
    c.change(m);
    TFolder folder;
    const TQorMemoryEvidence e = m.Dump(folder);
    ASSERT_EQ(e.dumps.size(), 2u);
    EXPECT_EQ(e.dumps[0].notWritten, c.implantWhy);
    EXPECT_EQ(e.dumps[1].notWritten, c.moduleWhy);
    EXPECT_EQ(e.dumps[0].Written(), c.implantWhy.empty());
    EXPECT_EQ(folder.files.size(), 1u + (c.implantWhy.empty() ? 2 : 0)) << "the index is always written";
  }
}

TEST(MemoryEvidence, NamesAProcessChoseBecomeSafeFileNames) {
  struct TCase {
    std::wstring module, file;
  } cases[] = {
      {L"kernel32.dll", L"kernel32.dll"},
      {L"..\\..\\evil.dll", L"_._.._evil.dll"},
      {L"C:\\x\\con", L"C__x_con"},
      {L"a b:c*?\"<>|.dll", L"a_b_c______.dll"},
      {L"\u00e9vil\u202e.dll", L"_vil_.dll"},
      {L"\\\\", L"module"},
      {L"", L"module"},
      {std::wstring(200, L'a'), std::wstring(64, L'a')},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(QorSafeFileName(c.module), c.file) << c.module.size();
    TQorMemoryDump d;
    d.subject.processId = 7;
    d.what = TQorDumpWhat::Module;
    d.module = c.module;
    d.address = 0xABC;
    EXPECT_EQ(QorDumpFileName(d), L"7-" + c.file + L"-0xabc.bin");
  }
  // Through the dump: the module's name as the scan gave it.
  TMachine m;
  m.scan.processes[0].differingImages[0].module = L"..\\..\\evil.dll";
  m.Victim().modules->at(0).path = L"C:\\x\\..\\..\\evil.dll";
  TFolder folder;
  const TQorMemoryEvidence e = m.Dump(folder);
  EXPECT_EQ(e.dumps[1].notWritten, L"the module is no longer at its place")
      << "the module list's file name differs from the scan's: not the same module";
}

// A file of the same name in the folder stays as it is; the index then
// takes the next free name.
TEST(MemoryEvidence, FilesAlreadyInTheFolderAreNeverReplaced) {
  TMachine m;
  TFolder folder;
  folder.files[L"1234-IMPLANT-0x1f0000.bin"] = {1, 2, 3};
  folder.files[L"evidence.csv"] = {4};
  const TQorMemoryEvidence e = m.Dump(folder);
  EXPECT_EQ(e.dumps[0].notWritten, L"a file of its name is already in the folder");
  EXPECT_EQ(folder.files.at(L"1234-IMPLANT-0x1f0000.bin"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(folder.files.at(L"evidence.csv"), std::vector<std::uint8_t>{4});
  EXPECT_EQ(e.index, L"evidence-2.csv");
  EXPECT_TRUE(e.dumps[1].Written());
  // A folder that refuses every file: each dump says so, and the index too.
  TFolder refusing;
  refusing.refuse = L"the disk is full";
  const TQorMemoryEvidence none = m.Dump(refusing);
  EXPECT_EQ(none.dumps[0].notWritten, L"it could not be written: the disk is full");
  EXPECT_EQ(none.index, L"");
  EXPECT_EQ(none.indexNotWritten, L"the disk is full");
  EXPECT_EQ(QorEvidenceSummary(none, L"D:\\e"),
            L"0 files (0 bytes) saved in \"D:\\e\"; the index could not be written: the disk is full. Not saved: 2 "
            L"(1234-implant-0x1f0000.bin: it could not be written: the disk is full; "
            L"1234-kernel32.dll-0x7ff800000000.bin: it could not be written: the disk is full).");
}

TEST(MemoryEvidence, IndexListsEveryDumpWithNeutralisedCells) {
  TMachine m;
  m.scan.processes[0].name = L"=cmd|x";
  m.source.entries[0].target.name = L"=cmd|x";
  TFolder folder;
  const TQorMemoryEvidence e = m.Dump(folder, {0x1000, 256ull << 20, 1ull << 30, 4096});
  const std::vector<std::uint8_t>& bytes = folder.files.at(L"evidence.csv");
  const std::string text(bytes.begin(), bytes.end());
  const std::string implantSum(e.dumps[0].sha256.begin(), e.dumps[0].sha256.end());
  const std::string moduleSum(e.dumps[1].sha256.begin(), e.dumps[1].sha256.end());
  EXPECT_EQ(text,
            "PID,Process,What,Module,Address,Size,File,SHA-256,Bytes,Cut,Not written\r\n"
            "1234,'=cmd|x,region,,0x001F0000,12288,1234-implant-0x1f0000.bin," + implantSum +
                ",4096,yes,\r\n"
                "1234,'=cmd|x,module,kernel32.dll,0x00007FF8'00000000,16384,1234-kernel32.dll-0x7ff800000000.bin," +
                moduleSum + ",4096,yes,\r\n");
  EXPECT_EQ(QorEvidenceSummary(e, L"D:\\e"),
            L"2 files (8192 bytes) saved in \"D:\\e\", listed in evidence.csv. 2 files hold only the first bytes, up to "
            L"the limit for one file.");
  // No finding to take home: only the index, and the summary says so.
  TMachine clean;
  clean.scan.processes[0].implants.clear();
  clean.scan.processes[0].differingImages.clear();
  TFolder empty;
  const TQorMemoryEvidence nothing = clean.Dump(empty);
  EXPECT_TRUE(nothing.dumps.empty());
  EXPECT_EQ(QorDumpableFindings(clean.scan), 0u);
  EXPECT_EQ(std::string(empty.files.at(L"evidence.csv").begin(), empty.files.at(L"evidence.csv").end()),
            "PID,Process,What,Module,Address,Size,File,SHA-256,Bytes,Cut,Not written\r\n");
}

#ifndef _WIN32
// The digest is the SHA-256 of the file's bytes.
TEST(MemoryEvidence, DigestIsTheSha256OfTheFile) {
  TMachine m;
  m.Victim().regions->erase(m.Victim().regions->begin());
  m.Victim().regions->at(0).allocationBase = 0x1f1000;
  m.Victim().blocks[0x1f1000] = Pattern(0x2000);
  m.scan.processes[0].implants[0].base = 0x1f1000;
  m.scan.processes[0].differingImages.clear();
  TFolder folder;
  const TQorMemoryEvidence e = QorWriteMemoryEvidence(m.scan, m.source, folder, {}, QorOpenSslSha256());
  ASSERT_EQ(e.dumps.size(), 1u);
  EXPECT_EQ(e.dumps[0].sha256, L"25df2449b2e5a35fea14e02a7158e283801a1069c9f84631b9a9dacb2f809a7f");
}
#endif

}  // namespace
