// The memory evidence: after the scan, a copy of what a responder takes home
// for each implant and each module whose code differs from its file, one
// file each in a folder, with its SHA-256, and an index of them
// (evidence.csv). The process is opened again and must still be the one the
// scan read (its id and name, the implant's allocation or the module still
// at its base); what is read then is what the memory holds at that moment.
// Every size is bounded: per file, per process and in all. The files go
// through IQorEvidenceFolder, which writes each whole or not at all and
// never replaces a file; the program's folder refuses links (app/system),
// the tests' folder is a table.
//
// Never part of a capture: the dumps may hold other programs' secrets
// (passwords, keys). A capture's replay has no memory to dump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qorFileHashes.h"
#include "qorMemoryScan.h"
#include "qorProcessMemoryFacts.h"

// What a dump holds.
enum class TQorDumpWhat : std::uint8_t {
  Region,  // an implant's allocation as it is in memory, from its base to the end of its last region
  Image,   // the program image in an implant, from its PE header over its SizeOfImage (within the allocation)
  Module,  // a module's mapped image, from its base over its size (G: code differs, not an image)
};

// Which finding a dump belongs to: an implant (Y) by its allocation's base,
// a differing image (G) by its base and difference.
struct TQorDumpSubject {
  std::uint32_t processId = 0;
  bool implant = true;            // else a differing image
  std::uint64_t base = 0;         // TQorImplantedRegion::base, TQorDifferingImage::base
  TQorImageDifference difference = TQorImageDifference::Code;  // a differing image's
  bool operator==(const TQorDumpSubject&) const = default;
};

// One dump, written or not.
struct TQorMemoryDump {
  TQorDumpSubject subject;
  std::wstring processName;
  TQorDumpWhat what = TQorDumpWhat::Region;
  std::wstring module;        // Module: the module's file name; else empty
  std::uint64_t address = 0;  // where the dumped bytes start in the process
  std::uint64_t size = 0;     // the bytes the memory holds there (before any cut)
  std::uint64_t bytes = 0;    // the bytes of the file (0 when not written)
  std::uint64_t unreadable = 0;  // bytes that could not be read, written as zeros
  bool cut = false;           // the file holds only the first bytes, up to the limit of one file
  std::wstring file;          // the file's name in the folder; empty when not written
  std::wstring sha256;        // lower-case hexadecimal; empty when not written or no SHA-256 is at hand
  std::wstring notWritten;    // why it was not written (a sentence's end: "the process has ended")
  bool Written() const { return !file.empty(); }
  bool operator==(const TQorMemoryDump&) const = default;
};

struct TQorMemoryEvidenceLimits {
  std::uint64_t bytesPerFile = 64ull << 20;      // larger memory is cut to its first bytes
  std::uint64_t bytesPerProcess = 256ull << 20;  // a file that would pass it is left out
  std::uint64_t bytesInTotal = 1ull << 30;       // likewise for all files together
  std::size_t files = 4096;                      // dumps looked at in all
  bool operator==(const TQorMemoryEvidenceLimits&) const = default;
};

struct TQorMemoryEvidence {
  bool ran = false;
  std::wstring folder;  // where the files went, as the caller names it
  TQorMemoryEvidenceLimits limits;
  std::vector<TQorMemoryDump> dumps;  // by process id, each process's implants first, then its modules
  std::wstring index;                 // the index's file name ("evidence.csv"); empty when not written
  std::wstring indexNotWritten;       // why not
  std::size_t FilesWritten() const;
  std::uint64_t BytesWritten() const;
  std::size_t Cut() const;
  std::size_t NotWritten() const;
  bool operator==(const TQorMemoryEvidence&) const = default;
};

// One file being written; dropped without Place, it leaves nothing behind.
class IQorEvidenceFile {
 public:
  virtual ~IQorEvidenceFile() = default;
  // Appends bytes; false on a write error (the file is then never placed).
  virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
  // Puts the complete file in place under its name, never replacing a file
  // of that name; empty when done, else why not (the file is gone then).
  virtual std::wstring Place() = 0;
};

// The folder the evidence goes to.
class IQorEvidenceFolder {
 public:
  virtual ~IQorEvidenceFolder() = default;
  // A file or link of that name is there already.
  virtual bool Exists(const std::wstring& name) = 0;
  // Begins a new file of that name (nothing appears under the name until
  // Place); null with why set when it cannot be made.
  virtual std::unique_ptr<IQorEvidenceFile> Create(const std::wstring& name, std::wstring& why) = 0;
};

// A file name of safe characters only: letters, digits, ".", "-" and "_"
// kept, anything else (path separators, colons, spaces, characters beyond
// ASCII) turned into "_", leading dots too; at most 64 characters; "module"
// when nothing is left.
std::wstring QorSafeFileName(const std::wstring& name);
// The name of a dump: "1234-implant-0x1f0000.bin", "1234-implant-image-0x1f0000.bin",
// "1234-kernel32.dll-0x7ff800000000.bin".
std::wstring QorDumpFileName(const TQorMemoryDump& dump);
// "region", "image", "module".
const wchar_t* QorDumpWhatName(TQorDumpWhat what);

// Dumps, for every process the scan read (in the order of its process
// ids), each implant (Y: its region, and the PE image in it where it has
// one) and each differing image whose code differs or whose main image is
// not an image (G), within limits; writes the index evidence.csv after
// them. Never replaces a file: a dump whose name is taken is not written,
// and the index is "evidence-2.csv" and so on then. sha256 may give null
// (no SHA-256: the files are written without it).
TQorMemoryEvidence QorWriteMemoryEvidence(const TQorMemoryScan& scan, IQorProcessMemorySource& source,
                                          IQorEvidenceFolder& folder, const TQorMemoryEvidenceLimits& limits,
                                          const TQorSha256Maker& sha256);

// The findings the evidence can be taken for: implants and differing
// images of the kinds above, in processes read.
std::size_t QorDumpableFindings(const TQorMemoryScan& scan);

// The dumps of one finding, in the evidence's order.
std::vector<TQorMemoryDump> QorDumpsOf(const TQorMemoryEvidence& evidence, const TQorDumpSubject& subject);

// The index as CSV (UTF-8 with the lists' neutralised cells): "PID",
// "Process", "What", "Module", "Address", "Size", "File", "SHA-256",
// "Bytes", "Cut", "Not written"; one row per dump.
std::string QorEvidenceIndexCsv(const TQorMemoryEvidence& evidence);

// What was written, for a console line and the window's box: "3 files
// (1234567 bytes)", with what was cut and left out.
std::wstring QorEvidenceSummary(const TQorMemoryEvidence& evidence, const std::wstring& folder);
