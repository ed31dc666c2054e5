#include "qorKernelLookups.h"

#include "qorModules.h"

namespace {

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
