// The findings of the kernel's hooks: the letters the collectors left in the
// process list (P, N, U, I, C), the routine list (S, R), the driver list (E)
// and the object type list (O) turned into items, their report sections and
// their JSON. The first family of the findings (qorFindings).
#pragma once

#include <vector>

#include "qorFindings.h"
#include "qorReport.h"

// Appends the items: the processes, one per letter and process, by letter
// in the registry's order; each module intercepting system routines once;
// each driver overwriting dispatch entry points (one irregularity for all);
// one item for all hijacked object types.
void QorCollectHookFindings(const TQorFindingTables& tables, const TQorTextCompare& compare,
                            std::vector<TQorFinding>& items);
// The section of one item of those kinds.
void QorWriteHookFinding(const TQorFinding& item, TQorReportWriter& report, TQorSectionState& state);
// The JSON fields of one item of those kinds after its kind, letter,
// severe and counted.
void QorWriteHookFindingJson(TQorJsonWriter& json, const TQorFinding& item, const TQorDb* drivers,
                             IQorReportHost& host);
