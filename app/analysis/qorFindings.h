// The findings: the flag letters the collectors left in the tables' "Notes"
// turned into report sections, the irregularities counted, and the
// conclusion with its verdict and the description of the system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "qorDB.h"
#include "qorReport.h"
#include "qorSortedNames.h"

struct TQorFindingCounts {
  std::int32_t irregularities = 0;
  std::int32_t severeIrregularities = 0;
};

// The tables the findings read; a null table reads as empty.
struct TQorFindingTables {
  const TQorDb* processes = nullptr;
  const TQorDb* routines = nullptr;
  const TQorDb* drivers = nullptr;
  const TQorDb* types = nullptr;
};


// Resets counts, then writes the sections and counts what they report.
void QorWriteFindings(const TQorFindingTables& tables, TQorReportWriter& report, TQorFindingCounts& counts,
                      const TQorTextCompare& compare);

// The values of the system description in the conclusion.
struct TQorSystemSummary {
  std::wstring windowsVersionStr;
  std::wstring ServicePacktitleStr;
  std::uint32_t WindowsVersionMajor = 0;
  std::uint32_t WindowsVersionMinor = 0;
  std::uint32_t WindowsBuild = 0;
  std::wstring windowsDir;
  std::wstring cpuVendor;
  std::wstring cpuName;
  std::wstring cpuManufacturer;
  std::uint32_t processorType = 0;
  std::uint32_t processorLevel = 0;
  std::uint32_t numberOfProcessors = 0;
  std::uint64_t activeProcessorMask = 0;
  std::uint64_t totalPhys = 0;  // bytes
  std::wstring generatedOn;     // local date and time in the user's format
};

// The paragraph that describes the system.
std::wstring QorSystemSummaryHtml(const TQorSystemSummary& summary);

// The "Conclusion" heading, the verdict, the two fixed paragraphs and the
// system description.
void QorWriteConclusion(const TQorFindingCounts& counts, const TQorSystemSummary& summary, TQorReportWriter& report);
