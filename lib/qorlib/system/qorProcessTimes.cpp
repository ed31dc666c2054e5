#include "qorProcessTimes.h"

#include <cstdio>

std::wstring QorFileTimeUtcText(std::uint64_t fileTime) {
  if (fileTime == 0) return std::wstring();
  const std::uint64_t seconds = fileTime / 10000000ull;
  const unsigned fraction = static_cast<unsigned>(fileTime % 10000000ull);
  // Days since 1601-01-01 to the civil date (proleptic Gregorian), counted
  // from 0000-03-01 so that the leap day ends each year.
  const std::uint64_t secondOfDay = seconds % 86400;
  const std::int64_t days = static_cast<std::int64_t>(seconds / 86400) + 584694;  // 1601-01-01 from 0000-03-01
  const std::int64_t era = days / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  if (year > 9999) return std::wstring();
  wchar_t text[32];
  std::swprintf(text, 32, L"%04d-%02d-%02dT%02d:%02d:%02d.%07uZ", static_cast<int>(year), static_cast<int>(month),
                static_cast<int>(day), static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                static_cast<int>(secondOfDay % 60), fraction);
  return text;
}
