// What the system tells of one running process beyond its image path: its
// command line, its parent's id, the user of its token and its start time
// (the image file's hash and signature are asked of the file by the
// caller). Every handle is owned by its wrapper; a process that cannot be
// opened, or a value that cannot be read, gives an empty value.
#pragma once

#include <cstdint>

#include "qorProcessDetailFacts.h"

// Fills commandLine (cut at kQorMaxCommandLine, commandLineCut then),
// parentId, user and startTime; leaves sha256 and signature alone.
void QorReadProcessDetails(std::uint32_t processId, TQorProcessDetails& details);
