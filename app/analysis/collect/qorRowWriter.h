// Writing the rows of a collector's table: the fields are named the first
// time each is written (which creates it, so the fields keep their order of
// first use) and reached by field index from then on; and the number texts
// of a row (addresses and decimals) formatted without a string each.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorDBView.h"

// The address form of Addr2Str and the unsigned decimal form, into a buffer
// of their own; a returned text lives until the next call.
class TQorNumberText {
 public:
  // "0x" and 8 upper-case hex digits, or "0x", 8 digits, "'" and 8 digits
  // when the upper half is not 0; "[] " in front when marked.
  std::wstring_view Address(bool marked, std::uint64_t address);
  std::wstring_view Decimal(std::uint32_t value);

 private:
  std::array<wchar_t, 24> buf_{};
};

class TQorRowWriter {
 public:
  // columns: the table's field names, indexed by the caller's column numbers.
  TQorRowWriter(TQorDbView& view, std::span<const std::wstring_view> columns);

  // Appends a row whose column 0 is value; -1 when none could be added.
  int AddRow(std::wstring_view value);
  void Set(int row, int column, std::wstring_view value);
  // Set for a value that is mostly empty: a new row holds "" in every
  // existing field already, so only the first row (which creates the
  // field) and a row with a value are written.
  void SetSparse(int row, int column, std::wstring_view value) {
    if (!value.empty() || Field(column) < 0) Set(row, column, value);
  }
  // Empty while the column has not been written yet.
  std::wstring Get(int row, int column) const;
  // The table's field index of a column; -1 while it has not been written.
  int Field(int column) const { return fields_[static_cast<std::size_t>(column)]; }
  TQorDbView& view() const { return view_; }

 private:
  int FieldIndex(int column) const;

  TQorDbView& view_;
  std::span<const std::wstring_view> columns_;
  std::vector<int> fields_;
};
