// The about window: product name, tag line, version, the maker's logo and
// links to the maker's web site and support page.
#pragma once

#include <windows.h>

#include "qorHandle.h"
#include "qorWinControls.h"

class TAboutForm : public TQorForm {
 public:
  static constexpr const wchar_t* kProductName = L"Kelvaro";
  static constexpr const wchar_t* kVersionText = L"version 3.52 - build 35230816";
  static constexpr const wchar_t* kWebsiteUrl = L"https://www.quorvane.com/";
  static constexpr const wchar_t* kSupportUrl = L"https://www.quorvane.com/support/";
  // The origin and license of the built-in list of known drivers.
  static const wchar_t kKnownDriversNotice[];

  bool Create(HWND owner);
  // Shows the window (again) and brings it forward; not modal.
  void Reactivate();

  void ButtonWebsiteClick();
  void ButtonSupportClick();
  void ImageLogoDblClick();

  HWND labelVersion = nullptr;

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void FormCreate();
  int Scaled(int value) const;  // design size, scaled to 85 % of the screen's resolution

  HWND imageLogo_ = nullptr;
  TQorGdiObject titleFont_;
  TQorGdiObject textFont_;
  TQorIcon logo_;
};

extern TAboutForm* AboutForm;
