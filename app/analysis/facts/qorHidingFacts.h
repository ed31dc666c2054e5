// What user mode sees of the things a rootkit hides: the system's own list of
// loaded kernel images, service keys, the processes running now, folder
// listings and direct queries of paths. The checks for hidden code, drivers,
// processes and files compare the kernel's lists with these answers. The
// program answers from the system (app/system/qorWindowsFacts.cpp; the simulated
// kernel answers the module list and filters listings in KelvaroSim.exe), a
// capture answers them in the replay, tests and benchmarks from tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qorLoadedModules.h"

class IQorHidingFacts {
 public:
  virtual ~IQorHidingFacts() = default;

  // The system's list of loaded kernel images, read right after the
  // kernel's driver list.
  virtual TQorLoadedModuleList LoadedModules() = 0;
  // Whether the registry holds the service key of that name (under
  // HKLM\System\CurrentControlSet\Services). False for an empty name and for
  // a name that is no single key name.
  virtual bool ServiceKeyExists(const std::wstring& serviceName) = 0;
  // The ids of the processes a snapshot taken now shows.
  virtual std::vector<std::uint32_t> ProcessIdsNow() = 0;
  // Of names (file names without folder), those a listing of folder shows,
  // by its long or its short name, compared without regard to letter case;
  // in the order given. Nothing when the folder cannot be listed. Read with
  // the file system redirection off.
  virtual std::optional<std::vector<std::wstring>> ListedNames(const std::wstring& folder,
                                                               const std::vector<std::wstring>& names) = 0;
  // What a direct query of the path finds, with the redirection off.
  virtual TQorPathKind PathKind(const std::wstring& path) = 0;
};
