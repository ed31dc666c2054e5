#include "qorRowWriter.h"

std::wstring_view TQorNumberText::Address(bool marked, std::uint64_t address) {
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  std::size_t n = 0;
  if (marked) {
    buf_[n++] = L'[';
    buf_[n++] = L']';
    buf_[n++] = L' ';
  }
  buf_[n++] = L'0';
  buf_[n++] = L'x';
  const auto hi = static_cast<std::uint32_t>(address >> 32);
  const auto lo = static_cast<std::uint32_t>(address);
  if (hi != 0) {
    for (int shift = 28; shift >= 0; shift -= 4) buf_[n++] = kDigits[(hi >> shift) & 15];
    buf_[n++] = L'\'';
  }
  for (int shift = 28; shift >= 0; shift -= 4) buf_[n++] = kDigits[(lo >> shift) & 15];
  return std::wstring_view(buf_.data(), n);
}

std::wstring_view TQorNumberText::Decimal(std::uint32_t value) {
  std::size_t n = buf_.size();
  do {
    buf_[--n] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  return std::wstring_view(buf_.data() + n, buf_.size() - n);
}

TQorRowWriter::TQorRowWriter(TQorDbView& view, std::span<const std::wstring_view> columns)
    : view_(view), columns_(columns), fields_(columns.size(), -1) {}

int TQorRowWriter::AddRow(std::wstring_view value) {
  const int row = view_.Add(columns_[0], value);
  if (row >= 0 && fields_[0] < 0) fields_[0] = FieldIndex(0);
  return row;
}

void TQorRowWriter::Set(int row, int column, std::wstring_view value) {
  int& field = fields_[static_cast<std::size_t>(column)];
  if (field >= 0) {
    view_.SetRec(row, field, value);
    return;
  }
  view_.SetRec(row, columns_[static_cast<std::size_t>(column)], value);
  field = FieldIndex(column);
}

std::wstring TQorRowWriter::Get(int row, int column) const {
  const int field = fields_[static_cast<std::size_t>(column)];
  return field < 0 ? std::wstring() : view_.Get(row, field);
}

int TQorRowWriter::FieldIndex(int column) const {
  const TQorDb* db = view_.Data();
  return db ? db->FieldIndex(columns_[static_cast<std::size_t>(column)]) : -1;
}
