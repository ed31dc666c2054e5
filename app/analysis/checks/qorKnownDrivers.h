// The list of known vulnerable and malicious drivers: the built-in one (made
// by the build from third_party/known-drivers/known-drivers.csv) and the rows
// of a file of the same columns beside the program added to it, its reader,
// and the choice. A look-up is one probe of a hash table per hash.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qorFileHashes.h"
#include "qorFindingKinds.h"
#include "qorKnownDriverFacts.h"

inline constexpr const wchar_t* kQorKnownDriverListFile = L"known-drivers.csv";
// Limits of a list file: its size, a line's length, its number of rows.
inline constexpr std::size_t kQorMaxListFileSize = 64u * 1024 * 1024;
inline constexpr std::size_t kQorMaxListLineSize = 64u * 1024;
inline constexpr std::size_t kQorMaxListEntries = 1000000;

struct TQorKnownDriver {
  std::wstring id;  // the list's id of the driver (several files may share one)
  bool malicious = false;
  std::wstring originalFileName;
  std::wstring fileName;
  std::wstring company;
  std::wstring fileVersion;
  std::optional<bool> loadsDespiteHvci;
  bool operator==(const TQorKnownDriver&) const = default;
};

struct TQorSha256Hasher {
  std::size_t operator()(const TQorSha256& d) const noexcept {
    // A digest is evenly spread already: its first bytes are the hash.
    std::size_t h = 0;
    for (std::size_t i = 0; i < sizeof(h); ++i) h = h << 8 | d[i];
    return h;
  }
};

class TQorKnownDriverList {
 public:
  // A row with at least one of the hashes. Where a hash is listed twice the
  // first malicious row keeps it, else the first row.
  void Add(TQorKnownDriver entry, const std::optional<TQorSha256>& file, const std::optional<TQorSha256>& image);
  std::size_t Count() const { return entries_.size(); }

  struct TMatch {
    const TQorKnownDriver* entry = nullptr;
    bool byAuthenticode = false;  // the file hash did not match, the image's did
  };
  // The row a file's hashes match: its file hash first, then its image's.
  std::optional<TMatch> Find(const std::optional<TQorSha256>& file, const std::optional<TQorSha256>& image) const;
  // Adds every row of other after the rows held (Add's rule: a hash held
  // keeps its row unless the new row is malicious and the held one is not).
  void AddAll(const TQorKnownDriverList& other);

 private:
  void Index(std::unordered_map<TQorSha256, std::size_t, TQorSha256Hasher>& index, const TQorSha256& key,
             std::size_t row);
  std::vector<TQorKnownDriver> entries_;
  // Each row's own hashes (the indexes below may give a hash to another row).
  std::vector<std::pair<std::optional<TQorSha256>, std::optional<TQorSha256>>> hashes_;
  std::unordered_map<TQorSha256, std::size_t, TQorSha256Hasher> byFile_;
  std::unordered_map<TQorSha256, std::size_t, TQorSha256Hasher> byImage_;
};

// Why a list file cannot be used: the line where reading stopped (1-based;
// 1 for a fault of the whole file) and what is wrong there.
struct TQorListFault {
  std::size_t line = 0;
  std::wstring what;
  bool operator==(const TQorListFault&) const = default;
};

// Reads a list file: UTF-8 (a byte-order mark is allowed), comma-separated
// with RFC 4180 quoting, LF or CR LF line ends, a header naming at least the
// columns id, category, original_filename, filename, sha256,
// authentihash_sha256, company, file_version and loads_despite_hvci (in any
// order; others are ignored), then one row per file with every field, a
// category "vulnerable" or "malicious", each hash empty or 64 hexadecimal
// digits and at least one of them. On the first fault returns false with
// out untouched.
bool QorParseKnownDriverList(std::string_view text, TQorKnownDriverList& out, TQorListFault& fault);

// The list the build made into the program (made once, on first use).
const TQorKnownDriverList& QorBuiltinKnownDriverList();

// The list one analysis uses.
struct TQorKnownDriverListInUse {
  std::shared_ptr<const TQorKnownDriverList> list;  // null: the analysis did not check drivers
  bool fromFile = false;                    // the file's rows were added to the built-in ones
  bool fileUnreadable = false;              // a list file was there but could not be read
  std::optional<TQorListFault> fileFault;   // a list file was there but could not be used
  std::size_t builtinEntries = 0;           // the built-in list's rows
  std::size_t fileEntries = 0;              // the file's rows (0 unless fromFile)
};

// The built-in list, and the rows of the file beside the program added to
// it when the file is there and sound. The file can only add: a file with
// fewer rows, or one row, cannot make the check blind, and a driver the
// built-in list names as malicious stays so whatever the file says of it.
TQorKnownDriverListInUse QorChooseKnownDriverList(const TQorListFileAnswer& file);

// What the findings JSON says of the list used ("knownDriverList"): "file"
// is "none" (no file beside the program), "added", "unreadable" or
// "damaged" (the built-in list alone was used).
const char* QorKnownDriverFileState(const TQorKnownDriverListInUse& use);

// The conclusion's paragraph: which list the drivers were compared with,
// its number of entries, and a list file that could not be used with the
// line where reading stopped. Empty when the analysis did not check.
std::wstring QorKnownDriverListHtml(const TQorKnownDriverListInUse& use);
