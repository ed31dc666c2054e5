// Times the user-mode process sources on the system it runs on (under Wine
// here): one reading of every source, the sweep of process and thread ids
// included, and the image path of every process (docs/performance.md).
//
//   build/win64/wine-run build/win64/bench/window/usermode-sources-time.exe [readings]
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "qorProcessSourcesWin.h"

int wmain(int argc, wchar_t** argv) {
  const int readings = argc > 1 ? static_cast<int>(std::wcstol(argv[1], nullptr, 10)) : 3;
  TQorSystemProcessSources sources;
  LARGE_INTEGER frequency{}, start{}, end{};
  QueryPerformanceFrequency(&frequency);
  for (int i = 0; i < readings; ++i) {
    FILETIME c{}, e{}, k0{}, u0{}, k1{}, u1{};
    GetProcessTimes(GetCurrentProcess(), &c, &e, &k0, &u0);
    QueryPerformanceCounter(&start);
    const TQorProcessSources r = sources.ReadProcessSources();
    QueryPerformanceCounter(&end);
    GetProcessTimes(GetCurrentProcess(), &c, &e, &k1, &u1);
    const auto ticks = [](const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    const double cpu = static_cast<double>(ticks(k1) - ticks(k0) + ticks(u1) - ticks(u0)) / 1e7;
    std::printf("reading %d: %.3f s wall, %.3f s CPU; ids swept up to %u; snapshot %zu, system list %zu, "
                "opened %zu, thread owners %zu\n",
                i + 1, static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart, cpu, r.sweptUpTo,
                r.snapshot.size(), r.systemList.size(), r.opened.size(), r.threadOwners.size());
    if (i + 1 == readings) {
      QueryPerformanceCounter(&start);
      std::size_t named = 0;
      for (const TQorSnapshotProcess& p : r.snapshot) named += !sources.ProcessImagePath(p.processId).empty();
      QueryPerformanceCounter(&end);
      std::printf("image paths: %zu of %zu in %.3f s\n", named, r.snapshot.size(),
                  static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart);
    }
  }
  return 0;
}
