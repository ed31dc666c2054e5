#include "qorWebLinks.h"

#include "qorStrings.h"

bool QorIsWebAddress(std::wstring_view url) {
  std::wstring_view rest;
  if (QorStartsText(L"http://", url)) {
    rest = url.substr(7);
  } else if (QorStartsText(L"https://", url)) {
    rest = url.substr(8);
  } else {
    return false;
  }
  // A host must follow the scheme: "http:///x" and "http://" name none.
  if (rest.empty() || rest.front() == L'/' || rest.front() == L'\\') return false;
  for (wchar_t c : url) {
    if (c <= L' ' || c == 0x7F) return false;
  }
  return true;
}
