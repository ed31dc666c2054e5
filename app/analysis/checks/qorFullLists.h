// Kernel lists that filled their reply buffer. Each list reply has room for
// a fixed number of records (4,096 drivers, devices, DPCs, processes and
// object types; 65,536 threads and open files); a machine with more entries
// gets only those that fit, and an entry beyond them (a hidden process
// among them too) is never examined. The count at the head of a reply tells:
// a count that reaches the buffer's capacity means the list may be cut (the
// driver may stop counting where the buffer ends), one beyond it that it was.
// The report says so in a paragraph of its own and the findings JSON in
// "listsAtCapacity"; the verdict and the exit code stay those of the
// findings. Portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TQorFullList {
  std::uint32_t code = 0;      // the request code
  std::uint32_t reported = 0;  // the count at the head of the reply
  std::uint32_t capacity = 0;  // the records the reply buffer holds

  bool operator==(const TQorFullList&) const = default;
};

// Of the reply buffer (size bytes) of list request code as the collector
// reads it: the list when its count reaches the capacity of the code's reply
// buffer. Nothing for a count below it, for a count that is negative as a
// signed 32-bit number (the decoders read no record from such a reply), for
// a buffer too small to hold the count, and for codes without a list of the
// driver's (the version, and the routines, whose count is the program's own
// request).
std::optional<TQorFullList> QorFullList(std::uint32_t code, const void* reply, std::size_t size);

// The list's name in the findings JSON ("drivers", "devices", "dpcs",
// "processes", "threads", "files", "objectTypes"; as the CSV files and the
// "list" of code outside every module name them) and in the report
// ("Drivers", ... "Object types", as the list pages are named).
const wchar_t* QorFullListName(std::uint32_t code);
const wchar_t* QorFullListTitle(std::uint32_t code);

// Adds the list of the reply to lists when it is full (see QorFullList).
void QorNoteFullList(std::vector<TQorFullList>& lists, std::uint32_t code, const void* reply, std::size_t size);
