// The display filter controls of a table view: an include and an exclude
// row (label and combo box on a panel) placed above or below the view's
// list view on the list's parent, their context menu and the filter
// dialog. Leaving a box or pressing Enter in it sets that filter; a double
// click in the include box opens the dialog.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "qorAlign.h"
#include "qorComboBox.h"
#include "qorDBView.h"
#include "qorEditFilter.h"
#include "qorLabel.h"
#include "qorPanel.h"
#include "qorPopupMenu.h"

class TQorDbViewFilters : public TQorDbFilterBoxes {
 public:
  // Command ids of the three menu items (also when appended to another menu).
  static constexpr UINT kCmdDisplayIncludeFilter = 0x7F01;
  static constexpr UINT kCmdDisplayExcludeFilter = 0x7F02;
  static constexpr UINT kCmdFiltersAtTop = 0x7F03;

  TQorPanel includePanel;
  TQorPanel excludePanel;
  TQorLabel includePanelLabel;
  TQorLabel excludePanelLabel;
  TQorComboBox includeCombo;
  TQorComboBox excludeCombo;
  TQorPopupMenu popupMenuFilter;

  // Shows the prepared filter dialog and returns its result; tests answer
  // here. Empty: the dialog is shown modally.
  std::function<int(TeditFilterForm&)> showFilterDialog;

  explicit TQorDbViewFilters(TQorDbView& view);
  TQorDbViewFilters(const TQorDbViewFilters&) = delete;
  TQorDbViewFilters& operator=(const TQorDbViewFilters&) = delete;
  ~TQorDbViewFilters() override;

  // Puts the panels on the list view's parent (creating them on first use)
  // and applies the panel settings. The list gets the client alignment.
  void Place(HWND listView);

  bool ShowIncludePanel() const { return showInclude_; }
  bool ShowExcludePanel() const { return showExclude_; }
  TQorAlign FiltersPosition() const { return position_; }
  void SetShowIncludePanel(bool value);
  void SetShowExcludePanel(bool value);
  // alTop or alBottom; any other value is only stored.
  void SetFiltersPosition(TQorAlign value);
  // Both panels shown, at the bottom.
  void ShowDefaultFilters();
  // The boxes are disabled while the view is being filled.
  void EnableBoxes(bool enabled);

  // The context menu at a screen position; filterOnly has no effect.
  void FilterPopup(int x, int y, bool filterOnly);
  // The context menu at the mouse position, 8 pixels left (not below 0)
  // and 20 down.
  void ButtonFilterClick();
  // Appends the three items, checked as the settings are, to another menu
  // (the owner's context menu of the list, say).
  void AppendMenuItems(HMENU menu) const;
  // Carries out one of the three items; false for other ids.
  bool HandleCommand(UINT id);

  // The filter dialog for the include box's text and the exclude filter.
  void EditFilter();

  // TQorDbFilterBoxes
  void RememberFilterText(bool include) override;
  void ClearFilterBox(bool include) override;

 private:
  bool CreateControls(HWND parent);
  void RefreshChecks();
  void ShowPanel(bool include);
  void LayoutPanel(bool include);
  void StackFilterPanels();
  void Realign();

  TQorDbView& view_;
  HWND list_ = nullptr;
  HWND parent_ = nullptr;
  bool created_ = false;
  bool laidOut_ = false;  // a panel was shown: the parent is laid out by alignment
  bool showInclude_ = false;
  bool showExclude_ = false;
  TQorAlign position_ = alBottom;
};
