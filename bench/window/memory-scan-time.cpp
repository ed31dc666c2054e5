// Times the memory scan per process on the system it runs on (under Wine
// here): the same QorScanProcessMemory the program runs, over the system's
// answers (TQorSystemProcessMemory), first on one process at a time (a scan
// whose only target is that process, so each time includes reading that
// process's module files), then once over all processes as the program
// scans them, split per process by the scan's progress. With the path of
// kelvaro-plant.exe it first starts the plant in each of its modes that
// change a process (and one that waits), so that the planted processes are
// among those timed; it ends them when done. It prints times, never judges
// them (docs/dev/performance.md).
//
//   build/win64/wine-run build/win64/bench/window/memory-scan-time.exe [runs] [kelvaro-plant.exe]
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "qorHandle.h"
#include "qorMemoryScan.h"
#include "qorProcessMemoryWin.h"

namespace {

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// This program's own CPU time (user and kernel) in seconds. Under Wine the
// server's and the target's share of each read is not in it.
double CpuSeconds() {
  FILETIME c{}, e{}, k{}, u{};
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
  const auto ticks = [](const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  return static_cast<double>(ticks(k) + ticks(u)) / 1e7;
}

// The system's answers with one process as the only target.
class TOneProcess : public TQorSystemProcessMemory {
 public:
  explicit TOneProcess(TQorMemoryTarget target) : target_(std::move(target)) {}
  std::vector<TQorMemoryTarget> MemoryTargets() override { return {target_}; }

 private:
  TQorMemoryTarget target_;
};

// A plant started in one mode, its standard output read until it planted.
struct TPlant {
  std::wstring mode;
  TQorHandle process, thread;
  DWORD processId = 0;
  std::string said;  // its lines, for a plant that failed
};

bool StartPlant(const std::wstring& exe, TPlant& plant) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return false;
  TQorHandle reader(readEnd), writer(writeEnd);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  std::wstring cmd = L"\"" + exe + L"\" " + plant.mode + L" 600000";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return false;
  plant.process.reset(pi.hProcess);
  plant.thread.reset(pi.hThread);
  plant.processId = pi.dwProcessId;
  writer.reset();
  if (plant.mode == L"wait") {
    WaitForInputIdle(pi.hProcess, 5000);
    Sleep(500);  // its loader has run
    return true;
  }
  char buffer[512];
  DWORD read = 0;
  while (plant.said.find("planted") == std::string::npos && plant.said.find("failed") == std::string::npos &&
         plant.said.size() < 65536 && ReadFile(reader.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
    plant.said.append(buffer, read);
  return plant.said.find("planted") != std::string::npos;
}

struct TTimes {
  std::vector<double> wall, cpu;
};

void Spread(const std::vector<double>& v, double& low, double& median, double& high) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  low = s.front();
  high = s.back();
  median = s[s.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int runs = std::max(1, argc > 1 ? static_cast<int>(std::wcstol(argv[1], nullptr, 10)) : 5);
  std::vector<std::unique_ptr<TPlant>> plants;
  if (argc > 2) {
    for (const wchar_t* mode : {L"hooks", L"forms", L"modules", L"hollow", L"repath", L"cloak", L"wait"}) {
      auto plant = std::make_unique<TPlant>();
      plant->mode = mode;
      if (!StartPlant(argv[2], *plant)) {
        std::printf("plant %ls did not plant: %s\n", mode, plant->said.c_str());
        if (plant->process) TerminateProcess(plant->process.get(), 0);
        continue;
      }
      std::printf("plant %ls: process %lu\n", mode, plant->processId);
      plants.push_back(std::move(plant));
    }
  }
  // The plant's processes by their mode; the one "hollow" hollowed as
  // "hollowed" (its line "hollowed PID base 0xBASE").
  const auto modeOf = [&](std::uint32_t id) -> std::wstring {
    for (const auto& p : plants) {
      if (p->processId == id) return L"plant " + p->mode;
      unsigned long hollowed = 0;
      const std::size_t at = p->said.find("hollowed ");
      if (at != std::string::npos && std::sscanf(p->said.c_str() + at, "hollowed %lu", &hollowed) == 1 && hollowed == id)
        return L"plant hollowed";
    }
    return L"";
  };

  TQorSystemProcessMemory system;
  const std::vector<TQorMemoryTarget> targets = system.MemoryTargets();
  std::printf("%zu processes, %d runs each; wall time (CPU time of this program)\n", targets.size(), runs);
  std::printf("%-8s %-26s %-14s %7s %7s %11s  %-34s %s\n", "PID", "name", "", "modules", "regions", "bytes read",
              "alone: min / median / max s", "findings");
  double allAlone = 0;
  for (const TQorMemoryTarget& target : targets) {
    TTimes times;
    TQorProcessMemoryReport last;
    for (int run = 0; run < runs; ++run) {
      TOneProcess one(target);
      LARGE_INTEGER start{}, end{};
      const double cpu0 = CpuSeconds();
      QueryPerformanceCounter(&start);
      TQorMemoryScan scan = QorScanProcessMemory(one);
      QueryPerformanceCounter(&end);
      times.cpu.push_back(CpuSeconds() - cpu0);
      times.wall.push_back(Seconds(start, end));
      if (!scan.processes.empty()) last = std::move(scan.processes[0]);
    }
    double low = 0, median = 0, high = 0, cpuLow = 0, cpuMedian = 0, cpuHigh = 0;
    Spread(times.wall, low, median, high);
    Spread(times.cpu, cpuLow, cpuMedian, cpuHigh);
    allAlone += median;
    const std::size_t findings = last.patchedExports.size() + last.redirectedImports.size() + last.implants.size() +
                                 last.differingImages.size() + last.loaderMismatches.size();
    char alone[64];
    std::snprintf(alone, sizeof alone, "%.3f / %.3f / %.3f (%.3f)", low, median, high, cpuMedian);
    std::printf("%-8u %-26ls %-14ls %7u %7u %11llu  %-34s %zu%s\n", target.processId, target.name.c_str(),
                modeOf(target.processId).c_str(), last.modules, last.regions,
                static_cast<unsigned long long>(last.bytesRead), alone, findings,
                last.opened == TQorMemoryOpen::Opened ? "" : " (not opened)");
  }
  std::printf("sum of the medians alone: %.3f s\n", allAlone);

  // One scan of all, as the program runs it: each process's share from the
  // progress the scan gives after each one.
  for (int run = 0; run < runs; ++run) {
    std::vector<LARGE_INTEGER> ticks;
    LARGE_INTEGER start{}, end{};
    QueryPerformanceCounter(&start);
    const TQorMemoryScan scan = QorScanProcessMemory(system, {}, [&](std::size_t done, std::size_t) {
      LARGE_INTEGER now{};
      QueryPerformanceCounter(&now);
      ticks.push_back(now);  // 0 done before the first, then one after each
    });
    QueryPerformanceCounter(&end);
    std::printf("whole scan %d: %zu processes in %.3f s, %llu bytes read; per process:", run + 1, scan.processes.size(),
                Seconds(start, end), static_cast<unsigned long long>(scan.bytesRead));
    for (std::size_t i = 0; i + 1 < ticks.size() && i < scan.processes.size(); ++i)
      std::printf(" %ls%ls%ls %.3f", scan.processes[i].name.c_str(), modeOf(scan.processes[i].processId).empty() ? L"" : L" ",
                  modeOf(scan.processes[i].processId).c_str(), Seconds(ticks[i], ticks[i + 1]));
    std::printf("\n");
  }
  for (const auto& p : plants) TerminateProcess(p->process.get(), 0);
  return 0;
}
