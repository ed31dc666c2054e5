#include "qorGlobalFlagBits.h"

#include "qorStrings.h"

bool QorIsUninstallRequest(const std::vector<std::wstring>& params) {
  return !params.empty() && QorLowerCase(params.front()) == L"/uninstall";
}
