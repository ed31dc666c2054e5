// The thin classes over the Windows common controls (version 6) that the
// program's windows are built from, one unit per control: a form base with
// its window procedure, cool bar, tool bars (also one that acts as a menu
// bar), page control with tab sheets, virtual list views with custom-draw
// hooks, status bar, progress bar, image lists, menus and pop-up menus,
// panels, labels, combo boxes, child alignment, and the shared
// helpers (fonts, message boxes, message handling).
//
// Child controls are plain HWNDs: their parent destroys them. Top-level
// windows, menus, image lists and fonts are owned by TQorUnique holders.
#pragma once

#include "qorAlign.h"
#include "qorComboBox.h"
#include "qorCoolBar.h"
#include "qorForm.h"
#include "qorImageList.h"
#include "qorLabel.h"
#include "qorListView.h"
#include "qorMenu.h"
#include "qorMenuBar.h"
#include "qorPageControl.h"
#include "qorPanel.h"
#include "qorPopupMenu.h"
#include "qorProgressBar.h"
#include "qorStatusBar.h"
#include "qorToolBar.h"
#include "qorWinUtils.h"
