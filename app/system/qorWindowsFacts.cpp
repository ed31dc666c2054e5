#include "qorWindowsFacts.h"

#include <exception>

#include "qorCryptHash.h"
#include "qorFileInfo.h"
#include "qorFileVersion.h"
#include "qorHandle.h"
#include "qorKnownDrivers.h"
#include "qorProcessDetailsWin.h"
#include "qorRunFolder.h"
#include "qorStrings.h"
#include "qorSupport.h"
#include "qorSysUtils.h"
#include "qorSystemView.h"

TQorWindowsFacts::TQorWindowsFacts(std::wstring widerNotReadReason)
    : memoryScan_(processMemory_, {}, std::move(widerNotReadReason)) {}

// --- the run folder and the verifier -----------------------------------------

// The run folder is made fresh for this run inside the temporary folder.
// When it cannot be made the program runs on without it; every later
// question tries again.
bool TQorWindowsFacts::OpenRunFolder() {
  if (!runFolder_.empty()) return true;
  std::wstring folder;
  if (QorCreateRunFolder(GetTempDir(), folder) != ERROR_SUCCESS) return false;
  runFolder_ = folder;
  return true;
}

void TQorWindowsFacts::CreateVerifier() {
  // Redirection is switched off where there is any: the 32-bit program on
  // 64-bit Windows (the 64-bit program has none; its guard finds nothing to
  // switch).
  bool windows64 = true;
  try {
    windows64 = IsWindows64();
  } catch (const std::exception&) {
    // The question failed: switching off where there is no redirection
    // changes nothing, so the guard stays.
  }
  verifier_ = std::make_unique<TQorFileVerifier>(windows64, runFolder_);
}

void TQorWindowsFacts::RenewVerifier() {
  // A verifier made while no run folder could be created checks nothing;
  // give it one now if the folder can be made.
  if ((!verifier_ || verifier_->runFolder().empty()) && OpenRunFolder()) CreateVerifier();
}

// --- what user mode knows ----------------------------------------------------

std::wstring TQorWindowsFacts::UsermodeFileName(const std::wstring& kernelPath) {
  return QorUsermodeFileName(kernelPath);
}

TQorFileVersionTexts TQorWindowsFacts::FileInfo(const std::wstring& userPath) {
  TQorFileVersionTexts texts;
  if (userPath.empty()) return texts;
  ::GetFileInfo(redir, userPath, texts.product, texts.description, texts.company);
  return texts;
}

std::wstring TQorWindowsFacts::SignatureText(const std::wstring& userPath) {
  if (!verifier_) CreateVerifier();
  return verifier_->SignatureText(userPath);
}

TQorServiceTexts TQorWindowsFacts::ServiceInfo(const std::wstring& serviceName) {
  TQorServiceTexts texts;
  ::GetServiceInfo(serviceName, texts.description, texts.displayName, texts.imagePath);
  return texts;
}

bool TQorWindowsFacts::IsStandardModule(const std::wstring& fileName) {
  return IsStandardModuleOnSystem(redir, fileName);
}

bool TQorWindowsFacts::FileExists(const std::wstring& path) {
  if (path.empty()) return false;
  const TFSRedirOff off(redir);
  return QorFileExists(path);
}

// --- what user mode sees of hidden things --------------------------------------
// The system view in force (lib/qorlib/win/system/qorSystemView.h;
// KelvaroSim.exe binds the simulated machine's), the registry, a process
// snapshot and direct path queries, the file system read with redirection
// off.

TQorLoadedModuleList TQorWindowsFacts::LoadedModules() {
  TQorLoadedModuleList list;
  QorSystemView().LoadedModules(list);  // unread: not available
  return list;
}

bool TQorWindowsFacts::ServiceKeyExists(const std::wstring& serviceName) { return QorServiceKeyExists(serviceName); }

std::vector<std::uint32_t> TQorWindowsFacts::ProcessIdsNow() { return QorProcessIdsNow(); }

std::optional<std::vector<std::wstring>> TQorWindowsFacts::ListedNames(const std::wstring& folder,
                                                                       const std::vector<std::wstring>& names) {
  std::vector<TQorListedFile> listing;
  {
    TFSRedirOff off(redir);
    if (!QorSystemView().ListFolder(folder, listing)) return std::nullopt;
  }
  return QorNamesListed(listing, names);
}

TQorPathKind TQorWindowsFacts::PathKind(const std::wstring& path) {
  TFSRedirOff off(redir);
  return QorQueryPathKind(path);
}

// --- the known drivers ---------------------------------------------------------
// A driver file's two hashes (CryptoAPI, the file read once with
// redirection off) and the list file whose rows are added to the built-in
// list, where the system view in force puts it.

TQorFileHashTexts TQorWindowsFacts::FileHashes(const std::wstring& userPath) {
  // Redirection is off for opening the file only.
  const TQorFileHashes hashes = QorHashFileOnSystem(userPath, &redir);
  TQorFileHashTexts texts;
  if (hashes.file) texts.sha256 = QorSha256Text(*hashes.file);
  if (hashes.authenticode) texts.authenticode = QorSha256Text(*hashes.authenticode);
  return texts;
}

TQorProcessDetails TQorWindowsFacts::ProcessDetails(std::uint32_t processId, const std::wstring& imagePath) {
  TQorProcessDetails details;
  // The details are of the process the list names: where the id now runs
  // another image (the process ended and its id was given again, or the
  // simulated machine's id is a real process's here), nothing is given.
  if (!imagePath.empty()) {
    const std::wstring now = processSources_.ProcessImagePath(processId);
    if (!now.empty() && !QorSameText(now, imagePath)) return details;
  }
  QorReadProcessDetails(processId, details);
  if (imagePath.empty()) return details;
  // Many processes run one file (svchost.exe): each file is hashed and
  // checked once per run.
  const std::wstring key = QorLowerCase(imagePath);
  if (const auto known = imageFacts_.find(key); known != imageFacts_.end()) {
    details.sha256 = known->second.first;
    details.signature = known->second.second;
    return details;
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  bool found = false;
  {
    const TFSRedirOff off(redir);
    found = GetFileAttributesExW(imagePath.c_str(), GetFileExInfoStandard, &data) != FALSE;
  }
  if (!found || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return details;
  const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (size <= kQorMaxHashedImageSize) {
    const TQorFileHashes hashes = QorHashFileOnSystem(imagePath, &redir);
    if (hashes.file) details.sha256 = QorSha256Text(*hashes.file);
  }
  details.signature = SignatureText(imagePath);
  if (details.signature.size() > kQorMaxProcessSignature) details.signature.resize(kQorMaxProcessSignature);
  imageFacts_.emplace(key, std::make_pair(details.sha256, details.signature));
  return details;
}

TQorListFileAnswer TQorWindowsFacts::KnownDriverListFile() {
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

// --- the report's questions ----------------------------------------------------

std::optional<std::wstring> TQorWindowsFacts::DriverUsermodeFile(const std::wstring& driverFile) {
  if (!findDriverUsermodeFile) return std::nullopt;
  return findDriverUsermodeFile(driverFile);
}

TQorFileVersionTexts TQorWindowsFacts::FileVersionTexts(const std::wstring& path) {
  TQorFileVersionTexts texts;
  redir.DisableRedir();
  QorReadFileVersionTexts(path, texts);
  redir.RevertRedir();
  return texts;
}

std::wstring TQorWindowsFacts::SignatureSource(const std::wstring& path) {
  if (path.empty()) return std::wstring();
  if (!verifier_) CreateVerifier();
  return verifier_->SignatureSource(path);
}

void TQorWindowsFacts::ShowPage(const std::wstring& page) {
  if (showPage) showPage(page);
}
