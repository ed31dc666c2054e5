#include "qorCaptureRecorder.h"

#include <algorithm>
#include <vector>

#include "qorKelvaroReplies.h"

namespace {

template <class T>
void Keep(std::map<std::wstring, T>& answers, const std::wstring& question, const T& answer) {
  answers.emplace(question, answer);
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
  capture_.sends.push_back(std::move(send));
}

std::vector<std::uint8_t> TQorCaptureRecorder::RoutineRequestBytes(const void* buffer, std::size_t size) const {
  return UsedBytes(kQorReqRoutines, buffer, size);
}

void TQorCaptureRecorder::RecordRoutineSend(std::vector<std::uint8_t> request, const void* reply, std::size_t size) {
  TQorCaptureSend send;
  send.code = kQorReqRoutines;
  send.request = std::move(request);
  send.reply = UsedBytes(kQorReqRoutines, reply, size);
  capture_.sends.push_back(std::move(send));
}

void TQorCaptureRecorder::RecordFilePath(const std::wstring& objectName, const std::wstring& path) {
  Keep(capture_.filePaths, objectName, path);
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
  std::wstring answer = facts_.UsermodeFileName(kernelPath);
  Keep(capture_.usermodeFileNames, kernelPath, answer);
  return answer;
}

TQorFileVersionTexts TQorCaptureRecorder::FileInfo(const std::wstring& userPath) {
  TQorFileVersionTexts answer = facts_.FileInfo(userPath);
  Keep(capture_.fileInfos, userPath, answer);
  return answer;
}

std::wstring TQorCaptureRecorder::SignatureText(const std::wstring& userPath) {
  std::wstring answer = facts_.SignatureText(userPath);
  Keep(capture_.signatureTexts, userPath, answer);
  return answer;
}

TQorServiceTexts TQorCaptureRecorder::ServiceInfo(const std::wstring& serviceName) {
  TQorServiceTexts answer = facts_.ServiceInfo(serviceName);
  Keep(capture_.serviceInfos, serviceName, answer);
  return answer;
}

bool TQorCaptureRecorder::IsStandardModule(const std::wstring& fileName) {
  const bool answer = facts_.IsStandardModule(fileName);
  Keep(capture_.standardModules, fileName, answer);
  return answer;
}

bool TQorCaptureRecorder::FileExists(const std::wstring& path) {
  const bool answer = facts_.FileExists(path);
  Keep(capture_.fileExists, path, answer);
  return answer;
}

TQorFileVersionTexts TQorCaptureRecorder::FileVersionTexts(const std::wstring& path) {
  TQorFileVersionTexts answer = host_.FileVersionTexts(path);
  Keep(capture_.fileVersionTexts, path, answer);
  return answer;
}
