#include "qorCollectFiles.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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
  std::wstring name;  // as first seen
  std::size_t path;   // index of its first path
};

// The files of one folder, which is listed once.
struct TAskedFolder {
  std::wstring folder;  // as first seen
  std::vector<TAskedFile> files;
};

// Files hidden from folder listings: a file that a direct query of its path
// finds while the listing of its folder does not show it. Each folder is
// listed once; a file is queried only when its folder's listing lacks it.
// Marks their rows "F". (The grouping copies as little as it can: at full
// capacity it sees 65,536 names.)
void MarkHiddenFiles(const std::vector<std::pair<int, std::wstring>>& paths, TQorListMarks& marks,
                     IQorHidingFacts& hiding) {
  std::vector<TAskedFolder> folders;
  // Folders and paths by their names folded as the file system folds them.
  std::unordered_map<std::wstring, std::size_t> byFolder;  // folder -> folders
  std::unordered_map<std::wstring, std::size_t> byPath;    // path -> its first path
  byPath.reserve(paths.size());
  std::vector<int> moreRows(paths.size(), -1);  // by path: the next path of the same file
  std::vector<std::size_t> lastRow(paths.size());  // by first path: the last path linked behind it
  std::wstring key;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::wstring& path = paths[i].second;
    const std::size_t sep = QorHiddenFileSeparator(path);
    if (sep == std::wstring_view::npos) continue;
    const auto [known, added] = byPath.try_emplace(QorFsUpperCase(path), i);
    if (!added) {
      // The same file open once more: linked behind the last of its paths,
      // found at once (a file open 65,536 times is no walk of its chain).
      const std::size_t first = known->second;
      moreRows[lastRow[first]] = static_cast<int>(i);
      lastRow[first] = i;
      continue;
    }
    lastRow[i] = i;
    const std::size_t folderLength = sep == 2 ? 3 : sep;
    key.assign(known->first, 0, folderLength);
    auto f = byFolder.find(key);
    if (f == byFolder.end()) {
      f = byFolder.emplace(key, folders.size()).first;
      folders.push_back({path.substr(0, folderLength), {}});
    }
    folders[f->second].files.push_back({path.substr(sep + 1), i});
  }
  std::vector<std::wstring> names;
  for (const TAskedFolder& asked : folders) {
    names.clear();
    for (const TAskedFile& file : asked.files) names.push_back(file.name);
    const std::optional<std::vector<std::wstring>> listed = hiding.ListedNames(asked.folder, names);
    if (!listed) continue;  // a folder that cannot be listed tells nothing
    // The listing's answer keeps the order of the names asked about.
    std::size_t next = 0;
    for (const TAskedFile& file : asked.files) {
      if (next < listed->size() && (*listed)[next] == file.name) {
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
