#include "qorReplayOutputs.h"

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// What a failed call must take back.
class TMade {
 public:
  ~TMade() {
    if (kept_) return;
    std::error_code ignored;
    for (const fs::path& file : files_) fs::remove(file, ignored);
    // The newest folder first; a folder is removed only while empty.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) fs::remove(*it, ignored);
  }
  void File(const fs::path& p) { files_.push_back(p); }
  void Folder(const fs::path& p) { folders_.push_back(p); }
  void Keep() { kept_ = true; }

 private:
  std::vector<fs::path> files_, folders_;
  bool kept_ = false;
};

// The folders on the way to p that do not exist yet, made one by one.
bool MakeFolders(const fs::path& folder, TMade& made, std::string& error) {
  if (folder.empty()) return true;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  if (!MakeFolders(folder.parent_path(), made, error)) return false;
  if (!fs::create_directory(folder, ec) && !fs::is_directory(folder)) {
    error = "cannot make the folder \"" + folder.string() + "\": " + (ec ? ec.message() : "a file has that name");
    return false;
  }
  made.Folder(folder);
  return true;
}

}  // namespace

bool QorWriteReplayOutputs(const std::vector<TQorReplayOutput>& outputs, std::string& error) {
  TMade made;
  std::vector<std::pair<fs::path, fs::path>> moves;  // temporary file -> target
  for (const TQorReplayOutput& output : outputs) {
    if (!MakeFolders(output.path.parent_path(), made, error)) return false;
    fs::path temporary = output.path;
    temporary += ".kelvaro-replay-part";
    made.File(temporary);
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(output.data.data(), static_cast<std::streamsize>(output.data.size()));
    out.close();
    if (!out) {
      std::error_code ec(errno, std::generic_category());
      error = "cannot write \"" + output.path.string() + "\": " + ec.message();
      return false;
    }
    moves.emplace_back(temporary, output.path);
  }
  // Only a file can be replaced: a folder of that name fails the whole call
  // before any output is put in place. (Each temporary file lies beside its
  // target, so the moves themselves only rename within one folder.)
  for (const auto& [temporary, target] : moves) {
    std::error_code ec;
    if (fs::exists(target, ec) && !fs::is_regular_file(target, ec)) {
      error = "cannot write \"" + target.string() + "\": a folder or another object has that name";
      return false;
    }
  }
  for (const auto& [temporary, target] : moves) {
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) {
      error = "cannot write \"" + target.string() + "\": " + ec.message();
      return false;
    }
  }
  made.Keep();
  return true;
}
