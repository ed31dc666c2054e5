// What the items of known drivers hold of their kind
// (qorKnownDriverFindings); the driver is the item's module.
#pragma once

#include <string>

#include "qorKnownDrivers.h"

// KnownMalicious and KnownVulnerable: the list's entry, which hash matched,
// and the file's two hashes.
struct TQorKnownDriverItem {
  TQorKnownDriver knownDriver;
  bool byAuthenticode = false;
  std::wstring sha256;
  std::wstring authenticode;
};
