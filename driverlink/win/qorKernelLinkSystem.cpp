// Kelvaro.exe's kernel link: the Filter Manager's own library.
#include "qorFltLib.h"

bool InitKernelLink(const wchar_t* /*commandLine*/) {
  static TQorFltLibEntries entries{};
  if (!QorBindSystemFltLib(entries)) return false;
  QorSetFltLib(&entries);
  return true;
}
