// The second reading of the lists that the severe checks for hidden things
// rest on: the driver list with the system's module list right after it,
// the process list, the threads and a process snapshot, read again once
// every list was collected. An item seen in one reading only (a driver
// loaded or unloaded, a process that started and ended while the lists were
// read) is dropped and counted.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "qorHidingFacts.h"
#include "qorHidingView.h"

// Sends a list request and gives its reply buffer (as large as the request's
// own; empty when no buffer could be had).
using TQorListRequest = std::function<std::vector<std::uint8_t>(std::uint32_t code)>;

// Reads what the items of the view need and keeps those that hold in both
// readings (QorRecheckHiding; the others leave the view and marks): the driver and module lists for X, D and M,
// the process list, threads and snapshot for T. Nothing is read without
// such an item, unless every list is to be read (the benchmark measures the
// whole second reading so).
void QorRecheck(TQorHidingView& view, const TQorListRequest& request, IQorHidingFacts& hiding,
                TQorRowMarks* marks, bool readAll = false);
