// The steps of an analysis: each table is collected before the steps that
// read it, the second reading comes after the last list while the driver
// still runs, and the progress window moves on once per message it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qorAnalysisSteps.h"

namespace {

class TStepLog : public IQorAnalysisSteps, public IQorUsermodeSteps {
 public:
  explicit TStepLog(bool files) : files_(files) {}
  std::vector<std::string> log;
  void CollectDrivers() override { log.push_back("drivers"); }
  void CollectMemory() override { log.push_back("memory"); }
  void CollectUsermodeDrivers() override { log.push_back("module list"); }
  void CollectUsermodeProcesses() override { log.push_back("process sources"); }
  void CollectDevices() override { log.push_back("devices"); }
  void CollectDPCs() override { log.push_back("dpcs"); }
  void CollectProcesses() override { log.push_back("processes"); }
  void CollectThreads() override { log.push_back("threads"); }
  void CollectFiles() override { log.push_back("files"); }
  bool CollectsFiles() const override { return files_; }
  void CollectObjectTypes() override { log.push_back("types"); }
  void CollectRoutines() override { log.push_back("routines"); }
  void Recheck() override { log.push_back("recheck"); }
  void StopDriver() override { log.push_back("stop"); }
  void WriteFindings() override { log.push_back("findings"); }
  void WriteConclusion() override { log.push_back("conclusion"); }

 private:
  bool files_;
};

TEST(AnalysisSteps, OrderAndProgress) {
  for (const bool files : {true, false}) {
    TStepLog steps(files);
    QorRunAnalysisSteps(steps, [&steps] { steps.log.push_back("+"); });
    std::vector<std::string> expected = {"+",      "drivers", "+", "devices", "+",      "dpcs",
                                         "processes", "+",    "memory", "+",   "threads", "+"};
    if (files) expected.insert(expected.end(), {"files", "+"});
    expected.insert(expected.end(), {"types", "+", "routines", "recheck", "+", "stop", "+", "findings", "+", "conclusion"});
    EXPECT_EQ(steps.log, expected);
    // Once per progress message: "Starting analysis...", one per list, the
    // memory scan, "Finalizing...", "Generating report...".
    EXPECT_EQ(std::count(steps.log.begin(), steps.log.end(), "+"), files ? 11 : 10);
  }
  TStepLog quiet(false);
  QorRunAnalysisSteps(quiet, {});
  EXPECT_EQ(quiet.log.size(), 12u);  // no progress, no files
}

// The analysis without the driver scans the memory too, after the processes.
TEST(AnalysisSteps, WithoutDriverOrderAndProgress) {
  TStepLog steps(false);
  QorRunUsermodeSteps(steps, [&steps] { steps.log.push_back("+"); });
  EXPECT_EQ(steps.log, (std::vector<std::string>{"+", "module list", "+", "process sources", "+", "memory", "+",
                                                 "findings", "+", "conclusion"}));
}

}  // namespace
