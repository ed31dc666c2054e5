/*
 * Drives a real progress form from Reactivate through Proceed, SetProgress or SetMessage to
 * Disappear, and reads the outcome back from the window's own controls. The fixture swaps the
 * form's pause hook for a recorder, so delays become numbers to compare and cost no time. The wait
 * cursor state lives outside the form, so it is reset before and after a test body. The last test
 * needs no form and checks the choice of a font face on its own.
 */
#include <gtest/gtest.h>

#include "qorProgressForm.h"
#include "qorSysUtils.h"

namespace {

class ProgressFormTest : public testing::Test {
 protected:
  void SetUp() override {
    QorInitCommonControls();
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(form.Create(nullptr));
    form.pause = [this](std::uint32_t ms) { pauses.push_back(ms); };
    ResetWaitCursor();
  }
  void TearDown() override {
    DestroyWindow(form.handle());
    ResetWaitCursor();
  }

  // Reads the image index of each row from the list itself, top to bottom, so a comparison covers
  // the row count too.
  std::vector<int> Markers() {
    std::vector<int> images;
    for (int i = 0; i < form.listviewMessage.itemCount(); ++i) images.push_back(form.listviewMessage.ItemImage(i));
    return images;
  }

  TProgressForm form;
  std::vector<std::uint32_t> pauses;
};

// Image indexes as the list reports them: -1 for no image, 0 for the step under way, 1 for a
// finished step.
constexpr int N = -1, W = 0, D = 1;

}  // namespace

TEST_F(ProgressFormTest, ReactivateShowsTheStepsOnTop) {
  EXPECT_FALSE(form.visible());
  form.Reactivate(L"Analyzing your system ...", std::vector<std::wstring>{L"one", L"two", L"three"}, false, true);
  EXPECT_TRUE(form.visible());
  EXPECT_EQ(form.caption(), L"Analyzing your system ...");
  EXPECT_EQ(form.listviewMessage.itemCount(), 3);
  EXPECT_EQ(form.listviewMessage.ItemText(1), L" two");
  EXPECT_EQ(Markers(), (std::vector<int>{W, N, N}));
  EXPECT_EQ(form.ProgressBarProgress.position(), 0);
  // The first row already carries its marker, yet no step counts as current until the first
  // Proceed.
  EXPECT_EQ(form.currentItem(), -1);
  EXPECT_TRUE(GetWindowLongW(form.handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(IsWaitCursorShown());
  form.Disappear();
  EXPECT_FALSE(form.visible());
  EXPECT_FALSE(IsWaitCursorShown());
}

TEST_F(ProgressFormTest, ProceedMarksStepsAndMovesTheBar) {
  form.Reactivate(L"t", std::vector<std::wstring>{L"a", L"b", L"c", L"d"}, false, true);
  // Row k - 1 is the state after Proceed number k. The first call leaves the list as Reactivate
  // showed it; the fifth marks the last of the four steps as done.
  const std::vector<std::vector<int>> markers = {
      {W, N, N, N}, {D, W, N, N}, {D, D, W, N}, {D, D, D, W}, {D, D, D, D}};
  for (int k = 1; k <= 5; ++k) {
    pauses.clear();
    form.Proceed(1, false);
    EXPECT_EQ(form.currentItem(), k - 1);
    EXPECT_EQ(Markers(), markers[static_cast<size_t>(k - 1)]) << "Proceed " << k;
    // The divisor is the number of steps plus one: four steps give 0, 200, 400, 600 and 800, so
    // the last Proceed does not fill the bar.
    EXPECT_EQ(form.ProgressBarProgress.position(), (k - 1) * 1000 / 5) << "Proceed " << k;
    // 444 ms each time, and the final delay after the last step.
    EXPECT_EQ(pauses, k == 5 ? (std::vector<std::uint32_t>{444, 444}) : (std::vector<std::uint32_t>{444}));
  }
  pauses.clear();
  // Reactivate on a form still showing replaces the old steps and starts the markers again.
  form.Reactivate(L"t", std::vector<std::wstring>{L"a", L"b"}, false, true);
  form.Proceed(200, true);  // internally: markers and the pause only
  EXPECT_EQ(Markers(), (std::vector<int>{W, N}));
  EXPECT_EQ(pauses, (std::vector<std::uint32_t>{444}));
  form.Disappear();
}

TEST_F(ProgressFormTest, SetProgressFinishAndSingleLine) {
  form.Reactivate(L"Filter", true, false);
  EXPECT_EQ(form.listviewMessage.itemCount(), 1);
  EXPECT_EQ(form.listviewMessage.ItemText(0), L" Please wait ..");
  EXPECT_FALSE(form.progressBarVisible());
  form.SetProgress(150, 0, 99, 1);
  // 150 lies beyond 99, and the bar stands at 990 of 1000 rather than full.
  EXPECT_EQ(form.ProgressBarProgress.position(), 990);
  EXPECT_EQ(Markers(), (std::vector<int>{N}));  // no markers in this mode
  EXPECT_TRUE(pauses.empty());
  form.Finish();
  EXPECT_EQ(form.ProgressBarProgress.position(), 1000);
  EXPECT_EQ(pauses, (std::vector<std::uint32_t>{500}));  // a full bar pauses
  EXPECT_TRUE(form.visible());
  EXPECT_FALSE(IsWaitCursorShown());
  form.Disappear();
  EXPECT_EQ(form.ProgressBarProgress.position(), 0);
  EXPECT_FALSE(form.visible());
}

TEST_F(ProgressFormTest, StatusLineComesAndGoes) {
  form.Reactivate(L"t", L"Exporting", false, false);
  EXPECT_FALSE(form.statusBarVisible());
  EXPECT_FALSE(IsWindowVisible(form.statusBarMessage.handle()));
  form.SetMessage(L"line 3");
  EXPECT_TRUE(form.statusBarVisible());
  // IsWindowVisible also looks at the parent windows, so these checks need the form itself on
  // screen.
  EXPECT_TRUE(IsWindowVisible(form.statusBarMessage.handle()));
  EXPECT_EQ(form.statusBarMessage.simpleText(), L"line 3");
  // Hidden before Disappear, because a hidden form would make the next check pass whatever the
  // status line did.
  form.HideStatusBar();
  EXPECT_FALSE(IsWindowVisible(form.statusBarMessage.handle()));
  form.Disappear();
}

TEST_F(ProgressFormTest, EmptyListSizedForTheTitle) {
  form.Reactivate(L"A rather long title for an empty list", std::vector<std::wstring>{}, false, true);
  EXPECT_EQ(form.listviewMessage.itemCount(), 0);
  RECT rc{};
  GetWindowRect(form.handle(), &rc);
  EXPECT_GT(rc.right - rc.left, 60);
  // Nothing is compared here: with no row to mark, the call just has to return.
  form.Proceed(1, false);
  form.Disappear();
}

TEST_F(ProgressFormTest, CentredAtCreationWithTheFirstAvailableListFace) {
  RECT rc{};
  GetWindowRect(form.handle(), &rc);
  // One pixel of tolerance covers the halves lost in the integer divisions.
  EXPECT_NEAR((rc.left + rc.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
  EXPECT_NEAR((rc.top + rc.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
  LOGFONTW lf{};
  const auto font = reinterpret_cast<HFONT>(SendMessageW(form.listviewMessage.handle(), WM_GETFONT, 0, 0));
  // WM_GETFONT answers null while a control uses the system font, so this also shows that a font
  // was set.
  ASSERT_NE(font, nullptr);
  ASSERT_NE(GetObjectW(font, sizeof(lf), &lf), 0);
  EXPECT_EQ(std::wstring(lf.lfFaceName), QorFirstAvailableFace({L"Arial", L"Tahoma"}));
}

int CALLBACK KeepFirstFamily(const LOGFONTW* lf, const TEXTMETRICW*, DWORD, LPARAM out) {
  *reinterpret_cast<std::wstring*>(out) = lf->lfFaceName;
  // Zero ends the enumeration, so the string keeps the first family reported.
  return 0;
}

TEST(FirstAvailableFace, TakesTheFirstFaceTheSystemHas) {
  // No system has the invented faces: the first of the list stands.
  EXPECT_EQ(QorFirstAvailableFace({L"Qor No Such Face", L"Qor Other"}), L"Qor No Such Face");
  // A family the system lists comes before an invented one, wherever it stands.
  std::wstring family;
  HDC dc = GetDC(nullptr);
  LOGFONTW any{};
  // With this character set and an empty face name, the enumeration covers the families of all
  // character sets.
  any.lfCharSet = DEFAULT_CHARSET;
  EnumFontFamiliesExW(dc, &any, KeepFirstFamily, reinterpret_cast<LPARAM>(&family), 0);
  ReleaseDC(nullptr, dc);
  if (family.empty()) GTEST_SKIP() << "the system lists no font family";
  EXPECT_EQ(QorFirstAvailableFace({L"Qor No Such Face", family.c_str()}), family);
  EXPECT_EQ(QorFirstAvailableFace({family.c_str(), L"Qor No Such Face"}), family);
}
