// Names of kernel objects looked up in the tables of earlier collections by
// the object's address: a device's name and driver file in the device table,
// a process's file name in the process table. Each searches for the marked
// address text ("[] 0x...") that the table stores, without regard to letter
// case, and answers "()" when no row holds it (or there is no table).
#pragma once

#include <cstdint>
#include <string>

#include "qorDB.h"

std::wstring QorGetDeviceNameByObject(const TQorDb* devices, std::uint64_t deviceObject);
std::wstring QorGetDeviceDriverFileByObject(const TQorDb* devices, std::uint64_t deviceObject);
std::wstring QorGetProcessNameByObject(const TQorDb* processes, std::uint64_t processObject);
