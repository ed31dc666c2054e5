// A stand-in for robocopy in the tests of fleet-job.cmd and the fleet quick
// start under Wine, whose own robocopy copies nothing. It copies as the
// options used there ask (/E, /MIR, /XD NAME...; /R, /W, /NP, /NJH, /NJS are
// accepted and ignored), appends its command line to the file named by
// KELVARO_ROBOCOPY_LOG, and ends like robocopy: 1 files copied, 0 nothing to
// copy, 16 a failure (also when KELVARO_ROBOCOPY_FAIL is set, to test what
// the job does when the share cannot be reached).
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

int wmain(int argc, wchar_t** argv) {
  if (const wchar_t* log = _wgetenv(L"KELVARO_ROBOCOPY_LOG")) {
    std::wofstream out(log, std::ios::app);
    for (int i = 1; i < argc; ++i) out << (i > 1 ? L" " : L"") << argv[i];
    out << L"\n";
  }
  if (_wgetenv(L"KELVARO_ROBOCOPY_FAIL") || argc < 3) return 16;
  const fs::path source = argv[1], target = argv[2];
  bool recurse = false, mirror = false;
  std::set<std::wstring> skipped;
  for (int i = 3; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (_wcsicmp(a.c_str(), L"/E") == 0) recurse = true;
    else if (_wcsicmp(a.c_str(), L"/MIR") == 0) recurse = mirror = true;
    else if (_wcsicmp(a.c_str(), L"/XD") == 0) {
      while (i + 1 < argc && argv[i + 1][0] != L'/') skipped.insert(argv[++i]);
    } else if (_wcsnicmp(a.c_str(), L"/R:", 3) != 0 && _wcsnicmp(a.c_str(), L"/W:", 3) != 0 &&
               _wcsicmp(a.c_str(), L"/NP") != 0 && _wcsicmp(a.c_str(), L"/NJH") != 0 &&
               _wcsicmp(a.c_str(), L"/NJS") != 0)
      return 16;
  }
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return 16;
  if (mirror) fs::remove_all(target, ec);
  fs::create_directories(target, ec);
  if (ec) return 16;
  int copied = 0;
  for (auto it = fs::recursive_directory_iterator(source, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path relative = fs::relative(it->path(), source, ec);
    if (it->is_directory()) {
      if (!recurse || skipped.count(it->path().filename().wstring())) {
        it.disable_recursion_pending();
        continue;
      }
      fs::create_directories(target / relative, ec);
    } else {
      fs::copy_file(it->path(), target / relative, fs::copy_options::overwrite_existing, ec);
      ++copied;
    }
    if (ec) return 16;
  }
  return ec ? 16 : (copied ? 1 : 0);
}
