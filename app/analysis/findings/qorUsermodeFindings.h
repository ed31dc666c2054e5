// The findings of the scan without the driver: processes hidden from a
// user-mode view ("H"), the paragraph of the conclusion that says the
// kernel's lists were not read, and the lines that say what could not be
// checked.
#pragma once

#include <string>
#include <vector>

#include "qorFindings.h"
#include "qorReport.h"

// One severe, counted item per process of tables.usermode's hidden ones, in
// process id order, with the process table's row of that id where it has one.
void QorCollectUsermodeFindings(const TQorFindingTables& tables, const TQorTextCompare& compare,
                                std::vector<TQorFinding>& items);

// The section of a HiddenFromView item: its heading before the first one.
void QorWriteUsermodeFinding(const TQorFinding& item, TQorReportWriter& report, TQorSectionState& state);
// The JSON fields of a HiddenFromView item.
void QorWriteUsermodeFindingJson(TQorJsonWriter& json, const TQorFinding& item, const TQorDb* drivers,
                                 IQorReportHost& host);

// After the sections: the sources that could not be read ("Not checked: ...")
// and how many processes one reading only showed as hidden.
void QorWriteUsermodeNotes(const TQorUsermodeRun& run, TQorReportWriter& report, bool separator);

// The conclusion's first paragraph for the scan without the driver: why
// the driver was not used (the user's choice, or a link that did not start,
// with its reason as a sentence of its own).
std::wstring QorUsermodeConclusionHtml(const TQorUsermodeRun& run);
// The machine output's key for why the kernel's lists were not read:
// run.reason for the user's choice, the link's reason key otherwise.
std::wstring QorKernelNotReadKey(const TQorUsermodeRun& run);
// The reason of a link that did not start, for an administrator: what
// happened, what to do, and the error code with its meaning (plain text).
std::wstring QorDriverLinkReasonText(const TQorLinkStart& start);
// "Kelvaro's driver could not be started. " and that reason: the line the
// report and the console show before the analysis without driver.
std::wstring QorDriverNotStartedLine(const TQorLinkStart& start);
// The verdict of a clean scan without the driver: its first sentence, and
// the whole paragraph.
std::wstring QorUsermodeCleanSentence();
std::wstring QorUsermodeCleanParagraph();
// What a verdict of the scan without the driver covers, for the line the
// headless runs print.
std::wstring QorUsermodeScopeSentence();
