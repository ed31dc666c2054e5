#include "qorObject2File.h"

#include <utility>

#include "qorStrings.h"

namespace {

constexpr std::wstring_view kDosPrefix = L"\\??\\";
constexpr std::wstring_view kUncPrefix = L"unc\\";
constexpr std::wstring_view kRedirector = L"\\device\\lanmanredirector";
constexpr std::wstring_view kSystemRoot = L"\\systemroot";
constexpr std::wstring_view kWindows = L"\\windows";

bool StartsWith(std::wstring_view s, std::wstring_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

TQorObject2FilePath::TQorObject2FilePath(TQorDosDeviceSource dosDevices, TQorWindowsDirSource windowsDir,
                                         bool initializeNow)
    : dosDevices(std::move(dosDevices)), windowsDir(std::move(windowsDir)) {
  if (initializeNow) RefreshDosDrives();
}

void TQorObject2FilePath::RefreshDosDrives() {
  std::vector<std::wstring> drives;
  std::vector<std::wstring> paths;
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    std::optional<std::wstring> target = dosDevices ? dosDevices(letter) : std::nullopt;
    if (!target) continue;
    drives.push_back(std::wstring(1, letter) + L":");
    std::wstring_view path = *target;
    // A drive substituted onto a folder reads as \??\c:\dir.
    if (StartsWith(path, kDosPrefix)) path.remove_prefix(kDosPrefix.size());
    paths.push_back(QorLowerCase(path));
  }

  for (std::wstring& path : paths) {
    // A drive substituted onto a network share: unc\server\share.
    if (StartsWith(path, kUncPrefix)) path = std::wstring(kRedirector) + path.substr(kUncPrefix.size() - 1);
    // A drive substituted onto a folder of another drive: that drive's device
    // path as it stands now, followed by the folder.
    for (std::size_t j = 0; j < drives.size(); ++j) {
      const std::wstring drive = QorLowerCase(drives[j]);
      if (StartsWith(path, drive)) {
        path = paths[j] + path.substr(drive.size());
        break;
      }
    }
  }

  // A path through the redirector becomes \\server\share\...
  drives.emplace_back(L"\\");
  paths.emplace_back(kRedirector);

  volDrives = std::move(drives);
  volPaths = std::move(paths);
  initialized = true;
}

std::size_t FindDevicePath(std::wstring_view lowPath, std::wstring_view devicePath) {
  if (devicePath.empty()) return std::wstring_view::npos;
  for (std::size_t p = lowPath.find(devicePath); p != std::wstring_view::npos;
       p = lowPath.find(devicePath, p + 1)) {
    const std::size_t end = p + devicePath.size();
    if (end == lowPath.size() || lowPath[end] == L'\\') return p;
  }
  return std::wstring_view::npos;
}

std::wstring TQorObject2FilePath::ObjectPath2FilePath(const std::wstring& str, bool& isFile) {
  if (!initialized) RefreshDosDrives();
  isFile = false;
  const std::wstring low = QorLowerCase(str);
  if (low.empty()) return str;

  // The new prefix, then what follows the replaced part of str.
  const auto joined = [&str](std::wstring prefix, std::size_t rest) {
    prefix.append(str, rest, std::wstring::npos);
    return prefix;
  };
  for (std::size_t k = 0; k < volPaths.size(); ++k) {
    const std::size_t p = FindDevicePath(low, volPaths[k]);
    if (p == std::wstring::npos) continue;
    isFile = true;
    return joined(volDrives[k], p + volPaths[k].size());
  }
  if (StartsWith(low, kSystemRoot)) {
    isFile = true;
    return joined(windowsDir ? windowsDir() : std::wstring(), kSystemRoot.size());
  }
  if (StartsWith(low, kWindows)) {
    isFile = true;
    return joined(windowsDir ? windowsDir() : std::wstring(), kWindows.size());
  }
  return str;
}
