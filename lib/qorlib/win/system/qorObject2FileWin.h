// The system's side of object path translation: the drive map from
// QueryDosDeviceW and the Windows folder.
#pragma once

#include <optional>
#include <string>

#include "qorObject2File.h"

// The first device target of "<letter>:" (such as \Device\HarddiskVolume2 or
// \??\C:\dir for a substituted drive), or nothing when the letter has none.
std::optional<std::wstring> QueryDosDriveTarget(wchar_t letter);

// A translator over this system's drives and Windows folder.
TQorObject2FilePath CreateObject2FilePath(bool initializeNow);
