// Where an analysis stands, as the engine tells it: the title of the step
// that begins (step of steps, counted from 1), and within the memory scan
// the processes done of total (counted true).
#pragma once

#include <cstddef>

struct TQorStepProgress {
  const wchar_t* title = L"";
  std::size_t step = 0, steps = 0;
  bool counted = false;
  std::size_t done = 0, total = 0;
};
