// The loader's module lists read from a process's own memory: from each
// process environment block to its loader data and along the list of
// modules in load order, each entry's base, size and full path. Everything
// read is the process's to craft: the walk is bounded in entries and in the
// characters of their names, ends where an entry repeats (a list that loops
// or points back into itself) or where memory cannot be read, and says so
// in a "not checked" text. It reads through IQorProcessMemory::Read, outside
// the scan's byte budgets: what it may read is bounded here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qorProcessMemoryFacts.h"

// One entry of a loader list.
struct TQorLoaderEntry {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::wstring path;  // its FullDllName; empty when it could not be read
  bool is64 = false;  // it came from the 64-bit list
  bool operator==(const TQorLoaderEntry&) const = default;
};

struct TQorLoaderList {
  bool read = false;            // at least one list could be read
  bool read64 = false, read32 = false;  // the 64-bit list, the 32-bit one could be read
  // The process environment block's image base (the first block that
  // gives one), also where its list could not be read.
  std::uint64_t imageBase = 0;
  // The 64-bit list first, then the 32-bit one; a base both name (a WOW64
  // process's main image) is kept once.
  std::vector<TQorLoaderEntry> entries;
  std::vector<std::wstring> notChecked;  // why a walk ended early
  bool operator==(const TQorLoaderList&) const = default;
};

// The characters of all names one list may give; a list whose names hold
// more is read up to there.
inline constexpr std::size_t kQorMaxLoaderNameChars = std::size_t{4} << 20;

// Reads the lists the roots name, at most maxEntries entries in all.
TQorLoaderList QorReadLoaderLists(IQorProcessMemory& memory, const TQorLoaderRoots& roots, std::size_t maxEntries);
