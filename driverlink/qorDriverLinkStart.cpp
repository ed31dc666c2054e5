#include "qorDriverLinkStart.h"

#include <cwchar>

namespace {

struct TStageName {
  TQorLinkStage stage;
  const wchar_t* name;
};
constexpr TStageName kStages[] = {
    {TQorLinkStage::Started, L"started"},       {TQorLinkStage::NotElevated, L"notElevated"},
    {TQorLinkStage::NotSupported, L"notSupported"}, {TQorLinkStage::Load, L"load"},
    {TQorLinkStage::Create, L"create"},         {TQorLinkStage::Connect, L"connect"},
    {TQorLinkStage::Version, L"version"},
};

enum class TKind { Other, Signature, Blocked, Denied, NotFound, FilterManager, NoFltLib };

struct TKnownCode {
  std::uint32_t code;
  TKind kind;
  const wchar_t* meaning;
};

// The codes Windows gives for the refusals an administrator can act on. The
// NTSTATUS codes are listed in their own form; the HRESULT that wraps one
// (FACILITY_NT_BIT) is unwrapped before the look-up.
constexpr TKnownCode kKnown[] = {
    {0x80070241u, TKind::Signature,
     L"ERROR_INVALID_IMAGE_HASH: Windows cannot verify the digital signature of the driver's file"},
    {0xC0000428u, TKind::Signature,
     L"STATUS_INVALID_IMAGE_HASH: Windows cannot verify the digital signature of the driver's file"},
    {0xC0000603u, TKind::Signature, L"STATUS_IMAGE_CERT_REVOKED: the certificate of the driver's signature is revoked"},
    {0x800704FBu, TKind::Blocked, L"ERROR_DRIVER_BLOCKED: the driver has been blocked from loading"},
    {0xC000036Cu, TKind::Blocked, L"STATUS_DRIVER_BLOCKED: the driver has been blocked from loading"},
    {0xC000036Bu, TKind::Blocked, L"STATUS_DRIVER_BLOCKED_CRITICAL: the driver has been blocked from loading"},
    {0x800711C7u, TKind::Blocked,
     L"ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION: a code integrity policy of the system does not allow the driver"},
    {0xC0000E90u, TKind::Blocked,
     L"STATUS_SYSTEM_INTEGRITY_POLICY_VIOLATION: a code integrity policy of the system does not allow the driver"},
    {0x80070005u, TKind::Denied, L"E_ACCESSDENIED: access is denied"},
    {0xC0000022u, TKind::Denied, L"STATUS_ACCESS_DENIED: access is denied"},
    {0x80070522u, TKind::Denied, L"ERROR_PRIVILEGE_NOT_HELD: the right to load drivers is not held"},
    {0xC0000061u, TKind::Denied, L"STATUS_PRIVILEGE_NOT_HELD: the right to load drivers is not held"},
    {0x80070002u, TKind::NotFound, L"ERROR_FILE_NOT_FOUND: the driver is not installed or its file is missing"},
    {0x80070003u, TKind::NotFound, L"ERROR_PATH_NOT_FOUND: the driver is not installed or its file is missing"},
    {0xC0000034u, TKind::NotFound, L"STATUS_OBJECT_NAME_NOT_FOUND: the driver is not installed or its file is missing"},
    {0xC000003Au, TKind::NotFound, L"STATUS_OBJECT_PATH_NOT_FOUND: the driver is not installed or its file is missing"},
    {0x8007007Eu, TKind::NoFltLib, L"ERROR_MOD_NOT_FOUND: the Filter Manager's library fltlib.dll is missing"},
    {0x8007007Fu, TKind::NoFltLib, L"ERROR_PROC_NOT_FOUND: the Filter Manager's library fltlib.dll lacks a function"},
    {0x801F0013u, TKind::FilterManager, L"ERROR_FLT_FILTER_NOT_FOUND: the Filter Manager knows no such filter"},
    {0x801F0012u, TKind::FilterManager,
     L"ERROR_FLT_INSTANCE_NAME_COLLISION: another filter instance holds the same name"},
    {0x801F0016u, TKind::FilterManager,
     L"ERROR_FLT_INSTANCE_ALTITUDE_COLLISION: another filter holds the same altitude"},
    {0x801F0017u, TKind::FilterManager,
     L"ERROR_FLT_FILTER_NOT_READY: the filter has not finished its start"},
};

const TKnownCode* Known(std::uint32_t code) {
  const std::uint32_t plain = QorUnwrappedNtStatus(code);
  for (const TKnownCode& k : kKnown)
    if (k.code == plain) return &k;
  return nullptr;
}

TKind KindOf(std::uint32_t code) {
  if (const TKnownCode* k = Known(code)) return k->kind;
  const std::uint32_t plain = QorUnwrappedNtStatus(code);
  // Any other error of the Filter Manager: its HRESULT facility (0x1F) or
  // its NTSTATUS facility (0x1C).
  if ((plain & 0xFFFF0000u) == 0x801F0000u || (plain & 0xFFFF0000u) == 0xC01C0000u) return TKind::FilterManager;
  return TKind::Other;
}

std::wstring MeaningOf(std::uint32_t code) {
  if (code == 0) return std::wstring();
  if (const TKnownCode* k = Known(code)) return k->meaning;
  const std::uint32_t plain = QorUnwrappedNtStatus(code);
  if ((plain & 0xFFFF0000u) == 0x80070000u) return L"Windows error " + std::to_wstring(plain & 0xFFFFu);
  if ((plain & 0xFFFF0000u) == 0x801F0000u || (plain & 0xFFFF0000u) == 0xC01C0000u)
    return L"an error of the Filter Manager";
  if ((plain & 0xC0000000u) == 0xC0000000u) return L"an error status of the kernel";
  return L"an error code that Kelvaro does not know";
}

std::wstring Joined(const std::vector<std::wstring>& names) {
  std::wstring text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) text += i + 1 == names.size() ? L" and " : L", ";
    text += names[i];
  }
  return text;
}

}  // namespace

const wchar_t* QorLinkStageName(TQorLinkStage stage) {
  for (const TStageName& s : kStages)
    if (s.stage == stage) return s.name;
  return L"started";
}

bool QorLinkStageFromName(const std::wstring& name, TQorLinkStage& stage) {
  for (const TStageName& s : kStages) {
    if (name == s.name) {
      stage = s.stage;
      return true;
    }
  }
  return false;
}

std::uint32_t QorUnwrappedNtStatus(std::uint32_t code) {
  // HRESULT_FROM_NT sets bit 28 of a status: 0xD0000428 is 0xC0000428.
  if ((code & 0xF0000000u) == 0xD0000000u) return code & ~0x10000000u;
  return code;
}

std::wstring QorHresultText(std::uint32_t code) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%08X", static_cast<unsigned>(code));
  return text;
}

TQorLinkReason QorLinkReasonOf(const TQorLinkStart& start) {
  TQorLinkReason reason;
  if (start.started()) return reason;
  std::uint32_t code = start.hresult;
  // The stages that fail without a call of their own still have a code.
  if (code == 0 && start.stage == TQorLinkStage::NotElevated) code = 0x80070005u;
  reason.code = code ? QorHresultText(code) : std::wstring();
  reason.meaning = MeaningOf(code);

  const auto set = [&reason](const wchar_t* key, std::wstring sentence) {
    reason.key = key;
    reason.sentence = std::move(sentence);
  };
  if (start.stage == TQorLinkStage::NotSupported) {
    set(L"machineNotSupported",
        L"This computer has an ARM64 processor, on which Kelvaro's x64 driver cannot load, so Kelvaro did not "
        L"install or load it. Only the analysis without driver can run on this computer.");
    return reason;
  }
  if (start.stage == TQorLinkStage::Version) {
    // An answer came when the request succeeded, whatever version it held.
    if (start.hresult == 0) {
      set(L"otherDriverVersion",
          L"Another version of Kelvaro's driver is loaded: it answered version " +
              std::to_wstring(start.answeredVersion) + L", and this program needs version " +
              std::to_wstring(start.expectedVersion) +
              L". Restart the computer so that the old driver is unloaded, and use the driver files of the same "
              L"delivery as the program.");
    } else {
      set(L"driverNotAnswering",
          L"Kelvaro's driver was loaded but did not answer the program's first question. Restart the computer and "
          L"run the scan again.");
    }
    return reason;
  }
  const TKind kind = start.stage == TQorLinkStage::NotElevated ? TKind::Denied : KindOf(code);
  const bool beforePort = start.stage == TQorLinkStage::Load || start.stage == TQorLinkStage::Create;
  switch (kind) {
    case TKind::Signature:
      set(L"signatureRefused",
          L"Windows refused to load Kelvaro's driver because it does not accept the driver's signature. 64-bit "
          L"Windows loads only drivers whose signature it trusts: install a driver signed for this version of "
          L"Windows (the troubleshooting page of Kelvaro's documentation says how to check the signature).");
      return reason;
    case TKind::Blocked:
      set(L"driverBlocked",
          L"Windows blocked Kelvaro's driver: memory integrity (Core isolation), the list of blocked vulnerable "
          L"drivers or another code integrity policy of this computer does not let it load. Leave these protections "
          L"on; use a driver build that they allow.");
      return reason;
    case TKind::Denied:
      set(L"accessDenied",
          start.stage == TQorLinkStage::NotElevated
              ? L"Kelvaro runs without administrator rights, so it did not install or load its driver. Run it as "
                L"administrator (in a scheduled task: \"Run with highest privileges\", or as SYSTEM)."
              : L"Windows denied the loading of Kelvaro's driver: the program lacks administrator rights or the "
                L"right to load drivers. Run it as administrator (in a scheduled task: \"Run with highest "
                L"privileges\", or as SYSTEM).");
      return reason;
    case TKind::NotFound:
      if (beforePort) {
        set(L"driverFilesMissing",
            start.missingFiles.empty()
                ? std::wstring(L"Kelvaro's driver is not installed on this computer. Run Kelvaro as administrator "
                               L"from the folder that holds the driver's files, so that it can install them.")
                : L"Kelvaro's driver is not installed, and its files are missing beside the program: " +
                      Joined(start.missingFiles) +
                      L". Copy the driver's files of the delivery into the program's folder.");
        return reason;
      }
      break;
    case TKind::NoFltLib:
      set(L"filterManagerRefused",
          L"The Filter Manager of Windows is not available (its library fltlib.dll is missing), so Kelvaro's "
          L"driver cannot be used on this computer.");
      return reason;
    case TKind::FilterManager:
      set(L"filterManagerRefused",
          L"The Filter Manager of Windows refused Kelvaro's driver. Restart the computer and run the scan again; if "
          L"that does not help, look up the error code on the troubleshooting page of Kelvaro's documentation.");
      return reason;
    case TKind::Other: break;
  }
  switch (start.stage) {
    case TQorLinkStage::Load:
      set(L"loadRefused",
          L"Windows refused to load Kelvaro's driver. Look up the error code on the troubleshooting page of "
          L"Kelvaro's documentation and in the System event log of this computer.");
      break;
    case TQorLinkStage::Create:
      set(L"filterManagerRefused",
          L"The Filter Manager of Windows refused Kelvaro's driver. Restart the computer and run the scan again; if "
          L"that does not help, look up the error code on the troubleshooting page of Kelvaro's documentation.");
      break;
    case TQorLinkStage::Connect:
      set(L"portNotConnected",
          L"Kelvaro's driver was loaded, but the program could not connect to it. Restart the computer and run the "
          L"scan again as administrator.");
      break;
    default:
      set(L"driverLinkNotStarted",
          L"Kelvaro's driver could not be started. Restart the computer and run the scan again as administrator.");
      break;
  }
  return reason;
}
