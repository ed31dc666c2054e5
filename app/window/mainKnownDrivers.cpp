// What the main window answers the check for known vulnerable and
// malicious drivers: a driver file's two hashes (CryptoAPI, the file read
// once with redirection off) and the list file whose rows are added to the built-in
// list, where the system view in force puts it (beside the program;
// KelvaroSim.exe's scenario may name another file).
#include <windows.h>

#include "main.h"
#include "qorCryptHash.h"
#include "qorHandle.h"
#include "qorKnownDrivers.h"
#include "qorSystemView.h"

IQorKnownDriverFacts& TMainForm::KnownDriverFacts() {
  if (recorder) return *recorder;
  return *this;
}

TQorFileHashTexts TMainForm::FileHashes(const std::wstring& userPath) {
  // Redirection is off for opening the file only.
  const TQorFileHashes hashes = QorHashFileOnSystem(userPath, &redir);
  TQorFileHashTexts texts;
  if (hashes.file) texts.sha256 = QorSha256Text(*hashes.file);
  if (hashes.authenticode) texts.authenticode = QorSha256Text(*hashes.authenticode);
  return texts;
}

TQorListFileAnswer TMainForm::KnownDriverListFile() {
  TQorListFileAnswer answer;
  const TQorSystemViewEntries& view = QorSystemView();
  const std::wstring path = view.KnownDriverListPath ? view.KnownDriverListPath()
                                                     : QorSystemViewOfWindows().KnownDriverListPath();
  if (path.empty()) return answer;
  TQorFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    answer.present = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    return answer;
  }
  answer.present = true;
  // At most one byte more than the reader takes: a larger file is refused
  // by the reader, which says so.
  std::string bytes;
  char piece[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), piece, sizeof(piece), &got, nullptr)) return answer;
    if (got == 0) break;
    bytes.append(piece, got);
    if (bytes.size() > kQorMaxListFileSize) {
      bytes.resize(kQorMaxListFileSize + 1);
      break;
    }
  }
  answer.readable = true;
  answer.bytes = std::move(bytes);
  return answer;
}
