/*
 * Tracks the current step and one marker per step line, and computes pauses and the bar position
 * from them. Reset comes first; each Advance then moves the step and redraws the markers, and
 * PlanProceed reads the result without changing it.
 */
#include "qorProgressSteps.h"

#include <cstdlib>

void TQorProgressSteps::Reset(int count, bool showImages) {
  images_.assign(count > 0 ? static_cast<std::size_t>(count) : 0u, kQorNoMarker);
  currentItem_ = -1;
  showImages_ = showImages;
}

void TQorProgressSteps::Advance() {
  ++currentItem_;
  MarkSteps(currentItem_);
}

void TQorProgressSteps::MarkSteps(int index) {
  if (index < 0) index = 0;
  const int n = count();
  for (int i = 0; i < n; ++i) {
    // With three steps and index 1 the markers become done, under way, none; with index 3 all are
    // done.
    images_[static_cast<std::size_t>(i)] = (index < n && i == index) ? kQorMarkerUnderWay : kQorMarkerDone;
    if (index < n && i > index) images_[static_cast<std::size_t>(i)] = kQorNoMarker;
  }
}

TQorProceedPlan TQorProgressSteps::PlanProceed(std::uint32_t delay, bool internally, bool processMsg,
                                               std::int32_t progressFinalDelay) const {
  TQorProceedPlan plan;
  if (internally) return plan;
  plan.setProgress = true;
  plan.current = currentItem_;
  plan.min = 0;
  plan.max = count();
  plan.delay = delay;
  plan.processMessages = processMsg;
  // Equality holds only after the Advance that follows the last step: for three steps, the fourth
  // call.
  if (currentItem_ == count() && progressFinalDelay > 0) plan.finalPause = static_cast<std::uint32_t>(progressFinalDelay);
  return plan;
}

std::int32_t TQorProgressSteps::PerMille(std::int32_t current, std::int32_t min, std::int32_t max) {
  if (current > max) current = max;
  // 64-bit: a filter pass over millions of records must not overflow.
  std::int64_t range = std::llabs(static_cast<std::int64_t>(max) + 1 - min);
  if (range == 0) range = 1;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(current) * kQorBarMax / range);
}

std::int32_t TQorProgressSteps::ProgressForRange(std::int32_t current, std::int32_t min, std::int32_t max) {
  const std::int32_t clamped = current > max ? max : current;
  // Here current serves as a step index; currentItem_ stays where Advance left it.
  if (showImages_) MarkSteps(clamped);
  return PerMille(current, min, max);
}
