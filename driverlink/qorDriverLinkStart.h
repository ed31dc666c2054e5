// Why the driver link did not start, and what an administrator is told about
// it. The start of the link records where it stopped and the code Windows
// gave (TQorLinkStart); QorLinkReasonOf turns that into a stable key for the
// machine output, the code's meaning and a sentence with what to do. Portable:
// the start result is plain values, the mapping calls nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where the start of the driver link stopped.
enum class TQorLinkStage {
  Started,       // the link runs
  NotElevated,   // the program has no administrator rights: nothing was installed or loaded
  NotSupported,  // the machine cannot load the driver set (an ARM64 processor): nothing was tried
  Load,          // FilterLoad refused the driver
  Create,        // FilterCreate opened no filter handle
  Connect,       // the driver's communication port could not be connected
  Version,       // the driver was asked its version; it did not answer, or answered another one
};

struct TQorLinkStart {
  TQorLinkStage stage = TQorLinkStage::Started;
  // The code of the call that failed (an HRESULT, or an NTSTATUS as some
  // calls hand it on); 0 when none failed.
  std::uint32_t hresult = 0;
  // The driver's files that the installation would have used (the .sys and
  // .inf beside the program) and that are not there; empty when present.
  std::vector<std::wstring> missingFiles;
  // Version stage: the version the program needs and the one the driver
  // answered (hresult 0: it answered; otherwise the request failed and the
  // answered version is 0).
  std::uint32_t expectedVersion = 0;
  std::uint32_t answeredVersion = 0;
  bool started() const { return stage == TQorLinkStage::Started; }
  bool operator==(const TQorLinkStart&) const = default;
};

// The stage as a key ("notElevated", "load", ...), and back (false, stage
// untouched, for a text that is none of them).
const wchar_t* QorLinkStageName(TQorLinkStage stage);
bool QorLinkStageFromName(const std::wstring& name, TQorLinkStage& stage);

struct TQorLinkReason {
  // A stable key for the machine output: signatureRefused, driverBlocked,
  // accessDenied, driverFilesMissing, filterManagerRefused,
  // otherDriverVersion, machineNotSupported, portNotConnected, loadRefused,
  // driverLinkNotStarted.
  std::wstring key;
  // The code as text ("0x80070241"), empty when no call failed.
  std::wstring code;
  // What the code means, in a few words; empty when no call failed.
  std::wstring meaning;
  // For the administrator: what happened and what to do, one or two
  // sentences of plain text.
  std::wstring sentence;
};

// The reason of a start that did not succeed (for a started link: an empty
// key). The code decides where it is one of the known ones (a refused
// signature, a blocked driver, access denied, files not found, a Filter
// Manager error); otherwise the stage does.
TQorLinkReason QorLinkReasonOf(const TQorLinkStart& start);

// "0x" and eight upper-case hex digits.
std::wstring QorHresultText(std::uint32_t code);

// The same code as a HRESULT and as an NTSTATUS wrapped into one (the
// FACILITY_NT_BIT form): an NTSTATUS 0xC0000428 and 0xD0000428 are one code.
std::uint32_t QorUnwrappedNtStatus(std::uint32_t code);
