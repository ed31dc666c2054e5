#include "qorKernelLookups.h"

#include "qorModules.h"

namespace {

// The table's Find folds the ASCII letters only.
std::wstring FoldAscii(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
  return text;
}

std::wstring LookUp(const TQorDb* table, const wchar_t* keyField, std::uint64_t address, const wchar_t* valueField) {
  if (table == nullptr) return L"()";
  const int row = table->Find(keyField, Addr2Str(true, address), 0);
  return row < 0 ? std::wstring(L"()") : table->Get(row, valueField);
}

}  // namespace

std::wstring QorGetDeviceNameByObject(const TQorDb* devices, std::uint64_t deviceObject) {
  return LookUp(devices, L"Object Addr", deviceObject, L"Object name (OBJ)");
}

std::wstring QorGetDeviceDriverFileByObject(const TQorDb* devices, std::uint64_t deviceObject) {
  return LookUp(devices, L"Object Addr", deviceObject, L"Driver file");
}

std::wstring QorGetProcessNameByObject(const TQorDb* processes, std::uint64_t processObject) {
  return LookUp(processes, L"PEPROCESS", processObject, L"Filename (OBJ)");
}

TQorObjectIndex::TQorObjectIndex(const TQorDb* table, const wchar_t* keyField) : table_(table) {
  if (table_ == nullptr) return;
  const TQorDbLock lock(table_);
  const int field = table_->FieldIndex(keyField);
  if (field < 0) return;
  const int n = table_->Count();
  rows_.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) rows_.emplace(FoldAscii(table_->Get(i, field)), i);  // the first row wins
}

std::wstring TQorObjectIndex::Get(std::uint64_t address, const wchar_t* valueField) const {
  const auto it = rows_.find(FoldAscii(Addr2Str(true, address)));
  return it == rows_.end() ? std::wstring(L"()") : table_->Get(it->second, valueField);
}
