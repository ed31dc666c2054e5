// What reading a capture costs in memory and work, for the shapes that cost
// most for their size (tests/fuzz/make-capture-shapes.py writes them at the
// limits; here they are smaller): the bytes the reader holds at its peak are
// counted with the sanitizer's allocation hooks, in the native build, where
// they are the same at every run. Not a timed test: the bounds are counts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "countedAllocations.h"
#include "qorCapture.h"
#include "qorMemoryFindings.h"
#include "qorReport.h"

namespace {

#ifdef KELVARO_COUNT_ALLOCATIONS
// A capture of the analysis without driver with every list empty, but for
// the part put in place of @PROCESSES@ or @ORDER@.
const char* const kBase =
    R"({"format": "kelvaro-capture", "formatVersion": 3, "program": "Kelvaro", "version": "3.52", )"
    R"("takenAt": "2027-01-04T00:13:18+00:00", "machine": "VM", "sends": [], "withoutDriver": true, )"
    R"("driverVersion": 0, "processSnapshot": [], "windowsDir": "C:\\windows", "systemDir": "C:\\windows\\system32", )"
    R"("vistaOrGreater": true, "osVersion": {"major": 0, "minor": 0, "servicePackMajor": 0}, )"
    R"("routineNames": {"kernel": [], "hal": [], "services": []}, )"
    R"("systemSummary": {"windowsVersion": "", "servicePack": "", "windowsVersionMajor": 6, "windowsVersionMinor": 1, )"
    R"("windowsBuild": 7601, "windowsDir": "C:\\windows", "cpuVendor": "", "cpuName": "", "cpuManufacturer": "", )"
    R"("processorType": 8664, "processorLevel": 26, "numberOfProcessors": 1, "activeProcessorMask": 1, "totalPhys": 1, )"
    R"("generatedOn": ""}, )"
    R"("usermode": {"usermodeFileName": [], "fileInfo": [], "signatureText": [], "serviceInfo": [], )"
    R"("isStandardModule": [], "fileExists": [], "fileVersionTexts": [], "filePath": [], )"
    R"("loadedModules": null, "serviceKeyExists": [], "processIdsNow": null, "listedNames": [], "pathKind": [], )"
    R"("knownDriverListFile": null, "fileHashes": [], "processSources": [], "processImagePath": [], )"
    R"("isSystemBuiltin": []}, )"
    R"("memoryScan": {"ran": true, "bytesRead": 0, "totalCapReached": false, "processes": [@PROCESSES@]}, )"
    R"("sortOrder": [@ORDER@]})";

std::string Capture(const std::string& processes, const std::string& order) {
  std::string text = kBase;
  text.replace(text.find("@PROCESSES@"), 11, processes);
  text.replace(text.find("@ORDER@"), 7, order);
  return text;
}

std::string Repeated(const std::string& item, std::size_t count) {
  std::string out;
  out.reserve((item.size() + 1) * count);
  for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + item;
  return out;
}

// The bound on the document the tests read within: 6 times the text, as
// the program's, and 1 MiB.
const TQorCaptureMemory kSmall = {6, 1 << 20};

// The most bytes the reader held at once while it read text within memory
// (the text itself, held by the caller, not counted), and whether it read it.
class TNoHost : public IQorReportHost {
 public:
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring&) override { return std::nullopt; }
  TQorFileVersionTexts FileVersionTexts(const std::wstring&) override { return {}; }
  bool FileExists(const std::wstring&) override { return false; }
  void ShowPage(const std::wstring&) override {}
};

std::size_t PeakOfReading(const std::string& text, bool& read, std::string& error,
                          const TQorCaptureMemory& memory = kSmall) {
  TQorCapture c;
  std::istringstream in(text);
  return QorPeakBytesOf([&] { read = QorReadCaptureWithin(in, c, error, memory); });
}
#endif

}  // namespace

// Each shape is held within 6 times its text and 2 MiB at its peak (the
// reader's bound, 1 MiB here, and its buffers).
TEST(CaptureMemory, EachCostlyShapeStaysWithinItsBound) {
#ifndef KELVARO_COUNT_ALLOCATIONS
  GTEST_SKIP() << "allocations are counted in the sanitized native build";
#else
  const std::string process =
      R"({"processId": 4, "name": "p.exe", "opened": "opened", "is64": true, "modules": 1, "regions": 1, )"
      R"("threads": 1, "bytesRead": 0, "capReached": false, "notChecked": [)" +
      Repeated("\"" + std::string(4000, 'x') + "\"", 256) +
      R"(], "patchedExports": [], "redirectedImports": [], "implants": [], "differingImages": []})";
  struct TShape {
    const char* name;
    std::string text;
    const char* refusal;  // "": read
  } shapes[] = {
      // Texts held as wide characters (4 bytes natively), each let go as
      // UTF-8 once converted (measured: 5.1 bytes for each character).
      {"not-checked texts", Capture(Repeated(process, 2), ""), ""},
      // Tiny values: the document is refused once it would take more than 6
      // times the text read and 1 MiB, as the reader counts it (each value
      // about 64 bytes); what it holds then is counted here.
      {"empty objects", Capture("", Repeated("{},0", 100000)),
       "over a limit: the document would take more than 6 times its text and 1 MiB in memory"},
      {"empty texts", Capture("", Repeated("\"\"", 200000)),
       "over a limit: the document would take more than 6 times its text and 1 MiB in memory"},
      {"numbers", Capture("", Repeated("0", 300000)),
       "over a limit: the document would take more than 6 times its text and 1 MiB in memory"},
  };
  for (const TShape& s : shapes) {
    SCOPED_TRACE(s.name);
    bool read = false;
    std::string error;
    const std::size_t peak = PeakOfReading(s.text, read, error);
    EXPECT_EQ(read, *s.refusal == 0) << error;
    EXPECT_EQ(error.find(s.refusal), 0u) << error;
    EXPECT_LE(peak, 6 * s.text.size() + (2 << 20)) << peak << " bytes for " << s.text.size();
  }
#endif
}

// Bytes in pieces of base64: the bytes decoded are held, not the text.
TEST(CaptureMemory, PiecesOfBytesAreHeldAsBytes) {
#ifndef KELVARO_COUNT_ALLOCATIONS
  GTEST_SKIP() << "allocations are counted in the sanitized native build";
#else
  const std::string piece = "\"" + std::string(1 << 20, 'A') + "\"";
  const auto sends = [&](std::size_t pieces) {
    std::string text = Capture("", "");
    const std::string send = R"({"code": 2236420, "reply": {"base64": [)" + Repeated(piece, pieces) + "]}}";
    text.replace(text.find("\"sends\": []"), 11, "\"sends\": [" + send + "]");
    return text;
  };
  // 8 pieces: read (the code is then refused), holding the text handed to
  // the reader, the bytes (3/4 of the text), room for them to grow and the
  // piece being read (measured: 3.0 times the text).
  bool read = true;
  std::string error;
  const std::string text = sends(8);
  const std::size_t peak = PeakOfReading(text, read, error);
  EXPECT_FALSE(read);
  EXPECT_NE(error.find("no request has code 2236420"), std::string::npos) << error;
  EXPECT_LE(peak, 3 * text.size() + (std::size_t{1} << 20)) << peak;
#endif
}

// An object of many members is refused at the first member over the bound
// (64; the largest object of a capture has 21), so that finding a member
// never goes through more than 64: the text is read no further than that.
TEST(CaptureMemory, AnObjectOfManyMembersIsRefusedAtTheFirstOverTheBound) {
  std::string members;
  for (int i = 0; i < 100000; ++i) members += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": 0";
  const std::string text = "{" + members + "}";
  TQorCapture c;
  std::string error;
  EXPECT_FALSE(QorParseCapture(text, c, error));
  // The 65th colon: "k64" begins at character 1 + 64 keys' text before it.
  const std::size_t colon = text.find("\"k64\":") + 6;
  EXPECT_EQ(error, "over a limit: an object of more than 64 members (at character " + std::to_string(colon) +
                       " of the text)");
  EXPECT_EQ(kQorCaptureLimits.members, 64u);
}

// The memory scan's records are the capture's densest part (numbers and
// short texts, each with its key): many of them, as the program writes
// them, are read within 6 times their text with no room beside it but the
// rest of a small capture's.
TEST(CaptureMemory, TheMemoryScansRecordsFitTheBoundOnTheDocument) {
  TQorCapture capture;
  capture.machine = L"HOST";
  TQorMemoryScan scan;
  scan.ran = true;
  TQorProcessMemoryReport process;
  process.processId = 700;
  process.name = L"victim.exe";
  process.opened = TQorMemoryOpen::Opened;
  process.is64 = true;
  for (std::uint64_t i = 0; i < 3000; ++i) {
    TQorPatchedExport e;
    e.module = L"ntdll.dll";
    e.modulePath = L"C:\\Windows\\System32\\ntdll.dll";
    e.function = L"Nt" + std::to_wstring(i);
    e.address = 0x7FF800001000ull + i;
    e.transfer = TQorTransfer::Jump;
    e.targetKnown = true;
    e.target = {0x9000 + i, L"", L"", 0, true};
    e.finalTarget = e.target;
    e.memoryBytes = {0xE9, 0x12, 0x34, 0x56, 0x78};
    e.fileBytes = {0x4C, 0x8B, 0xD1, 0xB8, 0x36};
    process.patchedExports.push_back(e);
  }
  scan.processes.push_back(process);
  capture.memoryScan = scan;
  std::istringstream in(QorCaptureJson(capture));
  TQorCapture back;
  std::string error;
  ASSERT_TRUE(QorReadCaptureWithin(in, back, error, {6, 64 << 10})) << error;
  EXPECT_EQ(back.memoryScan, capture.memoryScan);
  EXPECT_EQ(kQorCaptureMemory.perCharacter, 6u);
  EXPECT_EQ(kQorCaptureMemory.constant, 268435456u);
}

// The replay's report of the "not checked" shape: each process's note names
// 16 of its texts, each at most 1,024 characters, so the report's findings
// and page hold a bounded part of what the scan's texts hold (here 4 x 256
// texts of 4,000 characters), not copies of them all.
TEST(CaptureMemory, TheReportOfManyLongTextsNotCheckedHoldsFewOfThem) {
#ifndef KELVARO_COUNT_ALLOCATIONS
  GTEST_SKIP() << "allocations are counted in the sanitized native build";
#else
  TQorMemoryRun run;
  run.scan.ran = true;
  for (std::uint32_t i = 0; i < 4; ++i) {
    TQorProcessMemoryReport p;
    p.processId = 100 + i;
    p.name = L"p.exe";
    p.opened = TQorMemoryOpen::Opened;
    p.notChecked.assign(256, std::wstring(4000, L'x'));
    run.scan.processes.push_back(p);
  }
  TQorFindingTables tables;
  tables.memory = &run;
  TNoHost host;
  std::size_t pageSize = 0;
  const std::size_t peak = QorPeakBytesOf([&] {
    TQorReportWriter report(host);
    QorWriteFindingSections(QorCollectFindings(tables, nullptr), report);
    pageSize = report.Page().size();
  });
  // 4 notes of 16 texts of 1,027 characters, some 263,000 characters.
  EXPECT_GT(pageSize, 4u * 16 * 1024);
  EXPECT_LT(pageSize, 4u * 16 * 1024 + 20000);
  // Measured: 1,855,736 bytes (a few copies of the notes' texts as wide
  // characters); one copy of the scan's 4,096,000 characters is 16 MB.
  EXPECT_LE(peak, std::size_t{4} << 20) << peak;
#endif
}

// The scan keeps a process's "not checked" texts to what the reader takes
// (256 texts of at most 32,767 characters, a longer one cut to end "..."),
// so that a machine's own capture always replays; the reader refuses a
// longer text.
TEST(CaptureMemory, TheScansTextsNotCheckedAreWhatTheReaderTakes) {
  struct TCase {
    std::size_t count, length;  // the texts the scan gave
    std::size_t kept, keptLength;
  } cases[] = {
      {3, 32767, 3, 32767},
      {1, 32768, 1, 32767},
      {2, 100000, 2, 32767},
      {300, 10, 256, 10},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.length));
    std::vector<std::wstring> texts(c.count, std::wstring(c.length, L'x'));
    QorCapNotChecked(texts);
    ASSERT_EQ(texts.size(), c.kept);
    EXPECT_EQ(texts.front().size(), c.keptLength);
    if (c.length > 32767) {
      EXPECT_EQ(texts.front().substr(32764), L"...");
    }

    TQorCapture capture;
    capture.machine = L"HOST";
    TQorMemoryScan scan;
    scan.ran = true;
    TQorProcessMemoryReport process;
    process.processId = 700;
    process.name = L"victim.exe";
    process.opened = TQorMemoryOpen::Opened;
    process.notChecked = texts;
    scan.processes.push_back(process);
    capture.memoryScan = scan;
    TQorCapture back;
    std::string error;
    ASSERT_TRUE(QorParseCapture(QorCaptureJson(capture), back, error)) << error;
    EXPECT_EQ(back.memoryScan, capture.memoryScan);
  }
  // A text one character longer than the scan keeps is refused.
  TQorCapture capture;
  TQorMemoryScan scan;
  scan.ran = true;
  TQorProcessMemoryReport process;
  process.opened = TQorMemoryOpen::Opened;
  process.notChecked = {std::wstring(32768, L'x')};
  scan.processes.push_back(process);
  capture.memoryScan = scan;
  TQorCapture back;
  std::string error;
  EXPECT_FALSE(QorParseCapture(QorCaptureJson(capture), back, error));
  EXPECT_NE(error.find("longer than 32767 characters"), std::string::npos) << error;
}
