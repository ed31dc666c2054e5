// A list of texts where each item carries one value beside it (a process id,
// a service number, an export's relative virtual address, a result code).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TQorStringItem {
  std::wstring text;
  std::uint64_t value = 0;

  bool operator==(const TQorStringItem&) const = default;
};

using TQorStringList = std::vector<TQorStringItem>;
