// Escaping of texts that come from the examined system (process and module
// names, paths, version strings) before they enter the HTML report.
#pragma once

#include <string>
#include <string_view>

// Text for HTML content or a quoted attribute value: & < > " ' become
// entities, and every character outside ASCII becomes a numeric character
// reference, so the text survives the ANSI code page of the report file.
std::wstring QorHtmlEscape(std::wstring_view text);

// A query value for a URL: UTF-8, percent-encoded except for unreserved
// characters (A-Z a-z 0-9 - . _ ~).
std::wstring QorUrlEncode(std::wstring_view text);

// Escaped text (QorHtmlEscape's) whose blanks a browser would collapse or
// drop kept as they are: a blank next to another blank, or at the start or
// the end, becomes &nbsp;. A single blank between two other characters
// stays, so long texts still wrap. For names whose blanks are evidence
// ("invoice.pdf     .exe").
std::wstring QorHtmlKeepBlanks(std::wstring_view escaped);
