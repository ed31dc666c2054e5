#include "qorFileInfo.h"

#include <utility>

#include "qorFileVersion.h"
#include "qorRegFunc.h"
#include "qorStandard.h"
#include "qorSysUtils.h"

void GetServiceInfo(const std::wstring& serviceName, std::wstring& description, std::wstring& displayName,
                    std::wstring& imagePath) {
  const std::wstring key = L"System\\CurrentControlSet\\Services\\" + serviceName;
  // ReadRegString leaves the text empty on any failure.
  ReadRegString(L"", HKEY_LOCAL_MACHINE, key, L"Description", description);
  ReadRegString(L"", HKEY_LOCAL_MACHINE, key, L"DisplayName", displayName);
  ReadRegString(L"", HKEY_LOCAL_MACHINE, key, L"ImagePath", imagePath);
}

bool GetFileInfo(TFSRedir& redir, const std::wstring& file, std::wstring& product, std::wstring& description,
                 std::wstring& company) {
  product.clear();
  description.clear();
  company.clear();
  TQorFileVersionTexts texts;
  redir.DisableRedir();
  const bool ok = QorReadFileVersionTexts(file, texts);
  redir.RevertRedir();
  if (!ok) return false;
  product = std::move(texts.product);
  description = std::move(texts.description);
  company = std::move(texts.company);
  return true;
}

bool GetFileInfo(const std::wstring& file, std::wstring& product, std::wstring& description, std::wstring& company) {
  TFSRedir redir;
  return GetFileInfo(redir, file, product, description, company);
}

bool IsStandardModuleOnSystem(TFSRedir& redir, const std::wstring& fileName) {
  TQorStandardProbe probe;
  probe.fileExists = [&redir](const std::wstring& path) {
    const TFSRedirOff off(redir);
    return QorFileExists(path);
  };
  probe.companyName = [&redir](const std::wstring& path) {
    std::wstring product, description, company;
    GetFileInfo(redir, path, product, description, company);
    return company;
  };
  return isStandardMSorVmWareModule(fileName, GetSystemDir(), probe);
}
