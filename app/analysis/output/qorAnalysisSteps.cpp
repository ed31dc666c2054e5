/*
 * Fixes the order of the steps for both kinds of analysis and calls proceed between them, through
 * a wrapper that accepts an empty function.
 */
#include "qorAnalysisSteps.h"

void QorRunAnalysisSteps(IQorAnalysisSteps& steps, const std::function<void()>& proceed) {
  const auto next = [&proceed] {
    if (proceed) proceed();
  };
  next();
  steps.CollectDrivers();
  next();
  steps.CollectDevices();
  next();
  // No proceed follows this step, so the DPCs and the processes share one progress message.
  steps.CollectDPCs();
  steps.CollectProcesses();
  next();
  steps.CollectMemory();
  next();
  steps.CollectThreads();
  next();
  if (steps.CollectsFiles()) {
    steps.CollectFiles();
    next();
  }
  steps.CollectObjectTypes();
  next();
  steps.CollectRoutines();
  // Has to run before StopDriver, because it may read the kernel's lists again.
  steps.Recheck();
  next();
  steps.StopDriver();
  next();
  steps.WriteFindings();
  next();
  steps.WriteConclusion();
}

void QorRunUsermodeSteps(IQorUsermodeSteps& steps, const std::function<void()>& proceed) {
  const auto next = [&proceed] {
    if (proceed) proceed();
  };
  next();
  steps.CollectUsermodeDrivers();
  next();
  steps.CollectUsermodeProcesses();
  next();
  steps.CollectMemory();
  next();
  steps.WriteFindings();
  next();
  steps.WriteConclusion();
}
