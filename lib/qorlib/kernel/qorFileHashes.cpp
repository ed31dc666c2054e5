#include "qorFileHashes.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <span>
#include <vector>

#include "qorPE.h"

namespace {

// Fills buffer as far as the file allows: a short read in the middle of a
// file is not its end.
long long ReadFull(const TQorReadPiece& read, std::uint8_t* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const long long n = read(buffer + got, size - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(got);
}

// The pieces of a file in order. The first is read at once; when the file
// goes on, a thread of its own reads one piece ahead while the caller hashes
// the last one, so that waiting for the disk and hashing overlap. The read
// function is only ever called by one thread at a time.
class TPieceReader {
 public:
  explicit TPieceReader(const TQorReadPiece& read) : read_(read), ahead_(kQorHashPieceSize) {}
  ~TPieceReader() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  TPieceReader(const TPieceReader&) = delete;
  TPieceReader& operator=(const TPieceReader&) = delete;

  // The next piece into buffer (of kQorHashPieceSize bytes): its size, 0 at
  // the end, negative on a read error.
  long long Next(std::vector<std::uint8_t>& buffer) {
    if (!started_) {
      started_ = true;
      const long long n = ReadFull(read_, buffer.data(), buffer.size());
      if (n == static_cast<long long>(buffer.size())) {
        wanted_ = true;
        thread_ = std::thread([this] { ReadAhead(); });
      }
      return n;
    }
    if (!thread_.joinable() || finished_) return 0;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
    ready_ = false;
    const long long n = result_;
    buffer.swap(ahead_);
    // The reader goes on only after a full piece: a short one ends the file.
    if (n == static_cast<long long>(buffer.size())) wanted_ = true;
    else finished_ = true;
    lock.unlock();
    changed_.notify_all();
    return n;
  }

 private:
  void ReadAhead() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return wanted_ || stop_; });
      if (stop_) return;
      wanted_ = false;
      lock.unlock();
      const long long n = ReadFull(read_, ahead_.data(), ahead_.size());
      lock.lock();
      result_ = n;
      ready_ = true;
      lock.unlock();
      changed_.notify_all();
      if (n != static_cast<long long>(ahead_.size())) return;
    }
  }

  const TQorReadPiece& read_;
  std::vector<std::uint8_t> ahead_;  // the thread's, between wanted_ and ready_
  bool started_ = false;
  bool finished_ = false;  // the thread read the file's last piece
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool wanted_ = false;
  bool ready_ = false;
  bool stop_ = false;
  long long result_ = 0;
};

template <class Char>
bool ParseHex(std::basic_string_view<Char> hex, TQorSha256& out) {
  if (hex.size() != 64) return false;
  TQorSha256 digest{};
  for (std::size_t i = 0; i < 64; ++i) {
    const Char c = hex[i];
    int v = 0;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return false;
    digest[i / 2] = static_cast<std::uint8_t>(digest[i / 2] << 4 | v);
  }
  out = digest;
  return true;
}

}  // namespace

TQorFileHashes QorHashStream(std::uint64_t fileSize, const TQorReadPiece& read, const TQorSha256Maker& make) {
  if (!make) return {};
  std::unique_ptr<IQorSha256> whole = make();
  std::unique_ptr<IQorSha256> image = make();
  if (!whole || !image) return {};
  std::vector<std::uint8_t> buffer(kQorHashPieceSize);
  std::optional<TQorPeAuthenticodeLayout> layout;
  // The ranges the Authenticode hash leaves out before the image's end, in
  // file order (the CheckSum field lies before the directory entries).
  std::uint64_t holes[2][2] = {};
  std::uint64_t at = 0;
  bool imageOk = true;
  TPieceReader pieces(read);
  for (bool first = true;; first = false) {
    const long long n = pieces.Next(buffer);
    if (n < 0) return {};
    if (n == 0) break;
    const auto got = static_cast<std::uint64_t>(n);
    if (first) {
      TQorPeAuthenticodeLayout l;
      if (QorPeAuthenticodeLayout(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)),
                                  fileSize, l)) {
        layout = l;
        holes[0][0] = l.checkSumOffset;
        holes[0][1] = l.checkSumOffset + 4;
        holes[1][0] = l.certEntryOffset;
        holes[1][1] = l.certEntryOffset + 8;
      }
    }
    if (!whole->Update(buffer.data(), static_cast<std::size_t>(got))) return {};
    if (layout && imageOk) {
      // This piece's part of the image, less the holes.
      std::uint64_t pos = at;
      const std::uint64_t end = std::min(at + got, layout->imageEnd);
      for (const auto& hole : holes) {
        if (pos >= end) break;
        const std::uint64_t upTo = std::min(hole[0], end);
        if (upTo > pos) {
          imageOk = image->Update(buffer.data() + (pos - at), static_cast<std::size_t>(upTo - pos));
          pos = upTo;
        }
        pos = std::max(pos, std::min(hole[1], end));
      }
      if (imageOk && pos < end) imageOk = image->Update(buffer.data() + (pos - at), static_cast<std::size_t>(end - pos));
    }
    at += got;
    if (at > fileSize) return {};
  }
  if (at != fileSize) return {};
  TQorFileHashes hashes;
  TQorSha256 digest{};
  if (!whole->Final(digest)) return {};
  hashes.file = digest;
  if (layout && imageOk && image->Final(digest)) hashes.authenticode = digest;
  return hashes;
}

TQorFileHashes QorHashFile(const std::filesystem::path& path, const TQorSha256Maker& make) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return QorHashStream(size, [&in](std::uint8_t* buffer, std::size_t want) -> long long {
    in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(want));
    if (in.bad()) return -1;
    return static_cast<long long>(in.gcount());
  }, make);
}

std::wstring QorSha256Text(const TQorSha256& digest) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text;
  text.reserve(64);
  for (const std::uint8_t b : digest) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

bool QorParseSha256(std::string_view hex, TQorSha256& out) { return ParseHex(hex, out); }
bool QorParseSha256(std::wstring_view hex, TQorSha256& out) { return ParseHex(hex, out); }
