#include "qorCapture.h"

#include <algorithm>

#include "qorUtf8Text.h"

namespace {

template <class T>
const T& Answer(const std::map<std::wstring, T>& answers, const char* question, const std::wstring& argument) {
  const auto it = answers.find(argument);
  if (it == answers.end())
    throw TQorCaptureMissing(std::string("the capture has no answer to ") + question + "(\"" +
                             QorWideToUtf8(argument) + "\")");
  return it->second;
}

}  // namespace

std::wstring TQorReplayFacts::UsermodeFileName(const std::wstring& p) {
  return Answer(capture_.usermodeFileNames, "usermodeFileName", p);
}
TQorFileVersionTexts TQorReplayFacts::FileInfo(const std::wstring& p) { return Answer(capture_.fileInfos, "fileInfo", p); }
std::wstring TQorReplayFacts::SignatureText(const std::wstring& p) {
  return Answer(capture_.signatureTexts, "signatureText", p);
}
TQorServiceTexts TQorReplayFacts::ServiceInfo(const std::wstring& n) {
  return Answer(capture_.serviceInfos, "serviceInfo", n);
}
bool TQorReplayFacts::IsStandardModule(const std::wstring& n) {
  return Answer(capture_.standardModules, "isStandardModule", n);
}
bool TQorReplayFacts::FileExists(const std::wstring& p) { return Answer(capture_.fileExists, "fileExists", p); }
std::optional<std::wstring> TQorReplayFacts::DriverUsermodeFile(const std::wstring& driverFile) {
  if (!findDriverUsermodeFile) return std::nullopt;
  return findDriverUsermodeFile(driverFile);
}
TQorFileVersionTexts TQorReplayFacts::FileVersionTexts(const std::wstring& p) {
  return Answer(capture_.fileVersionTexts, "fileVersionTexts", p);
}
std::wstring TQorReplayFacts::SignatureSource(const std::wstring& p) {
  const auto it = capture_.signatureSources.find(p);
  return it == capture_.signatureSources.end() ? std::wstring() : it->second;
}
std::wstring TQorReplayFacts::FilePath(const std::wstring& n) { return Answer(capture_.filePaths, "filePath", n); }
int TQorReplayFacts::CompareText(const std::wstring& a, const std::wstring& b) const {
  const std::uint32_t x = Answer(capture_.sortOrder, "sortOrder", a);
  const std::uint32_t y = Answer(capture_.sortOrder, "sortOrder", b);
  return x < y ? -1 : x > y ? 1 : 0;
}

TQorLoadedModuleList TQorReplayFacts::LoadedModules() {
  if (moduleLists_++ > 0) {
    if (!capture_.loadedModulesAgain) throw TQorCaptureMissing("the capture has no answer to loadedModulesAgain()");
    return *capture_.loadedModulesAgain;
  }
  if (!capture_.loadedModules) throw TQorCaptureMissing("the capture has no answer to loadedModules()");
  return *capture_.loadedModules;
}
bool TQorReplayFacts::ServiceKeyExists(const std::wstring& n) {
  return Answer(capture_.serviceKeys, "serviceKeyExists", n);
}
std::vector<std::uint32_t> TQorReplayFacts::ProcessIdsNow() {
  if (snapshots_++ > 0) {
    if (!capture_.processIdsNowAgain) throw TQorCaptureMissing("the capture has no answer to processIdsNowAgain()");
    return *capture_.processIdsNowAgain;
  }
  if (!capture_.processIdsNow) throw TQorCaptureMissing("the capture has no answer to processIdsNow()");
  return *capture_.processIdsNow;
}
std::optional<std::vector<std::wstring>> TQorReplayFacts::ListedNames(const std::wstring& folder,
                                                                     const std::vector<std::wstring>& names) {
  const TQorCaptureListing& listing = Answer(capture_.listings, "listedNames", folder);
  for (const std::wstring& name : names) {
    if (std::find(listing.asked.begin(), listing.asked.end(), name) == listing.asked.end())
      throw TQorCaptureMissing("the capture's listing of \"" + QorWideToUtf8(folder) + "\" was not asked about \"" +
                               QorWideToUtf8(name) + "\"");
  }
  if (!listing.listed) return std::nullopt;
  std::vector<std::wstring> shown;
  for (const std::wstring& name : names)
    if (std::find(listing.listed->begin(), listing.listed->end(), name) != listing.listed->end()) shown.push_back(name);
  return shown;
}
TQorPathKind TQorReplayFacts::PathKind(const std::wstring& p) { return Answer(capture_.pathKinds, "pathKind", p); }

TQorFileHashTexts TQorReplayFacts::FileHashes(const std::wstring& p) {
  return Answer(capture_.fileHashes, "fileHashes", p);
}
TQorListFileAnswer TQorReplayFacts::KnownDriverListFile() {
  if (!capture_.knownDriverListFile) throw TQorCaptureMissing("the capture has no answer to knownDriverListFile()");
  return *capture_.knownDriverListFile;
}

TQorProcessSources TQorReplayFacts::ReadProcessSources() {
  if (readings_ >= capture_.processSources.size())
    throw TQorCaptureMissing("the capture has no answer to processSources() number " + std::to_string(readings_ + 1));
  return capture_.processSources[readings_++];
}

std::wstring TQorReplayFacts::ProcessImagePath(std::uint32_t processId) {
  return Answer(capture_.processImagePaths, "processImagePath", std::to_wstring(processId));
}

bool TQorReplayFacts::IsSystemBuiltin(const std::wstring& path) {
  return Answer(capture_.systemBuiltins, "isSystemBuiltin", path);
}

TQorProcessDetails TQorReplayFacts::ProcessDetails(std::uint32_t processId, const std::wstring&) {
  const auto it = capture_.processDetails.find(std::to_wstring(processId));
  return it == capture_.processDetails.end() ? TQorProcessDetails() : it->second;
}

TQorMemoryScan TQorReplayFacts::ScanProcessMemory() {
  if (!capture_.memoryScan) return TQorMemoryScan();
  return *capture_.memoryScan;
}
