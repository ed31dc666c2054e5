/*
 * Converts a form's placement to and from its five stored settings, and supplies the size and
 * naming rules around them. Names and values are produced as two parallel lists, so a change of
 * order in one needs the same change in the other.
 */
#include "qorPlacement.h"

#include <algorithm>

#include "qorStrings.h"

void QorLimitFormSize(int& newWidth, int& newHeight) {
  newWidth = std::max(newWidth, kQorMinFormWidth);
  newHeight = std::max(newHeight, kQorMinFormHeight);
}

std::wstring qorGetComponentName(const std::vector<std::wstring>& names) {
  if (names.empty()) return {};
  if (names.size() == 1) return names.front();
  std::vector<std::wstring> parts;
  // Walking backwards puts the outermost owner first: "Button", "", "Form" becomes "Form.Button".
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!it->empty()) parts.push_back(*it);
  }
  return JoinText(parts, L".");
}

std::vector<std::wstring> QorPlacementValueNames(std::wstring_view formPath) {
  std::vector<std::wstring> names;
  for (const wchar_t* suffix : {L"State", L"Left", L"Top", L"Width", L"Height"}) {
    // The suffix is appended directly, so any separator must already end formPath.
    names.push_back(std::wstring(formPath) + suffix);
  }
  return names;
}

TQorFormPlacement QorApplyStoredPlacement(const TQorFormPlacement& current, const TQorStoredPlacement& stored) {
  TQorFormPlacement result = current;
  // The comparison is unsigned, so a stored 3 or 0xFFFFFFFF leaves the current state, while the
  // other four values still apply.
  if (stored.state && *stored.state <= static_cast<std::uint32_t>(TQorWindowState::Maximized)) {
    result.state = static_cast<TQorWindowState>(*stored.state);
  }
  // The cast restores the sign: 0xFFFFFF9C becomes -100.
  if (stored.left) result.left = static_cast<std::int32_t>(*stored.left);
  if (stored.top) result.top = static_cast<std::int32_t>(*stored.top);
  if (stored.width) result.width = static_cast<std::int32_t>(*stored.width);
  if (stored.height) result.height = static_cast<std::int32_t>(*stored.height);
  return result;
}

std::vector<std::uint32_t> QorPlacementValues(const TQorFormPlacement& placement) {
  return {static_cast<std::uint32_t>(placement.state), static_cast<std::uint32_t>(placement.left),
          static_cast<std::uint32_t>(placement.top), static_cast<std::uint32_t>(placement.width),
          static_cast<std::uint32_t>(placement.height)};
}

bool QorIsDefaultValueName(std::wstring_view name) { return QorSameText(name, L"(default)"); }

TQorFormPlacement QorNormalBoundsOnScreen(TQorWindowState state, std::int32_t left, std::int32_t top,
                                          std::int32_t width, std::int32_t height, std::int32_t workLeft,
                                          std::int32_t workTop, std::int32_t monitorLeft, std::int32_t monitorTop) {
  // With a 48-pixel taskbar at the left of a monitor starting at 0, a left of 10 becomes 58.
  return {state, left + (workLeft - monitorLeft), top + (workTop - monitorTop), width, height};
}
