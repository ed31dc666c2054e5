/*
 * Builds one driver identity from a single flag, which picks the file suffix and the expected
 * version together.
 */
#include "qorKelvaroIdentity.h"

TQorMiniFilterInfo QorKelvaroIdentity(bool vistaOrLater) {
  TQorMiniFilterInfo i;
  i.filterName = L"qorKelvaro";
  i.portName = L"\\qorKelvaroPort";
  i.adminOnly = true;
  // False gives qorKelvaro32XP.sys with version 258, true gives qorKelvaro32.sys with version 768.
  const wchar_t* suffix = vistaOrLater ? L"" : L"XP";
  i.driverFile32 = std::wstring(L"qorKelvaro32") + suffix + L".sys";
  i.driverFile64 = std::wstring(L"qorKelvaro64") + suffix + L".sys";
  i.installFile32 = std::wstring(L"qorKelvaro32") + suffix + L".inf";
  i.installFile64 = std::wstring(L"qorKelvaro64") + suffix + L".inf";
  i.version = vistaOrLater ? kQorKelvaroVersion : kQorKelvaroVersionXP;
  return i;
}
