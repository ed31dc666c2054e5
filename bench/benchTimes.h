// A console reporter that keeps each benchmark's CPU time per iteration, so
// that a benchmark program can print ratios of its jobs after the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TBenchTimes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // CPU time: on a shared machine the wall time mostly measures the
    // other processes. With repetitions the median stands for the job.
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      const double ns = run.GetAdjustedCPUTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                        benchmark::GetTimeUnitMultiplier(run.time_unit);
      auto& slot = times_[run.run_name.function_name];
      if (median || !slot.second) slot = {ns, median};
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // CPU nanoseconds per iteration of a job; nothing when it did not run.
  std::optional<double> Nanoseconds(const std::string& job) const {
    const auto it = times_.find(job);
    if (it == times_.end()) return std::nullopt;
    return it->second.first;
  }

 private:
  std::map<std::string, std::pair<double, bool>> times_;  // CPU ns per iteration, and whether from a median
};
