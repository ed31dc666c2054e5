// A scenario for the simulated kernel: what the Filter Manager and the
// program's driver answer on a machine that does not have them. Read from a
// JSON file (format: docs/dev/scenario.md). Portable: no Windows call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qorKelvaroReplies.h"
#include "qorLoadedModules.h"
#include "qorUtf8Text.h"

// The entry points a scenario can make fail.
enum class TQorSimEntry { Load, Unload, Create, Close, Connect, Send, Attach };
constexpr int kQorSimEntryCount = 7;
const wchar_t* QorSimEntryName(TQorSimEntry e);  // "FilterLoad", ...

// Changes that the scenario makes to processes mirrored from the live
// snapshot, chosen by their file name (without regard to case).
struct TQorSimProcessOverride {
  std::wstring image;
  std::optional<std::wstring> imagePath;     // kernel form
  std::optional<std::wstring> recordedName;
};

// How routines that the scenario does not list are answered: the entry
// address lies inside module at offset + selector (wrapped to the image's
// size); names sent with selector 0 (the hal.dll exports) lie inside
// zeroSelectorModule when one is named. The service-table address is 0 or
// equal to the entry.
struct TQorSimRoutineDefault {
  bool present = false;
  std::uint64_t moduleBase = 0;
  std::uint32_t moduleSize = 0;
  std::uint64_t zeroBase = 0;  // 0: no zeroSelectorModule
  std::uint32_t zeroSize = 0;
  std::uint64_t offset = 0;
  bool serviceTableIsEntry = false;
};

struct TQorSimRoutineAnswer {
  std::uint64_t entry = 0;
  std::uint64_t serviceTable = 0;
};

// The system's list of loaded kernel images as the simulated machine gives it
// to user mode: by default every driver record with a non-zero image base,
// once per base.
struct TQorSimLoadedModules {
  // File names (without regard to case) of driver records left out, as
  // modules unlinked from the system's list.
  std::vector<std::wstring> unlisted;
  bool lowHalves = false;    // each base cut to its low 32 bits
  bool zeroBases = false;    // every base 0, as newer systems give callers without the debug right
  bool unavailable = false;  // the list cannot be read
};

// Answers that change between the two readings of the kernel's lists (the
// collection, then the second reading that confirms what the checks found).
struct TQorSimBetweenReadings {
  // File names (without regard to case) of driver records loaded right
  // after the first reading of the driver list: missing from it, in every
  // later one and in the system's module list.
  std::vector<std::wstring> loadedDrivers;
  // File names of driver records unloaded right after the first reading of
  // the driver list: in it only, never in the system's module list.
  std::vector<std::wstring> unloadedDrivers;
  // Process ids whose threads the first reading of the thread list holds and
  // later ones do not: processes that ended in between.
  std::vector<std::uint32_t> endedProcesses;
};

struct TQorSimScenario {
  std::filesystem::path file;
  std::wstring description;
  std::uint32_t driverVersion = 768;
  // false: every reply is written but FilterSendMessage reports 0 bytes
  // returned, as a driver that does not set the returned length would.
  bool reportsLength = true;

  std::optional<std::int32_t> failures[kQorSimEntryCount];
  std::vector<std::uint32_t> failSendCodes;  // empty: a send failure hits every code
  // Requests whose send raises a C++ exception in the program, as a fault
  // inside a step of the analysis would.
  std::vector<std::uint32_t> throwOnCodes;

  std::map<std::uint32_t, std::vector<std::uint8_t>> rawReplies;  // by request code
  // The count the driver writes at the head of its reply to a list request,
  // whatever records it sends: a driver that counts more entries than its
  // answer holds. By request code (not 1 or 9).
  std::map<std::uint32_t, std::uint32_t> reportedCounts;

  std::vector<TQorDriverRecord> drivers;
  // Indexes into drivers of the records whose service key the simulated
  // machine does not have (no reply carries it; the prefixes are prepared
  // after it).
  std::vector<std::size_t> driversWithoutServiceKey;
  std::vector<TQorDeviceRecord> devices;
  std::vector<TQorDpcRecord> dpcs;
  std::vector<TQorThreadRecord> threads;
  std::vector<TQorFileRecord> files;
  std::vector<TQorObjectTypeRecord> objectTypes;

  bool mirrorLiveProcesses = false;
  std::uint32_t threadsPerLiveProcess = 0;
  std::vector<TQorSimProcessOverride> processOverrides;
  // File names (without regard to case) of live processes that are not
  // mirrored: they stay in the snapshot but are absent from the kernel's
  // lists, as processes that ended between the two reads would be.
  std::vector<std::wstring> mirrorExclude;
  std::vector<TQorProcessRecord> extraProcesses;  // in the kernel list, not in the snapshot
  // File names (without regard to case) of live processes left out of the
  // kernel's process list while their threads stay in the thread list, as
  // processes started between the two reads would be.
  std::vector<std::wstring> startedBetween;

  TQorSimLoadedModules loadedModules;
  TQorSimBetweenReadings betweenReadings;
  // DOS paths (without regard to case) that the simulated file-system filter
  // removes from folder listings; a direct query still finds them.
  std::vector<std::wstring> hiddenFiles;

  // The list of known drivers the simulated machine has beside the program
  // ("knownDriverList": a path relative to the scenario's folder, made
  // absolute here); none: the program's own folder is asked as on Windows.
  std::optional<std::filesystem::path> knownDriverList;

  TQorSimRoutineDefault routineDefault;
  std::map<std::wstring, TQorSimRoutineAnswer> routines;  // by exact name
};

// Reads a scenario. On failure returns false, leaves out untouched and sets
// error to a text that names the file and what is wrong (the field, or the
// line and column of a syntax error).
bool QorLoadScenario(const std::filesystem::path& file, TQorSimScenario& out, std::wstring& error);

// The same from text already in memory; file names the source in messages and
// anchors relative raw-reply paths.
bool QorParseScenario(const std::string& text, const std::filesystem::path& file, TQorSimScenario& out,
                      std::wstring& error);

