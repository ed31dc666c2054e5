// The capture file: written and read back unchanged, damaged fields named,
// replies checked against their layouts before decoding, and a replay that
// asks what the capture does not hold stopped rather than guessed.
#include <gtest/gtest.h>

#include <string>

#include "qorCapture.h"
#include "qorCaptureReplay.h"
#include "qorKelvaroReplies.h"
#include "qorReplyBytes.h"
#include "qorSimEncode.h"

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
  c.serviceInfos[L"Null"] = {L"", L"Null", L""};
  c.standardModules[L"null.sys"] = true;
  c.fileExists[user] = true;
  return c;
}

TEST(Capture, WrittenAndReadBackUnchanged) {
  const TQorCapture c = SmallCapture();
  const std::string text = QorCaptureJson(c);
  TQorCapture back;
  std::string error;
  ASSERT_TRUE(QorParseCapture(text, back, error)) << error;
  EXPECT_EQ(QorCaptureJson(back), text);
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
  TQorCapture routineCounts = SmallCapture();
  routineCounts.sends.push_back({kQorReqRoutines, Reply(kQorReqRoutines, 0), Reply(kQorReqRoutines, 1)});
  const struct {
    std::string text;
    std::string names;
  } cases[] = {
      {replaced("\"formatVersion\": 1", "\"formatVersion\": 2"), "formatVersion"},
      {replaced("\"kelvaro-capture\"", "\"kelvaro-scenario\""), "format"},
      {replaced("\"windowsDir\":", "\"windowsFolder\":"), "missing field \"windowsDir\""},
      {replaced("\"vistaOrGreater\": false", "\"vistaOrGreater\": 0"), "vistaOrGreater"},
      {QorCaptureJson(counted), "sends[0].reply"},
      {QorCaptureJson(unknownCode), "sends[1].code"},
      {QorCaptureJson(routineCounts), "sends[6].reply"},
      {replaced("\"base64\": \"", "\"base64\": \"!"), "sends[0].reply"},
      {good.substr(0, good.size() / 2), "not JSON"},
  };
  for (const auto& c : cases) {
    TQorCapture out;
    std::string error;
    EXPECT_FALSE(QorParseCapture(c.text, out, error)) << c.names;
    EXPECT_NE(error.find(c.names), std::string::npos) << error;
  }
}

TEST(Capture, ReplayRunsTheCollectorsOnTheCapturedReplies) {
  const TQorCapture c = SmallCapture();
  TQorReplay replay(c);
  replay.Run();
  ASSERT_EQ(replay.dataDrivers.Count(), 1);
  EXPECT_EQ(replay.dataDrivers.Get(0, L"Usermode file"), L"c:\\windows\\system32\\drivers\\null.sys");
  EXPECT_NE(replay.html.Page().find(L"Windows 7"), std::wstring::npos);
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

TEST(Capture, UsedSizeFollowsTheReplyRules) {
  std::vector<std::uint8_t> buffer(4 + 3 * kQorThreadStride, 0);
  QorPutU32(buffer.data(), 2);
  EXPECT_EQ(QorCaptureUsedSize(kQorReqThreads, buffer.data(), buffer.size()), 4 + 2 * kQorThreadStride);
  QorPutU32(buffer.data(), 0xFFFFFFFFu);  // negative: no record
  EXPECT_EQ(QorCaptureUsedSize(kQorReqThreads, buffer.data(), buffer.size()), 4u);
  QorPutU32(buffer.data(), 9);  // more than fit: cut
  EXPECT_EQ(QorCaptureUsedSize(kQorReqThreads, buffer.data(), buffer.size()), buffer.size());
}

}  // namespace
