#include <windows.h>

#include <climits>
#include <new>
#include <stdexcept>

#include "qorCodePage.h"

bool QorToAnsi(std::wstring_view text, std::string& ansi) {
  if (text.empty()) {
    ansi.clear();
    return true;
  }
  if (text.size() > static_cast<size_t>(INT_MAX)) return false;
  const int wideLen = static_cast<int>(text.size());
  // Best-fit mapping would turn some characters into look-alikes; unmappable
  // characters become the default character instead. UTF-8 as the ANSI code
  // page accepts no flags here.
  const DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int len = WideCharToMultiByte(CP_ACP, flags, text.data(), wideLen, nullptr, 0, nullptr, nullptr);
  if (len <= 0) return false;
  std::string out;
  try {
    out.resize(static_cast<size_t>(len));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (WideCharToMultiByte(CP_ACP, flags, text.data(), wideLen, out.data(), len, nullptr, nullptr) != len)
    return false;
  ansi.swap(out);
  return true;
}

bool QorAnsiKeepsAscii() noexcept {
  // The ANSI code page is fixed for the life of the process: ask the system
  // once, converting the 128 characters in one text.
  static const bool keeps = [] {
    wchar_t wide[128];
    for (int i = 0; i < 128; ++i) wide[i] = static_cast<wchar_t>(i);
    std::string ansi;
    if (!QorToAnsi(std::wstring_view(wide, 128), ansi) || ansi.size() != 128) return false;
    for (int i = 0; i < 128; ++i)
      if (static_cast<unsigned char>(ansi[static_cast<size_t>(i)]) != i) return false;
    return true;
  }();
  return keeps;
}

bool QorFromAnsi(std::string_view ansi, std::wstring& text) {
  if (ansi.empty()) {
    text.clear();
    return true;
  }
  if (ansi.size() > static_cast<size_t>(INT_MAX)) return false;
  const int ansiLen = static_cast<int>(ansi.size());
  const int len = MultiByteToWideChar(CP_ACP, 0, ansi.data(), ansiLen, nullptr, 0);
  if (len <= 0) return false;
  std::wstring out;
  try {
    out.resize(static_cast<size_t>(len));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (MultiByteToWideChar(CP_ACP, 0, ansi.data(), ansiLen, out.data(), len) != len) return false;
  text.swap(out);
  return true;
}
