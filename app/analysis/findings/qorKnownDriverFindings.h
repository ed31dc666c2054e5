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
void QorCollectKnownDriverFindings(const TQorFindingTables& tables, const TQorTextCompare& compare,
                                   std::vector<TQorFinding>& items);

// The section of one item of those kinds.
void QorWriteKnownDriverFinding(const TQorFinding& item, TQorReportWriter& report, TQorSectionState& state);
// The JSON fields of one item of those kinds.
void QorWriteKnownDriverFindingJson(TQorJsonWriter& json, const TQorFinding& item, const TQorDb* drivers,
                                    IQorReportHost& host);
