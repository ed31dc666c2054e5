/*
 * Resets the finding counts to their defaults, writes nothing to the report and returns empty
 * summary text.
 */
#include "qorFindings.h"

void QorWriteFindings(const TQorFindingTables&, TQorReportWriter&, TQorFindingCounts& counts, const TQorTextCompare&) {
  counts = {};
}

std::wstring QorSystemSummaryHtml(const TQorSystemSummary&) { return {}; }

void QorWriteConclusion(const TQorFindingCounts&, const TQorSystemSummary&, TQorReportWriter&) {}
