/*
 * Stands in for the sources the analysis asks: a call goes on to the real one, and what comes back
 * is noted before the caller gets it. Answers keyed by a question mostly pass through Kept, and
 * driver replies through RecordSend or RecordRoutineSend; both routes end in the writer once one
 * is set, and in the capture otherwise. Two-reading answers, listings, hashes and single values go
 * straight into the capture. Compare collects texts during the run, and FinishSortOrder turns them
 * into ranks afterwards, so it has to come last. The optional sources must be set before the calls
 * that need them, several of which throw std::logic_error otherwise.
 */
#include "qorCaptureRecorder.h"

#include <stdexcept>

#include <algorithm>
#include <vector>

#include "qorKelvaroReplies.h"

namespace {

// The first answer to a question is the one kept.
template <class T>
T Keep(std::map<std::wstring, T>& answers, const std::wstring& question, T answer) {
  // emplace leaves an existing entry untouched, so a repeated question can't replace what was
  // kept.
  answers.emplace(question, answer);
  return answer;
}

// The size QorCaptureUsedSize works out is capped at the buffer's own: if it gives 500 for a
// 300-byte buffer, 300 is used, so the callers never read past the end. A null or empty buffer is
// answered with 0 before that function sees it.
std::size_t UsedSize(std::uint32_t code, const void* buffer, std::size_t size) {
  if (!buffer || size == 0) return 0;
  return std::min(size, QorCaptureUsedSize(code, buffer, size));
}

std::vector<std::uint8_t> UsedBytes(std::uint32_t code, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  return std::vector<std::uint8_t>(bytes, bytes + UsedSize(code, buffer, size));
}

}  // namespace

void TQorCaptureRecorder::RecordSend(std::uint32_t code, const void* reply, std::size_t size) {
  // Written from the reply buffer itself: the files list's reply is some
  // 65 MB at capacity, which a copy would add to the run's peak. A failed
  // write is the writer's to remember: the run asks it at the end.
  if (writer_) {
    // Four zero bytes are what the unstreamed path below stores for an empty reply, so both ways
    // of taking a capture record the same thing.
    static const std::uint8_t kEmptyList[4] = {};
    const std::size_t used = UsedSize(code, reply, size);
    if (used == 0)
      writer_->Send(code, nullptr, 0, kEmptyList, sizeof kEmptyList);
    else
      writer_->Send(code, nullptr, 0, static_cast<const std::uint8_t*>(reply), used);
    return;
  }
  TQorCaptureSend send;
  send.code = code;
  send.reply = UsedBytes(code, reply, size);
  // A missing buffer reads as an empty list: its count is 0.
  if (send.reply.empty()) send.reply.assign(4, 0);
  Store(std::move(send));
}

// To be called before the send, because the driver's reply comes back in the same buffer and
// overwrites the request.
std::vector<std::uint8_t> TQorCaptureRecorder::RoutineRequestBytes(const void* buffer, std::size_t size) const {
  return UsedBytes(kQorReqRoutines, buffer, size);
}

// Unlike RecordSend, an empty reply stays empty here; no zero count is put in its place.
void TQorCaptureRecorder::RecordRoutineSend(std::vector<std::uint8_t> request, const void* reply, std::size_t size) {
  TQorCaptureSend send;
  send.code = kQorReqRoutines;
  send.request = std::move(request);
  if (writer_) {
    // The request was copied before the send overwrote it; the reply is
    // written from the buffer.
    writer_->Send(kQorReqRoutines, send.request.data(), send.request.size(), static_cast<const std::uint8_t*>(reply),
                  UsedSize(kQorReqRoutines, reply, size));
    return;
  }
  send.reply = UsedBytes(kQorReqRoutines, reply, size);
  Store(std::move(send));
}

void TQorCaptureRecorder::Store(TQorCaptureSend send) { capture_.sends.push_back(std::move(send)); }

void TQorCaptureRecorder::RecordFilePath(const std::wstring& objectName, const std::wstring& path) {
  Kept(capture_.filePaths, TQorAnswerGroup::FilePath, objectName, path);
}

// The answer is an argument, so the source has already been asked by the time this runs, on
// repeated questions too. The caller gets the answer just taken, while the map holds on to the
// first one.
template <class T>
T TQorCaptureRecorder::Kept(std::map<std::wstring, T>& answers, TQorAnswerGroup group, const std::wstring& question,
                            T answer) {
  // While the file is written as the analysis runs, the writer keeps the
  // answer in its own compact form; else the first one is kept here.
  if (writer_)
    writer_->Answer(group, question, answer);
  else
    answers.emplace(question, answer);
  return answer;
}

// The set holds each text once however often it is compared. Both go in before the comparison, so
// each text the order was asked about gets a rank later.
int TQorCaptureRecorder::Compare(const std::wstring& a, const std::wstring& b) {
  compared_.insert(a);
  compared_.insert(b);
  return compare_(a, b);
}

// Example with an order that ignores case: the set holds "A", "B", "a" at places 0, 1, 2. Sorting
// gives the places 0, 2, 1, and the ranks become 0 for "A" and "a" and 1 for "B".
void TQorCaptureRecorder::FinishSortOrder() {
  // The texts are ranked where they stand, by their places in the set, and
  // each one is then moved into the capture: at capacity they are tens of
  // thousands of paths, never held twice.
  std::vector<const std::wstring*> texts;
  texts.reserve(compared_.size());
  // Pointers to a set's elements stay valid while nothing is erased, so compared_ must not lose a
  // text until the ranks are done.
  for (const std::wstring& t : compared_) texts.push_back(&t);
  std::vector<std::uint32_t> order(texts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return compare_(*texts[a], *texts[b]) < 0; });
  // Texts the order holds equal share their rank.
  std::vector<std::uint32_t> ranks(texts.size());
  std::uint32_t rank = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Comparing neighbours is enough, since sorting has put equal texts side by side. The rank
    // goes up only where the text differs from the one before, which leaves no gaps.
    if (i > 0 && compare_(*texts[order[i - 1]], *texts[order[i]]) != 0) ++rank;
    ranks[order[i]] = rank;
  }
  // Swapping with a temporary gives the memory back at once, where clear() would keep the
  // capacity. The pointers are also of no use once the loop below starts emptying the set.
  std::vector<const std::wstring*>().swap(texts);
  std::vector<std::uint32_t>().swap(order);
  // Taking the first node each time walks the set in the order texts was filled, so the i-th text
  // belongs to ranks[i]. Extracting the node is what allows the text to be moved, as elements
  // inside a set are const. The set ends up empty.
  for (std::size_t i = 0; !compared_.empty(); ++i) {
    auto node = compared_.extract(compared_.begin());
    capture_.sortOrder[std::move(node.value())] = ranks[i];
  }
}

std::wstring TQorCaptureRecorder::UsermodeFileName(const std::wstring& kernelPath) {
  return Kept(capture_.usermodeFileNames, TQorAnswerGroup::UsermodeFileName, kernelPath, facts_.UsermodeFileName(kernelPath));
}
TQorFileVersionTexts TQorCaptureRecorder::FileInfo(const std::wstring& userPath) {
  return Kept(capture_.fileInfos, TQorAnswerGroup::FileInfo, userPath, facts_.FileInfo(userPath));
}
std::wstring TQorCaptureRecorder::SignatureText(const std::wstring& userPath) {
  return Kept(capture_.signatureTexts, TQorAnswerGroup::SignatureText, userPath, facts_.SignatureText(userPath));
}
TQorServiceTexts TQorCaptureRecorder::ServiceInfo(const std::wstring& serviceName) {
  return Kept(capture_.serviceInfos, TQorAnswerGroup::ServiceInfo, serviceName, facts_.ServiceInfo(serviceName));
}
bool TQorCaptureRecorder::IsStandardModule(const std::wstring& fileName) {
  return Kept(capture_.standardModules, TQorAnswerGroup::IsStandardModule, fileName, facts_.IsStandardModule(fileName));
}
bool TQorCaptureRecorder::FileExists(const std::wstring& path) {
  return Kept(capture_.fileExists, TQorAnswerGroup::FileExists, path, facts_.FileExists(path));
}
// Same result type as FileInfo, but asked of the report host and kept in a map of its own, so the
// two answers for one path don't mix.
TQorFileVersionTexts TQorCaptureRecorder::FileVersionTexts(const std::wstring& path) {
  return Kept(capture_.fileVersionTexts, TQorAnswerGroup::FileVersionTexts, path, host_.FileVersionTexts(path));
}
std::wstring TQorCaptureRecorder::SignatureSource(const std::wstring& path) {
  return Kept(capture_.signatureSources, TQorAnswerGroup::SignatureSource, path, host_.SignatureSource(path));
}

// Only two readings are ever taken: the third call and later ones get the second reading again
// without asking hiding_.
TQorLoadedModuleList TQorCaptureRecorder::LoadedModules() {
  // The first answer is the first reading's, the next the second's.
  if (!capture_.loadedModules) return *(capture_.loadedModules = hiding_.LoadedModules());
  if (!capture_.loadedModulesAgain) capture_.loadedModulesAgain = hiding_.LoadedModules();
  return *capture_.loadedModulesAgain;
}
bool TQorCaptureRecorder::ServiceKeyExists(const std::wstring& serviceName) {
  return Kept(capture_.serviceKeys, TQorAnswerGroup::ServiceKeyExists, serviceName, hiding_.ServiceKeyExists(serviceName));
}
// Works in two readings like LoadedModules, so the number of calls decides which one the caller
// sees.
std::vector<std::uint32_t> TQorCaptureRecorder::ProcessIdsNow() {
  if (!capture_.processIdsNow) return *(capture_.processIdsNow = hiding_.ProcessIdsNow());
  if (!capture_.processIdsNowAgain) capture_.processIdsNowAgain = hiding_.ProcessIdsNow();
  return *capture_.processIdsNowAgain;
}
// The folder alone is the key: a later call for it gets the first answer, whatever names it
// passes. The names are stored beside the answer to show what was asked. An answer without a value
// is kept as well and not asked for again.
std::optional<std::vector<std::wstring>> TQorCaptureRecorder::ListedNames(const std::wstring& folder,
                                                                         const std::vector<std::wstring>& names) {
  const auto known = capture_.listings.find(folder);
  if (known != capture_.listings.end()) return known->second.listed;
  TQorCaptureListing listing{names, hiding_.ListedNames(folder, names)};
  capture_.listings.emplace(folder, listing);
  return listing.listed;
}
TQorPathKind TQorCaptureRecorder::PathKind(const std::wstring& path) {
  return Kept(capture_.pathKinds, TQorAnswerGroup::PathKind, path, hiding_.PathKind(path));
}

// Looked up before asking, so a file is hashed at most once per path through here, unlike the
// answers that go through Kept. Without known_, the empty texts are recorded as the answer.
TQorFileHashTexts TQorCaptureRecorder::FileHashes(const std::wstring& userPath) {
  const auto known = capture_.fileHashes.find(userPath);
  if (known != capture_.fileHashes.end()) return known->second;
  return Keep(capture_.fileHashes, userPath, known_ ? known_->FileHashes(userPath) : TQorFileHashTexts());
}
TQorListFileAnswer TQorCaptureRecorder::KnownDriverListFile() {
  if (!capture_.knownDriverListFile) capture_.knownDriverListFile = known_ ? known_->KnownDriverListFile() : TQorListFileAnswer();
  return *capture_.knownDriverListFile;
}

// Each call adds a reading at the end, so the order of the calls is the order in the capture.
TQorProcessSources TQorCaptureRecorder::ReadProcessSources() {
  if (!sources_) throw std::logic_error("the process sources are not recorded");
  capture_.processSources.push_back(sources_->ReadProcessSources());
  return capture_.processSources.back();
}

// The map is keyed by text, so the id is written in decimal: process 1234 is kept under "1234".
std::wstring TQorCaptureRecorder::ProcessImagePath(std::uint32_t processId) {
  if (!sources_) throw std::logic_error("the process sources are not recorded");
  return Kept(capture_.processImagePaths, TQorAnswerGroup::ProcessImagePath, std::to_wstring(processId), sources_->ProcessImagePath(processId));
}

bool TQorCaptureRecorder::IsSystemBuiltin(const std::wstring& path) {
  if (!sources_) throw std::logic_error("the process sources are not recorded");
  return Kept(capture_.systemBuiltins, TQorAnswerGroup::IsSystemBuiltin, path, sources_->IsSystemBuiltin(path));
}

// imagePath is only passed on; the key is the process id alone.
TQorProcessDetails TQorCaptureRecorder::ProcessDetails(std::uint32_t processId, const std::wstring& imagePath) {
  if (!details_) return {};
  return Kept(capture_.processDetails, TQorAnswerGroup::ProcessDetails, std::to_wstring(processId), details_->ProcessDetails(processId, imagePath));
}

// A second scan would replace the first in the capture.
TQorMemoryScan TQorCaptureRecorder::ScanProcessMemory() {
  if (!scanner_) throw std::logic_error("the memory scan is not recorded");
  capture_.memoryScan = scanner_->ScanProcessMemory();
  return *capture_.memoryScan;
}

// --- the kernel's side and the machine's -------------------------------------

IQorKernelSide& TQorCaptureRecorder::Kernel() {
  // The kernel-side methods below go through here, so a call made before RecordKernel ends in an
  // exception and not in a null pointer.
  if (!kernel_) throw std::logic_error("the driver's replies are not recorded");
  return *kernel_;
}

IQorMachineSide& TQorCaptureRecorder::Machine() {
  if (!machine_) throw std::logic_error("the machine's answers are not recorded");
  return *machine_;
}

// Recorded before the reply is handed over, while it is still as it came back. The kernel side
// must return a reply object, since it is dereferenced here; the data inside may be null.
std::unique_ptr<IQorKernelReply> TQorCaptureRecorder::Send(std::uint32_t code) {
  std::unique_ptr<IQorKernelReply> reply = Kernel().Send(code);
  RecordSend(code, reply->data(), reply->size());
  return reply;
}

std::unique_ptr<IQorKernelReply> TQorCaptureRecorder::RoutineBuffer() { return Kernel().RoutineBuffer(); }

// The order matters: the request is copied first, the send then overwrites the buffer, and only
// after that is the reply read from it. If the send throws, nothing is recorded.
void TQorCaptureRecorder::SendRoutines(void* buffer, std::size_t size) {
  std::vector<std::uint8_t> written = RoutineRequestBytes(buffer, size);
  Kernel().SendRoutines(buffer, size);
  RecordRoutineSend(std::move(written), buffer, size);
}

// Each call overwrites the kept names, so here the last answer stays and not the first; OsVersion,
// ProcessSnapshot and the two folders do the same.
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

// Passed through without being recorded, as are RereadsLists and StopDriver.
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
