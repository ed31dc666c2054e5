#include "qorToolIo.h"

#include <fstream>

namespace fs = std::filesystem;

fs::path QorToolPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string QorToolPathText(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool QorToolReadFile(const fs::path& path, std::string& text) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size < 0) return false;
  std::string read(static_cast<std::size_t>(size), '\0');
  if (size > 0 && !in.read(read.data(), size)) return false;
  text = std::move(read);
  return true;
}
