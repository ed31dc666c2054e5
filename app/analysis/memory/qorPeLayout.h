// The layout of a PE image read from a file or from a process's memory: the
// headers, the sections, the data directories, and from a file the exports
// (with forwarders), the imports and the base relocations. Every offset and
// count comes from bytes that may be crafted: each read is checked against
// the buffer, each table bounded, so any input is safe to hand in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

struct TQorPeSection {
  std::string name;  // the section header's name (at most 8 characters, ".text")
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawPointer = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t characteristics = 0;
  bool Executable() const { return (characteristics & 0x20000000u) != 0 || (characteristics & 0x20u) != 0; }
  // The section's extent in memory (its virtual size, or its raw size when
  // that is 0).
  std::uint32_t MemorySize() const { return virtualSize != 0 ? virtualSize : rawSize; }
};

struct TQorPeDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

// Indices of the data directories used here.
enum : unsigned {
  kQorDirExport = 0,
  kQorDirImport = 1,
  kQorDirBaseReloc = 5,
  kQorDirLoadConfig = 10,
  kQorDirIat = 12,
  kQorDirDelayImport = 13,
};

struct TQorPeHeaders {
  bool is64 = false;
  std::uint16_t machine = 0;         // IMAGE_FILE_HEADER.Machine
  std::uint32_t peOffset = 0;        // e_lfanew
  std::uint32_t imageBaseOffset = 0; // where the optional header's ImageBase field lies
  std::uint64_t imageBase = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint32_t sizeOfHeaders = 0;
  std::uint32_t entryPoint = 0;
  std::vector<TQorPeSection> sections;  // at most 96
  TQorPeDirectory directories[16] = {};
};

// Reads the headers from the first bytes of an image (file or memory):
// "MZ", a PE signature, a PE32 or PE32+ optional header inside data.
std::optional<TQorPeHeaders> QorReadPeHeaders(std::span<const std::uint8_t> data);

// One export as the file's export directory names it.
struct TQorPeFileExport {
  std::uint32_t rva = 0;
  std::uint32_t ordinal = 0;  // the ordinal base added
  std::string forwarder;      // "DLL.Name" or "DLL.#12"; empty when the export is code or data
};

struct TQorPeExports {
  std::vector<TQorPeFileExport> byIndex;             // the function table
  std::unordered_map<std::string, std::uint32_t> byName;  // name -> index into byIndex
  std::vector<std::pair<std::uint32_t, std::string>> names;  // (index, name) in name-table order
  std::uint32_t ordinalBase = 0;
  // The export for a name or "#ordinal"; null when there is none.
  const TQorPeFileExport* Find(const std::string& nameOrOrdinal) const;
};

// One imported function: where its import address table entry lies, and
// the name or "#ordinal".
struct TQorPeImportEntry {
  std::uint32_t slotRva = 0;
  std::string function;
};

struct TQorPeImportModule {
  std::string dll;  // as the import table gives it
  std::vector<TQorPeImportEntry> entries;
};

// One base relocation that applies: where it lies and its width (4 or 8).
struct TQorPeRelocation {
  std::uint32_t rva = 0;
  std::uint8_t width = 0;
};

// A range of an image by rva.
struct TQorPeRange {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

// A PE file's layout with the tables read from it.
class TQorPeFileLayout {
 public:
  explicit TQorPeFileLayout(std::span<const std::uint8_t> file);
  bool Valid() const { return headers_.has_value(); }
  const TQorPeHeaders& Headers() const { return *headers_; }
  const TQorPeExports& Exports() const { return exports_; }
  const std::vector<TQorPeImportModule>& Imports() const { return imports_; }
  // Sorted by rva.
  const std::vector<TQorPeRelocation>& Relocations() const { return relocations_; }
  // What the loader writes into the image by rule, sorted by rva and
  // joined where they touch: the import address table directory and every
  // import's slots, the delay-load slots (module handle and address
  // table), and the pointers of the load configuration the loader fills
  // (the guard check and dispatch functions, the security cookie).
  const std::vector<TQorPeRange>& LoaderWrites() const { return loaderWrites_; }
  // Whether rva lies in what the loader writes.
  bool LoaderWritten(std::uint32_t rva) const;
  // The bytes the parsed tables hold (names, entries, relocations), and
  // whether a bound cut them: a file whose tables would take more than
  // kQorMaxPeTableBytes is read no further and cannot be judged.
  std::uint64_t TableBytes() const { return tableBytes_; }
  bool TablesCut() const { return tablesCut_; }

  // The bytes the loader puts at rva, n of them, for an image loaded at
  // loadBase: the file's bytes with the relocations applied; bytes no file
  // data backs are 0. False when the range lies outside the image.
  bool ImageBytes(std::span<const std::uint8_t> file, std::uint32_t rva, std::span<std::uint8_t> out,
                  std::uint64_t loadBase) const;
  // The section holding rva, or null.
  const TQorPeSection* SectionAt(std::uint32_t rva) const;

 private:
  // File offset of rva and the bytes readable there inside its section.
  bool MapRva(std::uint32_t rva, std::uint64_t fileSize, std::uint64_t& offset, std::uint64_t& avail) const;
  std::string ReadName(std::span<const std::uint8_t> file, std::uint32_t rva, std::size_t maxLength) const;
  void ReadExports(std::span<const std::uint8_t> file);
  void ReadImports(std::span<const std::uint8_t> file);
  void ReadRelocations(std::span<const std::uint8_t> file);
  void ReadLoaderWrites(std::span<const std::uint8_t> file);
  // Counts n bytes of tables; false (and tablesCut_ set) beyond the bound.
  bool Take(std::uint64_t n);

  std::optional<TQorPeHeaders> headers_;
  TQorPeExports exports_;
  std::vector<TQorPeImportModule> imports_;
  std::vector<TQorPeRelocation> relocations_;
  std::vector<TQorPeRange> loaderWrites_;
  std::uint64_t tableBytes_ = 0;
  bool tablesCut_ = false;
};

// Limits on the tables read from a file.
inline constexpr std::size_t kQorMaxPeExports = 65536;
inline constexpr std::size_t kQorMaxPeImportModules = 1024;
inline constexpr std::size_t kQorMaxPeImportEntries = 65536;  // in all modules together
inline constexpr std::size_t kQorMaxPeRelocations = 4u << 20;
// The bytes one file's parsed tables may take in all (names, entries,
// relocations, each counted with what its record holds besides).
inline constexpr std::uint64_t kQorMaxPeTableBytes = 48ull << 20;
inline constexpr std::size_t kQorMaxPeDelayModules = 1024;
