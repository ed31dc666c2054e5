// The check for processes hidden from a user-mode view ("H"): a process
// that one user-mode source shows and another misses. Within one reading a
// process that starts or ends while the sources are read looks the same, so
// the sources are read twice and only what holds in both readings counts.
// Pure: it takes the readings, never asks the system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qorProcessSourceFacts.h"

enum class TQorProcessSource : std::uint8_t { Snapshot, SystemList, IdSweep, ThreadSweep };

// The source as the report names it ("the process snapshot (toolhelp)") and
// as the JSON does ("toolhelp", "systemProcessList", "openProcess",
// "openThread").
std::wstring QorProcessSourceText(TQorProcessSource source);
const char* QorProcessSourceKey(TQorProcessSource source);

// A process some sources show and others miss.
struct TQorProcessMissing {
  std::uint32_t processId = 0;
  std::wstring name;  // as the system list or the snapshot names it; empty when only a sweep saw it
  std::vector<TQorProcessSource> shownBy;   // in the order of the enum
  std::vector<TQorProcessSource> missedBy;  // in the order of the enum, never empty
  bool operator==(const TQorProcessMissing&) const = default;
};

// One reading's candidates, by process id. The idle process (id 0) is
// judged by no source; a process that OpenProcess found ended is left out
// (its object outlives it while a handle holds it); a source that was not
// read misses nothing; the id sweep misses only ids it covered, and only
// when OpenProcess answered "no such process" (access denied proves the
// process is there); the thread sweep only ever shows a process, since a
// process whose threads cannot be opened is not missing from it.
std::vector<TQorProcessMissing> QorProcessesMissing(const TQorProcessSources& reading);

struct TQorProcessViews {
  // What held in both readings: the same process id, missed by a source in
  // both (missedBy: the sources that missed it both times), and not named
  // differently in the two readings.
  std::vector<TQorProcessMissing> hidden;
  // Candidates of one reading only: not reported, but counted.
  std::uint32_t dropped = 0;
  // Sources that could not be read in one of the readings: they judged
  // nothing.
  std::vector<TQorProcessSource> notRead;
  bool operator==(const TQorProcessViews&) const = default;
};

TQorProcessViews QorConfirmProcessViews(const TQorProcessSources& first, const TQorProcessSources& second);
