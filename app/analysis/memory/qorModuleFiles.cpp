#include "qorModuleFiles.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

bool QorHasDosMark(std::span<const std::uint8_t> head, std::string_view mark) {
  return head.size() >= 0x40 + mark.size() && head[0] == 'M' && head[1] == 'Z' &&
         std::memcmp(head.data() + 0x40, mark.data(), mark.size()) == 0;
}

TQorModuleFile::TQorModuleFile(std::vector<std::uint8_t> b) : bytes(std::move(b)), layout(bytes) {
  placeholder = QorHasDosMark(bytes, "Wine placeholder DLL");
}

std::wstring QorFileNotJudged(const TQorModuleFile& file) {
  if (file.layout.TablesCut()) return L"its file's tables are larger than the scan allows for one file";
  return {};
}

namespace {
std::uint64_t Held(const TQorModuleFile& f) { return f.bytes.size() + f.layout.TableBytes(); }
}  // namespace

std::shared_ptr<const TQorModuleFile> TQorModuleFiles::Get(const std::wstring& path) {
  auto file = Find(path);
  if (file && handedOut_.emplace(file.get(), true).second) {
    const std::uint64_t size = Held(*file);
    if (size > processLimit_ - std::min(processLimit_, processHeld_)) throw TQorProcessBudgetExhausted{};
    processHeld_ += size;
  }
  return file;
}

std::shared_ptr<const TQorModuleFile> TQorModuleFiles::Find(const std::wstring& path) {
  if (const auto it = asAsked_.find(path); it != asAsked_.end()) return it->second;
  std::wstring key = path;
  for (auto& c : key) c = static_cast<wchar_t>(std::towlower(c));
  if (const auto it = files_.find(key); it != files_.end()) {
    if (asAsked_.size() < 65536) asAsked_.emplace(path, it->second);
    return it->second;
  }
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<const TQorModuleFile> file;
  if (!path.empty() && source_.ModuleFile(path, bytes, maxFileSize_) && bytes.size() <= maxFileSize_) {
    ++filesRead_;
    auto f = std::make_shared<TQorModuleFile>(std::move(bytes));
    if (f->layout.Valid()) file = std::move(f);
  }
  const std::uint64_t size = file ? Held(*file) : 0;
  if (cached_ + size > maxCached_) {
    files_.clear();  // the scans in progress keep what they hold
    asAsked_.clear();
    cached_ = 0;
  }
  cached_ += size;
  files_.emplace(std::move(key), file);
  return file;
}
