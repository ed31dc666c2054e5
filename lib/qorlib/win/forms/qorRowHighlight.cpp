#include "qorRowHighlight.h"

LRESULT QorDrawFlaggedRows(NMLVCUSTOMDRAW& draw, HFONT boldFont, const std::function<bool(int row)>& isFlagged) {
  switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: {
      const int row = static_cast<int>(draw.nmcd.dwItemSpec);
      if (!isFlagged || !isFlagged(row)) return CDRF_DODEFAULT;
      if (boldFont) SelectObject(draw.nmcd.hdc, boldFont);
      draw.clrText = RGB(255, 0, 0);
      return CDRF_NEWFONT;
    }
    default:
      return CDRF_DODEFAULT;
  }
}
