/*
 * Acts out a list view's custom draw exchange on a memory device context. The prepaint answer asks
 * for item notifications, after which row 2 must keep its color and font and row 3 must turn red
 * and bold. One draw structure serves all the calls.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include "qorHandle.h"
#include "qorRowHighlight.h"
#include "qorWinUtils.h"

namespace {

TEST(RowHighlight, FlaggedRowsGetRedTextAndTheBoldFont) {
  TQorGdiObject bold = QorCreateFont(L"Tahoma", 13, true);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  const HGDIOBJ normal = GetCurrentObject(dc, OBJ_FONT);
  const auto flagged = [](int row) { return row == 3; };

  NMLVCUSTOMDRAW draw{};
  draw.nmcd.hdc = dc;
  draw.nmcd.dwDrawStage = CDDS_PREPAINT;
  EXPECT_EQ(QorDrawFlaggedRows(draw, static_cast<HFONT>(bold.get()), flagged), CDRF_NOTIFYITEMDRAW);

  draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
  draw.nmcd.dwItemSpec = 2;
  draw.clrText = RGB(1, 2, 3);
  EXPECT_EQ(QorDrawFlaggedRows(draw, static_cast<HFONT>(bold.get()), flagged), CDRF_DODEFAULT);
  EXPECT_EQ(draw.clrText, RGB(1, 2, 3));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), normal);

  draw.nmcd.dwItemSpec = 3;
  EXPECT_EQ(QorDrawFlaggedRows(draw, static_cast<HFONT>(bold.get()), flagged), CDRF_NEWFONT);
  EXPECT_EQ(draw.clrText, RGB(255, 0, 0));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), bold.get());
  // The normal font goes back in first, because GDI does not properly delete a font that is still
  // selected into a context.
  SelectObject(dc, normal);
  DeleteDC(dc);
}

}  // namespace
