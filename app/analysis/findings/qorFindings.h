// The findings: the rows the collectors marked (qorRowMarks.h) turned into
// report sections, the irregularities counted, and the
// conclusion with its verdict and the description of the system.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qorDB.h"
#include "qorDriverLinkStart.h"
#include "qorFindingKinds.h"
#include "qorFullLists.h"
#include "qorHidingPayloads.h"
#include "qorHidingView.h"
#include "qorHookPayloads.h"
#include "qorKnownDriverPayloads.h"
#include "qorKnownDrivers.h"
#include "qorMemoryEvidence.h"
#include "qorMemoryPayloads.h"
#include "qorMemoryScan.h"
#include "qorModules.h"
#include "qorProcessViews.h"
#include "qorReport.h"
#include "qorRowMarks.h"
#include "qorSortedNames.h"
#include "qorUsermodePayloads.h"

class TQorJsonWriter;

struct TQorFindingCounts {
  std::int32_t irregularities = 0;
  std::int32_t severeIrregularities = 0;
};

// The scan without the driver: the kernel's lists were not read, and why;
// what the user-mode sources showed.
struct TQorUsermodeRun {
  bool ran = false;
  // Why the kernel was not read: "userChoice" (the user asked for the scan
  // without the driver). The JSON carries it as it is.
  std::wstring reason = L"userChoice";
  // Set when the analysis with the driver was asked for and its driver link
  // did not start: where it stopped and why. The reason is then
  // QorLinkReasonOf's key rather than reason.
  std::optional<TQorLinkStart> driverLink;
  // Whether the system's module list could be read (the drivers list and
  // the check for known drivers rest on it).
  bool moduleListRead = false;
  // The two readings of the process sources, judged.
  TQorProcessViews processViews;
  bool operator==(const TQorUsermodeRun&) const = default;
};

// The scan of the running processes' memory as the findings judge it: the
// scan's record of each process, the Windows folder (the application
// compatibility shims live in it), and the "Signature" text of each module
// file that a patched export or a redirected import leads into, asked while
// collecting: the findings read only what is here (qorMemoryFindings.h).
struct TQorMemoryRun {
  TQorMemoryScan scan;  // scan.ran false: the memory was not scanned
  std::wstring windowsDir;
  std::map<std::wstring, std::wstring> signatures;  // by the module's path as the module list names it
  // The memory evidence taken after the scan (/dump, "Save memory
  // evidence..."); evidence.ran false: none. Never recorded in a capture.
  TQorMemoryEvidence evidence;
  bool operator==(const TQorMemoryRun&) const = default;
};

// The tables the findings read; a null table reads as empty. modules: the
// loaded modules, to name the addresses that lie in none of them.
struct TQorFindingTables {
  const TQorDb* processes = nullptr;
  const TQorDb* routines = nullptr;
  const TQorDb* drivers = nullptr;
  const TQorDb* types = nullptr;
  const TQorDb* devices = nullptr;
  const TQorDb* dpcs = nullptr;
  const TQorDb* threads = nullptr;
  const TQorDb* files = nullptr;
  const TQorModuleTable* modules = nullptr;
  // The lists whose replies filled their buffers (may be null: none).
  const std::vector<TQorFullList>* fullLists = nullptr;
  // The list of known drivers the driver collection used, to name the
  // entry behind an "L" or "W"; null: the items name no entry.
  const TQorKnownDriverListInUse* knownDrivers = nullptr;
  // Set for the scan without the driver: the processes hidden from a
  // user-mode view and what could not be checked.
  const TQorUsermodeRun* usermode = nullptr;
  // What the checks for hidden things judged and the values of the rows
  // they marked: their items (X, D, M, T) come from here; null: none.
  const TQorHidingView* hiding = nullptr;
  // The scan of the processes' memory; null: the run has none (then the
  // report says nothing about it), scan.ran false: it did not scan.
  const TQorMemoryRun* memory = nullptr;
  // What the checks decided about the rows: the items of the lists' letters
  // find their rows here, and the known drivers their match; null: no row is
  // marked.
  const TQorRowMarks* marks = nullptr;
};


// What the report's information block shows about a responsible module.
struct TQorModuleFacts {
  std::wstring fileName;                    // "" when the module is not known
  std::optional<std::wstring> usermodeFile; // nothing when no driver row has that file name
  TQorFileVersionTexts version;
  bool fileExists = false;
  std::wstring signature;                   // the driver row's "Signature"
  std::wstring signatureSource;             // the host's SignatureSource, with the row
};

// One row of signatures.csv: a file whose signature the analysis reports,
// its "Signature" text, and how it is signed as the host's SignatureSource
// tells: signedThrough "embedded", "catalog" or "", catalog the catalog
// file's path for "catalog".
struct TQorSignatureRow {
  std::wstring file;
  std::wstring signature;
  std::wstring signedThrough;
  std::wstring catalog;
  bool operator==(const TQorSignatureRow&) const = default;
};
// What the report host answered about the items of one finding, asked once
// (QorAskFindingFacts) so that the report and the machine output read the
// same answers. asked false: not asked yet; the writers then ask the host
// themselves.
struct TQorFindingFacts {
  bool asked = false;
  // One per module the item names (modules), in that order: the kinds whose
  // sections show the responsible module's information block.
  std::vector<TQorModuleFacts> modules;
  // Process and HiddenFromView: the process's user-mode file.
  TQorFileVersionTexts processVersion;
  bool processFileExists = false;
  // PatchedExport and RedirectedImport that lead into a module file: how it
  // is signed ("embedded", "catalog: <path>" or "").
  std::wstring targetSignatureSource;
};


// The rows an item marks: their list (a kQorList... bit; 0: none) and their
// indexes in it, in the list's order.
struct TQorMarkedRows {
  unsigned list = 0;
  std::vector<int> rows;
  bool operator==(const TQorMarkedRows&) const = default;
};

// What an item holds of its kind: one payload per kind or per shape,
// declared with its family (qorHookPayloads.h, qorHidingPayloads.h,
// qorKnownDriverPayloads.h, qorUsermodePayloads.h, qorMemoryPayloads.h). An
// item made by hand without one holds std::monostate.
using TQorFindingPayload =
    std::variant<std::monostate, TQorProcessItem, TQorRoutinesItem, TQorDispatchItem, TQorObjectTypesItem,
                 TQorOutsideModulesItem, TQorHiddenDriverObjectItem, TQorUnlistedDriverItem, TQorNoServiceKeyItem,
                 TQorUnlinkedProcessItem, TQorHiddenFileItem, TQorKnownDriverItem, TQorHiddenFromViewItem,
                 TQorMemoryFinding>;

// One item the report lists: the header every writer reads, and the payload
// of its kind that only its family reads. A process with several letters is
// one item per letter. counted: whether this item adds 1 to the irregularities (a driver
// section counts once for all its modules); severe items that are counted
// also add 1 to the severe irregularities.
struct TQorFinding {
  TQorFindingKind kind = TQorFindingKind::Process;
  wchar_t letter = 0;  // P, N, U, I, C; S or R (S when any routine is S); E; O
  bool severe = false;
  bool counted = false;
  TQorMarkedRows marks;  // the rows the item stands for (memory items: their rows of memoryfindings.csv)
  // The responsible modules, as the report names them (one for
  // SystemRoutines, DispatchHijack, UnlistedDriver, NoServiceKey and the
  // known drivers; every module for ObjectTypes; "" unknown): the modules
  // whose information blocks the sections and the JSON show.
  std::vector<std::wstring> modules;
  // What the driver list says of each module in modules: whether a row has
  // that "Driver file" (any letter case) and its "Signature" (read while
  // collecting), and the host's answers (QorAskFindingFacts).
  std::vector<std::optional<std::wstring>> moduleSignatures;
  TQorFindingFacts facts;
  // The kind's own values: the writers of the item's family read them.
  TQorFindingPayload payload;

  // The payload when it is a T, else null.
  template <class T>
  const T* As() const {
    return std::get_if<T>(&payload);
  }
  template <class T>
  T* As() {
    return std::get_if<T>(&payload);
  }
  // The payload when it is a T, else an empty T (an item made by hand
  // without its payload writes as one with empty values).
  template <class T>
  const T& Payload() const {
    static const T kEmpty{};
    const T* p = As<T>();
    return p ? *p : kEmpty;
  }
};

// What the findings found: the items in report order, and their counts.
// The list of known drivers the findings were judged with, as the JSON's
// "knownDriverList" says it; checked false: the drivers were not checked.
struct TQorKnownDriverListUsed {
  bool checked = false;
  const char* file = "none";  // QorKnownDriverFileState
  std::size_t builtinEntries = 0, fileEntries = 0, entries = 0;
};

// A process of the memory scan that the report names in a note: its id,
// its name, and what could not be checked in it: at most kQorNoteTexts
// texts, each cut to kQorNoteTextChars characters, and how many more the
// scan gave (memoryscan.csv holds them all).
inline constexpr std::size_t kQorNoteTexts = 16;
inline constexpr std::size_t kQorNoteTextChars = 1024;
struct TQorMemoryProcessNote {
  std::uint32_t processId = 0;
  std::wstring name;
  std::vector<std::wstring> texts;
  std::size_t moreTexts = 0;
  bool operator==(const TQorMemoryProcessNote&) const = default;
};

// What the memory scan read, for the report's notes and the JSON's
// "memoryScan"; ran false: the memory was not scanned.
struct TQorMemoryScanSummary {
  bool ran = false;
  std::size_t scanned = 0;                     // processes opened and read
  std::size_t denied = 0, gone = 0, wider = 0;  // processes not read, by why
  std::size_t otherMachine = 0;                 // ARM processes, whose code the scan cannot decode
  std::wstring widerNotReadReason;              // TQorMemoryScan::widerNotReadReason
  std::uint64_t bytesRead = 0;
  bool totalCapReached = false;
  std::vector<TQorMemoryProcessNote> capped;      // processes whose reading a cap stopped
  std::vector<TQorMemoryProcessNote> notChecked;  // processes with parts that could not be checked
  bool operator==(const TQorMemoryScanSummary&) const = default;
};

struct TQorFindingList {
  std::vector<TQorFinding> items;
  TQorFindingCounts counts;
  // The lists that may be cut, in the order of the analysis: the report's
  // paragraph after the sections and the JSON's "listsAtCapacity". They are
  // not counted and do not change the verdict.
  std::vector<TQorFullList> fullLists;
  // The scan without the driver (ran false for the analysis with it).
  TQorUsermodeRun usermode;
  TQorKnownDriverListUsed knownDriverList;
  // Whether each check for hidden things judged, why not, and how many of
  // its items the second reading did not confirm. kernelRead false: the
  // kernel's lists were not read (every check unjudged).
  bool hidingKernelRead = false;
  std::array<TQorCheckState, kQorHidingChecks> hidingChecks{};
  // The scan of the processes' memory. memoryAsked: the run has a memory
  // step (tables.memory set); when memoryScan.ran is false then, the report
  // says that the memory was not scanned. Without the step it says nothing.
  TQorMemoryScanSummary memoryScan;
  bool memoryAsked = false;
  // The files whose signature the analysis reports (signatures.csv): each
  // driver row's user-mode file in table order, then each memory finding's
  // target module file in the findings' order, a file once (letter case
  // ignored). file and signature are read while collecting; signedThrough
  // and catalog are the host's answers, there once factsAsked is set.
  std::vector<TQorSignatureRow> signatureRows;
  // Whether QorAskFindingFacts asked the host about the items and the files.
  bool factsAsked = false;
};

// The one place that decides what is a finding: finds the marked rows of
// the tables and lists the items the report writes, counted.
TQorFindingList QorCollectFindings(const TQorFindingTables& tables, const TQorTextCompare& compare);

// Asks the host, once, everything the report, the JSON and the lists show
// of the findings' modules, processes and files, and keeps the answers in
// them (the items' facts, signatureRows, factsAsked). Nothing when
// factsAsked is already set.
void QorAskFindingFacts(TQorFindingList& findings, IQorReportHost& host);
// Collects and asks the host (QorAskFindingFacts).
TQorFindingList QorCollectFindings(const TQorFindingTables& tables, const TQorTextCompare& compare,
                                   IQorReportHost& host);

// The modules whose information block an item's section shows, in order
// (the responsible module, or every module of the object types).
std::vector<std::wstring> QorModulesWithInfo(const TQorFinding& item);
// A module's or a process's information block, from the item's kept
// answers, or asked of the report's host where they were not asked.
void QorAddModuleInfo(TQorReportWriter& report, const TQorFinding& item, std::size_t index);
void QorAddProcessInfo(TQorReportWriter& report, const TQorFinding& item);
// The process an item names: that of the payloads that hold one (Process,
// HiddenFromView), an empty one for the others. The process's information
// block reads it.
const TQorProcessFacts& QorProcessOf(const TQorFinding& item);
// The name an item gives a process: its name, else the file name of its
// image path (after the last '\' or '/'), else "" (the item then says
// "without a name"): an item never says so while a path is known.
std::wstring QorProcessShownName(const std::wstring& name, const std::wstring& imagePath);

// Where the report's sections stand while they are written: whether
// anything was reported before (a new section then begins with a rule), and
// the registry entry whose heading was written last.
struct TQorSectionState {
  bool separator = false;
  const TQorKindEntry* heading = nullptr;
};
// Begins a kind's section: a rule when anything was reported before, and
// the heading, unless the heading written last is of the same kind.
void QorBeginFindingSection(const TQorKindEntry& section, TQorReportWriter& report, TQorSectionState& state);

// A family of kinds: how its items are collected from the tables (appended
// in report order), how one is written in the report, and its JSON fields
// after kind, letter, severe and counted.
struct TQorFindingFamilyUnit {
  TQorFindingFamily family;
  void (*collect)(const TQorFindingTables& tables, const TQorTextCompare& compare, std::vector<TQorFinding>& items);
  void (*writeSection)(const TQorFinding& item, TQorReportWriter& report, TQorSectionState& state);
  void (*writeJson)(TQorJsonWriter& json, const TQorFinding& item, const TQorDb* drivers, IQorReportHost& host);
};
const TQorFindingFamilyUnit& QorFindingFamily(TQorFindingFamily family);

// What the JSON gives of a module, a file's version texts, texts, process
// sources (their keys).
void QorJsonModule(TQorJsonWriter& json, const TQorModuleFacts& facts);
void QorJsonVersionTexts(TQorJsonWriter& json, const TQorFileVersionTexts& texts);
void QorJsonTexts(TQorJsonWriter& json, const std::vector<std::wstring>& texts);
void QorJsonSourceKeys(TQorJsonWriter& json, const char* key, const std::vector<TQorProcessSource>& sources);
// A process id kept as the lists' decimal text ("PID"), written as the
// number it is; null when the text is no decimal of 32 bits.
void QorJsonProcessId(TQorJsonWriter& json, const std::wstring& decimal);
// What a process is, as fields of its process object: sha256, signature,
// commandLine, commandLineCut, parentId (a number or null), parentName,
// user, startTime; empty texts where nothing could be read.
void QorJsonProcessDetails(TQorJsonWriter& json, const TQorProcessDetailValues& values);
// The facts of one module: the driver table's first row with that "Driver
// file" (any letter case), the host's version texts and file test.
TQorModuleFacts QorModuleFacts(const std::wstring& moduleName, const TQorDb* drivers, IQorReportHost& host);
// The facts of an item's module (QorModulesWithInfo's index): those kept in
// the item, or asked of the host where they were not asked.
TQorModuleFacts QorModuleFactsOf(const TQorFinding& item, std::size_t index, const TQorDb* drivers,
                                 IQorReportHost& host);

// The names of the report's places that the verdict's block links to.
inline constexpr const wchar_t* kQorAnchorIrregularities = L"irregularities";
inline constexpr const wchar_t* kQorAnchorSevere = L"severe";
inline constexpr const wchar_t* kQorAnchorConclusion = L"conclusion";
// The report entry that names such a place (nothing shown).
std::wstring QorAnchorHtml(const wchar_t* name);

// Writes the report sections of the items, from the answers kept in them
// (asking the report's host where they were not asked). anchors: the places
// the verdict's block links to are named in the page (before the first
// item and the first severe item; qorVerdictBlock.h).
void QorWriteFindingSections(const TQorFindingList& findings, TQorReportWriter& report, bool anchors = false);
// The same after asking the report's host what was not asked yet, and
// keeping the answers for the machine output.
void QorWriteFindingSections(TQorFindingList& findings, TQorReportWriter& report, bool anchors = false);

// Collects, writes the sections and sets counts to what they report.
void QorWriteFindings(const TQorFindingTables& tables, TQorReportWriter& report, TQorFindingCounts& counts,
                      const TQorTextCompare& compare);

// The verdict of the counts: the exit code of a scan whose driver link worked.
enum class TQorVerdict { Clean, Irregular, Severe };
TQorVerdict QorVerdictOf(const TQorFindingCounts& counts);
// The verdict's first sentence, as the conclusion begins with it ("No
// irregularities have been detected."): the line the headless runs print.
std::wstring QorVerdictSentence(TQorVerdict verdict);
// The same for a run: the scan without the driver never says "No
// irregularities have been detected." as if the kernel had been examined.
std::wstring QorVerdictSentence(TQorVerdict verdict, const TQorUsermodeRun& usermode);
// The console's verdict line: the same, followed by what the memory scan
// covered when it could not read every process whole
// (QorMemoryCoverageSentence).
std::wstring QorVerdictSentence(TQorVerdict verdict, const TQorUsermodeRun& usermode,
                                const TQorMemoryScanSummary& memory);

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

// The "Conclusion" heading, the verdict, the two fixed paragraphs, the list
// of known drivers used (when known names one) and the system description.
// usermode (may be null): for the scan without the driver, a paragraph before
// the verdict says that the kernel's lists were not read and why, and the
// verdict of a clean run says what it covers. memory (may be null): when the
// memory scan could not read every process whole, a sentence of its own
// right after the verdict says how many processes of how many were read.
void QorWriteConclusion(const TQorFindingCounts& counts, const TQorSystemSummary& summary, TQorReportWriter& report,
                        const TQorKnownDriverListInUse* known = nullptr, const TQorUsermodeRun* usermode = nullptr,
                        const TQorMemoryScanSummary* memory = nullptr);
