/*
 * Creates a rebar and appends bands that each carry one child control. Create has to succeed
 * before bands are added, and the height is read from the window, as it varies with the rows.
 */
#include "qorCoolBar.h"

#include "qorControlChild.h"

bool TQorCoolBar::Create(HWND parent, UINT id) {
  wnd_ = QorCreateChildWindow(REBARCLASSNAMEW,
                     WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | RBS_VARHEIGHT | RBS_BANDBORDERS | CCS_NODIVIDER |
                         CCS_TOP,
                     WS_EX_TOOLWINDOW, parent, id);
  if (!wnd_) return false;
  REBARINFO info{};
  info.cbSize = sizeof(info);
  // With an empty mask the bar is set up without an image list.
  SendMessageW(wnd_, RB_SETBARINFO, 0, reinterpret_cast<LPARAM>(&info));
  return true;
}

void TQorCoolBar::AddBand(HWND child, int minWidth, int minHeight, bool newLine) {
  REBARBANDINFOW band{};
  band.cbSize = sizeof(band);
  // The rebar reads only the fields named in this mask, so a newly filled field needs its flag
  // here.
  band.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_STYLE | RBBIM_SIZE;
  // RBBS_BREAK starts the band on a new row.
  band.fStyle = RBBS_CHILDEDGE | RBBS_GRIPPERALWAYS | (newLine ? RBBS_BREAK : 0);
  band.hwndChild = child;
  band.cxMinChild = static_cast<UINT>(minWidth);
  band.cyMinChild = static_cast<UINT>(minHeight);
  band.cx = static_cast<UINT>(minWidth);
  SendMessageW(wnd_, RB_INSERTBANDW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band));
}

int TQorCoolBar::height() const {
  RECT rc{};
  GetWindowRect(wnd_, &rc);
  return rc.bottom - rc.top;
}
