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
void QorCollectHidingFindings(const TQorFindingTables& tables, std::vector<TQorFinding>& items);

// The lines on the checks for hidden things after the sections: each check
// that could not judge ("not checked" and why), each that dropped items the
// second reading of the lists did not confirm (how many). Nothing when all
// judged and none dropped, or when the kernel's lists were not read.
void QorWriteHidingChecks(const TQorFindingList& findings, TQorReportWriter& report, bool& separator);

// Begins the section's heading (the kind's registry entry) unless the item before was of its kind
// (heading: the kind whose heading was written last; separator: whether
// anything was reported before, so that a rule comes first).
void QorBeginFindingSection(const TQorKindEntry& section, TQorReportWriter& report, bool& separator,
                            const TQorFindingKind*& heading);

// Writes one item of those kinds; heading is the kind whose heading was
// written last (it is updated), separator whether anything was reported
// before (a new section then begins with a rule). False for an item of
// another kind.
bool QorWriteHidingFinding(const TQorFinding& item, TQorReportWriter& report, bool& separator,
                           const TQorFindingKind*& heading);
