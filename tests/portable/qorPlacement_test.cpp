#include <gtest/gtest.h>

#include "qorPlacement.h"

TEST(Placement, ResizeRaisesEachDimensionSeparately) {
  struct Case { int w, h, expectW, expectH; };
  const Case cases[] = {
      {800, 600, 800, 600}, {249, 600, 250, 600}, {800, 10, 800, 250},
      {0, 0, 250, 250},     {-5, 250, 250, 250},  {250, 249, 250, 250},
  };
  for (const auto& c : cases) {
    int w = c.w, h = c.h;
    QorLimitFormSize(w, h);
    EXPECT_EQ(w, c.expectW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.expectH) << c.w << "x" << c.h;
  }
}

TEST(Placement, ComponentPath) {
  struct Case { std::vector<std::wstring> names; std::wstring path; };
  const Case cases[] = {
      {{L"MainForm", L""}, L"MainForm"},                      // owned by the nameless application
      {{L"MainForm"}, L"MainForm"},                           // no owner
      {{L""}, L""},
      {{L"ListViewDrivers", L"MainForm", L""}, L"MainForm.ListViewDrivers"},
      {{L"Item", L"", L"Outer"}, L"Outer.Item"},               // empty names in between are skipped
      {{}, L""},
  };
  for (const auto& c : cases) EXPECT_EQ(qorGetComponentName(c.names), c.path);
}

TEST(Placement, ValueNamesAndValues) {
  EXPECT_EQ(QorPlacementValueNames(L"MainForm"),
            (std::vector<std::wstring>{L"MainFormState", L"MainFormLeft", L"MainFormTop", L"MainFormWidth",
                                       L"MainFormHeight"}));
  const TQorFormPlacement p{TQorWindowState::Maximized, -1200, 20, 1250, 720};
  EXPECT_EQ(QorPlacementValues(p), (std::vector<std::uint32_t>{2, 0xFFFFFB50u, 20, 1250, 720}));
}

TEST(Placement, StoredValuesApplyOnlyWhenRead) {
  const TQorFormPlacement design{TQorWindowState::Normal, 100, 80, 1250, 720};
  TQorStoredPlacement none;
  EXPECT_EQ(QorApplyStoredPlacement(design, none), design);

  TQorStoredPlacement noTop;  // a missing top keeps the design-time top
  noTop.state = 2;
  noTop.left = 0xFFFFFF38u;  // -200: a monitor left of the primary one
  noTop.width = 900;
  noTop.height = 500;
  EXPECT_EQ(QorApplyStoredPlacement(design, noTop), (TQorFormPlacement{TQorWindowState::Maximized, -200, 80, 900, 500}));

  TQorStoredPlacement badState;  // no such state: ignored
  badState.state = 7;
  badState.top = 5;
  EXPECT_EQ(QorApplyStoredPlacement(design, badState), (TQorFormPlacement{TQorWindowState::Normal, 100, 5, 1250, 720}));
}

TEST(Placement, SettingNamesAndBooleans) {
  for (const wchar_t* name : {L"(default)", L"(DEFAULT)", L"(Default)"}) EXPECT_TRUE(QorIsDefaultValueName(name));
  for (const wchar_t* name : {L"", L"default", L"ExpertMode", L"(default) "}) EXPECT_FALSE(QorIsDefaultValueName(name));
  EXPECT_TRUE(QorSettingToBool(1));
  for (std::uint32_t v : {0u, 2u, 0xFFFFFFFFu}) EXPECT_FALSE(QorSettingToBool(v)) << v;  // only 1 means true
  EXPECT_EQ(QorBoolToSetting(true), 1u);
  EXPECT_EQ(QorBoolToSetting(false), 0u);
}

// A taskbar at the top or left: the normal bounds of a maximised window are
// relative to the work area and come back on screen shifted by its offset,
// so that the window does not creep on every start.
TEST(Placement, NormalBoundsOfAMaximisedWindowOnScreen) {
  const struct {
    std::int32_t workLeft, workTop, monitorLeft, monitorTop, left, top;
  } cases[] = {
      {0, 40, 0, 0, 100, 140},         // taskbar of 40 pixels at the top
      {60, 0, 0, 0, 160, 100},         // taskbar of 60 pixels at the left
      {0, 0, 0, 0, 100, 100},          // taskbar at the bottom or right: no offset
      {-1920, 30, -1920, 0, 100, 130}, // a monitor left of the main one
  };
  for (const auto& c : cases) {
    const TQorFormPlacement p = QorNormalBoundsOnScreen(TQorWindowState::Maximized, 100, 100, 800, 600, c.workLeft,
                                                        c.workTop, c.monitorLeft, c.monitorTop);
    EXPECT_EQ(p, (TQorFormPlacement{TQorWindowState::Maximized, c.left, c.top, 800, 600})) << c.workLeft << "," << c.workTop;
  }
}
