// The findings of the scan of the processes' memory: patched exports of the
// system's DLLs ("J"), redirected imports ("A"), implanted code ("Y") and
// program images that differ from their file ("G"), judged from the scan's
// record of each process (TQorMemoryRun) alone; their report sections, and
// the notes on what the scan could not read.
//
// Severity (docs/memory.md):
// - J and A are severe when the final target (after jumps through memory
//   that no file backs) lies in no module, and J also when where it leads
//   could not be read; an irregularity when it leads into a module, which
//   the item names with its file's signature. A J that is a breakpoint
//   (int3, no debugger attached) is an irregularity.
// - An A that leads into the application compatibility shims (a module file
//   in the Windows folder's AppPatch folder, or AcLayers.dll and its kin
//   inside the Windows folder) is the system's own fix and is not reported.
// - Y is severe.
// - G is severe when the main image is no image mapped from a file or its
//   file is not the one the process was started from, or when a module's
//   changed code transfers control into memory no file backs; an
//   irregularity when headers or code differ otherwise or the file is gone
//   (packers and protectors rewrite their own image).
// Every finding is one item, counted once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qorFindings.h"
#include "qorMemoryScan.h"
#include "qorReport.h"

// Whether a module file belongs to the application compatibility shim
// engine: it lies in the AppPatch folder of windowsDir (any letter case),
// or it is one of the shim DLLs by name (AcLayers.dll, AcGenral.dll,
// AcSpecfc.dll, AcXtrnal.dll, AcWinRT.dll, AcLua.dll) anywhere inside
// windowsDir. False when windowsDir is empty.
bool QorIsCompatibilityShim(const std::wstring& modulePath, const std::wstring& windowsDir);

// Whether a "Signature" text (IQorUsermodeFacts::SignatureText) says that
// the file is signed.
bool QorSignatureIsSigned(const std::wstring& signatureText);

// The module files whose signature the findings name: the final targets of
// the patched exports and redirected imports that lie in a module and are
// reported, each path once, in the order of the scan.
std::vector<std::wstring> QorMemorySignatureQuestions(const TQorMemoryScan& scan, const std::wstring& windowsDir);

// The items of a run in the report's order: J, A, V, G, each kind by
// process id (the scan's order within a process), severe as above, each
// counted. Nothing when the scan did not run.
std::vector<TQorFinding> QorMemoryFindingItems(const TQorMemoryRun& run);
// The same appended to items, from tables.memory (nothing when null).
void QorCollectMemoryFindings(const TQorFindingTables& tables, const TQorTextCompare& compare,
                              std::vector<TQorFinding>& items);
// The report's note on what could not be checked in a process: its first
// kQorNoteTexts texts, each cut to kQorNoteTextChars characters (with
// "..."), and the count of the others.
TQorMemoryProcessNote QorMemoryNoteOf(std::uint32_t processId, const std::wstring& name,
                                      const std::vector<std::wstring>& texts);
// What the scan read and could not read.
TQorMemoryScanSummary QorMemoryScanSummaryOf(const TQorMemoryScan& scan);

// The processes the scan meant to read: those read and those it could not
// read (access denied, ended, 64-bit for a 32-bit program, ARM processes).
std::size_t QorMemoryProcessesTotal(const TQorMemoryScanSummary& summary);
// What the verdict covers, one sentence or more after the verdict in the
// conclusion and on the console's verdict line: how many processes of how
// many were read, and the caps reached. Empty when the scan did not run or
// read every process whole. clean: the verdict is clean; when fewer than
// half of the processes were read the sentence then says plainly that the
// verdict covers only the processes read.
std::wstring QorMemoryCoverageSentence(const TQorMemoryScanSummary& summary, bool clean);

// The section of a memory item: its kind's heading before the first one.
void QorWriteMemoryFinding(const TQorFinding& item, TQorReportWriter& report, TQorSectionState& state);
// The JSON fields of a memory item.
void QorWriteMemoryFindingJson(TQorJsonWriter& json, const TQorFinding& item, const TQorDb* drivers,
                               IQorReportHost& host);
// After the sections: the processes that could not be read, by why; the
// caps reached; what could not be checked in each process; or, when asked
// is set and the scan did not run, that the memory was not scanned. Lines
// of their own, no list items.
void QorWriteMemoryNotes(const TQorMemoryScanSummary& summary, bool asked, TQorReportWriter& report, bool separator);

// The texts the report, the JSON and the lists share.
// An implant's allocation: "The allocation at 0x... holds N bytes in K
// regions: 0x... S bytes PAGE_..., ...".
std::wstring QorAllocationText(const TQorImplantedRegion& implant);
// Where a module's code first changed: "NtA+0x40" (its export) or
// ".text+0x1040" (its section).
std::wstring QorChangedPlaceText(const TQorDifferingImage& image);
// A module's changed code transfers control, after jumps through memory no
// file backs, into no module: the G item is severe.
bool QorCodeLeadsOutOfModules(const TQorDifferingImage& image);
// "kernel32.dll+0x1A2B", or "no module".
std::wstring QorMemoryPlaceText(const TQorCodePlaceInProcess& place);
// The JSON's kind of a memory item ("patchedExport", ...); null for others.
const wchar_t* QorMemoryKindName(TQorFindingKind kind);
// Whether a patched export's target counts as known: where the transfer
// leads could be read, and it is no breakpoint (a breakpoint leads nowhere).
// Only then do the report, the JSON and the lists name the target.
bool QorMemoryTargetKnown(const TQorPatchedExport& e);
// The module file a patched export, a redirected import or a module's
// changed code (G) leads into, as the JSON's targetSignature and
// signatures.csv name it; null for other
// items and for targets that are not known or lie in no module file.
const TQorCodePlaceInProcess* QorMemoryTargetModule(const TQorFinding& item);
// The "Signature" text of the file of that module, read while collecting
// ("" for other items).
const std::wstring& QorMemoryTargetSignature(const TQorFinding& item);
// "jump", "call", "pushReturn", "moveJump", "breakpoint".
const wchar_t* QorTransferName(TQorTransfer transfer);
// "notImage", "headers", "code", "fileGone", "notStartedFrom".
const wchar_t* QorImageDifferenceName(TQorImageDifference what);
// "private", "mapped", "image".
const wchar_t* QorRegionKindName(TQorRegionKind kind);
// "PAGE_EXECUTE_READWRITE", with "+PAGE_GUARD" and the like; an unknown
// value in hexadecimal.
std::wstring QorProtectionText(std::uint32_t protect);
// Bytes as lower-case hexadecimal without separators ("e912345678").
std::wstring QorHexBytes(const std::vector<std::uint8_t>& bytes);
// The one-line details of an item, as the list of memory findings gives them.
std::wstring QorMemoryFindingDetails(const TQorFinding& item);
