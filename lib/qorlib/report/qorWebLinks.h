// Which addresses the report page may hand to the user's own web browser.
#pragma once

#include <string_view>

// True for an absolute http or https address (scheme in any letter case,
// followed by "//" and a host) without blanks or control characters; anything
// else (files, scripts, other schemes, relative links) is never opened.
bool QorIsWebAddress(std::wstring_view url);
