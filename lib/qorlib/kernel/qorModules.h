// Kernel addresses as text, and the table of loaded kernel modules that turns
// an address into the module holding it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// "0x" and 8 upper-case hex digits when the upper half is 0, otherwise
// "0x", 8 digits, "'", 8 digits; "[] " in front when displayModule is true.
std::wstring Addr2Str(bool displayModule, std::uint64_t address);

// Reads an address text back (with or without the "[] " marker, with or
// without the apostrophe); 0 for a text that is no hexadecimal number.
std::uint64_t AddrStrToValue(std::wstring_view text);

// The display form of a stored address text: a marked text loses its marker
// and, when the address is not 0, gains two blanks and "(module)".
std::wstring AddrStr2AddrRep(std::wstring_view text, const std::function<std::wstring(std::uint64_t)>& addr2File);

struct TQorModuleEntry {
  std::uint64_t startAddr = 0;
  std::uint64_t endAddr = 0;  // the first address after the image
  std::wstring addrFile;      // file name without folder
  std::uint64_t drvObj = 0;
  std::wstring drvObjStr;
};

// The loaded kernel modules in reply order (room for 4097), and the cache of
// address look-ups. Look-ups answer only while resolution is supported,
// i.e. once the driver collection has filled the table.
class TQorModuleTable {
 public:
  static constexpr std::size_t kCapacity = 4097;

  void Clear();  // empties the table and the cache; resolution unsupported
  bool Add(const TQorModuleEntry& entry);  // false when the table is full
  void SetResolutionSupported(bool supported) { addrResolutionSupported_ = supported; }
  bool addrResolutionSupported() const { return addrResolutionSupported_; }
  void ClearCache() { cache_.clear(); }

  int lastAddr() const { return static_cast<int>(entries_.size()); }
  const std::vector<TQorModuleEntry>& entries() const { return entries_; }

  // The file name of the first module with startAddr <= address < endAddr.
  std::wstring Addr2File(std::uint64_t address);
  std::wstring DrvObj2Str(std::uint64_t driverObject) const;
  std::wstring DrvObj2DriverFile(std::uint64_t driverObject) const;
  std::size_t cacheHits() const { return cacheHits_; }

 private:
  std::vector<TQorModuleEntry> entries_;
  bool addrResolutionSupported_ = false;
  std::unordered_map<std::uint64_t, std::size_t> cache_;  // address -> entry index
  std::size_t cacheHits_ = 0;
};

// The user-mode form of a kernel path after translation: leading "\" and "?"
// removed, and "system32..." placed in the Windows folder. translated is the
// lower-cased path put through the object path translator; a network path
// ("\\...") stays as it is.
std::wstring UsermodeFileNameFromTranslated(const std::wstring& translated, const std::wstring& windowsDir);
