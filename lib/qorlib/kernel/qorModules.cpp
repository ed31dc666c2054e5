#include "qorModules.h"

#include <array>

namespace {

void AppendHex8(std::wstring& s, std::uint32_t v) {
  static const wchar_t digits[] = L"0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4) s.push_back(digits[(v >> shift) & 15]);
}

bool HasMarker(std::wstring_view text) { return text.size() >= 3 && text[0] == L'[' && text[1] == L']'; }

}  // namespace

std::wstring Addr2Str(bool displayModule, std::uint64_t address) {
  std::wstring s = displayModule ? L"[] 0x" : L"0x";
  const auto hi = static_cast<std::uint32_t>(address >> 32);
  const auto lo = static_cast<std::uint32_t>(address);
  if (hi != 0) {
    AppendHex8(s, hi);
    s.push_back(L'\'');
  }
  AppendHex8(s, lo);
  return s;
}

std::uint64_t AddrStrToValue(std::wstring_view text) {
  if (HasMarker(text)) text.remove_prefix(3);
  if (text.size() < 2) return 0;
  std::wstring digits(text.substr(2));
  if (const size_t q = digits.find(L'\''); q != std::wstring::npos) digits.erase(q, 1);
  if (digits.empty() || digits.size() > 16) return 0;
  std::uint64_t v = 0;
  for (wchar_t c : digits) {
    int d;
    if (c >= L'0' && c <= L'9') d = c - L'0';
    else if (c >= L'a' && c <= L'f') d = c - L'a' + 10;
    else if (c >= L'A' && c <= L'F') d = c - L'A' + 10;
    else return 0;
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  return v;
}

std::wstring AddrStr2AddrRep(std::wstring_view text, const std::function<std::wstring(std::uint64_t)>& addr2File) {
  if (!HasMarker(text)) return std::wstring(text);
  const std::wstring rest(text.substr(3));
  const std::uint64_t address = AddrStrToValue(rest);
  if (address == 0) return rest;
  return rest + L"  (" + (addr2File ? addr2File(address) : std::wstring()) + L")";
}

void TQorModuleTable::Clear() {
  entries_.clear();
  cache_.clear();
  addrResolutionSupported_ = false;
}

bool TQorModuleTable::Add(const TQorModuleEntry& entry) {
  if (entries_.size() >= kCapacity) return false;
  entries_.push_back(entry);
  return true;
}

std::wstring TQorModuleTable::Addr2File(std::uint64_t address) {
  if (!addrResolutionSupported_) return std::wstring();
  if (auto it = cache_.find(address); it != cache_.end()) {
    ++cacheHits_;
    return entries_[it->second].addrFile;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].startAddr <= address && address < entries_[i].endAddr) {
      cache_.emplace(address, i);
      return entries_[i].addrFile;
    }
  }
  return std::wstring();
}

std::wstring TQorModuleTable::DrvObj2Str(std::uint64_t driverObject) const {
  for (const auto& e : entries_)
    if (e.drvObj == driverObject) return e.drvObjStr;
  return std::wstring();
}

std::wstring TQorModuleTable::DrvObj2DriverFile(std::uint64_t driverObject) const {
  for (const auto& e : entries_)
    if (e.drvObj == driverObject) return e.addrFile;
  return std::wstring();
}

std::wstring UsermodeFileNameFromTranslated(const std::wstring& translated, const std::wstring& windowsDir) {
  if (translated.rfind(L"\\\\", 0) == 0) return translated;
  const size_t start = translated.find_first_not_of(L"\\?");
  std::wstring r = start == std::wstring::npos ? std::wstring() : translated.substr(start);
  if (r.rfind(L"system32", 0) == 0) r = windowsDir + L"\\" + r;
  return r;
}
