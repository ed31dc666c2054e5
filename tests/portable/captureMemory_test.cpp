// What reading a capture costs in memory and work, for the shapes that cost
// most for their size (tests/fuzz/make-capture-shapes.py writes them at the
// limits; here they are smaller): the bytes the reader holds at its peak are
// counted with the sanitizer's allocation hooks, in the native build, where
// they are the same at every run. Not a timed test: the bounds are counts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "countedAllocations.h"
#include "qorCapture.h"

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

// The most bytes the reader held at once while it read text (the text
// itself, held by the caller, not counted), and whether it read it.
std::size_t PeakOfReading(const std::string& text, bool& read, std::string& error) {
  TQorCapture c;
  return QorPeakBytesOf([&] { read = QorParseCapture(text, c, error); });
}
#endif

}  // namespace

// Each shape, the bound its reading keeps to, in bytes held at the peak:
// a multiple of its text and a constant (the reader's buffers).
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
    bool read;
    std::size_t perCharacter;  // bytes held for each character of the text
  } shapes[] = {
      // Texts held as wide characters (4 bytes natively), each let go as
      // UTF-8 once converted.
      // UTF-8 once converted (measured: 5.1 bytes for each character).
      {"not-checked texts", Capture(Repeated(process, 2), ""), true, 6},
      // The empty objects and texts are refused as sortOrder[0] is read,
      // once the whole document is built: each value of the document costs
      // about 80 bytes (measured: 31 for each character of these shapes).
      {"empty objects", Capture("", Repeated("{},0", 100000)), false, 32},
      {"empty texts", Capture("", Repeated("\"\"", 200000)), false, 32},
  };
  constexpr std::size_t kConstant = 1 << 20;
  for (const TShape& s : shapes) {
    SCOPED_TRACE(s.name);
    bool read = false;
    std::string error;
    const std::size_t peak = PeakOfReading(s.text, read, error);
    EXPECT_EQ(read, s.read) << error;
    EXPECT_LE(peak, s.perCharacter * s.text.size() + kConstant) << peak << " bytes for " << s.text.size();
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
