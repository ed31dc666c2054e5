// What user mode can tell about the processes running now, from four
// sources that a rootkit hooking one of them cannot all bend alike: the
// process snapshot (toolhelp), the system's process list
// (NtQuerySystemInformation), the process ids that OpenProcess accepts over
// the id range, and the owners of the thread ids that OpenThread accepts.
// The program answers from the system (app/sources), a capture answers in
// the replay, tests and benchmarks from tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qorSystemAnswers.h"

// One process of the snapshot.
struct TQorSnapshotProcess {
  std::uint32_t processId = 0;
  std::uint32_t parentId = 0;
  std::wstring name;  // the file name as the snapshot gives it
  bool operator==(const TQorSnapshotProcess&) const = default;
};

// What OpenProcess answered for an id that is not free.
enum class TQorOpenAnswer : std::uint8_t {
  Running,  // opened, and the process has not ended
  Exited,   // opened, but the process has ended: an object kept by a handle
  Denied,   // refused with access denied: the process exists
};

struct TQorOpenedProcess {
  std::uint32_t processId = 0;
  TQorOpenAnswer answer = TQorOpenAnswer::Running;
  bool operator==(const TQorOpenedProcess&) const = default;
};

// One reading of every source, taken one right after the other. A source
// that could not be read at all is marked so and judges nothing.
struct TQorProcessSources {
  bool snapshotRead = false;
  std::vector<TQorSnapshotProcess> snapshot;
  bool systemListRead = false;
  std::vector<TQorSystemProcess> systemList;
  // The sweep of OpenProcess over the ids 4, 8, ... sweptUpTo: every id
  // that was not refused as "no such process".
  bool idsSwept = false;
  std::uint32_t sweptUpTo = 0;
  std::vector<TQorOpenedProcess> opened;
  // The sweep of OpenThread over the same ids: the process ids that own an
  // accepted thread id, each once.
  bool threadsSwept = false;
  std::vector<std::uint32_t> threadOwners;
  bool operator==(const TQorProcessSources&) const = default;
};

class IQorProcessSourceFacts {
 public:
  virtual ~IQorProcessSourceFacts() = default;
  // Reads every source once, now.
  virtual TQorProcessSources ReadProcessSources() = 0;
  // The full path of a process's image file as the system names it to a
  // program that may query the process (lower case); empty when it cannot
  // be asked.
  virtual std::wstring ProcessImagePath(std::uint32_t processId) = 0;
  // Whether the file is one of the system's own builtin modules of the
  // compatibility layer the program runs on (Wine marks them "Wine builtin
  // DLL" in the DOS header; many of its service programs carry no version
  // texts). Never true on Windows itself.
  virtual bool IsSystemBuiltin(const std::wstring& path) = 0;
};
