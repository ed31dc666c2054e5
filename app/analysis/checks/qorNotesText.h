// The sentences of the "Notes" letters the checks write into the lists' rows.
#pragma once

#include <string>
#include <string_view>

// The explanation of each known letter of a "Notes" value, in order.
std::wstring NotesToText(std::wstring_view notes);
