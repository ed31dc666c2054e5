// Bounds-checked reader of PE32 and PE32+ files: validity of the headers,
// the export names with their relative virtual addresses in export table
// order, the optional header's CheckSum field and the image checksum as the
// ImageHlp function CheckSumMappedFile computes it. Every read is checked
// against the buffer, so malformed or truncated files are safe to hand in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct TQorPeExport {
  std::string name;         // the bytes of the name as stored, without the terminating zero
  std::uint32_t rva = 0;    // function table entry reached through the ordinal table
  std::uint16_t index = 0;  // index into the function table (ordinal minus the ordinal base)
  bool forwarder = false;   // the RVA points into the export directory (a "DLL.Name" text)

  bool operator==(const TQorPeExport&) const = default;
};

class TQorPeImage {
 public:
  TQorPeImage() = default;
  // Parses the image; the buffer is not kept.
  explicit TQorPeImage(std::span<const std::uint8_t> data);

  // DOS header, PE signature, file header and an optional header of a known
  // kind (PE32 or PE32+) large enough for its fixed fields, all inside the file.
  bool IsValid() const { return valid_; }
  bool Is64() const { return is64_; }
  std::uint16_t Machine() const { return machine_; }

  // False when the export directory or one of its entries lies outside the
  // file or is inconsistent; Exports() then holds the entries that could be
  // read, in table order. True for a valid image without an export directory.
  bool ExportsIntact() const { return exportsIntact_; }
  const std::vector<TQorPeExport>& Exports() const { return exports_; }

  // The optional header's CheckSum field (0 for an invalid image).
  std::uint32_t StoredCheckSum() const { return storedCheckSum_; }
  // The checksum of the whole file, computed for any input.
  std::uint32_t ComputedCheckSum() const { return computedCheckSum_; }
  // Valid image, non-zero stored checksum and equal to the computed one.
  bool CheckSumOk() const { return valid_ && storedCheckSum_ != 0 && storedCheckSum_ == computedCheckSum_; }

 private:
  struct TSection {
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawPointer = 0;
  };

  bool ParseHeaders(std::span<const std::uint8_t> data, std::uint64_t& checkSumOffset, std::uint32_t& exportRva,
                    std::uint32_t& exportSize);
  void ParseExports(std::span<const std::uint8_t> data, std::uint32_t dirRva, std::uint32_t dirSize);
  // File offset of rva and the number of bytes readable from there without
  // leaving the section (or the headers) that holds it; false when the rva is
  // not backed by the file.
  bool MapRva(std::uint64_t rva, std::uint64_t fileSize, std::uint64_t& offset, std::uint64_t& avail) const;

  bool valid_ = false;
  bool is64_ = false;
  bool exportsIntact_ = false;
  std::uint16_t machine_ = 0;
  std::uint32_t sizeOfHeaders_ = 0;
  std::uint32_t storedCheckSum_ = 0;
  std::uint32_t computedCheckSum_ = 0;
  std::vector<TSection> sections_;
  mutable std::size_t lastSection_ = 0;
  std::vector<TQorPeExport> exports_;
};

// The ImageHlp image checksum: 16-bit words (little-endian) summed with the
// carry folded back in, an odd last byte added as a word of its own, the four
// bytes at checkSumOffset counted as zero (pass a value past the end for
// none), then the file length added.
std::uint32_t QorPeCheckSum(std::span<const std::uint8_t> data, std::uint64_t checkSumOffset);

// Export names are byte strings; the program shows each byte as the
// character of the same number (names are ASCII in practice).
std::wstring QorPeNameText(std::string_view name);

// The system service number that a routine's first bytes load, for the
// export name: the operand of "mov eax, imm32" (B8 imm32) at the start of a
// 32-bit stub, or after "mov r10, rcx" (4C 8B D1 B8 imm32) in a 64-bit one.
// 0 when the bytes are neither form, the number is above 1024, or the name
// does not begin with "nt" (without regard to case).
std::uint32_t QorServiceNumberFromStub(std::wstring_view name, std::span<const std::uint8_t> code);

// Where the Authenticode hash of a PE image leaves bytes out: the optional
// header's CheckSum field (4 bytes), the certificate table's data directory
// entry (8 bytes) and the certificate table itself, which ends the hashed
// image: what follows it is no part of the image either, as the signing
// tools hash it.
struct TQorPeAuthenticodeLayout {
  std::uint64_t checkSumOffset = 0;
  std::uint64_t certEntryOffset = 0;
  std::uint64_t certOffset = 0;  // 0 with certSize 0: the image is not signed
  std::uint64_t certSize = 0;
  std::uint64_t imageEnd = 0;    // the certificate table's offset, or the file's size when there is none
};

// Reads the layout from the first bytes of a file (head) of fileSize bytes:
// valid headers (TQorPeImage's rules) with the certificate table's entry
// inside head, and a certificate table that lies after that entry and inside
// the file. False, out untouched, otherwise: such a file has no Authenticode
// hash.
bool QorPeAuthenticodeLayout(std::span<const std::uint8_t> head, std::uint64_t fileSize,
                             TQorPeAuthenticodeLayout& out);

// Reads a whole file into out (left untouched on failure). Files larger than
// maxSize are refused.
inline constexpr std::uint64_t kQorMaxImageFileSize = 1024ull * 1024 * 1024;
bool QorReadFileBytes(const std::filesystem::path& path, std::vector<std::uint8_t>& out,
                      std::uint64_t maxSize = kQorMaxImageFileSize);
