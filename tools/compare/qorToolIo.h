// Small helpers the native tools share: paths from UTF-8 texts (the tools
// take their arguments as UTF-8 on every system; on Windows wmain converts
// them), whole files read into memory up to a limit, texts made safe for a
// terminal, and the tools' entry point.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A path from its UTF-8 text, and back.
std::filesystem::path QorToolPath(const std::string& utf8);
std::string QorToolPathText(const std::filesystem::path& path);

// The whole file; false (text untouched) when it cannot be read: then error
// says why ("cannot be read", "not a file", or that it is larger than limit
// bytes, with the limit). Only regular files are read, and never more than
// limit bytes (a file that grows while it is read is refused too).
bool QorToolReadFile(const std::filesystem::path& path, std::string& text, std::uint64_t limit, std::string& error);

// A text for the terminal: control characters (U+0000 to U+001F, U+007F and
// U+0080 to U+009F) written as \xNN or \u00NN, so that no name from a scan
// can move the cursor, change colours or set the window's title (backslashes
// stay as they are: Windows paths are full of them). A line end stays one
// when keepLineEnds is true.
std::string QorTerminalText(std::string_view text, bool keepLineEnds = false);

// Runs a tool's main: any exception (an allocation that fails too) ends the
// tool with "NAME: internal error: ..." on standard error and exit code 70.
int QorToolGuard(const char* name, const std::function<int()>& body);

// The tool's own main, called with its arguments (without the program name)
// as UTF-8 texts.
int QorToolMain(const std::vector<std::string>& args);

// The entry point, NAME the tool's name for its messages.
#ifdef _WIN32
// The Windows builds are linked with -municode: their entry point is wmain.
#define QOR_TOOL_ENTRY(NAME)                                                           \
  int wmain(int argc, wchar_t** argv) {                                                \
    return QorToolGuard(NAME, [&] {                                                    \
      std::vector<std::string> args;                                                   \
      for (int i = 1; i < argc; ++i)                                                   \
        args.push_back(QorToolPathText(std::filesystem::path(std::wstring(argv[i])))); \
      return QorToolMain(args);                                                        \
    });                                                                                \
  }
#else
#define QOR_TOOL_ENTRY(NAME)                                                                                   \
  int main(int argc, char** argv) {                                                                            \
    return QorToolGuard(NAME, [&] { return QorToolMain(std::vector<std::string>(argv + 1, argv + argc)); }); \
  }
#endif
