// The replay's outputs (report, findings, lists) written all or none: each
// goes to a new temporary file beside its target, made under a name nobody
// can guess and never through a link or over anything already there, and
// only when every one is written are they renamed into place (a link of a
// target's name is replaced, never written through). A failure leaves no file and no folder that
// the replay made, and every file that was there before unchanged.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct TQorReplayOutput {
  std::filesystem::path path;
  std::string data;
};

// Creates the folders the outputs need. On failure returns false, error
// names the file (or folder) and the system's reason, and nothing the call
// made is left.
bool QorWriteReplayOutputs(const std::vector<TQorReplayOutput>& outputs, std::string& error);
