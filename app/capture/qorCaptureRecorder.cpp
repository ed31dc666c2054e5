#include "qorCaptureRecorder.h"

#include <stdexcept>

#include <algorithm>
#include <vector>

#include "qorKelvaroReplies.h"

namespace {

// The first answer to a question is the one kept.
template <class T>
T Keep(std::map<std::wstring, T>& answers, const std::wstring& question, T answer) {
  answers.emplace(question, answer);
  return answer;
}

std::vector<std::uint8_t> UsedBytes(std::uint32_t code, const void* buffer, std::size_t size) {
  if (!buffer || size == 0) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  return std::vector<std::uint8_t>(bytes, bytes + std::min(size, QorCaptureUsedSize(code, buffer, size)));
}

}  // namespace

void TQorCaptureRecorder::RecordSend(std::uint32_t code, const void* reply, std::size_t size) {
  TQorCaptureSend send;
  send.code = code;
  send.reply = UsedBytes(code, reply, size);
  // A missing buffer reads as an empty list: its count is 0.
  if (send.reply.empty()) send.reply.assign(4, 0);
  Store(std::move(send));
}

std::vector<std::uint8_t> TQorCaptureRecorder::RoutineRequestBytes(const void* buffer, std::size_t size) const {
  return UsedBytes(kQorReqRoutines, buffer, size);
}

void TQorCaptureRecorder::RecordRoutineSend(std::vector<std::uint8_t> request, const void* reply, std::size_t size) {
  TQorCaptureSend send;
  send.code = kQorReqRoutines;
  send.request = std::move(request);
  send.reply = UsedBytes(kQorReqRoutines, reply, size);
  Store(std::move(send));
}

void TQorCaptureRecorder::Store(TQorCaptureSend send) {
  // A failed write is the writer's to remember: the run asks it at the end.
  if (writer_)
    writer_->Send(send);
  else
    capture_.sends.push_back(std::move(send));
}

void TQorCaptureRecorder::RecordFilePath(const std::wstring& objectName, const std::wstring& path) {
  capture_.filePaths.emplace(objectName, path);
}

int TQorCaptureRecorder::Compare(const std::wstring& a, const std::wstring& b) {
  compared_.insert(a);
  compared_.insert(b);
  return compare_(a, b);
}

void TQorCaptureRecorder::FinishSortOrder() {
  std::vector<std::wstring> texts(compared_.begin(), compared_.end());
  std::stable_sort(texts.begin(), texts.end(),
                   [this](const std::wstring& a, const std::wstring& b) { return compare_(a, b) < 0; });
  // Texts the order holds equal share their rank.
  std::uint32_t rank = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0 && compare_(texts[i - 1], texts[i]) != 0) ++rank;
    capture_.sortOrder[texts[i]] = rank;
  }
}

std::wstring TQorCaptureRecorder::UsermodeFileName(const std::wstring& kernelPath) {
  return Keep(capture_.usermodeFileNames, kernelPath, facts_.UsermodeFileName(kernelPath));
}
TQorFileVersionTexts TQorCaptureRecorder::FileInfo(const std::wstring& userPath) {
  return Keep(capture_.fileInfos, userPath, facts_.FileInfo(userPath));
}
std::wstring TQorCaptureRecorder::SignatureText(const std::wstring& userPath) {
  return Keep(capture_.signatureTexts, userPath, facts_.SignatureText(userPath));
}
TQorServiceTexts TQorCaptureRecorder::ServiceInfo(const std::wstring& serviceName) {
  return Keep(capture_.serviceInfos, serviceName, facts_.ServiceInfo(serviceName));
}
bool TQorCaptureRecorder::IsStandardModule(const std::wstring& fileName) {
  return Keep(capture_.standardModules, fileName, facts_.IsStandardModule(fileName));
}
bool TQorCaptureRecorder::FileExists(const std::wstring& path) {
  return Keep(capture_.fileExists, path, facts_.FileExists(path));
}
TQorFileVersionTexts TQorCaptureRecorder::FileVersionTexts(const std::wstring& path) {
  return Keep(capture_.fileVersionTexts, path, host_.FileVersionTexts(path));
}
std::wstring TQorCaptureRecorder::SignatureSource(const std::wstring& path) {
  return Keep(capture_.signatureSources, path, host_.SignatureSource(path));
}

TQorLoadedModuleList TQorCaptureRecorder::LoadedModules() {
  // The first answer is the first reading's, the next the second's.
  if (!capture_.loadedModules) return *(capture_.loadedModules = hiding_.LoadedModules());
  if (!capture_.loadedModulesAgain) capture_.loadedModulesAgain = hiding_.LoadedModules();
  return *capture_.loadedModulesAgain;
}
bool TQorCaptureRecorder::ServiceKeyExists(const std::wstring& serviceName) {
  return Keep(capture_.serviceKeys, serviceName, hiding_.ServiceKeyExists(serviceName));
}
std::vector<std::uint32_t> TQorCaptureRecorder::ProcessIdsNow() {
  if (!capture_.processIdsNow) return *(capture_.processIdsNow = hiding_.ProcessIdsNow());
  if (!capture_.processIdsNowAgain) capture_.processIdsNowAgain = hiding_.ProcessIdsNow();
  return *capture_.processIdsNowAgain;
}
std::optional<std::vector<std::wstring>> TQorCaptureRecorder::ListedNames(const std::wstring& folder,
                                                                         const std::vector<std::wstring>& names) {
  const auto known = capture_.listings.find(folder);
  if (known != capture_.listings.end()) return known->second.listed;
  TQorCaptureListing listing{names, hiding_.ListedNames(folder, names)};
  capture_.listings.emplace(folder, listing);
  return listing.listed;
}
TQorPathKind TQorCaptureRecorder::PathKind(const std::wstring& path) {
  return Keep(capture_.pathKinds, path, hiding_.PathKind(path));
}

TQorFileHashTexts TQorCaptureRecorder::FileHashes(const std::wstring& userPath) {
  const auto known = capture_.fileHashes.find(userPath);
  if (known != capture_.fileHashes.end()) return known->second;
  return Keep(capture_.fileHashes, userPath, known_ ? known_->FileHashes(userPath) : TQorFileHashTexts());
}
TQorListFileAnswer TQorCaptureRecorder::KnownDriverListFile() {
  if (!capture_.knownDriverListFile) capture_.knownDriverListFile = known_ ? known_->KnownDriverListFile() : TQorListFileAnswer();
  return *capture_.knownDriverListFile;
}

TQorProcessSources TQorCaptureRecorder::ReadProcessSources() {
  if (!sources_) throw std::logic_error("the process sources are not recorded");
  capture_.processSources.push_back(sources_->ReadProcessSources());
  return capture_.processSources.back();
}

std::wstring TQorCaptureRecorder::ProcessImagePath(std::uint32_t processId) {
  if (!sources_) throw std::logic_error("the process sources are not recorded");
  return Keep(capture_.processImagePaths, std::to_wstring(processId), sources_->ProcessImagePath(processId));
}

bool TQorCaptureRecorder::IsSystemBuiltin(const std::wstring& path) {
  if (!sources_) throw std::logic_error("the process sources are not recorded");
  return Keep(capture_.systemBuiltins, path, sources_->IsSystemBuiltin(path));
}

TQorProcessDetails TQorCaptureRecorder::ProcessDetails(std::uint32_t processId, const std::wstring& imagePath) {
  if (!details_) return {};
  return Keep(capture_.processDetails, std::to_wstring(processId), details_->ProcessDetails(processId, imagePath));
}

TQorMemoryScan TQorCaptureRecorder::ScanProcessMemory() {
  if (!scanner_) throw std::logic_error("the memory scan is not recorded");
  capture_.memoryScan = scanner_->ScanProcessMemory();
  return *capture_.memoryScan;
}

// --- the kernel's side and the machine's -------------------------------------

IQorKernelSide& TQorCaptureRecorder::Kernel() {
  if (!kernel_) throw std::logic_error("the driver's replies are not recorded");
  return *kernel_;
}

IQorMachineSide& TQorCaptureRecorder::Machine() {
  if (!machine_) throw std::logic_error("the machine's answers are not recorded");
  return *machine_;
}

std::unique_ptr<IQorKernelReply> TQorCaptureRecorder::Send(std::uint32_t code) {
  std::unique_ptr<IQorKernelReply> reply = Kernel().Send(code);
  RecordSend(code, reply->data(), reply->size());
  return reply;
}

std::unique_ptr<IQorKernelReply> TQorCaptureRecorder::RoutineBuffer() { return Kernel().RoutineBuffer(); }

void TQorCaptureRecorder::SendRoutines(void* buffer, std::size_t size) {
  std::vector<std::uint8_t> written = RoutineRequestBytes(buffer, size);
  Kernel().SendRoutines(buffer, size);
  RecordRoutineSend(std::move(written), buffer, size);
}

TQorRoutineNameLists TQorCaptureRecorder::RoutineNames() {
  capture_.routineNames = Kernel().RoutineNames();
  return capture_.routineNames;
}

TQorOsVersion TQorCaptureRecorder::OsVersion() {
  capture_.osVersion = Kernel().OsVersion();
  return capture_.osVersion;
}

TQorStringList TQorCaptureRecorder::ProcessSnapshot() {
  capture_.processSnapshot = Kernel().ProcessSnapshot();
  return capture_.processSnapshot;
}

std::wstring TQorCaptureRecorder::FilePath(const std::wstring& objectName) {
  std::wstring path = Kernel().FilePath(objectName);
  RecordFilePath(objectName, path);
  return path;
}

bool TQorCaptureRecorder::CollectsFiles() { return Kernel().CollectsFiles(); }

bool TQorCaptureRecorder::RereadsLists() { return Kernel().RereadsLists(); }

void TQorCaptureRecorder::StopDriver() { Kernel().StopDriver(); }

std::wstring TQorCaptureRecorder::WindowsDir() {
  capture_.windowsDir = Machine().WindowsDir();
  return capture_.windowsDir;
}

std::wstring TQorCaptureRecorder::SystemDir() {
  capture_.systemDir = Machine().SystemDir();
  return capture_.systemDir;
}

TQorSystemSummary TQorCaptureRecorder::SystemSummary() { return Machine().SystemSummary(); }
