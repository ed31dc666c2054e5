// Implanted code: executable memory that no image file backs (private
// memory or a mapped view), taken allocation by allocation, that holds a PE
// image or where a thread of the process started. Code that just-in-time
// compilers write has neither.
#pragma once

#include "qorProcessView.h"

void QorScanImplants(TQorProcessView& view, TQorProcessMemoryReport& report);
