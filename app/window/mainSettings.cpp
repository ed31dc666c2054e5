// The per-user settings store: one registry key, opened at start and held
// until the window closes, with 32-bit values for expert mode and the
// window placement.
#include <windows.h>

#include "main.h"
#include "qorPlacement.h"
#include "qorRegFunc.h"
#include "qorSysUtils.h"

namespace {

// Every read and write goes through one shared key handle, so OpenSettingsKey must succeed first;
// without a key they return false and leave the caller's variable untouched. Booleans travel
// through the integer functions. A window placement is stored as several integers, matched by
// position to the list from QorPlacementValueNames, for loading as well as saving.
TQorRegKey g_settingsKey;
bool g_readOnly = false;

// The key's unnamed value is addressed by a null name.
const wchar_t* ValueName(const std::wstring& name) { return QorIsDefaultValueName(name) ? nullptr : name.c_str(); }

}  // namespace

// Closing first means a failed reopen leaves no key held and the read-only flag cleared.
bool OpenSettingsKey(HKEY root, const std::wstring& path) {
  CloseSettingsKey();
  // Asks for the 64-bit registry view, so that a 32-bit build on 64-bit Windows is not redirected
  // to the 32-bit one.
  const REGSAM view = IsWindows64() ? KEY_WOW64_64KEY : 0;
  HKEY key = nullptr;
  LSTATUS status =
      RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE | view, nullptr, &key, nullptr);
  // The fallback opens but does not create: a missing key still ends in false. The resulting
  // handle carries no write access.
  if (status == ERROR_ACCESS_DENIED) {
    status = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key);
    if (status == ERROR_SUCCESS) g_readOnly = true;
  }
  if (status != ERROR_SUCCESS) return false;
  g_settingsKey.reset(key);
  return true;
}

void CloseSettingsKey() {
  g_settingsKey.reset();
  g_readOnly = false;
}

bool SettingsKeyReadOnly() { return g_readOnly; }

bool ReadSettingInt(const std::wstring& name, std::uint32_t& value) {
  if (!g_settingsKey) return false;
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof(data);
  // The type is checked as well as the size, because a short string or binary value could also
  // fill four bytes.
  if (RegQueryValueExW(g_settingsKey.get(), ValueName(name), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(data)) {
    return false;
  }
  value = data;
  return true;
}

bool ReadSettingBool(const std::wstring& name, bool& value) {
  std::uint32_t number = 0;
  if (!ReadSettingInt(name, number)) return false;
  value = QorSettingToBool(number);
  return true;
}

bool WriteSettingInt(const std::wstring& name, std::uint32_t value) {
  if (!g_settingsKey) return false;
  const DWORD data = value;
  return SetRegValue(g_settingsKey.get(), name, &data, sizeof(data), REG_DWORD) == ERROR_SUCCESS;
}

bool WriteSettingBool(const std::wstring& name, bool value) { return WriteSettingInt(name, QorBoolToSetting(value)); }

TQorWindowState RestoreFormPlacement(HWND form, const std::wstring& formPath) {
  const std::vector<std::wstring> names = QorPlacementValueNames(formPath);
  TQorStoredPlacement stored;
  // This order must match the names from QorPlacementValueNames, which also must not outnumber the
  // slots. A value that cannot be read leaves its slot empty.
  std::optional<std::uint32_t>* slots[] = {&stored.state, &stored.left, &stored.top, &stored.width, &stored.height};
  for (size_t i = 0; i < names.size(); ++i) {
    std::uint32_t value = 0;
    if (ReadSettingInt(names[i], value)) *slots[i] = value;
  }
  RECT rc{};
  GetWindowRect(form, &rc);
  const TQorFormPlacement current{TQorWindowState::Normal, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top};
  const TQorFormPlacement placed = QorApplyStoredPlacement(current, stored);
  if (!(placed == current)) {
    SetWindowPos(form, nullptr, placed.left, placed.top, placed.width, placed.height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // SetWindowPos applied only the bounds; the state is left to the caller.
  return placed.state;
}

void SaveFormPlacement(HWND form, const std::wstring& formPath) {
  WINDOWPLACEMENT wp{};
  wp.length = sizeof(wp);
  GetWindowPlacement(form, &wp);
  TQorFormPlacement placement;
  RECT rc{};
  if (IsZoomed(form)) {
    placement.state = TQorWindowState::Maximized;
  } else if (IsIconic(form)) {
    placement.state = TQorWindowState::Minimized;
  }
  if (placement.state == TQorWindowState::Normal) {
    GetWindowRect(form, &rc);
    placement.left = rc.left;
    placement.top = rc.top;
    placement.width = rc.right - rc.left;
    placement.height = rc.bottom - rc.top;
  } else {
    // Keep the bounds the window returns to, not the maximised or minimised
    // ones; the system gives them in workspace coordinates.
    rc = wp.rcNormalPosition;
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    // Workspace coordinates differ from screen ones by the work area's offset within the monitor:
    // with a 40-pixel taskbar at the top, workspace top 100 is screen top 140. If the query fails,
    // equal empty rectangles make that offset zero.
    if (!GetMonitorInfoW(MonitorFromRect(&rc, MONITOR_DEFAULTTONEAREST), &mi)) mi.rcWork = mi.rcMonitor = RECT{};
    placement = QorNormalBoundsOnScreen(placement.state, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                                        mi.rcWork.left, mi.rcWork.top, mi.rcMonitor.left, mi.rcMonitor.top);
  }
  const std::vector<std::wstring> names = QorPlacementValueNames(formPath);
  const std::vector<std::uint32_t> values = QorPlacementValues(placement);
  // Names and values pair by index; a failed write does not stop the rest.
  for (size_t i = 0; i < names.size(); ++i) WriteSettingInt(names[i], values[i]);
}
