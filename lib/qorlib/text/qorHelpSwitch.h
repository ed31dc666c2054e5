// The switches that ask a program for its usage: "--help", "-h", "/?" and
// "/help", in any letter case, the same in every program of the delivery
// and in the tools.
#pragma once

#include <string_view>

bool QorIsHelpSwitch(std::string_view arg);
bool QorIsHelpSwitch(std::wstring_view arg);
