#include "qorHelpSwitch.h"

namespace {

template <typename Char>
bool SameAscii(std::basic_string_view<Char> arg, std::string_view lower) {
  if (arg.size() != lower.size()) return false;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    Char c = arg[i];
    if (c >= Char('A') && c <= Char('Z')) c = static_cast<Char>(c - Char('A') + Char('a'));
    if (c != static_cast<Char>(lower[i])) return false;
  }
  return true;
}

template <typename Char>
bool IsHelp(std::basic_string_view<Char> arg) {
  for (std::string_view name : {"--help", "-h", "/?", "/help"})
    if (SameAscii(arg, name)) return true;
  return false;
}

}  // namespace

bool QorIsHelpSwitch(std::string_view arg) { return IsHelp(arg); }
bool QorIsHelpSwitch(std::wstring_view arg) { return IsHelp(arg); }
