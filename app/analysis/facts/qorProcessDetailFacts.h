// What a process is beyond its name: its image file's SHA-256 and
// signature, its command line, its parent's id, its user and its start
// time. The process list's collectors ask through this interface; the
// program answers from the system (app/system/qorWindowsFacts.cpp), a
// capture answers in the replay (empty for a capture that did not record
// them), tests from tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// A command line is at most 32,767 characters on Windows; a longer one (a
// crafted process can write anything into its own parameters) is cut there.
inline constexpr std::size_t kQorMaxCommandLine = 32767;
// An image file larger than this is not hashed (its SHA-256 stays empty):
// no program file of the system comes near it, and reading it whole for
// every process would hold the scan up.
inline constexpr std::uint64_t kQorMaxHashedImageSize = 512ull * 1024 * 1024;
// The longest "DOMAIN\user" kept: 256 characters each side of the "\".
inline constexpr std::size_t kQorMaxProcessUser = 513;
// The longest signature text kept.
inline constexpr std::size_t kQorMaxProcessSignature = 256;

// The answers for one process; every value empty (or absent) where the
// process could not be opened or the value could not be read.
struct TQorProcessDetails {
  std::wstring sha256;        // of the image file, lower-case hexadecimal
  std::wstring signature;     // the image file's "Signature", the drivers list's check (catalogs included)
  std::wstring commandLine;   // at most kQorMaxCommandLine characters
  bool commandLineCut = false;  // the process's command line was longer and has been cut
  std::optional<std::uint32_t> parentId;
  std::wstring user;          // DOMAIN\user of the process's token
  std::wstring startTime;     // UTC, ISO 8601: "2026-03-01T08:15:30.1234567Z"
  bool operator==(const TQorProcessDetails&) const = default;
};

class IQorProcessDetailFacts {
 public:
  virtual ~IQorProcessDetailFacts() = default;
  // The details of the running process of that id, whose image file is
  // imagePath (user-mode path; may be empty: then no hash and no signature).
  virtual TQorProcessDetails ProcessDetails(std::uint32_t processId, const std::wstring& imagePath) = 0;
};
