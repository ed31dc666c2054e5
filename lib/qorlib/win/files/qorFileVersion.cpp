#include "qorFileVersion.h"

#include <windows.h>
#include <winver.h>

#include <cwchar>
#include <vector>

namespace {

std::wstring StringValue(const void* block, WORD language, WORD codePage, const wchar_t* name) {
  wchar_t query[64];
  swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\%ls", language, codePage, name);
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block, query, &value, &length) || !value || length == 0) return std::wstring();
  // The length counts characters, the terminating zero included; stop at
  // the first zero all the same.
  const auto* text = static_cast<const wchar_t*>(value);
  size_t n = 0;
  while (n < length && text[n] != L'\0') ++n;
  return std::wstring(text, n);
}

}  // namespace

bool QorReadFileVersionTexts(const std::wstring& path, TQorFileVersionTexts& texts) {
  if (path.empty()) return false;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return false;

  struct TTranslation {
    WORD language;
    WORD codePage;
  };
  void* table = nullptr;
  UINT tableSize = 0;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &table, &tableSize) || !table ||
      tableSize < sizeof(TTranslation)) {
    return false;
  }
  const TTranslation first = *static_cast<const TTranslation*>(table);
  TQorFileVersionTexts read;
  read.product = StringValue(block.data(), first.language, first.codePage, L"ProductName");
  read.company = StringValue(block.data(), first.language, first.codePage, L"CompanyName");
  read.description = StringValue(block.data(), first.language, first.codePage, L"FileDescription");
  texts = std::move(read);
  return true;
}
