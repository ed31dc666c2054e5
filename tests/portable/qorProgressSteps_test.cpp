/*
 * Drives TQorProgressSteps through the calls the window makes: Reset sets the step count and
 * whether markers show, Advance moves to the next step, PlanProceed yields the bar values, and
 * ProgressForRange turns them into per mille and sets the markers. Because Advance and
 * ProgressForRange both touch the markers, the tests check the images after each of them.
 */
#include <gtest/gtest.h>

#include "qorProgressSteps.h"

using Images = std::vector<int>;
constexpr int N = kQorNoMarker, W = kQorMarkerUnderWay, D = kQorMarkerDone;

TEST(ProgressSteps, ReactivateMarksFirstStepAndBarAtZero) {
  TQorProgressSteps s;
  s.Reset(3, true);
  EXPECT_EQ(s.currentItem(), -1);
  EXPECT_EQ(s.images(), (Images{N, N, N}));
  // Reactivate ends with SetProgress(0, 0, count - 1).
  EXPECT_EQ(s.ProgressForRange(0, 0, 2), 0);
  EXPECT_EQ(s.images(), (Images{W, N, N}));
}

TEST(ProgressSteps, ProceedMovesTheMarker) {
  TQorProgressSteps s;
  s.Reset(3, true);
  s.ProgressForRange(0, 0, 2);
  // Row k is the state after k + 1 calls of Advance. From k = 3 on, the item index has passed the
  // last step, so all markers stay done and further calls change nothing.
  const Images expected[] = {{W, N, N}, {D, W, N}, {D, D, W}, {D, D, D}, {D, D, D}};
  for (int k = 0; k < 5; ++k) {
    s.Advance();
    EXPECT_EQ(s.currentItem(), k);
    EXPECT_EQ(s.images(), expected[k]) << "Proceed " << k + 1;
    const TQorProceedPlan plan = s.PlanProceed(200, false, true, kQorFinalDelay);
    s.ProgressForRange(plan.current, plan.min, plan.max);  // as the window does
    EXPECT_EQ(s.images(), expected[k]) << "after the bar update of Proceed " << k + 1;
  }
}

TEST(ProgressSteps, ProceedPacing) {
  TQorProgressSteps s;
  s.Reset(4, true);
  for (int k = 1; k <= 5; ++k) {
    s.Advance();
    const TQorProceedPlan plan = s.PlanProceed(200, false, true, kQorFinalDelay);
    EXPECT_EQ(plan.pause, kQorProceedPause);
    EXPECT_TRUE(plan.setProgress);
    // With four steps the range is 0 to 4, and the last field is 444 only for k = 5, the call
    // after the last step.
    EXPECT_EQ((TQorProceedPlan{kQorProceedPause, true, k - 1, 0, 4, 200, true, k == 5 ? 444u : 0u}), plan) << k;
    // The bar shows (k - 1) / (count + 1).
    EXPECT_EQ(TQorProgressSteps::PerMille(plan.current, plan.min, plan.max), (k - 1) * 1000 / 5) << k;
  }
  // Internally: the plain pause and nothing else.
  EXPECT_EQ(s.PlanProceed(200, true, true, kQorFinalDelay), (TQorProceedPlan{}));
  // Messages are handled only when asked for.
  EXPECT_FALSE(s.PlanProceed(200, false, false, kQorFinalDelay).processMessages);
}

// The result is current * 1000 / (max - min + 1), with min not subtracted from current: 50 in
// 0..99 gives 50000 / 100 = 500. The product for 2000000000 exceeds 32 bits.
TEST(ProgressSteps, PerMilleEdges) {
  struct Case { std::int32_t current, min, max, perMille; };
  const Case cases[] = {
      {150, 0, 99, 990},   // clamped to max
      {99, 0, 99, 990},
      {50, 0, 99, 500},
      {5, 5, 4, 4000},     // range 0 counts as 1 (current clamped to 4)
      {1, 0, 0, 0},        // clamped to 0
      {2000000000, 0, 2000000000, 999},  // no overflow with large counts
      {-3, 0, 9, -300},    // the bar itself clamps negative positions
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TQorProgressSteps::PerMille(c.current, c.min, c.max), c.perMille)
        << c.current << " " << c.min << " " << c.max;
  }
}

TEST(ProgressSteps, MarkersOnlyWhenShown) {
  TQorProgressSteps s;
  s.Reset(2, false);
  EXPECT_EQ(s.ProgressForRange(1, 0, 1), 500);
  EXPECT_EQ(s.images(), (Images{N, N}));
  s.Reset(2, true);
  s.ProgressForRange(-4, 0, 1);  // negative index counts as 0
  EXPECT_EQ(s.images(), (Images{W, N}));
  s.MarkSteps(7);
  EXPECT_EQ(s.images(), (Images{D, D}));
}

TEST(ProgressSteps, EmptyList) {
  TQorProgressSteps s;
  s.Reset(0, true);
  EXPECT_EQ(s.count(), 0);
  // The range 0..-1 has zero positions, which counts as one, so nothing is divided by zero.
  s.ProgressForRange(0, 0, -1);
  s.Advance();
  EXPECT_TRUE(s.images().empty());
  s.Reset(-1, true);
  EXPECT_EQ(s.count(), 0);
}
