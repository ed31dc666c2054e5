#include "qorFolderListing.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "qorFsCase.h"

namespace {

// A name asked about: the hash of its folded form and its index among the
// names.
struct TAsked {
  std::uint64_t hash;
  std::size_t index;
};

}  // namespace

std::vector<std::wstring> QorNamesListed(const std::vector<TQorListedFile>& listing,
                                         const std::vector<std::wstring>& names) {
  // The names asked about, sorted once by the hash of their folded form.
  std::vector<TAsked> asked;
  asked.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) asked.push_back({QorFsNameHash(names[i]), i});
  std::sort(asked.begin(), asked.end(), [](const TAsked& a, const TAsked& b) { return a.hash < b.hash; });
  // Each entry's long and short name hashed as it is folded and looked up
  // among them; where a hash matches, the names are compared folded. The
  // listing is read once and never copied.
  std::vector<std::uint8_t> isShown(names.size(), 0);
  const auto show = [&](const std::wstring& entryName) {
    const std::uint64_t hash = QorFsNameHash(entryName);
    auto at = std::lower_bound(asked.begin(), asked.end(), hash,
                               [](const TAsked& a, std::uint64_t h) { return a.hash < h; });
    for (; at != asked.end() && at->hash == hash; ++at)
      if (!isShown[at->index] && QorFsSameName(names[at->index], entryName)) isShown[at->index] = 1;
  };
  if (!asked.empty())
    for (const TQorListedFile& entry : listing) {
      show(entry.name);
      if (!entry.shortName.empty()) show(entry.shortName);
    }
  std::vector<std::wstring> found;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (isShown[i]) found.push_back(names[i]);
  return found;
}
