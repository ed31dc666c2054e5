// The findings for machines: the scan's record as one JSON object (UTF-8),
// and the tables as CSV files. docs/machine-output.md describes both;
// docs/findings.schema.json is the schema of the JSON.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorDB.h"
#include "qorFindings.h"
#include "qorReport.h"

inline constexpr int kQorFindingsFormatVersion = 7;
inline constexpr const wchar_t* kQorProgramVersion = L"3.52";


// One headless scan, as the JSON file records it.
struct TQorScanRecord {
  std::wstring program;
  std::wstring version;
  std::wstring scanTime;  // ISO 8601 with offset (QorIso8601)
  int exitCode = 0;
  // False when the analysis did not reach the findings (the driver link
  // failed): the verdict and the system are then null, the list empty.
  bool analysed = false;
  TQorFindingList findings;
  TQorSystemSummary summary;
  // A run not analysed because its driver link did not start (with
  // /requiredriver): where it stopped and why. The analysis without driver
  // that follows a failed start carries it in findings.usermode instead.
  std::optional<TQorLinkStart> driverLink;
  // The records (rows, without the header) of each CSV list, by its file
  // name without ".csv" (QorCsvRowCounts): the JSON's "listRows", so that a
  // list cut at a record boundary does not read as complete. Empty: not
  // written.
  std::vector<std::pair<std::wstring, std::size_t>> listRows;
  // The memory evidence written with /dump (its "memoryEvidence", added in
  // version 7); nothing: not asked for.
  std::optional<TQorMemoryEvidence> memoryEvidence;
};

// "2026-12-14T05:06:07+01:00": local time and its offset from UTC in minutes
// (east positive).
std::wstring QorIso8601(int year, int month, int day, int hour, int minute, int second, int offsetMinutes);

// The JSON text. The facts of modules, processes and files are those kept
// in the findings (QorAskFindingFacts); findings whose facts were not asked
// read them from the driver table and the host.
std::string QorFindingsJson(const TQorScanRecord& record, const TQorDb* drivers, IQorReportHost& host);

// "clean", "irregular" or "severe".
const wchar_t* QorVerdictName(TQorVerdict verdict);
// The exit code of a verdict, for the scan, the capture and the replay:
// 0 clean, 1 irregular, 2 severe.
int QorVerdictExitCode(TQorVerdict verdict);

// The CSV files of the tables, in this order, with these names.
struct TQorCsvFile {
  const wchar_t* name;
  std::string text;
};
struct TQorCsvTables {
  const TQorDb* drivers = nullptr;
  const TQorDb* devices = nullptr;
  const TQorDb* processes = nullptr;
  const TQorDb* threads = nullptr;
  const TQorDb* files = nullptr;
  const TQorDb* types = nullptr;
  const TQorDb* routines = nullptr;
  const TQorDb* dpcs = nullptr;
  // The scan of the processes' memory: one row per process, one per finding.
  const TQorDb* memoryScan = nullptr;
  const TQorDb* memoryFindings = nullptr;
  // The list of signatures (signatures.csv): the findings, for the files
  // the memory findings lead into, and the host that tells how each file is
  // signed. Without a host the list is not written.
  const TQorFindingList* findings = nullptr;
  IQorReportHost* host = nullptr;
};
std::vector<TQorCsvFile> QorCsvFiles(const TQorCsvTables& tables);

// Each driver row's user-mode file in table order, then each memory
// finding's target module file in the findings' order; a file once (letter
// case ignored), at its first place: the rows kept in the findings once
// their facts were asked, otherwise asks the host's SignatureSource of each.
std::vector<TQorSignatureRow> QorSignatureRows(const TQorDb* drivers, const TQorFindingList* findings,
                                               IQorReportHost& host);
// The file names of those files, in the same order ("drivers.csv", ...).
std::vector<const wchar_t*> QorCsvFileNames();
// The records each of those files holds after its header, by file name
// without ".csv", in the same order.
std::vector<std::pair<std::wstring, std::size_t>> QorCsvRowCounts(const TQorCsvTables& tables);
