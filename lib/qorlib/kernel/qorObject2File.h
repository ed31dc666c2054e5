// Turns NT object paths (\Device\HarddiskVolume2\..., \SystemRoot\...,
// \Windows\..., paths through the network redirector) into DOS paths with a
// drive letter or a UNC prefix, from a map of drive letters to the devices
// behind them.
//
// The map comes from a drive source: for a letter, the first device target
// of "<letter>:" as QueryDosDeviceW reports it, or nothing when the letter has
// no device. The Windows folder is asked for each time a rule needs it. The
// Windows binding of both sources is in win/system/qorObject2FileWin.h.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using TQorDosDeviceSource = std::function<std::optional<std::wstring>(wchar_t letter)>;
using TQorWindowsDirSource = std::function<std::wstring()>;

class TQorObject2FilePath {
 public:
  // With initializeNow the drive map is read at once; otherwise at the first
  // translation.
  TQorObject2FilePath(TQorDosDeviceSource dosDevices, TQorWindowsDirSource windowsDir, bool initializeNow);

  // Reads the drive map anew from the drive source.
  void RefreshDosDrives();

  // The DOS path for an object path, or str unchanged when no rule applies;
  // isFile tells whether a rule applied.
  std::wstring ObjectPath2FilePath(const std::wstring& str, bool& isFile);

  bool Initialized() const noexcept { return initialized; }
  // Drive names ("C:") in letter order, then "\"; at the same index the
  // lower-cased device path, then the network redirector.
  const std::vector<std::wstring>& VolDrives() const noexcept { return volDrives; }
  const std::vector<std::wstring>& VolPaths() const noexcept { return volPaths; }

 private:
  TQorDosDeviceSource dosDevices;
  TQorWindowsDirSource windowsDir;
  bool initialized = false;
  std::vector<std::wstring> volDrives;
  std::vector<std::wstring> volPaths;
};

// Position of the first occurrence of devicePath in lowPath that ends at the
// end of lowPath or at a backslash (so \device\harddiskvolume1 does not match
// inside \device\harddiskvolume12), or npos. An empty devicePath never matches.
std::size_t FindDevicePath(std::wstring_view lowPath, std::wstring_view devicePath);
