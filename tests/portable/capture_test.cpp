// The capture file: written and read back unchanged, damaged fields named,
// replies checked against their layouts before decoding, and a replay that
// asks what the capture does not hold stopped rather than guessed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cwctype>
#include <optional>
#include <sstream>
#include <string>

#include "qorCapture.h"
#include "qorCaptureRecorder.h"
#include "qorCaptureReplay.h"
#include "qorFindingsOutput.h"
#include "qorMemoryFindings.h"
#include "qorGzip.h"
#include "qorKelvaroReplies.h"
#include "qorReplyBytes.h"
#include "qorSimEncode.h"
#include "qorUtf8Text.h"

namespace {

std::vector<std::uint8_t> Reply(std::uint32_t code, std::uint32_t count) {
  std::vector<std::uint8_t> bytes(4 + static_cast<std::size_t>(count) * QorReplyStride(code), 0);
  QorPutU32(bytes.data(), count);
  return bytes;
}

// A capture of an analysis with one driver and otherwise empty lists (no
// routine names: no request 9).
TQorCapture SmallCapture() {
  TQorCapture c;
  c.program = L"Kelvaro";
  c.version = L"3.52";
  c.takenAt = L"2026-01-02T03:04:05+01:00";
  c.machine = L"HOST-\xD800";  // a lone surrogate travels as code units
  c.driverVersion = 768;
  TQorDriverRecord driver;
  driver.objName = L"Null";
  driver.imagePath = L"\\SystemRoot\\system32\\drivers\\null.sys";
  driver.imageBase = 0xFFFFF80001000000ull;
  driver.imageSize = 0x1000;
  std::vector<std::uint8_t> drivers(4 + kQorKernelListStride);
  QorEncodeDrivers({driver}, drivers.data(), drivers.size());
  c.sends.push_back({kQorReqDrivers, {}, drivers});
  for (std::uint32_t code : {kQorReqDevices, kQorReqDPCs, kQorReqProcesses, kQorReqThreads, kQorReqObjectTypes})
    c.sends.push_back({code, {}, Reply(code, 0)});
  c.windowsDir = L"c:\\windows";
  c.systemDir = L"c:\\windows\\system32";
  c.summary.windowsVersionStr = L"Windows 7";
  c.summary.generatedOn = L"02.01.2026 03:04:05";
  const std::wstring user = L"c:\\windows\\system32\\drivers\\null.sys";
  c.usermodeFileNames[driver.imagePath] = user;
  c.fileInfos[user] = {L"Product", L"Company", L"Null driver"};
  c.signatureTexts[user] = L"Signed";
  c.signatureSources[user] = L"catalog: C:\\Windows\\system32\\CatRoot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}\\nt5.cat";
  c.serviceInfos[L"Null"] = {L"", L"Null", L""};
  c.standardModules[L"null.sys"] = true;
  c.fileExists[user] = true;
  c.sortOrder = {{L"a.sys", 0}, {L"B.sys", 1}, {L"b.sys", 1}};
  c.loadedModules = TQorLoadedModuleList{true, false, {{driver.imageBase, driver.imageSize, driver.imagePath}}};
  // Answers the replay does not ask here, for the round trip.
  c.serviceKeys[L"Gone"] = false;
  c.processIdsNow = std::vector<std::uint32_t>{4, 1234};
  c.listings[L"C:\\data"] = {{L"a.txt", L"b.txt"}, std::vector<std::wstring>{L"a.txt"}};
  c.listings[L"C:\\locked"] = {{L"c.txt"}, std::nullopt};
  c.pathKinds[L"C:\\data\\b.txt"] = TQorPathKind::File;
  c.knownDriverListFile = TQorListFileAnswer{true, true, "id,category\n"};  // damaged: the built-in list is used
  c.fileHashes[user] = {std::wstring(64, L'a'), L""};
  return c;
}

TEST(Capture, WrittenAndReadBackUnchanged) {
  const TQorCapture c = SmallCapture();
  const std::string text = QorCaptureJson(c);
  TQorCapture back;
  std::string error;
  ASSERT_TRUE(QorParseCapture(text, back, error)) << error;
  EXPECT_EQ(QorCaptureJson(back), text);
  // The replies are written piece by piece, in the layout of the rest.
  EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(1) + "\n", text);
  EXPECT_EQ(back.machine, c.machine);
  EXPECT_EQ(back.sends, c.sends);
}

// Each damaged capture with the field its message must name.
TEST(Capture, DamageIsNamed) {
  const std::string good = QorCaptureJson(SmallCapture());
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  // A driver reply whose count claims a second record it does not hold.
  std::vector<std::uint8_t> shortReply = Reply(kQorReqDrivers, 2);
  shortReply.resize(4 + kQorKernelListStride);
  TQorCapture counted = SmallCapture();
  counted.sends[0].reply = shortReply;
  TQorCapture unknownCode = SmallCapture();
  unknownCode.sends[1].code = 2;
  TQorCapture routineRequest = SmallCapture();
  routineRequest.sends.push_back({kQorReqRoutines, Reply(kQorReqRoutines, 1), Reply(kQorReqRoutines, 1)});
  routineRequest.sends.back().request.pop_back();  // shorter than its count says
  const struct {
    std::string text;
    std::string names;
  } cases[] = {
      {replaced("\"formatVersion\": 3", "\"formatVersion\": 4"), "formatVersion"},
      // A capture of the first format lacks the answers the hiding checks ask.
      {replaced("\"formatVersion\": 3", "\"formatVersion\": 1"), "formatVersion: format version 1, written by an earlier Kelvaro"},
      // One of version 3 must hold the answers of the check for known drivers.
      {replaced("\"fileHashes\"", "\"fileHash\""), "missing field \"fileHashes\""},
      {replaced("\"readable\": true", "\"readable\": 1"), "usermode.knownDriverListFile.readable"},
      {replaced("\"file\"", "\"link\""), "usermode.pathKind[0].answer"},
      {replaced("\"lowHalves\": false", "\"lowHalves\": null"), "usermode.loadedModules.lowHalves"},
      {replaced("\"kelvaro-capture\"", "\"kelvaro-scenario\""), "format"},
      {replaced("\"windowsDir\":", "\"windowsFolder\":"), "missing field \"windowsDir\""},
      {replaced("\"vistaOrGreater\": false", "\"vistaOrGreater\": 0"), "vistaOrGreater"},
      {QorCaptureJson(counted), "sends[0].reply"},
      {QorCaptureJson(unknownCode), "sends[1].code"},
      {QorCaptureJson(routineRequest), "sends[6].request"},
      {replaced("\"base64\": [\n     \"", "\"base64\": [\n     \"!"), "sends[0].reply"},
      {replaced("\"base64\": [\n     \"", "\"base64\": [\n     7, \""), "sends[0].reply"},
      {replaced("\"base64\": [\n     \"", "\"base64\": [\n     [], \""), "an object or array among the pieces"},
      {replaced("\"text\": \"a.sys\"", "\"text\": \"b.sys\""), "sortOrder[2].text"},
      {replaced("\"rank\": 0", "\"rank\": -1"), "sortOrder[0].rank"},
      {good.substr(0, good.size() / 2), "not JSON"},
  };
  for (const auto& c : cases) {
    TQorCapture out;
    std::string error;
    EXPECT_FALSE(QorParseCapture(c.text, out, error)) << c.names;
    EXPECT_NE(error.find(c.names), std::string::npos) << error;
    std::istringstream in(c.text);
    std::string streamed;
    EXPECT_FALSE(QorReadCapture(in, out, streamed));
    EXPECT_EQ(streamed, error);
  }
}

TEST(Capture, ReplayRunsTheCollectorsOnTheCapturedReplies) {
  const TQorCapture c = SmallCapture();
  TQorReplay replay(c);
  replay.Run();
  ASSERT_EQ(replay.dataDrivers.Count(), 1);
  EXPECT_EQ(replay.dataDrivers.Get(0, L"Usermode file"), L"c:\\windows\\system32\\drivers\\null.sys");
  EXPECT_NE(replay.html.Page().find(L"Windows 7"), std::wstring::npos);
  // The captured list file (damaged) and hashes give the conclusion's words.
  EXPECT_EQ(replay.dataDrivers.Get(0, L"SHA-256 (FILE)"), std::wstring(64, L'a'));
  EXPECT_NE(replay.html.Page().find(L"was not used: line 1: the header lacks the column original_filename"),
            std::wstring::npos);
}

// A capture of format version 2 has no answers of the check for known
// drivers: its replay does not check, as the program that took it did not.
TEST(Capture, VersionTwoReplaysWithoutTheKnownDriverCheck) {
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(QorCaptureJson(SmallCapture()));
  j["formatVersion"] = 2;
  j["usermode"].erase("fileHashes");
  j["usermode"].erase("knownDriverListFile");
  TQorCapture c;
  std::string error;
  ASSERT_TRUE(QorParseCapture(j.dump(1), c, error)) << error;
  EXPECT_FALSE(c.knownDrivers);
  TQorReplay replay(c);
  replay.Run();
  EXPECT_EQ(replay.dataDrivers.Get(0, L"SHA-256 (FILE)"), L"");
  EXPECT_EQ(replay.html.Page().find(L"known vulnerable and malicious drivers"), std::wstring::npos);
}

TEST(Capture, ReplayStopsAtAnUnrecordedQuestionOrSend) {
  TQorCapture noAnswer = SmallCapture();
  noAnswer.signatureTexts.clear();
  TQorCapture noSend = SmallCapture();
  noSend.sends.pop_back();
  TQorCapture extraSend = SmallCapture();
  extraSend.sends.push_back(extraSend.sends[1]);
  for (const TQorCapture* c : {&noAnswer, &noSend, &extraSend}) {
    TQorReplay replay(*c);
    EXPECT_THROW(replay.Run(), TQorCaptureMissing);
  }
}

// User mode as a table, counting the questions; the report host alike.
class TTableFacts : public IQorUsermodeFacts, public IQorHidingFacts, public IQorReportHost {
 public:
  int asked = 0;
  std::wstring UsermodeFileName(const std::wstring& p) override { return ++asked, L"c:\\" + p; }
  TQorFileVersionTexts FileInfo(const std::wstring& p) override { return ++asked, TQorFileVersionTexts{p, L"C", L"D"}; }
  std::wstring SignatureText(const std::wstring&) override { return ++asked, L"Signed"; }
  TQorServiceTexts ServiceInfo(const std::wstring& n) override { return ++asked, TQorServiceTexts{L"", n, L""}; }
  bool IsStandardModule(const std::wstring& n) override { return ++asked, n == L"null.sys"; }
  bool FileExists(const std::wstring& p) override { return ++asked, p.size() % 2 == 0; }
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring&) override { return std::nullopt; }
  TQorFileVersionTexts FileVersionTexts(const std::wstring& p) override {
    return ++asked, TQorFileVersionTexts{L"P", p, L""};
  }
  void ShowPage(const std::wstring&) override {}
  TQorLoadedModuleList LoadedModules() override {
    return ++asked, TQorLoadedModuleList{true, true, {{0x1000, 0x200, L"\\SystemRoot\\x.sys"}}};
  }
  bool ServiceKeyExists(const std::wstring& n) override { return ++asked, n == L"X"; }
  std::vector<std::uint32_t> ProcessIdsNow() override { return ++asked, std::vector<std::uint32_t>{8, 9}; }
  std::optional<std::vector<std::wstring>> ListedNames(const std::wstring& folder,
                                                       const std::vector<std::wstring>& names) override {
    ++asked;
    if (folder == L"C:\\locked") return std::nullopt;
    return std::vector<std::wstring>(names.begin(), names.begin() + 1);
  }
  TQorPathKind PathKind(const std::wstring&) override { return ++asked, TQorPathKind::Folder; }
};

// What passes through the recorder comes back from the capture file, and
// sends keep only the used part of their buffers.
// The program writes captures gzip-compressed; both readers take them as
// they take the plain text, and name a cut or damaged stream.
TEST(Capture, CompressedCapturesReadAsPlainOnes) {
  const std::string plain = QorCaptureJson(SmallCapture());
  std::string packed;
  TQorGzipWriter gzip([&](std::string_view piece) {
    packed += piece;
    return true;
  });
  ASSERT_TRUE(gzip.Write(plain));
  ASSERT_TRUE(gzip.Finish());
  ASSERT_GE(packed.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1F);  // the gzip magic
  EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8B);
  EXPECT_LT(packed.size(), plain.size());

  TQorCapture fromText, fromStream;
  std::string error;
  ASSERT_TRUE(QorParseCapture(packed, fromText, error)) << error;
  std::istringstream in(packed);
  ASSERT_TRUE(QorReadCapture(in, fromStream, error)) << error;
  EXPECT_EQ(QorCaptureJson(fromText), plain);
  EXPECT_EQ(QorCaptureJson(fromStream), plain);

  std::string damaged = packed;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  const struct {
    std::string data;
    const char* says;
  } cases[] = {{packed.substr(0, packed.size() / 2), "the compressed data ends before its end"},
               {damaged, ""}};
  for (const auto& c : cases) {
    TQorCapture out;
    error.clear();
    EXPECT_FALSE(QorParseCapture(c.data, out, error));
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// Taken on a machine, the sends go to the file as they come back and are
// not kept; the file is the same text as a capture written whole, and a
// failed write stops every later one.
TEST(Capture, SendsAreWrittenAsTheyComeBack) {
  TQorCapture whole = SmallCapture();
  TQorCapture c = whole;
  c.sends.clear();
  std::string text;
  int writes = 0;
  TQorCaptureWriter writer([&](std::string_view piece) {
    ++writes;
    text += piece;
    return true;
  });
  ASSERT_TRUE(writer.Begin(c));
  TTableFacts table;
  TQorCaptureRecorder recorder(table, table, table, QorCompareLowerCase, c);
  recorder.StreamSendsTo(writer);
  for (const TQorCaptureSend& s : whole.sends) {
    const int before = writes;
    recorder.RecordSend(s.code, s.reply.data(), s.reply.size());
    EXPECT_GT(writes, before);
  }
  EXPECT_TRUE(c.sends.empty());
  ASSERT_TRUE(writer.End(c));
  EXPECT_EQ(text, QorCaptureJson(whole));

  // Read back as a stream, the bytes as they were sent.
  std::istringstream in(text);
  TQorCapture back;
  std::string error;
  ASSERT_TRUE(QorReadCapture(in, back, error)) << error;
  EXPECT_EQ(back.sends, whole.sends);

  int calls = 0;
  TQorCaptureWriter failing([&](std::string_view) { return ++calls < 3; });
  EXPECT_TRUE(failing.Begin(whole));
  EXPECT_FALSE(failing.Send(whole.sends[0]));
  EXPECT_FALSE(failing.Send(whole.sends[1]));
  EXPECT_FALSE(failing.End(whole));
  EXPECT_FALSE(failing.ok());
  EXPECT_EQ(calls, 3);
}

// While the file is written as the analysis runs, the recorder keeps no
// reply and no user-mode answer kept by question: the writer keeps those
// answers compressed and writes each group in the order of its questions,
// the first answer to each. The text is byte for byte the one the capture
// kept whole gives, for questions asked out of order, twice, and beyond
// the code units of one character (the order of the wide texts).
TEST(Capture, AnswersStreamedAsTakenWriteTheSameText) {
  const std::vector<std::wstring> questions = {L"zz",     L"\u00e9t\u00e9", L"\U0001F600.sys", L"\uE000.sys",
                                               L"A.sys",  L"zz",              L"a.sys",            L"",
                                               L"x\\y", L"\"q\""};
  const auto ask = [&](TQorCaptureRecorder& recorder) {
    IQorUsermodeFacts& facts = recorder;
    IQorReportHost& host = recorder;
    IQorHidingFacts& hiding = recorder;
    for (const std::wstring& q : questions) {
      facts.UsermodeFileName(q);
      facts.FileInfo(q);
      facts.SignatureText(q);
      facts.ServiceInfo(q);
      facts.IsStandardModule(q);
      facts.FileExists(q);
      host.FileVersionTexts(q);
      host.SignatureSource(q);
      hiding.ServiceKeyExists(q);
      hiding.PathKind(q);
      recorder.RecordFilePath(q, L"C:\\" + q + L"\\" + std::to_wstring(q.size()));
    }
    // The first answer is kept, not the later one.
    recorder.RecordFilePath(L"zz", L"C:\\later");
    hiding.ListedNames(L"C:\\d", {L"a", L"b"});
    std::vector<std::uint8_t> threads = Reply(kQorReqThreads, 3);
    QorPutU32(threads.data(), 2);
    recorder.RecordSend(kQorReqThreads, threads.data(), threads.size());
    recorder.RecordSend(kQorReqDPCs, nullptr, 0);
    std::vector<std::uint8_t> routines = Reply(kQorReqRoutines, 2);
    std::vector<std::uint8_t> written = recorder.RoutineRequestBytes(routines.data(), routines.size());
    routines[4] = 0x5A;
    recorder.RecordRoutineSend(std::move(written), routines.data(), routines.size());
  };

  TTableFacts table;
  TQorCapture whole = SmallCapture();
  whole.sends.clear();
  TQorCapture streamed = whole;
  {
    TQorCaptureRecorder recorder(table, table, table, QorCompareLowerCase, whole);
    ask(recorder);
  }
  std::string text;
  TQorCaptureWriter writer([&](std::string_view piece) {
    text += piece;
    return true;
  });
  ASSERT_TRUE(writer.Begin(streamed));
  {
    TQorCaptureRecorder recorder(table, table, table, QorCompareLowerCase, streamed);
    recorder.StreamSendsTo(writer);
    ask(recorder);
  }
  // Only what the recorder answers again from is kept; the capture's own
  // answers are written after those taken.
  const TQorCapture small = SmallCapture();
  EXPECT_TRUE(streamed.sends.empty());
  EXPECT_EQ(streamed.filePaths, small.filePaths);
  EXPECT_EQ(streamed.fileExists, small.fileExists);
  EXPECT_EQ(streamed.listings.size(), small.listings.size() + 1);
  ASSERT_TRUE(writer.End(streamed));
  EXPECT_EQ(text, QorCaptureJson(whole));

  TQorCapture back;
  std::string error;
  std::istringstream in(text);
  ASSERT_TRUE(QorReadCapture(in, back, error)) << error;
  EXPECT_EQ(back.filePaths.size(), 9u);
  EXPECT_EQ(back.filePaths.at(L"zz"), L"C:\\zz\\2");
  EXPECT_EQ(back.filePaths.at(L"\u00e9t\u00e9"), L"C:\\\u00e9t\u00e9\\3");
  EXPECT_EQ(back.fileExists.size(), small.fileExists.size() + 9);
  ASSERT_EQ(back.sends.size(), 3u);
  EXPECT_EQ(back.sends[0].reply.size(), 4u + 2 * 80);  // 80-byte thread records
  EXPECT_EQ(back.sends[1].reply, std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(back.sends[2].request[4], 0);
  EXPECT_EQ(back.sends[2].reply[4], 0x5A);
}

TEST(Capture, RecorderKeepsWhatTheAnalysisReceived) {
  TTableFacts table;
  TQorCapture c;
  TQorCaptureRecorder recorder(table, table, table, QorCompareLowerCase, c);
  IQorUsermodeFacts& facts = recorder;
  IQorReportHost& host = recorder;
  EXPECT_EQ(facts.UsermodeFileName(L"x.sys"), L"c:\\x.sys");
  EXPECT_EQ(facts.FileInfo(L"c:\\x.sys").product, L"c:\\x.sys");
  EXPECT_EQ(facts.SignatureText(L"c:\\x.sys"), L"Signed");
  EXPECT_EQ(facts.ServiceInfo(L"X").displayName, L"X");
  EXPECT_TRUE(facts.IsStandardModule(L"null.sys"));
  EXPECT_TRUE(facts.FileExists(L"ab"));
  EXPECT_EQ(host.FileVersionTexts(L"y.dll").company, L"y.dll");
  IQorHidingFacts& hiding = recorder;
  EXPECT_TRUE(hiding.LoadedModules().lowHalves);
  EXPECT_TRUE(hiding.ServiceKeyExists(L"X"));
  EXPECT_EQ(hiding.ProcessIdsNow().size(), 2u);
  EXPECT_EQ(hiding.ListedNames(L"C:\\d", {L"a", L"b"}), std::vector<std::wstring>{L"a"});
  EXPECT_EQ(hiding.ListedNames(L"C:\\locked", {L"c"}), std::nullopt);
  EXPECT_EQ(hiding.PathKind(L"C:\\d\\b"), TQorPathKind::Folder);
  EXPECT_EQ(table.asked, 13);

  std::vector<std::uint8_t> threads = Reply(kQorReqThreads, 3);
  QorPutU32(threads.data(), 2);  // two of the three records are the reply
  recorder.RecordSend(kQorReqThreads, threads.data(), threads.size());
  recorder.RecordSend(kQorReqDPCs, nullptr, 0);  // no buffer: an empty list
  std::vector<std::uint8_t> routines = Reply(kQorReqRoutines, 2);
  std::vector<std::uint8_t> written = recorder.RoutineRequestBytes(routines.data(), routines.size());
  routines[4] = 0x5A;  // the driver writes into the same buffer
  recorder.RecordRoutineSend(std::move(written), routines.data(), routines.size());
  recorder.RecordFilePath(L"\\Device\\HarddiskVolume1\\a.txt", L"C:\\a.txt");
  ASSERT_EQ(c.sends.size(), 3u);
  EXPECT_EQ(c.sends[0].reply.size(), 4u + 2 * 80);  // 80-byte thread records
  EXPECT_EQ(c.sends[1].reply, std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(c.sends[2].request[4], 0);
  EXPECT_EQ(c.sends[2].reply[4], 0x5A);

  TQorCapture back;
  std::string error;
  ASSERT_TRUE(QorParseCapture(QorCaptureJson(c), back, error)) << error;
  EXPECT_EQ(back.sends, c.sends);
  EXPECT_EQ(back.usermodeFileNames, c.usermodeFileNames);
  EXPECT_EQ(back.signatureTexts.at(L"c:\\x.sys"), L"Signed");
  EXPECT_EQ(back.standardModules.at(L"null.sys"), true);
  EXPECT_EQ(back.fileExists.at(L"ab"), true);
  EXPECT_EQ(back.fileVersionTexts.at(L"y.dll").company, L"y.dll");
  EXPECT_EQ(back.filePaths.at(L"\\Device\\HarddiskVolume1\\a.txt"), L"C:\\a.txt");
  EXPECT_EQ(back.loadedModules, c.loadedModules);
  EXPECT_EQ(back.serviceKeys, c.serviceKeys);
  EXPECT_EQ(back.processIdsNow, c.processIdsNow);
  EXPECT_EQ(back.listings, c.listings);
  EXPECT_EQ(back.pathKinds, c.pathKinds);
  // The replay answers what was asked, and refuses a name the listing was
  // not asked about.
  TQorReplayFacts replayed(back);
  EXPECT_EQ(replayed.ListedNames(L"C:\\d", {L"b", L"a"}), std::vector<std::wstring>{L"a"});
  EXPECT_THROW(replayed.ListedNames(L"C:\\d", {L"z"}), TQorCaptureMissing);
  EXPECT_THROW(replayed.PathKind(L"C:\\other"), TQorCaptureMissing);
}

// What signs a file travels with the capture; a capture taken before it
// holds none, and its replay answers empty.
TEST(Capture, SignatureSourcesRecordedAndReplayed) {
  const std::wstring user = L"c:\\windows\\system32\\drivers\\null.sys";
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(QorCaptureJson(SmallCapture()));
  ASSERT_EQ(j["usermode"]["signatureSource"].size(), 1u);
  EXPECT_EQ(j["usermode"]["signatureSource"][0]["question"], "c:\\windows\\system32\\drivers\\null.sys");
  TQorCapture c;
  std::string error;
  ASSERT_TRUE(QorParseCapture(j.dump(1), c, error)) << error;
  EXPECT_EQ(TQorReplayFacts(c).SignatureSource(user),
            L"catalog: C:\\Windows\\system32\\CatRoot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}\\nt5.cat");
  EXPECT_EQ(TQorReplayFacts(c).SignatureSource(L"c:\\other.sys"), L"");

  j["usermode"].erase("signatureSource");
  TQorCapture old;
  ASSERT_TRUE(QorParseCapture(j.dump(1), old, error)) << error;
  EXPECT_TRUE(old.signatureSources.empty());
  EXPECT_EQ(TQorReplayFacts(old).SignatureSource(user), L"");
}

// The second reading goes into the capture: its sends after the others, the
// module list and the snapshot it asked for again. The replay reads it the
// same way and drops what the program dropped; a capture taken before the
// second reading is replayed without one.
TEST(Capture, SecondReadingRecordedAndReplayed) {
  TQorCapture c = SmallCapture();
  TQorDeviceRecord device{};
  device.name = L"\\Device\\LateCam";
  device.deviceObject = 0xFFFF9A8C30000100ull;
  device.driverObject = 0xFFFF9A8C2F4BB000ull;  // a driver loaded after the driver list
  std::vector<std::uint8_t> devices(4 + kQorKernelListStride);
  QorEncodeDevices({device}, devices.data(), devices.size());
  c.sends[1].reply = devices;
  TQorDriverRecord null;
  ASSERT_EQ(QorDecodeDrivers(c.sends[0].reply.data(), c.sends[0].reply.size()).size(), 1u);
  null = QorDecodeDrivers(c.sends[0].reply.data(), c.sends[0].reply.size())[0];
  TQorDriverRecord late = null;
  late.objName = L"LateCam";
  late.driverObject = device.driverObject;
  late.imagePath = L"\\SystemRoot\\system32\\drivers\\latecam.sys";
  late.imageBase = 0xFFFFF80002000000ull;
  std::vector<std::uint8_t> again(4 + 2 * kQorKernelListStride);
  QorEncodeDrivers({null, late}, again.data(), again.size());
  c.sends.push_back({kQorReqDrivers, {}, again});
  c.loadedModulesAgain = TQorLoadedModuleList{true, false, {{null.imageBase, null.imageSize, null.imagePath},
                                                            {late.imageBase, late.imageSize, late.imagePath}}};
  c.processIdsNowAgain = std::vector<std::uint32_t>{4, 1234, 1240};

  TQorCapture back;
  std::string error;
  ASSERT_TRUE(QorParseCapture(QorCaptureJson(c), back, error)) << error;
  EXPECT_EQ(back.loadedModulesAgain, c.loadedModulesAgain);
  EXPECT_EQ(back.processIdsNowAgain, c.processIdsNowAgain);
  TQorReplay replay(back);
  replay.Run();
  EXPECT_EQ(replay.dataDevices.Get(0, L"Notes"), L"");
  EXPECT_EQ(replay.findings.counts.irregularities, 0);
  EXPECT_EQ(replay.hidingView.State(TQorHidingCheck::HiddenDriver).dropped, 1u);
  EXPECT_NE(replay.html.Page().find(L"Drivers hiding from the driver list (D): 1 item was dropped"), std::wstring::npos);

  // Taken before the second reading: no sends after the lists, no answers.
  TQorCapture old = c;
  old.sends.pop_back();
  old.loadedModulesAgain.reset();
  old.processIdsNowAgain.reset();
  TQorReplay oldReplay(old);
  oldReplay.Run();
  EXPECT_EQ(oldReplay.dataDevices.Get(0, L"Notes"), L"D");
  EXPECT_EQ(oldReplay.findings.counts.severeIrregularities, 1);

  // The recorder keeps the second answers apart from the first.
  TTableFacts table;
  TQorCapture recorded;
  TQorCaptureRecorder recorder(table, table, table, QorCompareLowerCase, recorded);
  IQorHidingFacts& hiding = recorder;
  hiding.LoadedModules();
  hiding.LoadedModules();
  hiding.ProcessIdsNow();
  EXPECT_TRUE(recorded.loadedModules && recorded.loadedModulesAgain);
  EXPECT_TRUE(recorded.processIdsNow);
  EXPECT_FALSE(recorded.processIdsNowAgain);
}

// The replay compares texts as the examined machine's user order did, also
// where that order is not the code units': here hyphens are ignored as a
// word sort does, and case is not told apart.
TEST(Capture, SortOrderIsTheExaminedMachines) {
  const TQorTextCompare wordSort = [](const std::wstring& a, const std::wstring& b) {
    std::wstring x, y;
    for (wchar_t ch : a) if (ch != L'-') x += static_cast<wchar_t>(std::towlower(ch));
    for (wchar_t ch : b) if (ch != L'-') y += static_cast<wchar_t>(std::towlower(ch));
    return x < y ? -1 : x > y ? 1 : 0;
  };
  TTableFacts table;
  TQorCapture c;
  TQorCaptureRecorder recorder(table, table, table, wordSort, c);
  std::vector<std::wstring> texts = {L"b-c.sys", L"bb.sys", L"BC.sys", L"a.sys", L"bca.sys"};
  std::sort(texts.begin(), texts.end(), [&](const std::wstring& a, const std::wstring& b) {
    return recorder.Compare(a, b) < 0;
  });
  recorder.FinishSortOrder();
  TQorCapture back;
  std::string error;
  ASSERT_TRUE(QorParseCapture(QorCaptureJson(c), back, error)) << error;
  const TQorReplayFacts replayed(back);
  for (const std::wstring& a : texts) {
    for (const std::wstring& b : texts) {
      const int want = wordSort(a, b);
      EXPECT_EQ(replayed.CompareText(a, b), want < 0 ? -1 : want > 0 ? 1 : 0)
          << QorWideToUtf8(a) << " " << QorWideToUtf8(b);
    }
  }
  EXPECT_THROW(replayed.CompareText(L"a.sys", L"c.sys"), TQorCaptureMissing);
}

// The driver may complete the routine request with fewer names than were
// asked for: the capture holds that reply and the replay reads what the
// program read.
TEST(Capture, RoutineReplyWithFewerNamesIsReplayed) {
  TQorCapture c = SmallCapture();
  c.routineNames.kernel = {{L"KeFirst", 0x1000}, {L"KeSecond", 0x2000}};
  c.osVersion = {6, 1, 1};
  const std::vector<TQorRoutineRequestItem> names = QorRoutineRequestNames(c.routineNames, c.osVersion);
  ASSERT_EQ(names.size(), 2u);
  std::vector<std::uint8_t> request(QorReplyBufferSize(kQorReqRoutines), 0);
  QorWriteRoutineRequest(names, request.data(), request.size());
  request.resize(QorCaptureUsedSize(kQorReqRoutines, request.data(), request.size()));
  std::vector<std::uint8_t> reply(request.begin(), request.begin() + 4 + kQorRoutineStride);
  QorPutU32(reply.data(), 1);
  c.sends.push_back({kQorReqRoutines, request, reply});
  TQorCapture back;
  std::string error;
  ASSERT_TRUE(QorParseCapture(QorCaptureJson(c), back, error)) << error;
  TQorReplay replay(back);
  replay.Run();
  EXPECT_EQ(replay.dataRoutines.Count(), 1);
}

TEST(Capture, UsedSizeFollowsTheReplyRules) {
  std::vector<std::uint8_t> buffer(4 + 3 * 80, 0);  // room for three 80-byte thread records
  QorPutU32(buffer.data(), 2);
  EXPECT_EQ(QorCaptureUsedSize(kQorReqThreads, buffer.data(), buffer.size()), 4u + 2 * 80);
  QorPutU32(buffer.data(), 0xFFFFFFFFu);  // negative: no record
  EXPECT_EQ(QorCaptureUsedSize(kQorReqThreads, buffer.data(), buffer.size()), 4u);
  QorPutU32(buffer.data(), 9);  // more than fit: cut
  EXPECT_EQ(QorCaptureUsedSize(kQorReqThreads, buffer.data(), buffer.size()), buffer.size());
}

// A list whose count the buffer could not hold, captured and replayed: the
// count travels with the reply, so the replay's report and findings JSON say
// that the list was cut, as the scan's did; the verdict stays the findings'.
TEST(Capture, ListBeyondItsCapacityIsReportedByTheReplay) {
  TQorCapture c = SmallCapture();
  for (TQorCaptureSend& send : c.sends) {
    if (send.code != kQorReqDPCs) continue;
    send.reply = Reply(kQorReqDPCs, kQorKernelListCapacity);
    QorPutU32(send.reply.data(), 5000);
  }
  TQorCapture back;
  std::string error;
  ASSERT_TRUE(QorParseCapture(QorCaptureJson(c), back, error)) << error;
  TQorReplay replay(back);
  replay.Run();
  EXPECT_EQ(replay.dataDPCs.Count(), 4096);
  EXPECT_EQ(replay.ExitCode(), 0);
  EXPECT_NE(replay.html.Page().find(L"<li>DPCs: the driver reported 5000 entries; the first 4096 have been analyzed"),
            std::wstring::npos);
  const nlohmann::json j = nlohmann::json::parse(replay.FindingsJson());
  EXPECT_EQ(j["verdict"], "clean");
  EXPECT_EQ(j["listsAtCapacity"],
            nlohmann::json::parse(R"([{"list": "dpcs", "reportedCount": 5000, "capacity": 4096}])"));
}

}  // namespace

// The memory scan's records in the capture and in the findings' JSON: the
// names and the order of their fields, for one record of each type. Both are
// written from one description of the fields; this holds each format to
// what it was.
TEST(Capture, MemoryRecordsKeepTheirFieldsInBothFormats) {
  TQorProcessMemoryReport p;
  p.processId = 700;
  p.name = L"victim.exe";
  TQorCodePlaceInProcess place;
  place.address = 0x3B0000;
  TQorPatchedExport e;
  e.module = L"ntdll.dll";
  e.function = L"NtClose";
  e.address = 0x7FF800001000ull;
  e.transfer = TQorTransfer::PushReturn;
  e.targetKnown = true;
  e.target = e.finalTarget = place;
  e.memoryBytes = {0x68, 0x00};
  e.fileBytes = {0x4C, 0x8B};
  p.patchedExports.push_back(e);
  TQorRedirectedImport i;
  i.importedFrom = L"kernel32.dll";
  i.function = L"GetProcAddress";
  i.slot = 0x140002000ull;
  i.target = i.finalTarget = place;
  p.redirectedImports.push_back(i);
  TQorImplantedRegion r;
  r.base = 0x4000000;
  r.size = 4096;
  r.protect = 0x40;
  r.kind = TQorRegionKind::Mapped;
  r.threads = {{4242, true, 0x4000010}, {4243, false, 0}};
  p.implants.push_back(r);
  TQorDifferingImage g;
  g.module = L"victim.exe";
  g.base = 0x140000000ull;
  g.what = TQorImageDifference::NotStartedFrom;
  g.startedFrom = L"C:\\Apps\\other.exe";
  p.differingImages.push_back(g);
  TQorLoaderMismatch b;
  b.module = L"ntdll.dll";
  b.base = 0x7FF800000000ull;
  b.size = 0x1F0000;
  b.what = TQorLoaderDisagreement::OtherFile;
  b.listedPath = L"C:\\Temp\\ntdll.dll";
  b.mappedPath = L"C:\\Windows\\System32\\ntdll.dll";
  p.loaderMismatches.push_back(b);

  using ojson = nlohmann::ordered_json;
  const auto keys = [](const ojson& object) {
    std::vector<std::string> names;
    for (const auto& [key, value] : object.items()) names.push_back(key);
    return names;
  };
  using TKeys = std::vector<std::string>;
  TQorCapture c = SmallCapture();
  c.memoryScan = TQorMemoryScan{};
  c.memoryScan->ran = true;
  c.memoryScan->processes.push_back(p);
  const ojson captured = ojson::parse(QorCaptureJson(c))["memoryScan"]["processes"][0];
  EXPECT_EQ(keys(captured["patchedExports"][0]),
            (TKeys{"module", "modulePath", "function", "address", "transfer", "targetKnown", "target", "finalTarget",
                   "memoryBytes", "fileBytes"}));
  EXPECT_EQ(captured["patchedExports"][0]["transfer"], "pushReturn");
  EXPECT_EQ(captured["patchedExports"][0]["address"], 0x7FF800001000ull);
  EXPECT_EQ(captured["patchedExports"][0]["memoryBytes"], "6800");
  EXPECT_EQ(keys(captured["redirectedImports"][0]),
            (TKeys{"importedFrom", "function", "slot", "target", "finalTarget"}));
  EXPECT_EQ(keys(captured["implants"][0]), (TKeys{"base", "size", "protect", "kind", "peHeader", "threads"}));
  EXPECT_EQ(captured["implants"][0]["kind"], "mapped");
  EXPECT_EQ(keys(captured["implants"][0]["threads"][1]), (TKeys{"threadId", "startKnown", "startAddress"}));
  EXPECT_EQ(keys(captured["differingImages"][0]),
            (TKeys{"module", "modulePath", "base", "what", "differingBytes", "startedFrom"}));
  EXPECT_EQ(captured["differingImages"][0]["what"], "notStartedFrom");
  EXPECT_EQ(keys(captured["loaderMismatches"][0]),
            (TKeys{"module", "base", "size", "what", "listedPath", "mappedPath", "strong"}));
  EXPECT_EQ(captured["loaderMismatches"][0]["what"], "otherFile");
  // Read back as written.
  TQorCapture back;
  std::string error;
  ASSERT_TRUE(QorParseCapture(QorCaptureJson(c), back, error)) << error;
  ASSERT_TRUE(back.memoryScan);
  EXPECT_EQ(back.memoryScan->processes, c.memoryScan->processes);

  TQorMemoryRun run;
  run.scan = *c.memoryScan;
  TQorScanRecord record;
  record.analysed = true;
  record.findings.items = QorMemoryFindingItems(run);
  TQorReplayFacts none(back);
  const ojson f = ojson::parse(QorFindingsJson(record, nullptr, none))["findings"];
  ASSERT_EQ(f.size(), 5u);
  const TKeys head = {"kind", "letter", "severe", "counted", "processId", "processName"};
  const auto with = [&head](TKeys rest) {
    TKeys all = head;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  EXPECT_EQ(keys(f[0]), with({"moduleName", "modulePath", "function", "address", "transfer", "target", "finalTarget",
                              "targetSignature", "targetSigned", "targetSignatureSource", "memoryBytes", "fileBytes"}));
  EXPECT_EQ(f[0]["address"], "0x00007FF8'00001000");
  EXPECT_EQ(keys(f[1]), with({"importedFrom", "function", "slot", "target", "finalTarget", "targetSignature",
                              "targetSigned", "targetSignatureSource"}));
  EXPECT_EQ(keys(f[2]), with({"base", "size", "protect", "protection", "regionKind", "peHeader", "threads"}));
  EXPECT_EQ(f[2]["protection"], "PAGE_EXECUTE_READWRITE");
  EXPECT_EQ(f[2]["threads"], ojson::parse(R"([{"threadId": 4242, "startAddress": "0x04000010"},
                                               {"threadId": 4243, "startAddress": null}])"));
  EXPECT_EQ(keys(f[3]), with({"moduleName", "modulePath", "base", "difference", "differingBytes", "startedFrom"}));
  EXPECT_EQ(f[3]["difference"], "notStartedFrom");
  EXPECT_EQ(keys(f[4]), with({"moduleName", "base", "size", "disagreement", "listedPath", "mappedPath", "strong"}));
  EXPECT_EQ(f[4]["kind"], "loaderListDisagrees");
  EXPECT_EQ(f[4]["letter"], "B");
  EXPECT_EQ(f[4]["severe"], false);
  EXPECT_EQ(f[4]["disagreement"], "otherFile");

  // A process without one writes no list, as captures before it did, and
  // reads back without one.
  c.memoryScan->processes[0].loaderMismatches.clear();
  const std::string older = QorCaptureJson(c);
  EXPECT_FALSE(ojson::parse(older)["memoryScan"]["processes"][0].contains("loaderMismatches"));
  ASSERT_TRUE(QorParseCapture(older, back, error)) << error;
  EXPECT_EQ(back.memoryScan->processes, c.memoryScan->processes);
}
