// Why the driver link did not start: each stage and code as the key, the
// code's meaning and the administrator's sentence it gives.
#include <gtest/gtest.h>

#include <string>

#include "qorDriverLinkStart.h"

namespace {

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

TEST(DriverLinkReason, EachRefusalHasItsKeyAndCode) {
  using S = TQorLinkStage;
  struct TCase {
    S stage;
    std::uint32_t hresult;
    const wchar_t* key;
    const wchar_t* code;
    const wchar_t* meaningStart;  // empty: no meaning
    const wchar_t* says;          // a part of the sentence
  };
  const TCase cases[] = {
      // The signature, as HRESULT, as NTSTATUS, and as NTSTATUS wrapped into an HRESULT.
      {S::Load, 0x80070241u, L"signatureRefused", L"0x80070241", L"ERROR_INVALID_IMAGE_HASH", L"signature"},
      {S::Load, 0xC0000428u, L"signatureRefused", L"0xC0000428", L"STATUS_INVALID_IMAGE_HASH", L"signature"},
      {S::Load, 0xD0000428u, L"signatureRefused", L"0xD0000428", L"STATUS_INVALID_IMAGE_HASH", L"signature"},
      // Blocked: the vulnerable-driver blocklist, memory integrity, a code integrity policy.
      {S::Load, 0x800704FBu, L"driverBlocked", L"0x800704FB", L"ERROR_DRIVER_BLOCKED", L"memory integrity"},
      {S::Load, 0xC000036Cu, L"driverBlocked", L"0xC000036C", L"STATUS_DRIVER_BLOCKED:", L"blocked"},
      {S::Load, 0xC000036Bu, L"driverBlocked", L"0xC000036B", L"STATUS_DRIVER_BLOCKED_CRITICAL", L"blocked"},
      {S::Create, 0xD0000E90u, L"driverBlocked", L"0xD0000E90", L"STATUS_SYSTEM_INTEGRITY_POLICY_VIOLATION",
       L"code integrity policy"},
      // Access: refused by the call, or no administrator rights at all (no call made).
      {S::Load, 0x80070005u, L"accessDenied", L"0x80070005", L"E_ACCESSDENIED", L"administrator"},
      {S::Load, 0x80070522u, L"accessDenied", L"0x80070522", L"ERROR_PRIVILEGE_NOT_HELD", L"administrator"},
      {S::NotElevated, 0, L"accessDenied", L"0x80070005", L"E_ACCESSDENIED", L"without administrator rights"},
      {S::Connect, 0x80070005u, L"accessDenied", L"0x80070005", L"E_ACCESSDENIED", L"administrator"},
      // Files: not installed, before the port; at the port "not found" is the port's.
      {S::Load, 0x80070002u, L"driverFilesMissing", L"0x80070002", L"ERROR_FILE_NOT_FOUND", L"not installed"},
      {S::Create, 0x80070003u, L"driverFilesMissing", L"0x80070003", L"ERROR_PATH_NOT_FOUND", L"not installed"},
      {S::Connect, 0x80070002u, L"portNotConnected", L"0x80070002", L"ERROR_FILE_NOT_FOUND", L"could not connect"},
      // The Filter Manager: its library missing, or one of its errors.
      {S::Load, 0x8007007Eu, L"filterManagerRefused", L"0x8007007E", L"ERROR_MOD_NOT_FOUND", L"fltlib.dll"},
      {S::Create, 0x801F0013u, L"filterManagerRefused", L"0x801F0013", L"ERROR_FLT_FILTER_NOT_FOUND",
       L"Filter Manager"},
      {S::Load, 0x801F0099u, L"filterManagerRefused", L"0x801F0099", L"an error of the Filter Manager",
       L"Filter Manager"},
      {S::Create, 0xC01C0004u, L"filterManagerRefused", L"0xC01C0004", L"an error of the Filter Manager",
       L"Filter Manager"},
      // Codes Kelvaro does not know: the stage decides.
      {S::Load, 0x8007064Au, L"loadRefused", L"0x8007064A", L"Windows error 1610", L"refused to load"},
      {S::Create, 0x80004005u, L"filterManagerRefused", L"0x80004005", L"an error code that Kelvaro does not know",
       L"Filter Manager"},
      {S::Connect, 0x8007001Fu, L"portNotConnected", L"0x8007001F", L"Windows error 31", L"could not connect"},
      {S::Version, 0x8007001Fu, L"driverNotAnswering", L"0x8007001F", L"Windows error 31", L"did not answer"},
      // No code at all.
      {S::NotSupported, 0x80070032u, L"machineNotSupported", L"0x80070032", L"Windows error 50", L"ARM64"},
  };
  for (const TCase& c : cases) {
    TQorLinkStart start;
    start.stage = c.stage;
    start.hresult = c.hresult;
    const TQorLinkReason r = QorLinkReasonOf(start);
    SCOPED_TRACE(Narrow(QorLinkStageName(c.stage)) + " " + Narrow(c.code));
    EXPECT_EQ(r.key, c.key);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.meaning.rfind(c.meaningStart, 0), 0u) << Narrow(r.meaning);
    EXPECT_NE(r.sentence.find(c.says), std::wstring::npos) << Narrow(r.sentence);
  }
}

TEST(DriverLinkReason, FilesVersionsAndStartedLink) {
  TQorLinkStart missing;
  missing.stage = TQorLinkStage::Load;
  missing.hresult = 0x80070002u;
  missing.missingFiles = {L"qorKelvaro64.sys", L"qorKelvaro64.inf"};
  const TQorLinkReason files = QorLinkReasonOf(missing);
  EXPECT_NE(files.sentence.find(L"missing beside the program: qorKelvaro64.sys and qorKelvaro64.inf."),
            std::wstring::npos)
      << Narrow(files.sentence);

  // Another version answered: both versions named, no code.
  TQorLinkStart other;
  other.stage = TQorLinkStage::Version;
  other.expectedVersion = 768;
  other.answeredVersion = 258;
  const TQorLinkReason version = QorLinkReasonOf(other);
  EXPECT_EQ(version.key, L"otherDriverVersion");
  EXPECT_EQ(version.code, L"");
  EXPECT_EQ(version.meaning, L"");
  EXPECT_NE(version.sentence.find(L"answered version 258, and this program needs version 768"), std::wstring::npos);
  other.answeredVersion = 0;  // an answer of 0 is an answer
  EXPECT_EQ(QorLinkReasonOf(other).key, L"otherDriverVersion");

  EXPECT_EQ(QorLinkReasonOf(TQorLinkStart{}).key, L"");
  EXPECT_EQ(QorHresultText(0x5u), L"0x00000005");
  EXPECT_EQ(QorUnwrappedNtStatus(0xD000036Cu), 0xC000036Cu);
  EXPECT_EQ(QorUnwrappedNtStatus(0x80070241u), 0x80070241u);
  for (TQorLinkStage stage : {TQorLinkStage::Started, TQorLinkStage::NotElevated, TQorLinkStage::NotSupported,
                              TQorLinkStage::Load, TQorLinkStage::Create, TQorLinkStage::Connect,
                              TQorLinkStage::Version}) {
    TQorLinkStage back = TQorLinkStage::Started;
    ASSERT_TRUE(QorLinkStageFromName(QorLinkStageName(stage), back));
    EXPECT_EQ(back, stage);
  }
  TQorLinkStage untouched = TQorLinkStage::Load;
  EXPECT_FALSE(QorLinkStageFromName(L"Load", untouched));
  EXPECT_EQ(untouched, TQorLinkStage::Load);
}

}  // namespace
