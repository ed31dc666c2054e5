// The scan of the running processes' memory, a step of both analyses: the
// system's answers (TQorSystemProcessMemory) read by the portable scan, or
// through the recorder while a capture is taken; the signatures of the
// modules its findings lead into asked through the collectors' facts. The
// headless scans and KelvaroSim.exe run the same step on the real processes.
#include <windows.h>

#include <string>

#include "main.h"
#include "qorCollectMemory.h"
#include "qorSysUtils.h"

IQorMemoryScanFacts& TMainForm::MemoryScanFacts() {
  if (recorder) return *recorder;
  return systemMemoryScan_;
}

void TMainForm::ClearMemoryScan() {
  memoryRun = {};
  dataMemoryScan.Clear();
  dataMemoryFindings.Clear();
}

void TMainForm::CollectMemory() {
  // Services' and other users' processes open for reading only with the
  // debug right, which administrators hold; without it they are counted as
  // not read (access denied).
  EnablePrivilege(L"SeDebugPrivilege");
  // The compatibility shims are told by the Windows folder.
  redir.DisableRedir();
  const std::wstring windowsDir = GetWindowsDir();
  redir.RevertRedir();
  QorCollectMemory(MemoryScanFacts(), Facts(), windowsDir, memoryRun, dataMemoryScan, dataMemoryFindings);
}
