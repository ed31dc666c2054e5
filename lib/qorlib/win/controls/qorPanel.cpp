#include "qorPanel.h"

#include "qorControlChild.h"

namespace {

const wchar_t kPanelClass[] = L"TQorPanel";

}  // namespace

TQorPanel::~TQorPanel() {
  // The window may outlive this object (its parent destroys it): it must
  // not call back into it.
  if (wnd_ && IsWindow(wnd_)) SetWindowLongPtrW(wnd_, GWLP_USERDATA, 0);
}

LRESULT CALLBACK TQorPanel::PanelProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* panel = reinterpret_cast<TQorPanel*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
  if (panel) {
    switch (msg) {
      case WM_COMMAND:
        if (panel->onCommand && panel->onCommand(wp, lp)) return 0;
        break;
      case WM_CONTEXTMENU:
        if (panel->onContextMenu) {
          panel->onContextMenu(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
          return 0;
        }
        break;
      case WM_SIZE:
        if (panel->onResize) panel->onResize(LOWORD(lp), HIWORD(lp));
        return 0;
      case WM_NCDESTROY:
        panel->wnd_ = nullptr;
        break;
      default:
        break;
    }
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

bool TQorPanel::Create(HWND parent, UINT id) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  if (!GetClassInfoExW(QorThisModule(), kPanelClass, &wc)) {
    wc.lpfnWndProc = PanelProc;
    wc.hInstance = QorThisModule();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kPanelClass;
    if (!RegisterClassExW(&wc)) return false;
  }
  HWND wnd = QorCreateChildWindow(kPanelClass, WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, parent, id);
  if (!wnd) return false;
  wnd_ = wnd;
  SetWindowLongPtrW(wnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return true;
}

void TQorPanel::SetParent(HWND parent) {
  if (wnd_) ::SetParent(wnd_, parent);
}
