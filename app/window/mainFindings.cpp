// The findings and the conclusion of the report, over the main window's
// tables, with the system's facts and the user's date, time and sort order.
#include <windows.h>

#include "main.h"
#include "qorFindings.h"
#include "qorSysUtils.h"
#include "qorSysinfo.h"

namespace {

// The current local date and time as the user's regional settings show it:
// the short date, a blank, the long time.
std::wstring LocalDateTimeText() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  wchar_t date[128] = {};
  wchar_t time[128] = {};
  if (!GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date, 128)) date[0] = 0;
  if (!GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, time, 128)) time[0] = 0;
  return std::wstring(date) + L" " + time;
}

}  // namespace

void TMainForm::WriteFindings() {
  WriteNotesFromMarks();
  for (TQorDbViewWin* view : {&dbViewDrivers, &dbViewDevices, &dbViewProcesses, &dbViewThreads, &dbViewFiles,
                              &dbViewTypes, &dbViewRoutines, &dbViewDPCs})
    view->UpdateView(true, false, false);
  findings = QorCollectFindings(FindingTables(), UserCompare());
  QorWriteFindingSections(findings, html);
  irregularities = findings.counts.irregularities;
  severeIrregularities = findings.counts.severeIrregularities;
}

void TMainForm::WriteConclusion() {
  TQorSystemSummary summary;
  {
    // Gathered now, without the network part; freed with the conclusion.
    const TQorSysInfo info(true, false);
    summary.windowsVersionStr = info.windowsVersionStr;
    summary.ServicePacktitleStr = info.ServicePacktitleStr;
    summary.WindowsVersionMajor = info.WindowsVersionMajor;
    summary.WindowsVersionMinor = info.WindowsVersionMinor;
    summary.WindowsBuild = info.WindowsBuild;
    summary.windowsDir = info.windowsDir;
    summary.cpuVendor = info.cpuVendor;
    summary.cpuName = info.cpuName;
    summary.cpuManufacturer = info.cpuManufacturer;
    summary.processorType = info.processorType;
    summary.processorLevel = info.processorLevel;
    summary.numberOfProcessors = info.numberOfProcessors;
    summary.activeProcessorMask = info.activeProcessorMask;
    summary.totalPhys = info.memoryStatus.ullTotalPhys;
  }
  summary.generatedOn = LocalDateTimeText();
  TQorFindingCounts counts;
  counts.irregularities = irregularities;
  counts.severeIrregularities = severeIrregularities;
  QorWriteConclusion(counts, summary, html, &knownDrivers, &usermode, &findings.memoryScan);
  systemSummary = summary;
  concluded = true;
}
