// What the checks for hidden things judged, kept beside the tables: the
// values the collectors decoded for every row they marked (addresses,
// objects, ids), whether each check could judge at all and why not, and the
// second reading of the kernel's lists that a severe item must survive
// before it is reported. The tables stay what the window, the CSV files and
// the other findings read; the findings of these checks read this view.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorDB.h"
#include "qorHiding.h"
#include "qorKelvaroReplies.h"
#include "qorLoadedModules.h"
#include "qorRowMarks.h"

// The checks, in report order.
enum class TQorHidingCheck { OutsideModules, HiddenDriver, UnlistedDriver, NoServiceKey, UnlinkedProcess, HiddenFile };
inline constexpr std::size_t kQorHidingChecks = 6;

// Why a check judged nothing; the JSON carries the name (QorNotJudgedName).
enum class TQorNotJudged {
  None,                   // it judged
  NotRun,                 // its list was not read in this analysis
  DriverListUnreadable,   // the kernel's driver list is empty (a failed request)
  DriverListAtCapacity,   // the driver list filled its buffer: it may be cut
  ModuleListUnreadable,   // the system's list of loaded modules could not be read
  ProcessListUnreadable,  // the kernel's process list is empty
  ProcessListAtCapacity,  // the process list filled its buffer
  SnapshotFailed,         // no process snapshot could be taken
};

struct TQorCheckState {
  TQorNotJudged notJudged = TQorNotJudged::NotRun;
  // Items seen in the first reading that the second did not confirm.
  std::uint32_t dropped = 0;
  bool judged() const { return notJudged == TQorNotJudged::None; }
  bool operator==(const TQorCheckState&) const = default;
};

const wchar_t* QorNotJudgedName(TQorNotJudged why);  // "driverListAtCapacity", ...; "" for None
// The report's words: "the kernel's driver list filled its buffer and may be cut".
const wchar_t* QorNotJudgedText(TQorNotJudged why);
// The check's letter, its JSON kind and its name in the report.
wchar_t QorHidingCheckLetter(TQorHidingCheck check);
const wchar_t* QorHidingCheckKind(TQorHidingCheck check);
const wchar_t* QorHidingCheckTitle(TQorHidingCheck check);

// An entry of code and its address.
struct TQorCodeAddress {
  std::wstring_view entry;  // the column's name (static text)
  std::uint64_t address = 0;
};

// The lists with code addresses, in report order.
enum class TQorCodeList { Drivers, ObjectTypes, Devices, DPCs };
inline constexpr std::size_t kQorCodeLists = 4;

struct TQorHidingView {
  // The ranges of the images the system's module list confirmed, as the
  // driver collection made them; every later list is judged with them.
  // Without them (no driver collection with the checks) the module table's
  // own ranges serve.
  TQorModuleRanges ranges;
  bool rangesSet = false;

  std::array<TQorCheckState, kQorHidingChecks> checks{};
  // The process list filled its buffer: a process beyond it is no proof of
  // unlinking.
  bool processListCut = false;
  // Whether the lists were read with the driver (the checks' states mean
  // something); false for the analysis without driver.
  bool kernelRead = false;

  // X: the rows of each list with code outside every module, with the
  // entries that lie outside.
  struct TOutside {
    int row = -1;
    std::vector<TQorCodeAddress> places;
    std::uint64_t object = 0;  // DPCs: the DPC object, which names the row
    std::wstring name;         // the others: the row's name (driver file, type, device)
  };
  std::array<std::vector<TOutside>, kQorCodeLists> outside;
  // D: devices of a driver object the driver list does not hold.
  struct THiddenDriver {
    int row = -1;
    std::uint64_t driverObject = 0;
    std::wstring device;  // the device's name, as its row shows it
  };
  std::vector<THiddenDriver> hiddenDrivers;
  // M: drivers missing from the system's module list.
  struct TUnlisted {
    int row = -1;
    std::uint64_t driverObject = 0;
    std::uint64_t imageBase = 0;
    std::wstring driverFile;  // the row's "Driver file"
  };
  std::vector<TUnlisted> unlisted;
  // T: threads of a process missing from the process list.
  struct TUnlinked {
    int row = -1;
    std::uint64_t threadObject = 0;
    std::uint64_t processObject = 0;
    std::uint32_t processId = 0;
  };
  std::vector<TUnlinked> unlinked;

  TQorCheckState& State(TQorHidingCheck check) { return checks[static_cast<std::size_t>(check)]; }
  const TQorCheckState& State(TQorHidingCheck check) const { return checks[static_cast<std::size_t>(check)]; }
  // Starts an analysis: nothing judged yet, nothing seen.
  void Reset(bool withDriver);
};

// The second reading of the lists that X, D, M and T rest on, taken after
// every list was collected (the driver list, the system's module list right
// after it, the process list, the threads, a process snapshot).
struct TQorSecondReading {
  std::vector<TQorDriverRecord> drivers;
  bool driversCut = false;  // the driver list filled its buffer
  TQorLoadedModuleList modules;
  std::vector<TQorProcessRecord> processes;
  bool processesCut = false;
  std::vector<TQorThreadRecord> threads;
  std::vector<std::uint32_t> processIdsNow;
};

// Whether any item of X, D, M or T waits for the second reading: without
// one nothing is read again.
bool QorHidingNeedsRecheck(const TQorHidingView& view);

// Keeps the items of X, D, M and T that hold in the second reading as well;
// the others are dropped from the view and their rows' marks (may be null)
// lose the letter, and they are counted as dropped in their check's state.
// - X: an entry still lies outside the images the second reading confirms;
// - D: the driver object is still missing from the driver list;
// - M: the driver (the same object and base) is still in the driver list and
//   still missing from the module list;
// - T: a thread of the process object is still running, the object is still
//   missing from the process list, and its id from the snapshot.
void QorRecheckHiding(TQorHidingView& view, const TQorSecondReading& again, TQorRowMarks* marks);
