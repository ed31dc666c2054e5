// The kernel's side of the analysis on this machine: each request sent to
// Kelvaro's driver through the driver link into a zero-filled page buffer of
// its code's size, the routine names read from the system's own modules,
// the process snapshot, the paths of file objects; and what the machine says
// about itself: its folders (redirection off) and the system summary.
#pragma once

#include <memory>
#include <string>

#include "qorAnalysisEngine.h"
#include "qorFSredir.h"

class TQorDriverKernel : public IQorKernelSide, public IQorMachineSide {
 public:
  explicit TQorDriverKernel(TFSRedir& redir);

  // Starts the driver link for the volume C: (0: started; else it has told
  // why, DriverLinkStartResult).
  int StartDriver();

  // Set at the start: the files list is collected on Vista and later.
  const bool vistaOrGreater;

  std::unique_ptr<IQorKernelReply> Send(std::uint32_t code) override;
  std::unique_ptr<IQorKernelReply> RoutineBuffer() override;
  void SendRoutines(void* buffer, std::size_t size) override;
  TQorRoutineNameLists RoutineNames() override;
  TQorOsVersion OsVersion() override;
  TQorStringList ProcessSnapshot() override;
  std::wstring FilePath(const std::wstring& objectName) override;
  bool CollectsFiles() override { return vistaOrGreater; }
  void StopDriver() override;

  std::wstring WindowsDir() override;
  std::wstring SystemDir() override;
  // Gathered now, without the network part, with the user's date and time.
  TQorSystemSummary SystemSummary() override;

 private:
  TFSRedir& redir_;
};
