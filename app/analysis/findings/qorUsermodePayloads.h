// What the items of the scan without the driver hold of their kind
// (qorUsermodeFindings).
#pragma once

#include <vector>

#include "qorHookPayloads.h"
#include "qorProcessViews.h"

// HiddenFromView: the process, the sources that showed it and those that
// missed it in both readings.
struct TQorHiddenFromViewItem {
  TQorProcessFacts process;
  std::vector<TQorProcessSource> shownBy;
  std::vector<TQorProcessSource> missedBy;
};
