// Known vulnerable and malicious drivers: the two hashes of a file against
// sha256sum and osslsigncode on PE files the build makes, the layout the
// Authenticode hash leaves out, the list's reader on the shipped file and on
// damaged ones, and the check through the driver collection, the findings,
// the report and the JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qorCollectDrivers.h"
#include "qorDB.h"
#include "qorDBView.h"
#include "qorFileHashes.h"
#include "qorFindings.h"
#include "qorFindingsOutput.h"
#include "qorKelvaroReplies.h"
#include "qorKnownDrivers.h"
#include "qorModules.h"
#include "qorPE.h"
#include "qorReport.h"
#include "qorSimEncode.h"
#include "qorUtf8Text.h"

namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

#ifdef KELVARO_HASH_FIXTURES
std::wstring Hex(const std::optional<TQorSha256>& d) { return d ? QorSha256Text(*d) : L"-"; }

const std::filesystem::path kFixtures = KELVARO_HASH_FIXTURES;

// Every fixture's two hashes, ours against the tools' (expected.txt: name,
// sha256sum's hash, osslsigncode's digest or "-").
TEST(FileHashes, AgreeWithSha256sumAndOsslsigncode) {
  std::istringstream expected(ReadText(kFixtures / "expected.txt"));
  std::string name, sha256, authenticode;
  int files = 0;
  while (expected >> name >> sha256 >> authenticode) {
    ++files;
    const TQorFileHashes hashes = QorHashFile(kFixtures / name, QorOpenSslSha256());
    EXPECT_EQ(QorWideToUtf8(Hex(hashes.file)), sha256) << name;
    EXPECT_EQ(QorWideToUtf8(Hex(hashes.authenticode)), authenticode) << name;
  }
  EXPECT_GE(files, 12);
}

// The same hashes however the read is cut: 4093 bytes at a time here.
TEST(FileHashes, ShortReadsGiveTheSameHashes) {
  for (const char* name : {"pe64-signed.sys", "pe32-trailing.sys"}) {
    const std::filesystem::path path = kFixtures / name;
    std::ifstream in(path, std::ios::binary);
    const TQorFileHashes hashes = QorHashStream(std::filesystem::file_size(path), [&in](std::uint8_t* b, std::size_t n) {
      in.read(reinterpret_cast<char*>(b), static_cast<std::streamsize>(std::min<std::size_t>(n, 4093)));
      return static_cast<long long>(in.gcount());
    }, QorOpenSslSha256());
    EXPECT_EQ(hashes, QorHashFile(path, QorOpenSslSha256())) << name;
    EXPECT_TRUE(hashes.authenticode) << name;
  }
}

// Where the Authenticode hash leaves bytes out, pinned for both kinds of
// optional header (PE header at 0x80: CheckSum at 0x80 + 24 + 64, the
// certificate table entry at 0x80 + 24 + 96 or 112 + 4 * 8).
TEST(FileHashes, AuthenticodeLayoutOfBothHeaderKinds) {
  for (const auto& [name, entry] : std::map<std::string, std::uint64_t>{{"pe32-signed.sys", 280}, {"pe64-signed.sys", 296}}) {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(QorReadFileBytes(kFixtures / name, bytes));
    TQorPeAuthenticodeLayout layout;
    ASSERT_TRUE(QorPeAuthenticodeLayout(std::span<const std::uint8_t>(bytes).first(std::min<std::size_t>(bytes.size(), 1024)),
                                        bytes.size(), layout)) << name;
    EXPECT_EQ(layout.checkSumOffset, 216u) << name;
    EXPECT_EQ(layout.certEntryOffset, entry) << name;
    EXPECT_EQ(layout.imageEnd, layout.certOffset) << name;
    EXPECT_EQ(layout.certOffset + layout.certSize, bytes.size()) << name;
  }
  std::vector<std::uint8_t> unsigned_;
  ASSERT_TRUE(QorReadFileBytes(kFixtures / "pe32.sys", unsigned_));
  TQorPeAuthenticodeLayout layout;
  ASSERT_TRUE(QorPeAuthenticodeLayout(unsigned_, unsigned_.size(), layout));
  EXPECT_EQ(layout.certSize, 0u);
  EXPECT_EQ(layout.imageEnd, unsigned_.size());
}
#endif

#ifndef _WIN32
// A read that fails, or a file that is longer or shorter than its size
// said (it changed while read), gives no hash; so does a system without
// SHA-256.
TEST(FileHashes, FailedOrInconsistentReadGivesNothing) {
  const std::string data(1000, 'x');
  const auto reader = [&data](std::size_t failAt) {
    return [&data, failAt, at = std::size_t(0)](std::uint8_t* b, std::size_t n) mutable -> long long {
      if (at >= failAt) return -1;
      const std::size_t k = std::min({n, data.size() - at, std::size_t(100)});
      std::copy_n(data.data() + at, k, b);
      at += k;
      return static_cast<long long>(k);
    };
  };
  EXPECT_EQ(QorHashStream(1000, reader(500), QorOpenSslSha256()), TQorFileHashes());
  EXPECT_EQ(QorHashStream(999, reader(5000), QorOpenSslSha256()), TQorFileHashes());
  EXPECT_EQ(QorHashStream(1001, reader(5000), QorOpenSslSha256()), TQorFileHashes());
  EXPECT_EQ(QorHashStream(1000, reader(5000), TQorSha256Maker()), TQorFileHashes());
  const TQorFileHashes whole = QorHashStream(1000, reader(5000), QorOpenSslSha256());
  ASSERT_TRUE(whole.file);
  EXPECT_FALSE(whole.authenticode);
  // Beyond the first piece the reading runs ahead on a thread: a failure or
  // a wrong length there ends the same way.
  const std::string large(3 * kQorHashPieceSize + 17, 'y');
  const auto largeReader = [&large](std::size_t failAt) {
    return [&large, failAt, at = std::size_t(0)](std::uint8_t* b, std::size_t n) mutable -> long long {
      if (at >= failAt) return -1;
      const std::size_t k = std::min(n, large.size() - at);
      std::copy_n(large.data() + at, k, b);
      at += k;
      return static_cast<long long>(k);
    };
  };
  EXPECT_EQ(QorHashStream(large.size(), largeReader(2 * kQorHashPieceSize), QorOpenSslSha256()), TQorFileHashes());
  EXPECT_EQ(QorHashStream(large.size() - 1, largeReader(SIZE_MAX), QorOpenSslSha256()), TQorFileHashes());
  EXPECT_TRUE(QorHashStream(large.size(), largeReader(SIZE_MAX), QorOpenSslSha256()).file);
}
#endif

// --- the list -----------------------------------------------------------------

const std::filesystem::path kShippedList = std::filesystem::path(KELVARO_SOURCE_DIR) / "third_party/known-drivers/known-drivers.csv";

TEST(KnownDriverList, ShippedFileAndBuiltinListHoldEveryRow) {
  TQorKnownDriverList parsed;
  TQorListFault fault;
  ASSERT_TRUE(QorParseKnownDriverList(ReadText(kShippedList), parsed, fault)) << fault.line << QorWideToUtf8(fault.what);
  EXPECT_EQ(parsed.Count(), 2186u);
  EXPECT_EQ(QorBuiltinKnownDriverList().Count(), 2186u);
  // Rows by either hash, in both lists alike: the first row (malicious, both
  // hashes), a vulnerable one, and one with an Authenticode hash only.
  const struct {
    const char* sha256;
    const char* authenticode;
    const wchar_t* id;
    bool malicious;
    bool byAuthenticode;
  } rows[] = {
      {"090d409f86430e078694e621ad0bd5e458d32aa727f0eb99bda3961577df8d49", "", L"00561455-9da1-4f0c-8564-e4c99b716a74", true, false},
      {"", "77cb09dc2fc3c56f3b12ad03a85cedbe3a8e0bb876dadfd76a1fb6c57602817b", L"00561455-9da1-4f0c-8564-e4c99b716a74", true, true},
      {"314A51FCF6E37EB8550A826DF085D5C88C43EB1438682F3A6C33632D36956136", "", L"00755879-eeb3-4a70-9df6-c4e8ff561cdc", false, false},
  };
  for (const auto& r : rows) {
    TQorSha256 d{};
    std::optional<TQorSha256> file, image;
    if (QorParseSha256(std::string_view(r.sha256), d)) file = d;
    if (QorParseSha256(std::string_view(r.authenticode), d)) image = d;
    for (const TQorKnownDriverList* list : {static_cast<const TQorKnownDriverList*>(&parsed), &QorBuiltinKnownDriverList()}) {
      const auto match = list->Find(file, image);
      ASSERT_TRUE(match) << r.sha256 << r.authenticode;
      EXPECT_EQ(match->entry->id, r.id);
      EXPECT_EQ(match->entry->malicious, r.malicious);
      EXPECT_EQ(match->byAuthenticode, r.byAuthenticode);
    }
  }
  EXPECT_FALSE(QorBuiltinKnownDriverList().Find(TQorSha256{}, TQorSha256{}));
}

constexpr const char* kHeader =
    "id,category,original_filename,filename,sha256,authentihash_sha256,company,file_version,loads_despite_hvci\n";
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

// Each damaged file with the line where reading stops and what its message
// says; the built-in list is then used and the conclusion says why.
TEST(KnownDriverList, DamagedFilesAreNamedWithTheirLineAndFallBack) {
  const std::string row = "x1,vulnerable,a.sys,,," + kHashA + ",\"Maker, Inc.\",1.0,FALSE\n";
  const struct {
    std::string text;
    std::size_t line;
    const wchar_t* says;
  } cases[] = {
      {"id,category,sha256\n" + row, 1, L"lacks the column original_filename"},
      {std::string(kHeader) + row + "x2,vulnerable,b.sys,,\n", 3, L"has 5 fields, the header 9"},
      {std::string(kHeader) + row + "x2,vulnerable,b.sys,,," + std::string(63, 'a') + "g,,,\n", 3, L"authentihash_sha256 holds no SHA-256"},
      {std::string(kHeader) + "x2,malicious,b.sys,,xyz,,,,\n", 2, L"sha256 holds no SHA-256"},
      {std::string(kHeader) + row + row + "x3,vulnerable," + std::string(70000, 'n') + ",,," + kHashB + ",,,\n", 4, L"longer than 65536 bytes"},
      {std::string("\xFF\xFE") + "i\0d\0", 1, L"UTF-16"},
      {std::string(kHeader) + "x2,vulnerable,b\xC3.sys,,," + kHashB + ",,,\n", 2, L"not UTF-8"},
      {std::string(kHeader) + "x2,benign,b.sys,,," + kHashB + ",,,\n", 2, L"neither \"vulnerable\" nor \"malicious\""},
      {std::string(kHeader) + "x2,vulnerable,b.sys,,,,,,\n", 2, L"neither a sha256 nor an authentihash_sha256"},
      {std::string(kHeader) + "x2,vulnerable,\"b.sys,,," + kHashB + ",,,\n", 2, L"not closed"},
      {std::string(kHeader) + "x2,vulnerable,b\"x\".sys,,," + kHashB + ",,,\n", 2, L"quote stands inside"},
      {std::string(kHeader) + "x2,vulnerable,b.sys,,," + kHashB + ",,,maybe\n", 2, L"loads_despite_hvci"},
      {std::string(kHeader), 2, L"lists no driver"},
      {"", 1, L"lacks the column id"},
  };
  for (const auto& c : cases) {
    TQorKnownDriverList list;
    TQorListFault fault;
    EXPECT_FALSE(QorParseKnownDriverList(c.text, list, fault)) << QorWideToUtf8(c.says);
    EXPECT_EQ(fault.line, c.line) << QorWideToUtf8(c.says);
    EXPECT_NE(fault.what.find(c.says), std::wstring::npos) << QorWideToUtf8(fault.what);

    const TQorKnownDriverListInUse use = QorChooseKnownDriverList({true, true, c.text});
    EXPECT_FALSE(use.fromFile);
    EXPECT_EQ(use.list.get(), &QorBuiltinKnownDriverList());
    EXPECT_EQ(use.fileFault, fault);
    const std::wstring html = QorKnownDriverListHtml(use);
    EXPECT_NE(html.find(L"built-in list of known vulnerable and malicious drivers (2186 entries"), std::wstring::npos);
    EXPECT_NE(html.find(L"was not used: line " + std::to_wstring(c.line) + L": "), std::wstring::npos) << QorWideToUtf8(html);
  }
  // A file that cannot be read is said once, too; no file, nothing.
  EXPECT_NE(QorKnownDriverListHtml(QorChooseKnownDriverList({true, false, ""})).find(L"could not be read"),
            std::wstring::npos);
  const std::wstring none = QorKnownDriverListHtml(QorChooseKnownDriverList({}));
  EXPECT_EQ(none.find(L"known-drivers.csv"), std::wstring::npos);
  EXPECT_NE(none.find(L"(2186 entries"), std::wstring::npos);
}

// A newer file of the same columns: a byte-order mark, CR LF, other column
// order and one more column, quoted fields, upper-case hexadecimal. Its rows
// are added to the built-in ones. Where a hash is listed twice the
// malicious row keeps it.
TEST(KnownDriverList, NewerFileAddsToTheBuiltinList) {
  const std::string text =
      "\xEF\xBB\xBF" "sha256,id,category,original_filename,filename,authentihash_sha256,company,file_version,"
      "loads_despite_hvci,added\r\n" +
      kHashA + ",v-1,vulnerable,a.sys,,,\"Maker, \"\"Best\"\" Inc.\",1.0,TRUE,2027\r\n" + kHashA +
      ",m-1,malicious,a.sys,,,,2.0,,2027\r\n" + ",v-2,Vulnerable,b.sys,,B" + kHashB.substr(1) + ",,,FALSE,2027\r\n";
  const TQorKnownDriverListInUse use = QorChooseKnownDriverList({true, true, text});
  ASSERT_TRUE(use.fromFile);
  EXPECT_EQ(use.list->Count(), 2186u + 3u);
  EXPECT_EQ(use.builtinEntries, 2186u);
  EXPECT_EQ(use.fileEntries, 3u);
  EXPECT_STREQ(QorKnownDriverFileState(use), "added");
  TQorSha256 a{}, b{};
  ASSERT_TRUE(QorParseSha256(std::string_view(kHashA), a));
  ASSERT_TRUE(QorParseSha256(std::string_view(kHashB), b));
  EXPECT_EQ(use.list->Find(a, std::nullopt)->entry->id, L"m-1");
  const auto byImage = use.list->Find(std::nullopt, b);
  ASSERT_TRUE(byImage);
  EXPECT_EQ(byImage->entry->id, L"v-2");
  EXPECT_EQ(byImage->entry->loadsDespiteHvci, false);
  EXPECT_EQ(QorKnownDriverListHtml(use),
            L"The loaded drivers were compared with the built-in list of known vulnerable and malicious drivers (2186 "
            L"entries; its origin and license are named in the About box) and the 3 entries of the file "
            L"known-drivers.csv beside the program added to it (2189 entries). ");
  TQorKnownDriverList list;
  TQorListFault fault;
  ASSERT_TRUE(QorParseKnownDriverList(text, list, fault));
  EXPECT_EQ(list.Find(a, std::nullopt)->entry->company, L"");
}

// Whoever can write the program's folder cannot blind the check: a file of
// one row leaves every built-in row in force, and a file that calls a
// built-in malicious driver vulnerable does not make it so.
TEST(KnownDriverList, FileCannotBlindTheCheck) {
  const std::string builtinMalicious = "090d409f86430e078694e621ad0bd5e458d32aa727f0eb99bda3961577df8d49";
  const std::string text = std::string(kHeader) + "x-1,vulnerable,RWTKrl.sys,," + builtinMalicious + ",,,,\n" +
                           "x-2,vulnerable,rare.sys,,," + kHashB + ",,,\n";
  const TQorKnownDriverListInUse use = QorChooseKnownDriverList({true, true, text});
  ASSERT_TRUE(use.fromFile);
  EXPECT_EQ(use.list->Count(), 2186u + 2u);
  TQorSha256 known{}, rare{};
  ASSERT_TRUE(QorParseSha256(std::string_view(builtinMalicious), known));
  ASSERT_TRUE(QorParseSha256(std::string_view(kHashB), rare));
  const auto byFile = use.list->Find(known, std::nullopt);
  ASSERT_TRUE(byFile);
  EXPECT_TRUE(byFile->entry->malicious);
  EXPECT_EQ(byFile->entry->id, L"00561455-9da1-4f0c-8564-e4c99b716a74");
  ASSERT_TRUE(use.list->Find(std::nullopt, rare));  // by the Authenticode hash
  EXPECT_EQ(use.list->Find(std::nullopt, rare)->entry->id, L"x-2");
  // The built-in list itself is left as it was.
  EXPECT_EQ(QorBuiltinKnownDriverList().Count(), 2186u);
  EXPECT_FALSE(QorBuiltinKnownDriverList().Find(std::nullopt, rare));
  // The states the findings JSON names.
  EXPECT_STREQ(QorKnownDriverFileState(QorChooseKnownDriverList({})), "none");
  EXPECT_STREQ(QorKnownDriverFileState(QorChooseKnownDriverList({true, false, ""})), "unreadable");
  EXPECT_STREQ(QorKnownDriverFileState(QorChooseKnownDriverList({true, true, "x"})), "damaged");
}

// --- the check ----------------------------------------------------------------

// User mode as a table: every path is its own user-mode path, hashes by path.
class TKnownFacts : public IQorUsermodeFacts, public IQorKnownDriverFacts, public IQorReportHost {
 public:
  std::map<std::wstring, TQorFileHashTexts> hashes;
  TQorListFileAnswer listFile;
  std::vector<std::wstring> hashed;
  std::wstring UsermodeFileName(const std::wstring& p) override { return p; }
  TQorFileVersionTexts FileInfo(const std::wstring&) override { return {}; }
  std::wstring SignatureText(const std::wstring&) override { return L"Signed"; }
  TQorServiceTexts ServiceInfo(const std::wstring&) override { return {}; }
  bool IsStandardModule(const std::wstring&) override { return false; }
  bool FileExists(const std::wstring&) override { return true; }
  TQorFileHashTexts FileHashes(const std::wstring& p) override {
    hashed.push_back(p);
    return hashes[p];
  }
  TQorListFileAnswer KnownDriverListFile() override { return listFile; }
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring& f) override { return L"c:\\d\\" + f; }
  TQorFileVersionTexts FileVersionTexts(const std::wstring&) override { return {}; }
  void ShowPage(const std::wstring&) override {}
};

TQorDriverRecord Driver(const std::wstring& path, std::uint64_t base) {
  TQorDriverRecord d;
  d.imagePath = path;
  d.imageBase = base;
  d.imageSize = 0x1000;
  d.driverEntry = base + 0x10;
  return d;
}

TEST(KnownDriverCheck, MarksNamesAndCountsTheListedDrivers) {
  TKnownFacts facts;
  const std::wstring evil = L"c:\\d\\evil.sys", weak = L"c:\\d\\weak.sys", fine = L"c:\\d\\fine.sys";
  facts.hashes[evil] = {std::wstring(64, L'a'), std::wstring(64, L'c')};
  facts.hashes[weak] = {std::wstring(64, L'd'), std::wstring(64, L'b')};
  facts.hashes[fine] = {std::wstring(64, L'e'), L""};
  facts.listFile = {true, true,
                    std::string(kHeader) + "m-1,malicious,evil.sys,,," + "," + "Evil Ltd,6.6,TRUE\n" +
                        "m-1,malicious,evil.sys,," + kHashA + ",,Evil Ltd,6.6,TRUE\n" +
                        "v-9,vulnerable,WeakIo.sys,weak.sys,," + kHashB + ",\"Tools <&> Co\",1.2,FALSE\n"};
  // The first data row has no hash: the file is damaged, the built-in list
  // is used and finds nothing.
  std::vector<std::uint8_t> reply(4 + 4 * kQorKernelListStride);
  const std::vector<TQorDriverRecord> records = {Driver(evil, 0x10000), Driver(weak, 0x20000), Driver(fine, 0x30000),
                                                 Driver(weak, 0x40000)};
  reply.resize(QorEncodeDrivers(records, reply.data(), reply.size()));
  TQorDb db;
  TQorDbView view;
  view.SetData(&db);
  TQorModuleTable modules;
  TQorKnownDriverListInUse use;
  QorCollectDrivers(reply.data(), reply.size(), view, modules, facts, nullptr, &facts, &use);
  EXPECT_EQ(use.fileFault, (TQorListFault{2, L"the row has neither a sha256 nor an authentihash_sha256"}));
  EXPECT_EQ(db.Get(db.Find(L"Driver file", L"evil.sys", 0), L"Notes"), L"");

  // The sound file: each file hashed once, two rows of one file both marked.
  facts.listFile.bytes.erase(facts.listFile.bytes.find("m-1,malicious,evil.sys,,,,"),
                             std::string("m-1,malicious,evil.sys,,,,Evil Ltd,6.6,TRUE\n").size());
  facts.hashed.clear();
  TQorRowMarks marks;
  QorCollectDrivers(reply.data(), reply.size(), view, modules, facts, nullptr, &facts, &use, nullptr, &marks);
  QorWriteNotes(marks[TQorMarkedList::Drivers], db);
  EXPECT_EQ(facts.hashed, (std::vector<std::wstring>{evil, weak, fine}));
  ASSERT_TRUE(use.fromFile);
  std::vector<std::wstring> notes, sha256, authenticode;
  db.GetValues(L"Notes", notes);
  db.GetValues(L"SHA-256 (FILE)", sha256);
  db.GetValues(L"Authenticode SHA-256 (FILE)", authenticode);
  EXPECT_EQ(notes, (std::vector<std::wstring>{L"L", L"W", L"", L"W"}));  // in record order
  EXPECT_EQ(sha256[2], std::wstring(64, L'e'));
  EXPECT_EQ(authenticode[2], L"");
  EXPECT_EQ(authenticode[1], std::wstring(64, L'b'));

  TQorFindingTables tables;
  tables.drivers = &db;
  tables.knownDrivers = &use;
  tables.marks = &marks;
  const TQorFindingList findings = QorCollectFindings(tables, {});
  ASSERT_EQ(findings.items.size(), 3u);
  EXPECT_EQ(findings.items[0].kind, TQorFindingKind::KnownMaliciousDriver);
  EXPECT_EQ(findings.items[0].Payload<TQorKnownDriverItem>().knownDriver.id, L"m-1");
  EXPECT_FALSE(findings.items[0].Payload<TQorKnownDriverItem>().byAuthenticode);
  EXPECT_EQ(findings.items[1].kind, TQorFindingKind::KnownVulnerableDriver);
  EXPECT_TRUE(findings.items[1].Payload<TQorKnownDriverItem>().byAuthenticode);
  EXPECT_EQ(findings.counts.irregularities, 3);
  EXPECT_EQ(findings.counts.severeIrregularities, 1);

  TQorReportWriter report(facts);
  QorWriteFindingSections(findings, report);
  QorWriteConclusion(findings.counts, {}, report, &use);
  const std::wstring page = report.Page();
  for (const wchar_t* part :
       {L"<b>Known malicious drivers are loaded</b>", L"<b>Known vulnerable drivers are loaded</b>",
        L"is the entry m-1 of the list (malicious; original file name evil.sys, company Evil Ltd, version 6.6): the "
        L"SHA-256 of its file matches. It loads even where memory integrity is on.",
        L"is the entry v-9 of the list (vulnerable; original file name WeakIo.sys, file name weak.sys, company Tools "
        L"&lt;&amp;&gt; Co, version 1.2): the Authenticode hash of its image matches.",
        L"the 2 entries of the file known-drivers.csv beside the program added to it (2188 entries). "})
    EXPECT_NE(page.find(part), std::wstring::npos) << QorWideToUtf8(part);
  // The verdict's first sentence stays where it was: right after the heading.
  EXPECT_NE(page.find(L"Conclusion"), std::wstring::npos);

  TQorScanRecord record;
  record.analysed = true;
  record.findings = findings;
  const nlohmann::json j = nlohmann::json::parse(QorFindingsJson(record, &db, facts));
  EXPECT_EQ(j["findings"][0]["kind"], "knownMaliciousDriver");
  EXPECT_EQ(j["findings"][0]["letter"], "L");
  EXPECT_EQ(j["findings"][0]["listEntry"]["id"], "m-1");
  EXPECT_EQ(j["findings"][0]["listEntry"]["loadsDespiteHvci"], true);
  EXPECT_EQ(j["findings"][1]["kind"], "knownVulnerableDriver");
  EXPECT_EQ(j["findings"][1]["matchedHash"], "authenticodeSha256");
  EXPECT_EQ(j["findings"][1]["authenticodeSha256"], std::string(64, 'b'));
  EXPECT_EQ(j["findings"][1]["module"]["fileName"], "weak.sys");
}

}  // namespace

namespace {

#ifdef KELVARO_HASH_FIXTURES
// The demo scenario's list names the file the build makes for its planted
// driver (make_pe.py --preset demo-known-driver), by both hashes.
TEST(KnownDriverList, DemoListNamesThePlantedDriver) {
  const std::filesystem::path scenarios = std::filesystem::path(KELVARO_SOURCE_DIR) / "sim/scenarios";
  TQorKnownDriverList list;
  TQorListFault fault;
  ASSERT_TRUE(QorParseKnownDriverList(ReadText(scenarios / "demo-known-drivers.csv"), list, fault));
  const TQorFileHashes hashes = QorHashFile(kFixtures / "demo-known-driver.sys", QorOpenSslSha256());
  const auto byFile = list.Find(hashes.file, std::nullopt);
  const auto byImage = list.Find(std::nullopt, hashes.authenticode);
  ASSERT_TRUE(byFile && byImage);
  EXPECT_EQ(byFile->entry, byImage->entry);
  EXPECT_EQ(byFile->entry->fileName, L"ocdiag64.sys");
  EXPECT_FALSE(byFile->entry->malicious);
}
#endif

}  // namespace
