// What user mode tells the check for known vulnerable and malicious
// drivers: the two hashes of a driver's file and the list file that
// adds to the built-in list. The program answers from the file system
// (app/system/qorWindowsFacts.cpp; KelvaroSim.exe takes the list file its scenario
// names), a capture answers them in the replay, tests and benchmarks from
// tables.
#pragma once

#include <string>

// The hashes of a file as lower-case hexadecimal texts; empty when there is
// none (the file could not be read, is no sound PE image, or the system has
// no SHA-256).
struct TQorFileHashTexts {
  std::wstring sha256;
  std::wstring authenticode;
  bool operator==(const TQorFileHashTexts&) const = default;
};

// The list file beside the program: not there, there but unreadable, or its
// bytes (at most kQorMaxListFileSize + 1 of them: a larger file is refused
// by the reader).
struct TQorListFileAnswer {
  bool present = false;
  bool readable = false;
  std::string bytes;
  bool operator==(const TQorListFileAnswer&) const = default;
};

class IQorKnownDriverFacts {
 public:
  virtual ~IQorKnownDriverFacts() = default;
  // Both hashes of a user-mode file, from one streamed read with the file
  // system redirection off. Never called with an empty path.
  virtual TQorFileHashTexts FileHashes(const std::wstring& userPath) = 0;
  // The file "known-drivers.csv" beside the program; asked once per
  // analysis.
  virtual TQorListFileAnswer KnownDriverListFile() = 0;
};
