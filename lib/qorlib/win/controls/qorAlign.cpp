/*
 * Stacks child windows at the top and bottom edges of their parent and gives the rest to
 * client-aligned ones. The alignment lives in a window property, so no table has to be kept beside
 * the windows. QorAlignChildren reads the properties and current rectangles of all children first
 * and only then moves them, so the order comes from the positions before the call.
 */
#include "qorAlign.h"

#include <algorithm>
#include <vector>

namespace {

const wchar_t kAlignProp[] = L"QorAlign";

struct TChild {
  HWND wnd;
  TQorAlign align;
  RECT rect;  // in the parent's client coordinates
};

BOOL CALLBACK CollectChild(HWND wnd, LPARAM lp) {
  auto& children = *reinterpret_cast<std::vector<TChild>*>(lp);
  const TQorAlign align = QorGetAlign(wnd);
  if (align == alNone) return TRUE;
  TChild child{wnd, align, {}};
  GetWindowRect(wnd, &child.rect);
  // A RECT is passed as two points, turning screen coordinates into the parent's client
  // coordinates.
  MapWindowPoints(HWND_DESKTOP, GetParent(wnd), reinterpret_cast<POINT*>(&child.rect), 2);
  children.push_back(child);
  return TRUE;
}

}  // namespace

void QorSetAlign(HWND wnd, TQorAlign align) {
  if (!wnd) return;
  if (align == alNone) {
    RemovePropW(wnd, kAlignProp);
  } else {
    // The number itself is stored in place of a handle, so there is no memory to free.
    SetPropW(wnd, kAlignProp, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(align)));
  }
}

TQorAlign QorGetAlign(HWND wnd) {
  const INT_PTR value = reinterpret_cast<INT_PTR>(GetPropW(wnd, kAlignProp));
  // A window without the property yields 0, and it or any value outside 1 to 3 reads as alNone.
  return value >= alTop && value <= alClient ? static_cast<TQorAlign>(value) : alNone;
}

bool QorAlignChildren(HWND parent) {
  std::vector<TChild> all;
  // EnumChildWindows visits grandchildren too: keep the direct children.
  EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&all));
  std::vector<TChild> children;
  for (const TChild& c : all) {
    if (GetParent(c.wnd) == parent) children.push_back(c);
  }
  // Decided before hidden children are sorted out: a parent whose aligned children are all hidden
  // still returns true.
  if (children.empty()) return false;

  RECT area{};
  GetClientRect(parent, &area);
  // Visible children only; stable by top so that equal tops keep z-order.
  std::vector<TChild> shown;
  for (const TChild& c : children) {
    if (GetWindowLongPtrW(c.wnd, GWL_STYLE) & WS_VISIBLE) shown.push_back(c);
  }
  std::stable_sort(shown.begin(), shown.end(), [](const TChild& a, const TChild& b) { return a.rect.top < b.rect.top; });

  const int width = area.right - area.left;
  // Each pass shrinks area for the next. In a client area 300 high, top children of 20 and 30 land
  // at 0 and 20, a bottom child of 40 at 260, and a client child gets 50 to 260.
  for (const TChild& c : shown) {
    if (c.align != alTop) continue;
    const int height = c.rect.bottom - c.rect.top;
    SetWindowPos(c.wnd, nullptr, area.left, area.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    area.top += height;
  }
  // Runs from the lowest child upwards, so the lowest one stays at the edge and the others stack
  // above it.
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    if (it->align != alBottom) continue;
    const int height = it->rect.bottom - it->rect.top;
    area.bottom -= height;
    SetWindowPos(it->wnd, nullptr, area.left, area.bottom, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The area is not reduced here, so several client-aligned children get the same rectangle.
  for (const TChild& c : shown) {
    if (c.align != alClient) continue;
    SetWindowPos(c.wnd, nullptr, area.left, area.top, width, std::max<LONG>(area.bottom - area.top, 0),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return true;
}
