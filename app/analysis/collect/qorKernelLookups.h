// Names of kernel objects looked up in the tables of earlier collections by
// the object's address: a device's name and driver file in the device table,
// a process's file name in the process table. Each searches for the marked
// address text ("[] 0x...") that the table stores, without regard to letter
// case, and answers "()" when no row holds it (or there is no table).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "qorDB.h"

// The same answers for many look-ups in one table: the key column is read
// once into a map of its texts (letter case folded) to their first row.
class TQorObjectIndex {
 public:
  TQorObjectIndex(const TQorDb* table, const wchar_t* keyField);
  // The value of valueField in the first row whose key is the marked address
  // text of address; "()" when there is none.
  std::wstring Get(std::uint64_t address, const wchar_t* valueField) const;

 private:
  const TQorDb* table_;
  std::unordered_map<std::wstring, int> rows_;
};

std::wstring QorGetDeviceNameByObject(const TQorDb* devices, std::uint64_t deviceObject);
std::wstring QorGetDeviceDriverFileByObject(const TQorDb* devices, std::uint64_t deviceObject);
std::wstring QorGetProcessNameByObject(const TQorDb* processes, std::uint64_t processObject);
