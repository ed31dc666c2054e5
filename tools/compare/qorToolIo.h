// Small helpers the native tools share: paths from UTF-8 texts (the tools
// take their arguments as UTF-8 on every system; on Windows wmain converts
// them), whole files read into memory, and the tools' entry point.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A path from its UTF-8 text, and back.
std::filesystem::path QorToolPath(const std::string& utf8);
std::string QorToolPathText(const std::filesystem::path& path);

// The whole file; false (text untouched) when it cannot be read.
bool QorToolReadFile(const std::filesystem::path& path, std::string& text);

// The tool's own main, called with its arguments (without the program name)
// as UTF-8 texts.
int QorToolMain(const std::vector<std::string>& args);

#ifdef _WIN32
// The Windows builds are linked with -municode: their entry point is wmain.
#define QOR_TOOL_ENTRY                                                               \
  int wmain(int argc, wchar_t** argv) {                                              \
    std::vector<std::string> args;                                                   \
    for (int i = 1; i < argc; ++i)                                                   \
      args.push_back(QorToolPathText(std::filesystem::path(std::wstring(argv[i])))); \
    return QorToolMain(args);                                                        \
  }
#else
#define QOR_TOOL_ENTRY                                                    \
  int main(int argc, char** argv) {                                       \
    return QorToolMain(std::vector<std::string>(argv + 1, argv + argc)); \
  }
#endif
