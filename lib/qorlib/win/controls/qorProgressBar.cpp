#include "qorProgressBar.h"

#include "qorControlChild.h"

bool TQorProgressBar::Create(HWND parent, UINT id, int min, int max, bool smooth) {
  wnd_ = QorCreateChildWindow(PROGRESS_CLASSW, WS_VISIBLE | (smooth ? PBS_SMOOTH : 0), 0, parent, id);
  if (!wnd_) return false;
  SendMessageW(wnd_, PBM_SETRANGE32, static_cast<WPARAM>(min), static_cast<LPARAM>(max));
  return true;
}

void TQorProgressBar::SetPosition(int position) { SendMessageW(wnd_, PBM_SETPOS, static_cast<WPARAM>(position), 0); }

int TQorProgressBar::position() const { return static_cast<int>(SendMessageW(wnd_, PBM_GETPOS, 0, 0)); }
