// The findings of what hides in the kernel: the letters X, D, M, K, T and F
// that the collectors left in the lists turned into items, and the report
// sections that list them. Called by the findings (qorFindings) after the
// sections of the process, routine, driver and object type letters.
#pragma once

#include <vector>

#include "qorFindings.h"
#include "qorReport.h"

// Appends the items, in report order: code outside every module (drivers,
// object types, devices, DPCs, each in its list's order), hidden driver
// objects, drivers missing from the system's module list, drivers without a
// service key, unlinked processes, hidden files.
void QorCollectHidingFindings(const TQorFindingTables& tables, const TQorTextCompare& compare,
                              std::vector<TQorFinding>& items);

// The lines on the checks for hidden things after the sections: each check
// that could not judge ("not checked" and why), each that dropped items the
// second reading of the lists did not confirm (how many). Nothing when all
// judged and none dropped, or when the kernel's lists were not read.
void QorWriteHidingChecks(const TQorFindingList& findings, TQorReportWriter& report, bool& separator);

// The section of one item of those kinds.
void QorWriteHidingFinding(const TQorFinding& item, TQorReportWriter& report, TQorSectionState& state);
// The JSON fields of one item of those kinds.
void QorWriteHidingFindingJson(TQorJsonWriter& json, const TQorFinding& item, const TQorDb* drivers,
                               IQorReportHost& host);
