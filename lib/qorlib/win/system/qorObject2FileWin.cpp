#include "qorObject2FileWin.h"

#include <windows.h>

#include <algorithm>

#include "qorSysUtils.h"

std::optional<std::wstring> QueryDosDriveTarget(wchar_t letter) {
  const wchar_t name[3] = {letter, L':', L'\0'};
  wchar_t buffer[260] = {};
  const DWORD n = QueryDosDeviceW(name, buffer, 260);
  if (n == 0) return std::nullopt;
  // The result is a list of strings; the first one is the current target.
  const wchar_t* begin = buffer;
  const wchar_t* end = begin + std::min<DWORD>(n, 260);
  return std::wstring(begin, std::find(begin, end, L'\0'));
}

TQorObject2FilePath CreateObject2FilePath(bool initializeNow) {
  return TQorObject2FilePath(QueryDosDriveTarget, GetWindowsDir, initializeNow);
}
