// Crafted captures and scenarios: every reader of a capture (the capture
// reader of kelvaro-replay and kelvaro-compare, the simulator's scenario
// reader) stops a decompression bomb at the first limit it crosses and names
// it, checks the gzip data to its end, and the simulator reads raw replies
// only from regular files inside the scenario's folder. The bombs are made
// here with zlib, as small as their limit allows.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "qorCapture.h"
#include "qorJsonBounds.h"
#include "qorSimScenario.h"
#include "qorUtf8Text.h"

namespace {

// A gzip member (RFC 1952) of the text that parts() hands out piece by piece,
// so that a bomb is never held inflated here either.
std::string GzipPieces(const std::function<void(const std::function<void(const std::string&)>&)>& parts) {
  z_stream z{};
  // Window bits 15 + 16 make zlib wrap the data as gzip, with its header and its trailer of CRC
  // and length; 15 alone would give a zlib stream.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  char buffer[1 << 14];
  // Compresses one piece and drains the output before it returns, because z points into the piece
  // only during the call. Room left in buffer means the input is used up; a finishing call also
  // goes on until Z_STREAM_END, when the trailer is written.
  const auto run = [&](const std::string& in, int flush) {
    // zlib's next_in is not const by default, but deflate only reads the input, so the cast
    // changes nothing in the piece.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    int result = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof(buffer);
      result = deflate(&z, flush);
      out.append(buffer, sizeof(buffer) - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  };
  parts([&](const std::string& piece) { run(piece, Z_NO_FLUSH); });
  // Without this the member would have no end: it flushes what deflate still holds and adds the
  // trailer. It also makes a complete member when parts() hands out nothing, as Gzip("") needs.
  run("", Z_FINISH);
  deflateEnd(&z);
  return out;
}

std::string Gzip(const std::string& text) {
  return GzipPieces([&](const auto& put) { put(text); });
}

// head, then filler repeated to count characters, then tail.
std::string GzipBomb(const std::string& head, char filler, std::size_t count, const std::string& tail) {
  return GzipPieces([&](const auto& put) {
    put(head);
    const std::string block(1 << 16, filler);
    // The last block is cut to what remains, so count need not be a multiple of 65536. A count of
    // 8 << 20 goes through as 128 whole blocks.
    for (std::size_t done = 0; done < count; done += block.size()) put(block.substr(0, std::min(block.size(), count - done)));
    put(tail);
  });
}

std::string SmallCaptureText() {
  TQorCapture c;
  // The one field set, so that a test can tell a capture that was read (HOST) from an output that
  // was left alone.
  c.machine = L"HOST";
  return QorCaptureJson(c);
}

// A hostile file and the words its refusal must hold ("" : it is accepted).
struct THostile {
  const char* name;
  // Called only when the case's turn comes, so the files are not all held in memory at once.
  std::function<std::string()> make;
  const char* refusal;
};

// The same for both readers: the bombs, and gzip data damaged after the text.
std::vector<THostile> HostileFiles(const std::function<std::string()>& valid) {
  // The lambdas that need valid copy it with [=], so the list stays usable after the caller's
  // function object is gone. Each bomb must cross its own limit before another: 1 << 20 open
  // brackets pass depth 32 at the 33rd, long before 4096 in a row. If a reader limit is raised,
  // the sizes here and the figures in the messages have to follow.
  return {
      {"nested brackets", [] { return GzipBomb("", '[', 1 << 20, ""); }, "nested more than 32 deep"},
      {"compressed spaces", [] { return GzipBomb("{", ' ', 8 << 20, "}"); }, "more than 4096 blanks, brackets and commas in a row"},
      {"empty arrays", [] {
         // Makes 1 + 3000 * 3 + 3 = 9004 characters of brackets and commas that never nest deeper
         // than 2, so the limit on a run has to stop them and not the one on depth.
         std::string t = "[";
         for (int i = 0; i < 3000; ++i) t += "[],";
         return t + "[]]";
       }, "blanks, brackets and commas in a row"},
      {"an array at the top", [] { return std::string("[1, 2]"); }, "expected an object"},
      {"one huge string", [] { return GzipBomb("{\"machine\": \"", 'a', 3 << 20, "\"}"); }, "a text of more than 1 MiB"},
      {"one huge number", [] { return GzipBomb("[", '7', 1 << 20, "]"); }, "a number of more than 256 characters"},
      {"cut trailer", [=] {
         std::string gz = Gzip(valid());
         // Takes off the whole trailer, 4 bytes of CRC and 4 of length. The compressed text itself
         // is complete, so a reader that stops once it has the text would miss this.
         gz.resize(gz.size() - 8);
         return gz;
       }, "ends before its end"},
      {"cut length", [=] {
         std::string gz = Gzip(valid());
         // Leaves the CRC whole and one byte of the length, so checking the CRC alone is not
         // enough.
         gz.resize(gz.size() - 3);
         return gz;
       }, "ends before its end"},
      {"wrong CRC", [=] {
         std::string gz = Gzip(valid());
         // The CRC takes the bytes from size - 8 to size - 5, so this flips a bit in its third
         // byte; the text still inflates without an error.
         gz[gz.size() - 6] ^= 0x01;
         return gz;
       }, "damaged compressed data"},
      {"wrong length", [=] {
         std::string gz = Gzip(valid());
         // The length takes the last four bytes, lowest first. This bit is worth 65536, so the
         // stated length is off by that much while the CRC still fits.
         gz[gz.size() - 2] ^= 0x01;
         return gz;
       }, "damaged compressed data"},
      {"junk after the member", [=] { return Gzip(valid()) + "junk"; }, "data follows the end of the compressed data"},
      {"zeros after the member", [=] { return Gzip(valid()) + std::string(16, '\0'); }, "data follows the end"},
      {"second member not gzip", [=] { return Gzip(valid()) + "\x1F\x8Bjunk junk junk"; }, "damaged compressed data"},
      {"second member cut", [=] {
         std::string second = Gzip(" ");
         // The first member already holds the whole valid text; only the length of the second,
         // which adds one blank, is gone. The reader must therefore check each member to its end.
         second.resize(second.size() - 4);
         return Gzip(valid()) + second;
       }, "ends before its end"},
      {"two valid members", [=] {
         const std::string text = valid();
         // Neither half is valid JSON alone, so the reader has to join the output of the members
         // before it parses.
         return Gzip(text.substr(0, text.size() / 2)) + Gzip(text.substr(text.size() / 2));
       }, ""},
      {"three members, one empty", [=] { return Gzip(valid()) + Gzip("") + Gzip("\n"); }, ""},
  };
}

TEST(HostileCaptures, CaptureReaderRefusesEachNamingWhy) {
  for (const THostile& h : HostileFiles(SmallCaptureText)) {
    SCOPED_TRACE(h.name);
    const std::string file = h.make();
    TQorCapture out;
    // A mark that must survive a refusal: the reader may not change its output unless the whole
    // file is accepted.
    out.machine = L"untouched";
    std::string error;
    const bool read = QorParseCapture(file, out, error);
    if (*h.refusal == 0) {
      EXPECT_TRUE(read) << error;
      EXPECT_EQ(out.machine, L"HOST");
      continue;
    }
    EXPECT_FALSE(read);
    EXPECT_NE(error.find(h.refusal), std::string::npos) << error;
    EXPECT_EQ(out.machine, L"untouched");
    // The stream reader (kelvaro-replay's) says the same.
    std::istringstream in(file);
    std::string streamError;
    EXPECT_FALSE(QorReadCapture(in, out, streamError));
    // Compares the full message and not just the words looked for above, so the two ways in cannot
    // drift apart.
    EXPECT_EQ(streamError, error);
  }
}

TEST(HostileCaptures, ScenarioReaderRefusesEachNamingWhy) {
  const auto dir = std::filesystem::temp_directory_path() / "kelvaro-hostile-scenarios";
  // The folder has a fixed name, so whatever an interrupted run left in it goes first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // These 51 characters are split at 25 in the case of two members, inside the key "description",
  // so the halves parse only when joined.
  const auto scenario = [] { return std::string(R"({"driverVersion": 769, "description": "two halves"})"); };
  // The scenario reader also accepts a capture, so the list runs once around each kind of valid
  // text.
  for (const auto& valid : {std::function<std::string()>(scenario), std::function<std::string()>(SmallCaptureText)}) {
    for (const THostile& h : HostileFiles(valid)) {
      SCOPED_TRACE(h.name);
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before it is loaded. Binary mode keeps the gzip bytes from newline translation.
      std::ofstream(dir / "s.json", std::ios::binary | std::ios::trunc) << h.make();
      TQorSimScenario s;
      std::wstring error;
      const bool read = QorLoadScenario(dir / "s.json", s, error);
      if (*h.refusal == 0) {
        EXPECT_TRUE(read) << QorWideToUtf8(error);
        // The text itself tells which kind was loaded: the scenario holds 769, while the capture
        // sets no driver version and leaves 0.
        EXPECT_EQ(s.driverVersion, valid().find("769") != std::string::npos ? 769u : 0u);
        continue;
      }
      EXPECT_FALSE(read);
      EXPECT_NE(QorWideToUtf8(error).find(h.refusal), std::string::npos) << QorWideToUtf8(error);
    }
  }
  // A text handed over whole meets the same bounds.
  TQorSimScenario s;
  std::wstring error;
  EXPECT_FALSE(QorParseScenario(std::string(100, '[') , "s.json", s, error));
  EXPECT_NE(QorWideToUtf8(error).find("nested more than 32 deep"), std::string::npos) << QorWideToUtf8(error);
  std::filesystem::remove_all(dir);
}

// The bounds that take a gigabyte to reach at the readers' own limits,
// checked with small ones: the whole text, the number of values, a text of
// bytes in base64 (and only under a "base64" key).
TEST(HostileCaptures, BoundsStopAtEachLimit) {
  const TQorJsonLimits small = {1000, 4, 20, 50, 8, 5, 30};
  const TQorJsonLimits wide = {1000, 4, 2000, 2000, 2000, 2000, 2000};
  const TQorJsonLimits members = {1000, 4, 2000, 2000, 2000, 2000, 2000, 3};
  struct TCase {
    const TQorJsonLimits& limits;
    std::string text;
    const char* refusal;
  } cases[] = {
      {wide, "[" + std::string(998, ' ') + "]", ""},
      {wide, "[" + std::string(999, ' ') + "]", "the text is longer than 1000 characters"},
      {small, "[" + std::string(997, '1') + "]", "a number of more than 5 characters"},
      {small, "[[[[]]]]", ""},
      {small, "[[[[[]]]]]", "nested more than 4 deep"},
      {small, "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29]", ""},
      {small, "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30]", "more than 30 values"},
      {small, "{\"base64\": \"" + std::string(50, 'A') + "\"}", ""},
      {small, "{\"base64\": \"" + std::string(51, 'A') + "\"}", "bytes in base64 of more than 50 characters"},
      {small, "{\"base64\": [\"" + std::string(21, 'A') + "\"]}", "a text of more than 20 characters"},
      {small, "{\"base65\": \"" + std::string(21, 'A') + "\"}", "a text of more than 20 characters"},
      {small, "[\"base64\", \"" + std::string(21, 'A') + "\"]", "a text of more than 20 characters"},
      {small, "[\"a\\\"" + std::string(17, 'b') + "\"]", ""},  // an escaped quote does not end the text
      {small, "[\"a\\\"" + std::string(18, 'b') + "\"]", "a text of more than 20 characters"},
      {small, "{\"a\":\n      1}", ""},
      {small, "{\"a\":\n       1}", "more than 8 blanks, brackets and commas in a row"},
      // The members of one object, each object counted by itself.
      {members, "{\"a\":1,\"b\":{\"x\":1,\"y\":2,\"z\":3},\"c\":[{\"p\":1,\"q\":2,\"r\":3}]}", ""},
      {members, "{\"a\":1,\"b\":2,\"c\":3,\"a\":4}", "an object of more than 3 members"},
      {members, "[{\"a\":1},{\"b\":{\"c\":1,\"d\":2,\"e\":3,\"f\":4}}]", "an object of more than 3 members"},
      // Bytes in pieces: held together to the bound of one text of bytes,
      // and only the pieces of one "base64" value.
      {small, "{\"base64\": [\"" + std::string(20, 'A') + "\", \"" + std::string(20, 'A') + "\", \"" +
                  std::string(10, 'A') + "\"]}", ""},
      {small, "{\"base64\": [\"" + std::string(20, 'A') + "\", \"" + std::string(20, 'A') + "\", \"" +
                  std::string(11, 'A') + "\"]}", "bytes in base64 of more than 50 characters in the pieces of one value"},
      {small, "{\"base64\": [\"" + std::string(20, 'A') + "\", \"" + std::string(20, 'A') + "\"], \"x\": [\"" +
                  std::string(20, 'A') + "\"]}", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    TQorJsonBounds bounds(c.limits);
    // In two pieces: a bound holds across them.
    const bool fed = bounds.Feed(c.text.substr(0, c.text.size() / 2)) && bounds.Feed(c.text.substr(c.text.size() / 2));
    if (*c.refusal == 0) {
      EXPECT_TRUE(fed) << bounds.error();
    } else {
      EXPECT_FALSE(fed);
      EXPECT_NE(bounds.error().find(c.refusal), std::string::npos) << bounds.error();
      EXPECT_FALSE(bounds.Feed(" "));
    }
  }
}

// The limits docs/capture.md and docs/scenario.md give.
TEST(HostileCaptures, CaptureLimitsAreTheDocumentedOnes) {
  EXPECT_EQ(kQorCaptureLimits.total, 1073741824u);
  EXPECT_EQ(kQorCaptureLimits.depth, 32u);
  EXPECT_EQ(kQorCaptureLimits.text, 1048576u);
  EXPECT_EQ(kQorCaptureLimits.bytesText, 100663296u);
  EXPECT_EQ(kQorCaptureLimits.run, 4096u);
  EXPECT_EQ(kQorCaptureLimits.number, 256u);
  EXPECT_EQ(kQorCaptureLimits.values, 16777216u);
  EXPECT_EQ(kQorCaptureLimits.members, 64u);
}

#ifndef _WIN32
// Raw replies come only from regular files inside the scenario's folder.
TEST(HostileCaptures, RawRepliesStayInsideTheScenarioFolder) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / "kelvaro-raw-replies";
  fs::remove_all(root);
  fs::create_directories(root / "scenario" / "raw");
  fs::create_directories(root / "elsewhere");
  std::ofstream(root / "elsewhere" / "secret.bin", std::ios::binary) << "\x01\x00\x00\x00";
  std::ofstream(root / "scenario" / "raw" / "ok.bin", std::ios::binary) << std::string("\x00\x00\x00\x00", 4);
  fs::create_symlink(root / "elsewhere" / "secret.bin", root / "scenario" / "link-out.bin");
  fs::create_symlink("/dev/zero", root / "scenario" / "zero.bin");
  fs::create_symlink("raw/ok.bin", root / "scenario" / "link-in.bin");
  ASSERT_EQ(mkfifo((root / "scenario" / "fifo.bin").c_str(), 0600), 0);
  struct TCase {
    std::string name;
    const char* refusal;
  } cases[] = {
      {"raw/ok.bin", ""},
      {"link-in.bin", ""},
      {"../elsewhere/secret.bin", "leaves the scenario's folder"},
      {"raw/../../elsewhere/secret.bin", "leaves the scenario's folder"},
      {"raw/../raw/ok.bin", "leaves the scenario's folder"},
      {(root / "elsewhere" / "secret.bin").string(), "expected a file name relative to the scenario's folder"},
      {"/dev/zero", "expected a file name relative to the scenario's folder"},
      {"link-out.bin", "leads out of the scenario's folder"},
      {"zero.bin", "leads out of the scenario's folder"},
      {"fifo.bin", "is not a regular file"},
      {"raw", "is not a regular file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TQorSimScenario s;
    std::wstring error;
    const bool read = QorParseScenario("{\"rawReplies\": {\"4\": \"" + c.name + "\"}}", root / "scenario" / "s.json", s, error);
    if (*c.refusal == 0) {
      EXPECT_TRUE(read) << QorWideToUtf8(error);
      EXPECT_EQ(s.rawReplies.at(4).size(), 4u);
    } else {
      EXPECT_FALSE(read);
      EXPECT_NE(QorWideToUtf8(error).find(c.refusal), std::string::npos) << QorWideToUtf8(error);
    }
  }
  // The list of known drivers a scenario names stays inside it too.
  TQorSimScenario s;
  std::wstring error;
  EXPECT_FALSE(QorParseScenario(R"({"knownDriverList": "../elsewhere/list.csv"})", root / "scenario" / "s.json", s, error));
  EXPECT_NE(QorWideToUtf8(error).find("leaves the scenario's folder"), std::string::npos) << QorWideToUtf8(error);
  fs::remove_all(root);
}
#endif

}  // namespace
