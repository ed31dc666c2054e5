// The system's own list of loaded kernel images as user mode reads it, and
// what a direct query of a path finds. Portable: the program reads them from
// the system (lib/qorlib/win/system/qorSystemView.h), the simulated kernel makes
// them up from its scenario, a capture carries them to the replay.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One entry of the system's list of loaded kernel images.
struct TQorLoadedModule {
  std::uint64_t imageBase = 0;  // only its low 32 bits when the list's lowHalves is set
  std::uint32_t imageSize = 0;
  std::wstring name;            // the path as the list gives it
  bool operator==(const TQorLoadedModule&) const = default;
};

struct TQorLoadedModuleList {
  // False when the list could not be read, or holds no base at all (newer
  // systems hand out zeros to callers without the debug right): nothing can
  // then be compared with it.
  bool available = false;
  // The list reached the program with the low 32 bits of each base only: a
  // 32-bit program on 64-bit Windows.
  bool lowHalves = false;
  std::vector<TQorLoadedModule> modules;
  bool operator==(const TQorLoadedModuleList&) const = default;
};

// What a direct query of a path finds.
enum class TQorPathKind { Missing, File, Folder };
