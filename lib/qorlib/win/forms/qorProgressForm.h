// The progress window: a small always-on-top tool window with a title, one
// line per step with a marker (step under way, step done), a bar counted in
// thousandths and an optional status line. Its calls also pace the work:
// they wait while keeping the program's windows responsive.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qorHandle.h"
#include "qorProgressSteps.h"
#include "qorWinControls.h"

class TProgressForm : public TQorForm {
 public:
  TQorListView listviewMessage;
  TQorProgressBar ProgressBarProgress;
  TQorStatusBar statusBarMessage;
  TQorImageList imgList;

  bool processMsg = true;
  std::int32_t progressFinalDelay = kQorFinalDelay;

  // Plain pauses go through here (tests replace it to run without waiting).
  std::function<void(std::uint32_t)> pause = [](std::uint32_t ms) { Sleep(ms); };

  // Creates the hidden window; owner may be null.
  bool Create(HWND owner);

  void Reactivate(const std::wstring& title, const std::vector<std::wstring>& messages, bool hideProgressBar,
                  bool showImages);
  void Reactivate(const std::wstring& title, const std::wstring& str, bool hideProgressBar, bool showImages);
  void Reactivate(const std::wstring& title, bool hideProgressBar, bool showImages);
  void Proceed(std::uint32_t delay, bool internally = false);
  void SetProgress(std::int32_t current, std::int32_t min, std::int32_t max, std::uint32_t delay);
  void SetProgress(std::int32_t perMille, std::uint32_t delay);
  void Finish();
  void Disappear();
  void SetMessage(const std::wstring& str);
  void HideStatusBar();

  int currentItem() const { return steps_.currentItem(); }
  bool showImages() const { return steps_.showImages(); }
  bool statusBarVisible() const { return statusVisible_; }
  bool progressBarVisible() const { return barVisible_; }

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  static constexpr int kBorderWidth = 8;
  static constexpr int kBarHeight = 20;
  static constexpr int kStatusHeight = 15;

  void ApplyMarkers();
  void Layout();
  void FormResize();

  TQorProgressSteps steps_;
  std::vector<int> shownImages_;
  TQorGdiObject formFont_;
  TQorGdiObject listFont_;
  TQorGdiObject statusFont_;
  bool barVisible_ = true;
  bool statusVisible_ = false;
};

// The program's one progress window (created by the program entry); null
// before that. The table view's filter pass and export use it too.
extern TProgressForm* ProgressForm;
