// The CSV lists as the scan writes them and the tools read them back: control
// characters of a name written visibly in every list, and the tools' reader
// bounded in what a list may make it hold (counted with the sanitizer's
// allocation hooks where they are there).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "countedAllocations.h"
#include "qorCapture.h"
#include "qorCollectMemory.h"
#include "qorDB.h"
#include "qorFindingsOutput.h"
#include "qorMachineOutput.h"
#include "qorScanOutput.h"

namespace {

// ESC with a sequence that clears the screen, BEL, CR LF, DEL, U+0085 (next
// line), a backslash before what reads as an escape and one before what
// does not (as in a folder x64).
const std::wstring kHostile = L"ev\x1B[2Jil\x07\r\nx\x7F\x85y\\x1B\\x64";

// No character of a list's text moves a terminal: below U+0020 only the CR
// LF that end its records, no DEL, no U+0080 to U+009F (C2 80 to C2 9F).
void ExpectNoControls(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "a CR at " << i;
      ++i;
      continue;
    }
    ASSERT_GE(c, 0x20u) << "at " << i;
    ASSERT_NE(c, 0x7Fu) << "at " << i;
    if (c == 0xC2 && i + 1 < text.size()) {
      ASSERT_FALSE(static_cast<unsigned char>(text[i + 1]) < 0xA0) << "a C1 control at " << i;
    }
  }
}

// The cell of column in the list's only record, read back by the tools' reader.
std::string CellReadBack(const std::string& text, const char* column) {
  TQorCsvList list;
  std::string error;
  EXPECT_TRUE(QorParseCsv(text, list, error)) << error;
  const int at = list.Column(column);
  EXPECT_GE(at, 0) << column;
  if (at < 0 || list.rows.empty()) return "";
  return list.rows[0][static_cast<std::size_t>(at)];
}

}  // namespace

TEST(CsvLists, ControlCharactersAreWrittenVisiblyInEveryListAndReadBack) {
  const std::string hostile = QorToUtf8(kHostile);
  // The memory scan's two lists, from a recorded scan.
  TQorCapture capture;
  TQorMemoryScan scan;
  scan.ran = true;
  TQorProcessMemoryReport process;
  process.processId = 12;
  process.name = kHostile + L".exe";
  process.opened = TQorMemoryOpen::Opened;
  process.is64 = true;
  TQorPatchedExport patch;
  patch.module = kHostile + L".dll";
  patch.modulePath = L"C:\\Windows\\System32\\" + patch.module;
  patch.function = L"NtOpenProcess";
  patch.address = 0x7FF800001000ull;
  patch.transfer = TQorTransfer::Jump;
  patch.targetKnown = true;
  patch.target = {0x9000, L"", L"", 0, true};
  patch.finalTarget = patch.target;
  patch.memoryBytes = {0xE9, 0x12, 0x34, 0x56, 0x78};
  patch.fileBytes = {0x4C, 0x8B, 0xD1, 0xB8, 0x36};
  process.patchedExports.push_back(patch);
  scan.processes.push_back(process);
  capture.memoryScan = scan;
  TQorReplayFacts facts(capture);
  TQorMemoryRun run;
  TQorDb processes, findings;
  QorCollectMemory(facts, facts, L"C:\\Windows", run, processes, findings);
  // Every kernel list is a record table written the same way: one with the
  // name in a field stands for them.
  TQorDb drivers;
  drivers.SetRec(drivers.Add(L"Driver file", kHostile + L".sys"), L"Notes", L"E");
  TQorCsvTables tables;
  tables.drivers = &drivers;
  tables.memoryScan = &processes;
  tables.memoryFindings = &findings;
  const std::vector<TQorCsvFile> files = QorCsvFiles(tables);
  struct TList {
    const char* file;
    const char* column;
    std::string name;
  } lists[] = {
      {"drivers.csv", "Driver file", hostile + ".sys"},
      {"memoryscan.csv", "Process", hostile + ".exe"},
      {"memoryfindings.csv", "Module", hostile + ".dll"},
      {"memoryfindings.csv", "Process", hostile + ".exe"},
  };
  for (const TList& l : lists) {
    SCOPED_TRACE(std::string(l.file) + " " + l.column);
    const TQorCsvFile* file = nullptr;
    for (const TQorCsvFile& f : files)
      if (QorToUtf8(f.name) == l.file) file = &f;
    ASSERT_NE(file, nullptr);
    ExpectNoControls(file->text);
    EXPECT_NE(file->text.find("ev\\x1B[2Jil\\x07\\x0D\\x0Ax\\x7F\\x85y\\x5Cx1B\\x64"), std::string::npos) << file->text;
    EXPECT_EQ(CellReadBack(file->text, l.column), l.name);
  }
  // The records the tools write of UTF-8 texts (fleet's lists and history).
  const std::string record = QorCsvRecordUtf8({"machine"}) + QorCsvRecordUtf8({hostile});
  ExpectNoControls(record);
  EXPECT_EQ(CellReadBack(record, "machine"), hostile);
}

// The header: no longer than the bound and with no more fields, however
// many commas follow, and the reading stops there (16 MiB of commas in one
// header took 546 MB before).
TEST(CsvLists, AHeaderOfManyCommasIsRefusedAtItsBound) {
  EXPECT_EQ(kQorMaxCsvFields, 256u);
  EXPECT_EQ(kQorMaxCsvHeaderBytes, 16384u);
  struct TCase {
    std::string text;
    const char* refusal;
  } cases[] = {
      {std::string(16 << 20, ',') + "\r\n", "the header is longer than 16384 characters: not a list the scan writes"},
      {std::string(16385, ',') + "\r\n", "the header is longer than 16384 characters: not a list the scan writes"},
      {std::string(4000, ',') + "\r\n", "the header has more than 256 fields: not a list the scan writes"},
      {std::string(255, ',') + "\r\n", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text.size());
    TQorCsvList list;
    list.header = {"untouched"};
    std::string error;
    bool read = false;
#ifdef KELVARO_COUNT_ALLOCATIONS
    const std::size_t peak = QorPeakBytesOf([&] { read = QorParseCsv(c.text, list, error); });
    EXPECT_LE(peak, std::size_t{64} << 10);
#else
    read = QorParseCsv(c.text, list, error);
#endif
    EXPECT_EQ(read, *c.refusal == 0);
    EXPECT_EQ(error, c.refusal);
    EXPECT_EQ(list.header.size(), *c.refusal ? 1u : 256u);
  }
}

// The lists' size: what a list makes the reader hold is at most 16 times
// its characters and 16 MiB. A list of empty fields (each a text object of
// 32 bytes for one comma) is refused before its records are built; a
// record wider than the header ends at its first field too many; a list as
// the scan writes it is read within the bound.
TEST(CsvLists, AListIsHeldInABoundedMultipleOfItsSize) {
  std::string empty = "a,b,c\r\n";
  for (int i = 0; i < 1000000; ++i) empty += ",,\r\n";
  std::string wide = "a,b\r\nx,y\r\n" + std::string(1 << 20, ',') + "\r\n";
  std::string scanned = "PID,Process,Read,Bits,Modules,Regions,Threads,Bytes read,Cap reached,Not checked\r\n";
  for (int i = 0; i < 20000; ++i)
    scanned += std::to_string(1000 + i) + ",svchost.exe,yes,64,40,300,7,4096,no,\r\n";
  struct TCase {
    const char* what;
    const std::string& text;
    const char* refusal;  // "": read
    std::size_t peakBound;
  } cases[] = {
      {"empty fields", empty, "the list would take more than 16 times its size in memory", 64 << 10},
      {"a record wider than the header", wide, "record 3 has more fields than the header's 2", 64 << 10},
      {"as the scan writes it", scanned, "", 16 * scanned.size() + (16 << 20)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TQorCsvList list;
    std::string error;
    bool read = false;
#ifdef KELVARO_COUNT_ALLOCATIONS
    const std::size_t peak = QorPeakBytesOf([&] { read = QorParseCsv(c.text, list, error); });
    EXPECT_LE(peak, c.peakBound) << peak;
#else
    read = QorParseCsv(c.text, list, error);
#endif
    EXPECT_EQ(read, *c.refusal == 0) << error;
    if (*c.refusal) {
      EXPECT_EQ(error.find(c.refusal), 0u) << error.substr(0, 200);
      continue;
    }
    EXPECT_EQ(list.rows.size(), 20000u);
    EXPECT_LE(QorCsvListCost(list), 16 * c.text.size() + (16 << 20));
    EXPECT_LE(QorCsvListCost(list), 8 * c.text.size());
  }
}
