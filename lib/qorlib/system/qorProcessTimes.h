// A process's start time as the lists show it: a FILETIME (100-nanosecond
// steps since 1601-01-01, UTC) written as UTC in ISO 8601 with all seven
// digits of its fraction, so that a parent and the child it started within
// the same second still compare in the order they started, as texts.
#pragma once

#include <cstdint>
#include <string>

// "2026-03-01T08:15:30.1234567Z"; empty for 0 (no time) and for a time past the
// year 9999.
std::wstring QorFileTimeUtcText(std::uint64_t fileTime);
