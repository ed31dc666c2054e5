#include "qorFolderListing.h"

#include <unordered_set>

#include "qorFsCase.h"

std::vector<std::wstring> QorNamesListed(const std::vector<TQorListedFile>& listing,
                                         const std::vector<std::wstring>& names) {
  std::unordered_set<std::wstring> shown;
  shown.reserve(listing.size() * 2);
  for (const TQorListedFile& entry : listing) {
    shown.insert(QorFsUpperCase(entry.name));
    if (!entry.shortName.empty()) shown.insert(QorFsUpperCase(entry.shortName));
  }
  std::vector<std::wstring> found;
  for (const std::wstring& name : names)
    if (shown.count(QorFsUpperCase(name)) != 0) found.push_back(name);
  return found;
}
