#include "qorCollectFiles.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qorHiding.h"
#include "qorKelvaroReplies.h"
#include "qorFsCase.h"
#include "qorStrings.h"
#include "qorRowWriter.h"

namespace {

enum TFileColumn : int { kColName, kColFileName, kColNotes, kColCount };

constexpr std::array<std::wstring_view, kColCount> kColumnNames = {L"Object name (OBJ)", L"Filename", L"Notes"};

// One file of the list, asked about once however often it is open: its
// first row, the others linked through moreRows.
struct TAskedFile {
  std::size_t path;       // index of its first path
  std::size_t nameStart;  // where the name starts in that path
};

// The files of one folder, which is listed once.
struct TAskedFolder {
  std::wstring folder;  // as first seen
  std::vector<TAskedFile> files;
};

// One path the check asks about: its folder's number, its name's hash
// (of the folded name), where its name starts, and its index in paths.
struct TAskedPath {
  std::size_t folder;
  std::uint64_t nameHash;
  std::size_t nameStart, index;
};

// Folders by their names as the file system compares them, with no folded
// copy.
struct TFsNameHash {
  std::size_t operator()(std::wstring_view s) const { return static_cast<std::size_t>(QorFsNameHash(s)); }
};
struct TFsNameEqual {
  bool operator()(std::wstring_view a, std::wstring_view b) const { return QorFsSameName(a, b); }
};

// Files hidden from folder listings: a file that a direct query of its path
// finds while the listing of its folder does not show it. Each folder is
// listed once; a file is queried only when its folder's listing lacks it.
// Marks their rows "F". (The grouping copies as little as it can: at full
// capacity it sees 65,536 names. The folders are numbered in the order
// first seen, the paths sorted by folder, name and order, and one walk of
// that order groups the opens of one file and the files of one folder;
// names are folded as they are hashed and compared, never copied.)
void MarkHiddenFiles(const std::vector<std::pair<int, std::wstring>>& paths, TQorListMarks& marks,
                     IQorHidingFacts& hiding) {
  std::vector<TAskedFolder> folders;
  std::unordered_map<std::wstring_view, std::size_t, TFsNameHash, TFsNameEqual> byFolder;  // -> folders
  std::vector<TAskedPath> asked;
  asked.reserve(paths.size());
  std::vector<int> moreRows(paths.size(), -1);  // by path: the next path of the same file
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t previous = kNone;  // the path asked about before this one
  std::wstring_view lastFolder;     // its folder, as written there, and its number
  std::size_t lastFolderNumber = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::wstring& path = paths[i].second;
    // The same text as the path before: linked behind it at once (a file
    // open many times in a row is neither hashed nor sorted again).
    if (previous != kNone && path == paths[previous].second) {
      moreRows[previous] = static_cast<int>(i);
      previous = i;
      continue;
    }
    const std::size_t sep = QorHiddenFileSeparator(path);
    if (sep == std::wstring_view::npos) continue;
    previous = i;
    const std::size_t folderLength = sep == 2 ? 3 : sep;
    const std::wstring_view folder = std::wstring_view(path).substr(0, folderLength);
    // Most opens follow one of the same folder, in the same letters: its
    // number without a look-up.
    if (folder != lastFolder) {
      const auto [known, added] = byFolder.try_emplace(folder, folders.size());
      if (added) folders.push_back({path.substr(0, folderLength), {}});
      lastFolder = folder;
      lastFolderNumber = known->second;
    }
    asked.push_back({lastFolderNumber, QorFsNameHash(std::wstring_view(path).substr(sep + 1)), sep + 1, i});
  }
  const auto nameOf = [&paths](const TAskedPath& p) {
    return std::wstring_view(paths[p.index].second).substr(p.nameStart);
  };
  // By folder, then name (its hash first, the folded text only where two
  // hashes are equal), then the order of the paths: the first of a run of
  // equal names is the file's first path.
  std::sort(asked.begin(), asked.end(), [&nameOf](const TAskedPath& a, const TAskedPath& b) {
    if (a.folder != b.folder) return a.folder < b.folder;
    if (a.nameHash != b.nameHash) return a.nameHash < b.nameHash;
    // The same text (a file opened many times) needs no folding.
    if (const std::wstring_view x = nameOf(a), y = nameOf(b); x != y)
      if (const int c = QorFsCompareNames(x, y); c != 0) return c < 0;
    return a.index < b.index;
  });
  // The last path of the chain that starts at a path.
  const auto chainEnd = [&moreRows](std::size_t at) {
    while (moreRows[at] >= 0) at = static_cast<std::size_t>(moreRows[at]);
    return at;
  };
  for (std::size_t k = 0; k < asked.size();) {
    const TAskedPath& file = asked[k];
    const std::wstring_view name = nameOf(file);
    // The same file open once more: linked behind the last of its paths so
    // far (the paths of a run, and those linked in a row behind each, are in
    // their order).
    std::size_t last = chainEnd(file.index);
    for (++k; k < asked.size() && asked[k].folder == file.folder && asked[k].nameHash == file.nameHash &&
              (nameOf(asked[k]) == name || QorFsSameName(nameOf(asked[k]), name));
         ++k) {
      moreRows[last] = static_cast<int>(asked[k].index);
      last = chainEnd(asked[k].index);
    }
    folders[file.folder].files.push_back({file.index, file.nameStart});
  }
  // Each folder's files in the order first seen.
  for (TAskedFolder& folder : folders)
    std::sort(folder.files.begin(), folder.files.end(),
              [](const TAskedFile& a, const TAskedFile& b) { return a.path < b.path; });
  // The name of a file as first seen.
  const auto askedName = [&paths](const TAskedFile& file) {
    return std::wstring_view(paths[file.path].second).substr(file.nameStart);
  };
  std::vector<std::wstring> names;
  for (const TAskedFolder& folder : folders) {
    names.clear();
    for (const TAskedFile& file : folder.files) names.emplace_back(askedName(file));
    const std::optional<std::vector<std::wstring>> listed = hiding.ListedNames(folder.folder, names);
    if (!listed) continue;  // a folder that cannot be listed tells nothing
    // The listing's answer keeps the order of the names asked about.
    std::size_t next = 0;
    for (const TAskedFile& file : folder.files) {
      if (next < listed->size() && (*listed)[next] == askedName(file)) {
        ++next;
        continue;
      }
      // Deleted since it was opened, or a folder: not a hidden file.
      if (hiding.PathKind(paths[file.path].second) != TQorPathKind::File) continue;
      for (int at = static_cast<int>(file.path); at >= 0; at = moreRows[static_cast<std::size_t>(at)])
        marks.Add(paths[static_cast<std::size_t>(at)].first, kQorLetterHiddenFile);
    }
  }
}

}  // namespace

void QorCollectFiles(const void* reply, std::size_t size, TQorDbView& view, const TQorObjectPathTranslation& translate,
                     IQorHidingFacts* hiding, TQorHidingView* hidingView, TQorRowMarks* marks) {
  const std::size_t readable = std::min<std::size_t>(size, kQorFileBufferSize);
  const std::vector<TQorFileRecord> files =
      reply != nullptr ? QorDecodeFiles(reply, readable) : std::vector<TQorFileRecord>();

  view.Clear();
  TQorRowMarks own;
  TQorRowMarks& record = marks ? *marks : own;
  TQorListMarks& kept = record[TQorMarkedList::Files];
  kept.Clear();
  record.fileValues.Clear();
  {
    const TQorDbLock lock(view.Data());
    TQorRowWriter rows(view, kColumnNames);
    std::vector<std::pair<int, std::wstring>> paths;
    std::vector<const std::wstring*> objectNames;  // of paths, in their order
    for (const TQorFileRecord& f : files) {
      std::wstring path = translate ? translate(f.name) : f.name;
      if (path == f.name) continue;  // no rule applied: not a file of a known volume
      const int row = rows.AddRow(f.name);
      if (row < 0) continue;
      rows.Set(row, kColFileName, path);
      rows.SetSparse(row, kColNotes, L"");
      if (hiding) {
        paths.emplace_back(row, std::move(path));
        objectNames.push_back(&f.name);
      }
    }
    if (hiding) MarkHiddenFiles(paths, kept, *hiding);
    for (std::size_t k = 0; k < paths.size(); ++k)
      if (kept.Has(paths[k].first, kQorLetterHiddenFile))
        record.fileValues.Set(paths[k].first, {paths[k].second, *objectNames[k]});
    if (hiding && hidingView) hidingView->State(TQorHidingCheck::HiddenFile).notJudged = TQorNotJudged::None;
  }
  if (!marks) QorWriteNotes(kept, *view.Data());
  view.UpdateView(true, false, true);
  view.SortOnColumn(0, true);
}
