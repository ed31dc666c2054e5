/*
 * Gives the native tools their file input, their terminal output and a frame around their main
 * function. A file is read whole into memory within a byte limit, and the caller's text changes
 * only on success. Text for a terminal is walked byte by byte, with UTF-8 sequences kept whole and
 * control bytes written out. The guard turns an exception into exit code 70 and sends the
 * exception's own text through the same escaping.
 */
#include "qorToolIo.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <new>

namespace fs = std::filesystem;

fs::path QorToolPath(const std::string& utf8) {
  // The char8_t string makes the path take the bytes as UTF-8; from a plain std::string Windows
  // would read them in the system code page.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string QorToolPathText(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool QorToolReadFile(const fs::path& path, std::string& text, std::uint64_t limit, std::string& error) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) {
    error = "cannot be read";
    return false;
  }
  if (!fs::is_regular_file(status)) {
    error = "not a file";
    return false;
  }
  const auto tooLarge = [&] {
    // A limit of 4096 gives "4 KiB", 128ull << 20 gives "128 MiB"; the shift rounds down.
    error = "larger than " +
            (limit >= (1u << 20) ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit >> 10) + " KiB") +
            ", more than any scan writes: refused";
    return false;
  };
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    error = "cannot be read";
    return false;
  }
  if (size > limit) return tooLarge();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot be read";
    return false;
  }
  // Read in pieces up to one byte past the limit: the size asked before is
  // only a hint (a file may grow, and some files tell no size).
  std::string read;
  read.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof buffer);
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    // Tested before the append, so the text held stays within limit even when the file grew after
    // file_size.
    if (read.size() + static_cast<std::uint64_t>(got) > limit) return tooLarge();
    read.append(buffer, static_cast<std::size_t>(got));
  }
  if (in.bad()) {
    error = "cannot be read";
    return false;
  }
  text = std::move(read);
  return true;
}

std::string QorTerminalText(std::string_view text, bool keepLineEnds) {
  std::string out;
  out.reserve(text.size());
  char hex[8];
  const auto escape = [&](const char* format, unsigned value) {
    std::snprintf(hex, sizeof hex, format, value);
    out += hex;
  };
  const auto continuation = [&](std::size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\n' && keepLineEnds) out += '\n';
      else if (c < 0x20 || c == 0x7F) escape("\\x%02X", c);
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A UTF-8 sequence is kept whole, except the C1 controls U+0080 to
    // U+009F (a terminal may take U+009B for ESC [); a byte of no sequence
    // (which a terminal reading 8-bit controls might take for one) is
    // written out.
    const std::size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    bool whole = length != 0;
    // A sequence cut short fails here: the bytes E2 82 41 come out as \xE2, \x82 and A, since one
    // byte is consumed at a time.
    for (std::size_t k = 1; whole && k < length; ++k) whole = continuation(i + k);
    if (!whole) {
      escape("\\x%02X", c);
      ++i;
    } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      escape("\\u%04X", static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

int QorToolGuard(const char* name, const std::function<int()>& body) {
  constexpr int kSoftware = 70;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // fputs needs no new string here, where memory has just run out.
    std::fputs(name, stderr);
    std::fputs(": internal error: out of memory\n", stderr);
  } catch (const std::exception& e) {
    // Building the escaped text can throw too; the inner catch then falls back to a fixed message.
    try {
      std::cerr << name << ": internal error: " << QorTerminalText(e.what()) << "\n";
    } catch (...) {
      std::fputs(name, stderr);
      std::fputs(": internal error\n", stderr);
    }
  } catch (...) {
    std::fputs(name, stderr);
    std::fputs(": internal error\n", stderr);
  }
  return kSoftware;
}
