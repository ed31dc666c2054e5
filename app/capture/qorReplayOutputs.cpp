#include "qorReplayOutputs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#else
#include <unistd.h>
#endif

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

// A file descriptor, closed once.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() { Close(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int get() const { return fd_; }
  bool Close() {
    if (fd_ < 0) return true;
#ifdef _WIN32
    const int rc = _close(fd_);
#else
    const int rc = ::close(fd_);
#endif
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
};

// Sixteen hexadecimal digits nobody can guess in advance.
std::string Unpredictable() {
  static std::random_device device;
  const std::uint64_t value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Makes a new file beside target under a name nobody can guess, never
// opening what is there already (an object of that name, a link too, fails
// the call: O_EXCL | O_NOFOLLOW, on Windows CREATE_NEW), and writes data to
// it. Returns the errno of a failure, 0 when done.
int WriteNew(const fs::path& target, const std::string& data, fs::path& made) {
  for (int attempt = 0;; ++attempt) {
    fs::path temporary = target;
    std::string suffix(".");
    suffix += Unpredictable();
    suffix += ".kelvaro-replay-part";
    temporary += suffix;
#ifdef _WIN32
    // _O_CREAT | _O_EXCL is CREATE_NEW: an existing name fails, a link too.
    int fd = -1;
    const int err = _wsopen_s(&fd, temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                              _SH_DENYRW, _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    const int err = fd >= 0 ? 0 : errno;
#endif
    if (err == EEXIST && attempt < 16) continue;  // taken (by chance or on purpose): another name
    if (err != 0) return err;
    made = temporary;
    TFd file(fd);
    std::size_t done = 0;
    while (done < data.size()) {
      const std::size_t chunk = std::min<std::size_t>(data.size() - done, 1u << 30);
#ifdef _WIN32
      const int wrote = _write(file.get(), data.data() + done, static_cast<unsigned>(chunk));
#else
      const ssize_t wrote = ::write(file.get(), data.data() + done, chunk);
#endif
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return wrote < 0 ? errno : EIO;
      done += static_cast<std::size_t>(wrote);
    }
    return file.Close() ? 0 : errno;
  }
}

}  // namespace

bool QorWriteReplayOutputs(const std::vector<TQorReplayOutput>& outputs, std::string& error) {
  TMade made;
  std::vector<std::pair<fs::path, fs::path>> moves;  // temporary file -> target
  for (const TQorReplayOutput& output : outputs) {
    if (!MakeFolders(output.path.parent_path(), made, error)) return false;
    fs::path temporary;
    const int err = WriteNew(output.path, output.data, temporary);
    if (!temporary.empty()) made.File(temporary);
    if (err != 0) {
      error = "cannot write \"" + output.path.string() + "\": " + std::generic_category().message(err);
      return false;
    }
    moves.emplace_back(temporary, output.path);
  }
  // Only a file can be replaced: a folder of that name fails the whole call
  // before any output is put in place. A link of that name is replaced
  // itself; what it points to is never written. (Each temporary file lies
  // beside its target, so the moves themselves only rename within one
  // folder.)
  for (const auto& [temporary, target] : moves) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_symlink(status)) {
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
