// What the items of what hides in the kernel hold of their kind
// (qorHidingFindings). UnlistedDriver and NoServiceKey name their driver in
// the item's modules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Code outside every loaded module: the entry (column) and the address.
struct TQorCodePlace {
  std::wstring entry;
  std::wstring address;
};

// OutsideModules: the list of the row ("drivers", "objectTypes", "devices",
// "dpcs"), the row's name and where its code lies.
struct TQorOutsideModulesItem {
  std::wstring list;
  std::wstring name;
  std::vector<TQorCodePlace> places;
};

// HiddenDriverObject: the driver object's address and the devices it owns,
// in table order.
struct TQorHiddenDriverObjectItem {
  std::wstring name;
  std::vector<std::wstring> devices;
};

// UnlistedDriver: where the driver's image lies.
struct TQorUnlistedDriverItem {
  std::wstring imageBase;
};

// NoServiceKey: the driver object's name, which names the key.
struct TQorNoServiceKeyItem {
  std::wstring serviceName;
};

// UnlinkedProcess: the process object's address, its id, and how many of
// its threads the thread list holds.
struct TQorUnlinkedProcessItem {
  std::wstring name;
  std::wstring processId;
  std::uint32_t threads = 0;
};

// HiddenFile: the file's path and the file object's name in the kernel.
struct TQorHiddenFileItem {
  std::wstring name;
  std::wstring objectName;
};
