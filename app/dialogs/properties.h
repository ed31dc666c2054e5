// The details window: one record of a table view as a list of field names
// and values, addresses marked for resolution followed by the module that
// holds them, with a button that copies the list as plain text. One window
// for the whole program, created hidden at start; not modal.
#pragma once

#include <windows.h>

#include "qorDBView.h"
#include "qorHandle.h"
#include "qorListRows.h"
#include "qorWinControls.h"

class TPropertiesForm : public TQorForm {
 public:
  static constexpr int kClientWidth = 608;
  static constexpr int kClientHeight = 564;

  // addr2File names the module holding an address (the main window's).
  bool Create(HWND owner, TQorAddr2File addr2File);
  // Fills the list with record index of view's Data() and shows the window
  // in front. An index outside the table raises before anything changes.
  void Reactivate(const TQorDbView& view, int index);
  void Button2Click();  // "&Copy to clipboard"
  void ButtonCloseClick();

  TQorPageControl pageControl;
  int TabSheet1 = -1;
  TQorListView ListViewProperties;
  HWND ButtonClose = nullptr;
  HWND Button2 = nullptr;

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void FormCreate();
  void FormResize();

  TQorAddr2File addr2File_;
  std::vector<std::pair<std::wstring, std::wstring>> lines_;  // what the list shows
  TQorGdiObject font_;
  bool placed_ = false;
};

extern TPropertiesForm* PropertiesForm;
