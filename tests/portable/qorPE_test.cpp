#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qorPE.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A small image with one section (".edata" at RVA 0x1000, file offset 0x200)
// holding an export directory, its three tables and the name strings. The
// offsets let a test damage any field.
struct TTestImage {
  Bytes bytes;
  std::size_t pe = 0x40;
  std::size_t opt = 0;
  std::size_t checkSum = 0;
  std::size_t exportEntry = 0;  // data directory entry 0
  std::size_t section = 0;      // section header
  std::size_t dir = 0x200;      // export directory (file offset)
  std::size_t names = 0;        // name pointer table (file offset)
  std::size_t ordinals = 0;
  std::size_t functions = 0;
  std::uint32_t dirSize = 0;

  static constexpr std::uint32_t kSectionRva = 0x1000;
  static constexpr std::size_t kSectionFile = 0x200;
  std::uint32_t Rva(std::size_t fileOffset) const {
    return static_cast<std::uint32_t>(fileOffset - kSectionFile + kSectionRva);
  }
};

// names[i] is exported through ordinal index ordinals[i]; functions are the
// function table. A function value of 0xFFFFFFFF is replaced by a forwarder
// text inside the export directory.
TTestImage BuildImage(bool pe64, const std::vector<std::string>& names, const std::vector<std::uint16_t>& ordinals,
                      std::vector<std::uint32_t> functions) {
  TTestImage t;
  const std::size_t fixed = pe64 ? 112 : 96;
  const std::size_t optSize = fixed + 16 * 8;
  t.bytes.assign(TTestImage::kSectionFile, 0);
  Bytes& b = t.bytes;
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, static_cast<std::uint32_t>(t.pe));
  b[t.pe] = 'P';
  b[t.pe + 1] = 'E';
  Put16(b, t.pe + 4, pe64 ? 0x8664 : 0x14C);
  Put16(b, t.pe + 6, 1);
  Put16(b, t.pe + 20, static_cast<std::uint16_t>(optSize));
  Put16(b, t.pe + 22, 0x2102);
  t.opt = t.pe + 24;
  Put16(b, t.opt, pe64 ? 0x20B : 0x10B);
  Put32(b, t.opt + 60, 0x200);  // SizeOfHeaders
  t.checkSum = t.opt + 64;
  Put32(b, t.opt + fixed - 4, 16);
  t.exportEntry = t.opt + fixed;
  t.section = t.opt + optSize;
  std::memcpy(&b[t.section], ".edata", 6);

  // Export section contents.
  Bytes sec(40, 0);
  const std::string forward = "OTHER.Target";
  const std::size_t forwardAt = sec.size();
  sec.insert(sec.end(), forward.begin(), forward.end());
  sec.push_back(0);
  while (sec.size() % 4) sec.push_back(0);
  for (auto& f : functions)
    if (f == 0xFFFFFFFF) f = static_cast<std::uint32_t>(TTestImage::kSectionRva + forwardAt);
  t.functions = TTestImage::kSectionFile + sec.size();
  sec.resize(sec.size() + 4 * functions.size());
  t.names = TTestImage::kSectionFile + sec.size();
  sec.resize(sec.size() + 4 * names.size());
  t.ordinals = TTestImage::kSectionFile + sec.size();
  sec.resize(sec.size() + 2 * ordinals.size());
  std::vector<std::size_t> nameAt;
  for (const auto& n : names) {
    nameAt.push_back(TTestImage::kSectionFile + sec.size());
    sec.insert(sec.end(), n.begin(), n.end());
    sec.push_back(0);
  }
  t.dirSize = static_cast<std::uint32_t>(sec.size());  // as linkers write it: directory, tables and texts
  b.insert(b.end(), sec.begin(), sec.end());
  while (b.size() % 0x200) b.push_back(0);

  Put32(b, t.dir + 16, 1);  // ordinal base
  Put32(b, t.dir + 20, static_cast<std::uint32_t>(functions.size()));
  Put32(b, t.dir + 24, static_cast<std::uint32_t>(names.size()));
  Put32(b, t.dir + 28, t.Rva(t.functions));
  Put32(b, t.dir + 32, t.Rva(t.names));
  Put32(b, t.dir + 36, t.Rva(t.ordinals));
  for (std::size_t i = 0; i < functions.size(); ++i) Put32(b, t.functions + 4 * i, functions[i]);
  for (std::size_t i = 0; i < names.size(); ++i) Put32(b, t.names + 4 * i, t.Rva(nameAt[i]));
  for (std::size_t i = 0; i < ordinals.size(); ++i) Put16(b, t.ordinals + 2 * i, ordinals[i]);

  const auto rawSize = static_cast<std::uint32_t>(b.size() - TTestImage::kSectionFile);
  Put32(b, t.section + 8, rawSize);  // VirtualSize
  Put32(b, t.section + 12, TTestImage::kSectionRva);
  Put32(b, t.section + 16, rawSize);
  Put32(b, t.section + 20, TTestImage::kSectionFile);
  Put32(b, t.exportEntry, TTestImage::kSectionRva);
  Put32(b, t.exportEntry + 4, t.dirSize);
  return t;
}

// Three names out of alphabetical order, one forwarder, one function
// without a name.
TTestImage StandardImage(bool pe64) {
  return BuildImage(pe64, {"NtClose", "Alpha", "Beta"}, {2, 0, 3}, {0x2100, 0x2200, 0xFFFFFFFF, 0x2400});
}

std::vector<std::string> Names(const TQorPeImage& image) {
  std::vector<std::string> out;
  for (const auto& e : image.Exports()) out.push_back(e.name);
  return out;
}

}  // namespace

TEST(PeImage, ExportsInTableOrderForBothFormats) {
  for (bool pe64 : {false, true}) {
    SCOPED_TRACE(pe64 ? "PE32+" : "PE32");
    const TTestImage t = StandardImage(pe64);
    const TQorPeImage image(t.bytes);
    ASSERT_TRUE(image.IsValid());
    EXPECT_EQ(image.Is64(), pe64);
    EXPECT_EQ(image.Machine(), pe64 ? 0x8664 : 0x14C);
    EXPECT_TRUE(image.ExportsIntact());
    const std::uint32_t forwarderRva = TTestImage::kSectionRva + 40;
    const std::vector<TQorPeExport> want = {
        {"NtClose", forwarderRva, 2, true},
        {"Alpha", 0x2100, 0, false},
        {"Beta", 0x2400, 3, false},
    };
    EXPECT_EQ(image.Exports(), want);
  }
}

TEST(PeImage, WithoutExportDirectory) {
  TTestImage t = StandardImage(true);
  Put32(t.bytes, t.exportEntry, 0);
  Put32(t.bytes, t.exportEntry + 4, 0);
  const TQorPeImage image(t.bytes);
  EXPECT_TRUE(image.IsValid());
  EXPECT_TRUE(image.ExportsIntact());
  EXPECT_TRUE(image.Exports().empty());
  // NumberOfRvaAndSizes of 0: the entry is not there even though its bytes are.
  t = StandardImage(false);
  Put32(t.bytes, t.exportEntry - 4, 0);
  const TQorPeImage noDirs(t.bytes);
  EXPECT_TRUE(noDirs.IsValid());
  EXPECT_TRUE(noDirs.Exports().empty());
}

TEST(PeImage, BrokenHeadersMakeAnInvalidImage) {
  struct Case {
    const char* what;
    void (*damage)(TTestImage&);
  };
  const Case cases[] = {
      {"empty file", [](TTestImage& t) { t.bytes.clear(); }},
      {"shorter than the DOS header", [](TTestImage& t) { t.bytes.resize(63); }},
      {"no MZ", [](TTestImage& t) { t.bytes[1] = 'X'; }},
      {"e_lfanew past the end", [](TTestImage& t) { Put32(t.bytes, 0x3C, 0xFFFFFFF0); }},
      {"e_lfanew at the very end", [](TTestImage& t) { Put32(t.bytes, 0x3C, static_cast<std::uint32_t>(t.bytes.size() - 2)); }},
      {"no PE signature", [](TTestImage& t) { t.bytes[t.pe + 2] = 1; }},
      {"cut in the file header", [](TTestImage& t) { t.bytes.resize(t.pe + 10); }},
      {"cut before the optional header", [](TTestImage& t) { t.bytes.resize(t.opt + 1); }},
      {"cut in the optional header", [](TTestImage& t) { t.bytes.resize(t.opt + 70); }},
      {"unknown magic", [](TTestImage& t) { Put16(t.bytes, t.opt, 0x107); }},
      {"optional header too small", [](TTestImage& t) { Put16(t.bytes, t.pe + 20, 64); }},
  };
  for (bool pe64 : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pe64 ? " PE32+" : " PE32"));
      TTestImage t = StandardImage(pe64);
      Put32(t.bytes, t.checkSum, 0x1234);
      c.damage(t);
      const TQorPeImage image(t.bytes);
      EXPECT_FALSE(image.IsValid());
      EXPECT_FALSE(image.ExportsIntact());
      EXPECT_TRUE(image.Exports().empty());
      EXPECT_EQ(image.StoredCheckSum(), 0u);
      EXPECT_FALSE(image.CheckSumOk());
      // Without headers the whole file is summed, the CheckSum bytes included.
      EXPECT_EQ(image.ComputedCheckSum(), QorPeCheckSum(t.bytes, UINT64_MAX));
    }
  }
}

TEST(PeImage, DamagedExportTableStaysInsideTheFile) {
  struct Case {
    const char* what;
    void (*damage)(TTestImage&);
    std::vector<std::string> readable;  // the entries still listed
  };
  const Case cases[] = {
      {"directory outside every section", [](TTestImage& t) { Put32(t.bytes, t.exportEntry, 0x90000); }, {}},
      {"directory in the zero-filled tail",
       [](TTestImage& t) {
         Put32(t.bytes, t.section + 8, 0x8000);
         Put32(t.bytes, t.exportEntry, 0x1000 + 0x4000);
       },
       {}},
      {"directory cut by the end of the file", [](TTestImage& t) { t.bytes.resize(t.dir + 30); }, {}},
      {"name table outside", [](TTestImage& t) { Put32(t.bytes, t.dir + 32, 0x7FFFFFFF); }, {}},
      {"ordinal table outside", [](TTestImage& t) { Put32(t.bytes, t.dir + 36, 0xFFFFFFFF); }, {}},
      {"function table outside", [](TTestImage& t) { Put32(t.bytes, t.dir + 28, 0x50000); }, {}},
      {"no functions", [](TTestImage& t) { Put32(t.bytes, t.dir + 20, 0); }, {}},
      {"ordinal beyond the function count", [](TTestImage& t) { Put16(t.bytes, t.ordinals + 2, 4); }, {"NtClose", "Beta"}},
      {"function count larger than the file",
       [](TTestImage& t) {
         Put32(t.bytes, t.dir + 20, 0xFFFFFFFF);
         Put16(t.bytes, t.ordinals + 4, 0xFFFF);
       },
       {"NtClose", "Alpha"}},
      {"name outside", [](TTestImage& t) { Put32(t.bytes, t.names + 4, 0xFFFFFFFF); }, {"NtClose", "Beta"}},
      {"name without its terminating zero",
       [](TTestImage& t) {
         // Move the last name to the final bytes of the section and fill them.
         const std::size_t end = t.bytes.size();
         for (std::size_t i = end - 8; i < end; ++i) t.bytes[i] = 'x';
         Put32(t.bytes, t.names + 8, t.Rva(end - 8));
       },
       {"NtClose", "Alpha"}},
      {"name count far too large",
       [](TTestImage& t) { Put32(t.bytes, t.dir + 24, 0xFFFFFFFF); },
       {}},  // whatever the bytes after the tables yield; checked below
  };
  for (bool pe64 : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pe64 ? " PE32+" : " PE32"));
      TTestImage t = StandardImage(pe64);
      c.damage(t);
      const TQorPeImage image(t.bytes);
      EXPECT_TRUE(image.IsValid());
      EXPECT_FALSE(image.ExportsIntact());
      if (std::string(c.what) == "name count far too large") {
        const std::vector<std::string> got = Names(image);
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3),
                  (std::vector<std::string>{"NtClose", "Alpha", "Beta"}));
        EXPECT_LE(got.size(), t.bytes.size() / 4);
      } else {
        EXPECT_EQ(Names(image), c.readable);
      }
    }
  }
}

TEST(PeImage, SectionTableCutByTheEndOfTheFile) {
  TTestImage t = StandardImage(false);
  Put16(t.bytes, t.pe + 6, 0xFFFF);  // far more section headers than the file holds
  const TQorPeImage image(t.bytes);
  EXPECT_TRUE(image.IsValid());
  // The first header is still read; the garbage after it does not matter as
  // long as no earlier header claims the export RVAs.
  EXPECT_EQ(Names(image), (std::vector<std::string>{"NtClose", "Alpha", "Beta"}));
}

TEST(PeImage, ExportDirectoryInTheHeaders) {
  // A name RVA below SizeOfHeaders reads from the headers as mapped at RVA 0.
  TTestImage t = StandardImage(true);
  const char hidden[] = "InHeader";
  std::memcpy(&t.bytes[0x180], hidden, sizeof hidden);
  Put32(t.bytes, t.names, 0x180);
  const TQorPeImage image(t.bytes);
  EXPECT_TRUE(image.ExportsIntact());
  EXPECT_EQ(Names(image), (std::vector<std::string>{"InHeader", "Alpha", "Beta"}));
}

TEST(PeCheckSum, KnownSums) {
  struct Case {
    Bytes data;
    std::uint64_t fieldAt;
    std::uint32_t want;
  };
  const Case cases[] = {
      {{}, UINT64_MAX, 0},
      {{0x01}, UINT64_MAX, 0x01 + 1},                        // odd last byte alone
      {{0x01, 0x02}, UINT64_MAX, 0x0201 + 2},
      {{0x01, 0x02, 0x03}, UINT64_MAX, 0x0201 + 0x03 + 3},   // odd trailing byte
      {{0xFF, 0xFF, 0x02, 0x00}, UINT64_MAX, 0x0002 + 4},    // carry folded back
      {{0xFF, 0xFF, 0xFF, 0xFF}, UINT64_MAX, 0xFFFF + 4},
      {{1, 2, 3, 4, 5, 6}, 2, 0x0201 + 6},                   // field counted as zero
      {{1, 2, 3, 4, 5, 6}, 1, 0x0001 + 0x0600 + 6},          // unaligned field
      {{1, 2, 3, 4, 5}, 2, 0x0201 + 5},                      // field covers the odd byte
      {{1, 2, 3}, 2, 0x0201 + 3},                            // field runs past the end
  };
  for (const auto& c : cases) EXPECT_EQ(QorPeCheckSum(c.data, c.fieldAt), c.want) << c.data.size() << " " << c.fieldAt;
}

TEST(PeCheckSum, StoredAgainstComputed) {
  for (bool pe64 : {false, true}) {
    TTestImage t = StandardImage(pe64);
    const TQorPeImage unstamped(t.bytes);
    EXPECT_EQ(unstamped.StoredCheckSum(), 0u);
    EXPECT_FALSE(unstamped.CheckSumOk());  // 0 means no checksum at all

    Put32(t.bytes, t.checkSum, unstamped.ComputedCheckSum());
    const TQorPeImage stamped(t.bytes);
    EXPECT_EQ(stamped.ComputedCheckSum(), unstamped.ComputedCheckSum());  // the field itself is not summed
    EXPECT_TRUE(stamped.CheckSumOk());

    t.bytes[t.bytes.size() - 1] ^= 0x10;
    EXPECT_FALSE(TQorPeImage(t.bytes).CheckSumOk());
    t.bytes[t.bytes.size() - 1] ^= 0x10;

    // Odd length: one byte appended changes sum and length.
    t.bytes.push_back(0x7F);
    const TQorPeImage odd(t.bytes);
    EXPECT_EQ(odd.ComputedCheckSum(), QorPeCheckSum(t.bytes, t.checkSum));
    EXPECT_EQ(odd.ComputedCheckSum(), unstamped.ComputedCheckSum() + 0x7F + 1);
    EXPECT_FALSE(odd.CheckSumOk());
  }
}

TEST(ServiceNumber, FromStubBytes) {
  struct Case {
    const wchar_t* name;
    Bytes code;
    std::uint32_t want;
  };
  const Case cases[] = {
      {L"NtClose", {0xB8, 0x19, 0x00, 0x00, 0x00, 0xBA}, 0x19},                      // 32-bit stub
      {L"NtOpenProcess", {0x4C, 0x8B, 0xD1, 0xB8, 0x26, 0x00, 0x00, 0x00}, 0x26},      // 64-bit stub
      {L"ntLower", {0xB8, 0x00, 0x04, 0x00, 0x00}, 1024},                              // the largest kept
      {L"NTUPPER", {0xB8, 0x01, 0x04, 0x00, 0x00}, 0},                                 // 1025
      {L"NtHigh", {0xB8, 0x05, 0x00, 0x00, 0x80}, 0},                                  // unsigned comparison
      {L"ZwClose", {0xB8, 0x19, 0x00, 0x00, 0x00}, 0},                                 // not an "nt" name
      {L"N", {0xB8, 0x19, 0x00, 0x00, 0x00}, 0},
      {L"", {0xB8, 0x19, 0x00, 0x00, 0x00}, 0},
      {L"NtShort", {0xB8, 0x19, 0x00, 0x00}, 0},                                       // operand cut off
      {L"NtShort64", {0x4C, 0x8B, 0xD1, 0xB8, 0x26, 0x00, 0x00}, 0},
      {L"NtJump", {0xE9, 0x10, 0x00, 0x00, 0x00}, 0},                                  // not a stub
      {L"NtOtherMove", {0x4C, 0x8B, 0xD1, 0xB9, 0x26, 0x00, 0x00, 0x00}, 0},
      {L"NtNothing", {}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(QorServiceNumberFromStub(c.name, c.code), c.want) << c.name;
}

TEST(PeNameText, BytesBecomeCharacters) {
  EXPECT_EQ(QorPeNameText("NtClose"), L"NtClose");
  EXPECT_EQ(QorPeNameText(std::string("A\xE9", 2)), L"A\u00E9");
  EXPECT_EQ(QorPeNameText(""), L"");
}

TEST(ReadFileBytes, WholeFileOrNothing) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "qorPE_test_read.bin";
  {
    std::ofstream out(path, std::ios::binary);
    out.write("\x00\x01\xFF", 3);
  }
  Bytes got{9};
  ASSERT_TRUE(QorReadFileBytes(path, got));
  EXPECT_EQ(got, (Bytes{0x00, 0x01, 0xFF}));

  Bytes kept{9};
  EXPECT_FALSE(QorReadFileBytes(path, kept, 2));  // larger than allowed
  EXPECT_EQ(kept, Bytes{9});
  std::filesystem::remove(path);
  EXPECT_FALSE(QorReadFileBytes(path, kept));
  EXPECT_EQ(kept, Bytes{9});
}
