// Custom drawing of a list view whose flagged rows are drawn in red and bold.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>

// Answers one NM_CUSTOMDRAW of a list view: asks for the item stage, and
// for each row that isFlagged names selects boldFont and red text (RGB 255,
// 0, 0); other rows keep the list's font and colours.
LRESULT QorDrawFlaggedRows(NMLVCUSTOMDRAW& draw, HFONT boldFont, const std::function<bool(int row)>& isFlagged);
