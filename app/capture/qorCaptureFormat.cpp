/*
 * Turns capture values into the forms the JSON document holds: wide texts into UTF-8 or base64 of
 * their code units, enum values into fixed names.
 */
#include "qorCaptureFormat.h"

#include <cstdint>
#include <vector>

#include "qorBase64.h"
#include "qorMemoryNames.h"
#include "qorUtf8Text.h"

using json = TQorCaptureDoc;

namespace {

// Masks each unit to 16 bits, then wants a high surrogate followed at once by a low one: D83D DE00
// passes, D83D last or DE00 first fails.
bool WellFormed(const std::wstring& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::uint32_t c = static_cast<std::uint32_t>(s[i]) & 0xFFFF;
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 >= s.size()) return false;
      const std::uint32_t lo = static_cast<std::uint32_t>(s[i + 1]) & 0xFFFF;
      if (lo < 0xDC00 || lo >= 0xE000) return false;
      ++i;
    } else if (c >= 0xDC00 && c < 0xE000) {
      return false;
    }
  }
  return true;
}

}  // namespace

json QorCaptureText(const std::wstring& s) {
  if (WellFormed(s)) return QorWideToUtf8(s);
  // Low byte first, as ReadText joins them: a lone D83D becomes 3D D8, in base64 "Pdg=".
  std::vector<std::uint8_t> units;
  for (wchar_t c : s) {
    units.push_back(static_cast<std::uint8_t>(c & 0xFF));
    units.push_back(static_cast<std::uint8_t>(c >> 8 & 0xFF));
  }
  return json{{"utf16le", QorBase64Encode(units)}};
}

const char* QorCapturePathKindName(TQorPathKind kind) {
  switch (kind) {
    case TQorPathKind::Missing: return "missing";
    case TQorPathKind::File: return "file";
    case TQorPathKind::Folder: return "folder";
  }
  // Reached only by a value outside the enumerators.
  return "missing";
}

const char* QorCaptureTransferName(TQorTransfer transfer) {
  return QorValueName(kQorTransferNames, transfer).name;
}

const char* QorCaptureRegionKindName(TQorRegionKind kind) {
  return QorValueName(kQorRegionKindNames, kind).name;
}

const char* QorCaptureImageDifferenceName(TQorImageDifference what) {
  return QorValueName(kQorImageDifferenceNames, what).name;
}
