// Rules for the program's forms that need no window: the smallest size a
// form may be resized to, the component path under which a form keeps its
// placement in the settings, and how stored placement values replace the
// design-time placement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kQorMinFormWidth = 250;
inline constexpr int kQorMinFormHeight = 250;

// The resize rule of the main window: each dimension is raised to its
// minimum on its own; larger sizes pass unchanged.
void QorLimitFormSize(int& newWidth, int& newHeight);

// Path of a component from its own name and the names of its owners,
// innermost first (names[0] is the component). A component without owner
// gives its own name; otherwise the non-empty names are joined with "."
// with the outermost first.
std::wstring qorGetComponentName(const std::vector<std::wstring>& names);

enum class TQorWindowState : std::uint32_t { Normal = 0, Minimized = 1, Maximized = 2 };

struct TQorFormPlacement {
  TQorWindowState state = TQorWindowState::Normal;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const TQorFormPlacement&) const = default;
};

// The five settings values as read; a value that could not be read is empty.
struct TQorStoredPlacement {
  std::optional<std::uint32_t> state, left, top, width, height;
};

// The value names of a form's placement: path + "State", "Left", "Top",
// "Width", "Height", in that order.
std::vector<std::wstring> QorPlacementValueNames(std::wstring_view formPath);

// Applies each stored value that could be read to the current placement.
// Left and top are signed (a window on a monitor left of or above the main
// one); a state other than normal, minimised or maximised is ignored.
TQorFormPlacement QorApplyStoredPlacement(const TQorFormPlacement& current, const TQorStoredPlacement& stored);

// The bounds a maximised or minimised window returns to, as the system
// keeps them, are in workspace coordinates: relative to the work area of the
// window's monitor (which leaves out a taskbar at the top or left). The
// stored placement is in screen coordinates: the offset of the work area
// within the monitor is added back.
TQorFormPlacement QorNormalBoundsOnScreen(TQorWindowState state, std::int32_t left, std::int32_t top,
                                          std::int32_t width, std::int32_t height, std::int32_t workLeft,
                                          std::int32_t workTop, std::int32_t monitorLeft, std::int32_t monitorTop);

// The values written on close, in the order of QorPlacementValueNames.
std::vector<std::uint32_t> QorPlacementValues(const TQorFormPlacement& placement);

// A settings name that means the key's unnamed value: "(default)" in any
// letter case.
bool QorIsDefaultValueName(std::wstring_view name);

// Settings booleans are stored as 1 and 0; on reading only 1 means true.
inline bool QorSettingToBool(std::uint32_t value) { return value == 1; }
inline std::uint32_t QorBoolToSetting(bool value) { return value ? 1u : 0u; }
