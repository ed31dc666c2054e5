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
#include "qorStrings.h"
#include "qorRowWriter.h"

namespace {

enum TFileColumn : int { kColName, kColFileName, kColNotes, kColCount };

constexpr std::array<std::wstring_view, kColCount> kColumnNames = {L"Object name (OBJ)", L"Filename", L"Notes"};

// One file of the list, asked about once however often it is open.
struct TAskedFile {
  std::wstring name;  // as first seen
  std::wstring path;
  std::vector<int> rows;
};

// The files of one folder, which is listed once.
struct TAskedFolder {
  std::wstring folder;  // as first seen
  std::vector<TAskedFile> files;
  std::unordered_map<std::wstring, std::size_t> byName;  // lower-case name -> files
};

// Files hidden from folder listings: a file that a direct query of its path
// finds while the listing of its folder does not show it. Each folder is
// listed once; a file is queried only when its folder's listing lacks it.
// Marks their rows "F".
void MarkHiddenFiles(const std::vector<std::pair<int, std::wstring>>& paths, TQorRowWriter& rows,
                     IQorHidingFacts& hiding) {
  std::vector<TAskedFolder> folders;
  std::unordered_map<std::wstring, std::size_t> byFolder;  // lower-case folder -> folders
  byFolder.reserve(256);
  std::wstring folder, name;
  for (const auto& [row, path] : paths) {
    if (!QorHiddenFileCandidate(path, folder, name)) continue;
    const auto [f, newFolder] = byFolder.try_emplace(QorLowerCase(folder), folders.size());
    if (newFolder) folders.push_back({folder, {}, {}});
    TAskedFolder& asked = folders[f->second];
    const auto [n, newName] = asked.byName.try_emplace(QorLowerCase(name), asked.files.size());
    if (newName) asked.files.push_back({name, path, {}});
    asked.files[n->second].rows.push_back(row);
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
      if (hiding.PathKind(file.path) != TQorPathKind::File) continue;
      for (const int row : file.rows) rows.Set(row, kColNotes, std::wstring(1, kQorLetterHiddenFile));
    }
  }
}

}  // namespace

void QorCollectFiles(const void* reply, std::size_t size, TQorDbView& view, const TQorObjectPathTranslation& translate,
                     IQorHidingFacts* hiding) {
  const std::size_t readable = std::min<std::size_t>(size, kQorFileBufferSize);
  const std::vector<TQorFileRecord> files =
      reply != nullptr ? QorDecodeFiles(reply, readable) : std::vector<TQorFileRecord>();

  view.Clear();
  {
    const TQorDbLock lock(view.Data());
    TQorRowWriter rows(view, kColumnNames);
    std::vector<std::pair<int, std::wstring>> paths;
    for (const TQorFileRecord& f : files) {
      std::wstring path = translate ? translate(f.name) : f.name;
      if (path == f.name) continue;  // no rule applied: not a file of a known volume
      const int row = rows.AddRow(f.name);
      if (row < 0) continue;
      rows.Set(row, kColFileName, path);
      rows.Set(row, kColNotes, L"");
      if (hiding) paths.emplace_back(row, std::move(path));
    }
    if (hiding) MarkHiddenFiles(paths, rows, *hiding);
  }
  view.UpdateView(true, false, true);
  view.SortOnColumn(0, true);
}
