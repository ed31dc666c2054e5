// What changed between two scans of one machine: findings new, gone and
// changed, and the rows of the drivers, processes, devices, object types and
// routines lists new, gone and changed. Findings are matched by their kind,
// letter and the names they carry, whatever the kind; list rows by the
// columns that name them. Addresses, process ids and counts of the moment
// are never compared: they differ between any two boots.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "qorScanOutput.h"

// The finding's identity: kind, letter and every name it carries (texts of
// any field, except the facts of the moment and the version texts).
std::string QorFindingKey(const nlohmann::json& finding);
// The finding without the facts of the moment: two findings with the same
// key whose stable forms differ have changed.
nlohmann::json QorFindingStable(const nlohmann::json& finding);
// One line for people: "[P] process: <HIDDEN>, \Device\...".
std::string QorFindingSummary(const nlohmann::json& finding);
// Whether a finding is severe ("severe": true).
bool QorFindingSevere(const nlohmann::json& finding);

// How one list is compared: the columns that name a row and the facts that
// make it changed (facts missing from either file are not compared).
struct TQorListSpec {
  const char* list;
  std::vector<const char*> key;
  std::vector<const char*> facts;
};
const std::vector<TQorListSpec>& QorCompareListSpecs();

// How a row of processes.csv is named. A row with the kernel's object is
// named by the image path the kernel holds ("Filepath (OBJ)"): one name per
// image, whatever its instances. A scan without the driver leaves that
// column empty; its rows are named by the image path Windows shows ("Usermode
// file", else "Filename (TOOLHELP)") with the process's start time (a column
// "Started (UTC)" where the list has one) and its process id, so that two
// instances of one image are two rows, even when they started within one
// tick of the clock, and a process started between two scans of one boot
// is new.
class TQorProcessNamer {
 public:
  explicit TQorProcessNamer(const TQorCsvList& list);
  // Whether the list has a column to name its rows by.
  bool Usable() const;
  // The image path of a row: the kernel's, else the one Windows shows.
  std::string Image(const std::vector<std::string>& row) const;
  // The row's name; byImage (when given) tells whether the kernel's path was
  // missing, so that the name is the image path with the start time or id.
  std::string Key(const std::vector<std::string>& row, bool* byImage = nullptr) const;

 private:
  int kernelPath_, usermodeFile_, snapshotName_, processId_, startTime_ = -1;
};

struct TQorFieldChange {
  std::string field, before, after;
};
struct TQorRowChange {
  std::vector<std::string> key;
  std::vector<TQorFieldChange> fields;
};
struct TQorListDiff {
  std::string list;
  std::vector<std::string> keyColumns;
  std::vector<std::vector<std::string>> added, gone;  // key values
  std::vector<TQorRowChange> changed;
};
struct TQorFindingDiff {
  std::vector<nlohmann::json> added, gone;
  std::vector<std::pair<nlohmann::json, nlohmann::json>> changed;  // old, new
};

struct TQorComparison {
  std::string oldSource, newSource, oldScanTime, newScanTime, oldVerdict, newVerdict;
  // Why a scan did not read the kernel's lists (its kernelNotReadReason:
  // the analysis without driver, chosen or after a driver that did not
  // start); empty for a scan that read them, or an older file that does not
  // say. Items of those lists missing from such a scan are not gone from the
  // machine, and the comparison says so.
  std::string oldKernelNotRead, newKernelNotRead;
  // Each scan's mode (QorScanMode); the comparison says so when they differ.
  std::string oldMode, newMode;
  TQorFindingDiff findings;
  std::vector<TQorListDiff> lists;
  // 0 no new finding, 1 new findings none severe, 2 a new severe finding.
  int ExitCode() const;
};

// A scan's mode: "complete" (the kernel's lists read through the driver) or
// "without driver" (the analysis without driver, chosen or after a driver
// that did not start: kernelListsRead false or scanMode "usermode"). Files
// written before these fields were complete scans.
std::string QorScanMode(const nlohmann::json& findings);

// What a scan covered, as its findings say: its mode (QorScanMode), whether
// the kernel's lists were read (1, 0; -1 where the file does not say) and why
// not (kernelNotReadReason, at most 64 characters; "" when read or not
// said), whether the memory scan ran, and the processes it read and did not
// read (memoryScan: processesScanned and the sum of processesNotRead; -1
// where the file does not say).
struct TQorScanCoverage {
  std::string mode;
  int kernelListsRead = -1;
  std::string kernelNotReadReason;
  int memoryScanRan = -1;
  long long memoryProcessesRead = -1, memoryProcessesNotRead = -1;
};
TQorScanCoverage QorScanCoverageOf(const nlohmann::json& findings);

// Whether the two outputs are of one machine: the capture's computer names
// (or fleet folder names) when both sides have one, and the system's
// hardware and Windows folder when both have them. On a difference returns
// false and why names the differing fields.
bool QorSameMachine(const TQorScanOutput& before, const TQorScanOutput& after, std::string& why);

// Compares; false when a list that has rows lacks a column that names them
// (error names the file and the column).
bool QorCompareScans(const TQorScanOutput& before, const TQorScanOutput& after, TQorComparison& out,
                     std::string& error);

// The comparison for people (text, the scans' control characters escaped for
// the terminal), for programs (JSON), and as a page (HTML, every text from
// the scans escaped).
std::string QorComparisonText(const TQorComparison& c);
std::string QorComparisonJson(const TQorComparison& c);
std::string QorComparisonHtml(const TQorComparison& c);

// Texts for a page: & < > " ' escaped.
std::string QorHtmlEscapeUtf8(std::string_view text);
