// The findings of known vulnerable and malicious drivers: the letters "L"
// and "W" that the driver collection left in the driver list turned into
// items naming the list's entry, and their report sections. Called by the
// findings (qorFindings) after those of what hides in the kernel.
#pragma once

#include <vector>

#include "qorFindings.h"
#include "qorReport.h"

// Appends the items: the known malicious drivers, then the known vulnerable
// ones, each in the driver list's order.
void QorCollectKnownDriverFindings(const TQorFindingTables& tables, std::vector<TQorFinding>& items);

// Writes one item of those kinds (as QorWriteHidingFinding does for its
// own); false for an item of another kind.
bool QorWriteKnownDriverFinding(const TQorFinding& item, TQorReportWriter& report, bool& separator,
                                const TQorFindingKind*& heading);
