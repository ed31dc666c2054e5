// A folder's listing and the names the check for hidden files asks about in
// it: which of them the listing shows, by long or short name, compared as
// the file system compares names. Portable: the program lists folders on
// Windows (lib/qorlib/win/system/qorSystemView.h), the benchmarks and tests
// match listings they make.
#pragma once

#include <string>
#include <vector>

// One entry of a folder listing.
struct TQorListedFile {
  std::wstring name;
  std::wstring shortName;  // empty when none
};

// Of names, those that an entry of the listing carries as its long or its
// short name, compared without regard to case (QorFsUpperCase); in the
// order given. The names asked about are sorted once by the hash of their
// folded form; each entry is hashed as it is folded and looked up among
// them (entries x log names steps, no folded copy of any name).
std::vector<std::wstring> QorNamesListed(const std::vector<TQorListedFile>& listing,
                                         const std::vector<std::wstring>& names);
