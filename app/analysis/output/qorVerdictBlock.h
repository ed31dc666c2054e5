// The verdict first: the block the report shows right after the heading of
// the analysis (the verdict sentence of the conclusion, the counts of
// irregularities and of severe ones, what was examined, each count linked
// to its place in the report), and the same in plain text for the window's
// closing box and its status bar. Everything is read from the findings as
// the conclusion and the JSON read them, so the counts are the JSON's.
#pragma once

#include <cstddef>
#include <string>

#include "qorFindings.h"

// What the memory scan read of the processes' modules; the findings' summary
// counts only processes.
struct TQorModuleCoverage {
  std::size_t modulesRead = 0;  // modules listed in the processes that were read
};
TQorModuleCoverage QorModuleCoverageOf(const TQorMemoryScan& scan);

// The block's mark-up (one report entry). The names of the examined system
// that it repeats are escaped.
std::wstring QorVerdictBlockHtml(const TQorFindingList& findings, const TQorModuleCoverage& modules);

// "17 irregularities, 9 of them severe." and the like.
std::wstring QorVerdictCountsText(const TQorFindingCounts& counts);
// The verdict sentence and the counts, for the window's closing box.
std::wstring QorVerdictBoxText(const TQorFindingList& findings);
// The same in one line, for the status bar.
std::wstring QorVerdictStatusText(const TQorFindingList& findings);
