// A capture: everything one analysis received, taken on the examined
// machine and analysed anywhere. The kernel's replies as the program got
// them (the used part of each buffer), the routine request as written and as
// returned, and every answer user mode gave the collectors, the findings and
// the report, keyed by the question. Format: docs/capture.md. Portable.
#pragma once

#include "qorDriverLinkStart.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qorCollectMemory.h"
#include "qorCollectRoutines.h"
#include "qorFindings.h"
#include "qorHidingFacts.h"
#include "qorJsonBounds.h"
#include "qorKnownDriverFacts.h"
#include "qorProcessDetailFacts.h"
#include "qorProcessSourceFacts.h"
#include "qorReport.h"
#include "qorStringList.h"
#include "qorUsermodeFacts.h"

inline constexpr int kQorCaptureFormatVersion = 3;
inline constexpr const char* kQorCaptureFormat = "kelvaro-capture";

// One request as it went to the driver.
struct TQorCaptureSend {
  std::uint32_t code = 0;
  std::vector<std::uint8_t> request;  // request 9 only: the buffer's used part as written
  std::vector<std::uint8_t> reply;    // the buffer's used part as returned
  bool operator==(const TQorCaptureSend&) const = default;
};

// One folder's listing as the check for hidden files asked it: the names
// asked about, and those the listing showed (nothing: it could not be listed).
struct TQorCaptureListing {
  std::vector<std::wstring> asked;
  std::optional<std::vector<std::wstring>> listed;
  bool operator==(const TQorCaptureListing&) const = default;
};

struct TQorCapture {
  std::wstring program;
  std::wstring version;
  std::wstring takenAt;  // ISO 8601 with offset
  std::wstring machine;
  std::uint32_t driverVersion = 0;

  std::vector<TQorCaptureSend> sends;  // in the order they were sent

  TQorStringList processSnapshot;  // full paths in lower case, each with its process id
  std::wstring windowsDir;
  std::wstring systemDir;
  bool vistaOrGreater = false;
  TQorOsVersion osVersion;
  TQorRoutineNameLists routineNames;
  TQorSystemSummary summary;  // with generatedOn as the conclusion wrote it

  // User mode's answers, by question.
  std::map<std::wstring, std::wstring> usermodeFileNames;
  std::map<std::wstring, TQorFileVersionTexts> fileInfos;          // IQorUsermodeFacts::FileInfo
  std::map<std::wstring, std::wstring> signatureTexts;
  std::map<std::wstring, std::wstring> signatureSources;  // IQorReportHost::SignatureSource
  std::map<std::wstring, TQorServiceTexts> serviceInfos;
  std::map<std::wstring, bool> standardModules;
  std::map<std::wstring, bool> fileExists;
  std::map<std::wstring, TQorFileVersionTexts> fileVersionTexts;   // IQorReportHost::FileVersionTexts
  std::map<std::wstring, std::wstring> filePaths;  // file object name -> file path (the files list)

  // The answers of the checks for hidden things (IQorHidingFacts); nothing
  // where the question was not asked.
  std::optional<TQorLoadedModuleList> loadedModules;
  std::map<std::wstring, bool> serviceKeys;
  std::optional<std::vector<std::uint32_t>> processIdsNow;
  // The same two answers of the second reading, taken once every list was
  // collected to confirm what the checks found (fields added within format
  // version 3; the sends of that reading follow the routine request).
  std::optional<TQorLoadedModuleList> loadedModulesAgain;
  std::optional<std::vector<std::uint32_t>> processIdsNowAgain;
  std::map<std::wstring, TQorCaptureListing> listings;  // by folder
  std::map<std::wstring, TQorPathKind> pathKinds;

  // The answers of the check for known drivers (IQorKnownDriverFacts), from
  // format version 3 on: a capture of version 2 has none (knownDrivers
  // false), and its replay does not check, as the program that took it did
  // not.
  bool knownDrivers = true;
  std::optional<TQorListFileAnswer> knownDriverListFile;  // nothing where the question was not asked
  std::map<std::wstring, TQorFileHashTexts> fileHashes;

  // The analysis without the driver (fields added within format version 3;
  // a capture of the analysis with the driver has none of them): no send,
  // the readings of the user-mode process sources in the order they were
  // taken, and the answers about single processes and files.
  bool withoutDriver = false;
  // Set when the analysis with the driver was asked for and went on
  // without it because the driver link did not start: where the start
  // stopped and why (a field added within format version 3: a capture
  // without it replays as the analysis the user chose without driver).
  std::optional<TQorLinkStart> driverLink;
  std::vector<TQorProcessSources> processSources;
  std::map<std::wstring, std::wstring> processImagePaths;  // by process id, decimal
  std::map<std::wstring, bool> systemBuiltins;
  // What each process of the processes list is, by process id, decimal
  // (both analyses; a field added within format version 3: a capture
  // without it replays with those columns empty).
  std::map<std::wstring, TQorProcessDetails> processDetails;

  // The scan of the processes' memory as it came back: every process's
  // report, never the memory itself (a field added within format version 3;
  // nothing in a capture taken before it, whose replay does not scan).
  std::optional<TQorMemoryScan> memoryScan;

  // The user's sort order over every text it was asked to compare: equal
  // ranks compare equal.
  std::map<std::wstring, std::uint32_t> sortOrder;
};

// The used part of a reply buffer: the count and the records it holds by
// the reply rules (a negative count holds none, a count above the buffer is
// cut); the whole buffer for a code without records.
std::size_t QorCaptureUsedSize(std::uint32_t code, const void* buffer, std::size_t size);

// The capture as JSON text (UTF-8), handed to sink piece by piece (a reply
// of many megabytes is never held encoded as a whole). Stops and returns
// false as soon as the sink does.
using TQorCaptureSink = std::function<bool(std::string_view piece)>;
bool QorWriteCaptureJson(const TQorCapture& capture, const TQorCaptureSink& sink);

// The same text written while the analysis runs: Begin with what is known
// before the first request (format, program, version, takenAt, machine),
// each send as it comes back, End with everything else. The replies are
// thus never held all at once. Once the sink has failed every call returns
// false without writing.
// The groups of user-mode answers a writer can keep while the analysis runs
// (TQorCaptureWriter::Answer), each named as its member of "usermode".
enum class TQorAnswerGroup {
  UsermodeFileName,
  FileInfo,
  SignatureText,
  SignatureSource,
  ServiceInfo,
  IsStandardModule,
  FileExists,
  FileVersionTexts,
  FilePath,
  ServiceKeyExists,
  PathKind,
  ProcessImagePath,
  IsSystemBuiltin,
  ProcessDetails,
};
inline constexpr std::size_t kQorAnswerGroups = 14;

class TQorCaptureWriter {
 public:
  explicit TQorCaptureWriter(TQorCaptureSink sink);
  ~TQorCaptureWriter();
  TQorCaptureWriter(const TQorCaptureWriter&) = delete;
  TQorCaptureWriter& operator=(const TQorCaptureWriter&) = delete;
  bool Begin(const TQorCapture& capture);
  bool Send(const TQorCaptureSend& send);
  // The same from the bytes where they stand (a reply of many megabytes is
  // written from the driver's buffer, never copied).
  bool Send(std::uint32_t code, const std::uint8_t* request, std::size_t requestSize, const std::uint8_t* reply,
            std::size_t replySize);
  // A user-mode answer as it is taken: kept as its text, compressed, until
  // End writes its group in the order of the questions (the first answer to
  // each question is the one written). End writes such a group from what
  // was kept here, followed by the capture's own answers of that group.
  void Answer(TQorAnswerGroup group, const std::wstring& question, const std::wstring& answer);
  void Answer(TQorAnswerGroup group, const std::wstring& question, bool answer);
  void Answer(TQorAnswerGroup group, const std::wstring& question, const TQorFileVersionTexts& answer);
  void Answer(TQorAnswerGroup group, const std::wstring& question, const TQorServiceTexts& answer);
  void Answer(TQorAnswerGroup group, const std::wstring& question, TQorPathKind answer);
  void Answer(TQorAnswerGroup group, const std::wstring& question, const TQorProcessDetails& answer);
  bool End(const TQorCapture& capture);
  bool ok() const { return ok_; }

 private:
  bool Put(std::string_view piece);
  struct TAnswerLogs;
  TQorCaptureSink sink_;
  std::unique_ptr<TAnswerLogs> answers_;
  std::size_t sends_ = 0;
  bool ok_ = true;
};
// The same text as one string.
std::string QorCaptureJson(const TQorCapture& capture);

// Reads a capture. On failure returns false, leaves out untouched and sets
// error to a text naming the field and what is wrong. Every reply is checked
// against its layout before anything decodes it: a known code and a length of
// exactly the count's records (at most the buffer's capacity), for the
// routine request as for every reply.
bool QorParseCapture(std::string text, TQorCapture& out, std::string& error);
// The same, read from a stream as it is parsed: the text is never held
// whole, and each reply's base64 is decoded as soon as it is read. Both
// read a capture as written (gzip-compressed, every member checked to its
// end, nothing but further members after it) and as plain JSON text, and
// refuse a text beyond kQorCaptureLimits as soon as it crosses one, naming
// the limit. Nothing thrown while reading escapes: it is the error.
bool QorReadCapture(std::istream& in, TQorCapture& out, std::string& error);

// What the text of a capture may hold (docs/capture.md).
extern const TQorJsonLimits kQorCaptureLimits;

// What the document read from a capture may take in memory, as the reader
// counts it while it builds the document: perCharacter times the characters
// read so far and constant bytes. The texts of a capture take about as
// much as their characters, a value of the document some 64 bytes: a file
// of many tiny values (empty texts, empty objects, numbers) is refused
// before it takes more. The fullest capture takes 1.2 times its text, the
// memory scan's records up to 4.5 times theirs.
struct TQorCaptureMemory {
  std::uint64_t perCharacter = 0;
  std::uint64_t constant = 0;
};
extern const TQorCaptureMemory kQorCaptureMemory;  // 6 times the text and 256 MiB
// QorReadCapture within another bound (the tests' smaller ones).
bool QorReadCaptureWithin(std::istream& in, TQorCapture& out, std::string& error, const TQorCaptureMemory& memory);

// A question the capture holds no answer for: the replay stops rather than
// guess.
class TQorCaptureMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// User mode answered from a capture; an unrecorded question throws
// TQorCaptureMissing, as does a comparison of a text the sort order does not
// hold. Also the report's host: driver rows come from the
// replay's own driver table, pages are not shown.
class TQorReplayFacts : public IQorUsermodeFacts,
                        public IQorHidingFacts,
                        public IQorKnownDriverFacts,
                        public IQorProcessSourceFacts,
                        public IQorMemoryScanFacts,
                        public IQorProcessDetailFacts,
                        public IQorReportHost {
 public:
  explicit TQorReplayFacts(const TQorCapture& capture) : capture_(capture) {}
  std::wstring UsermodeFileName(const std::wstring& kernelPath) override;
  TQorFileVersionTexts FileInfo(const std::wstring& userPath) override;
  std::wstring SignatureText(const std::wstring& userPath) override;
  TQorServiceTexts ServiceInfo(const std::wstring& serviceName) override;
  bool IsStandardModule(const std::wstring& fileName) override;
  bool FileExists(const std::wstring& path) override;

  TQorLoadedModuleList LoadedModules() override;
  bool ServiceKeyExists(const std::wstring& serviceName) override;
  std::vector<std::uint32_t> ProcessIdsNow() override;
  // Throws TQorCaptureMissing for a folder not listed in the capture or a
  // name it was not asked about.
  std::optional<std::vector<std::wstring>> ListedNames(const std::wstring& folder,
                                                       const std::vector<std::wstring>& names) override;
  TQorPathKind PathKind(const std::wstring& path) override;

  TQorFileHashTexts FileHashes(const std::wstring& userPath) override;
  TQorListFileAnswer KnownDriverListFile() override;

  // The readings in the order they were taken; one more than were captured
  // throws TQorCaptureMissing.
  TQorProcessSources ReadProcessSources() override;
  std::wstring ProcessImagePath(std::uint32_t processId) override;
  bool IsSystemBuiltin(const std::wstring& path) override;
  // Empty details where the capture holds none for the process (captures
  // taken before they were recorded).
  TQorProcessDetails ProcessDetails(std::uint32_t processId, const std::wstring& imagePath) override;

  // The recorded scan; one that did not run where the capture holds none.
  TQorMemoryScan ScanProcessMemory() override;

  std::optional<std::wstring> DriverUsermodeFile(const std::wstring& driverFile) override;
  TQorFileVersionTexts FileVersionTexts(const std::wstring& path) override;
  // Empty where the capture holds no answer (captures taken before it).
  std::wstring SignatureSource(const std::wstring& path) override;
  std::wstring FilePath(const std::wstring& objectName);
  int CompareText(const std::wstring& a, const std::wstring& b) const;
  void ShowPage(const std::wstring&) override {}
  bool ShowsPages() const override { return false; }

  // Where DriverUsermodeFile looks (set once the drivers are collected).
  std::function<std::optional<std::wstring>(const std::wstring&)> findDriverUsermodeFile;

 private:
  const TQorCapture& capture_;
  std::size_t readings_ = 0;
  // How often the module list and the snapshot were asked for: the second
  // time is the second reading's answer.
  int moduleLists_ = 0;
  int snapshots_ = 0;
};
