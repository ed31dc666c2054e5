// The step markers and the pacing of the progress window, without the
// window: which step line carries which marker, where the bar stands, and
// how long each call pauses. The window applies what this decides.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int kQorNoMarker = -1;
inline constexpr int kQorMarkerUnderWay = 0;  // image 0: green triangle
inline constexpr int kQorMarkerDone = 1;      // image 1: check mark

inline constexpr std::uint32_t kQorProceedPause = 444;   // every Proceed
inline constexpr std::int32_t kQorFinalDelay = 444;      // initial progressFinalDelay
inline constexpr std::uint32_t kQorFullBarPause = 500;   // a bar set to 1000
inline constexpr std::int32_t kQorBarMax = 1000;

// What one Proceed does after moving the markers, in this order: a plain
// pause, then (unless internal) the bar update with its message-handling
// wait, one round of pending messages, and a final pause after the last step.
struct TQorProceedPlan {
  std::uint32_t pause = kQorProceedPause;
  bool setProgress = false;
  std::int32_t current = 0;
  std::int32_t min = 0;
  std::int32_t max = 0;
  std::uint32_t delay = 0;
  bool processMessages = false;
  std::uint32_t finalPause = 0;

  bool operator==(const TQorProceedPlan&) const = default;
};

class TQorProgressSteps {
 public:
  // A new operation: count step lines without markers, no step under way.
  void Reset(int count, bool showImages);

  int count() const { return static_cast<int>(images_.size()); }
  int currentItem() const { return currentItem_; }
  bool showImages() const { return showImages_; }
  const std::vector<int>& images() const { return images_; }

  // Proceed, marker part: the next step is under way, the earlier ones done;
  // past the last step every step is done.
  void Advance();

  // Marks the steps up to index: earlier ones done, index under way; a
  // negative index counts as 0, an index past the last marks all done.
  void MarkSteps(int index);

  // Proceed, pacing part (call after Advance).
  TQorProceedPlan PlanProceed(std::uint32_t delay, bool internally, bool processMsg,
                              std::int32_t progressFinalDelay) const;

  // SetProgress (current, min, max): clamps current to max, marks the steps
  // up to current when markers are shown, and returns the bar position in
  // thousandths (the integer part of current * 1000 / range; a range of 0
  // counts as 1).
  std::int32_t ProgressForRange(std::int32_t current, std::int32_t min, std::int32_t max);

  // The same computation without touching the markers.
  static std::int32_t PerMille(std::int32_t current, std::int32_t min, std::int32_t max);

 private:
  std::vector<int> images_;
  int currentItem_ = -1;
  bool showImages_ = false;
};
