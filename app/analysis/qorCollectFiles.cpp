#include "qorCollectFiles.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "qorKelvaroReplies.h"
#include "qorRowWriter.h"

namespace {

enum TFileColumn : int { kColName, kColFileName, kColCount };

constexpr std::array<std::wstring_view, kColCount> kColumnNames = {L"Object name (OBJ)", L"Filename"};

}  // namespace

void QorCollectFiles(const void* reply, std::size_t size, TQorDbView& view, const TQorObjectPathTranslation& translate) {
  const std::size_t readable = std::min<std::size_t>(size, kQorFileBufferSize);
  const std::vector<TQorFileRecord> files =
      reply != nullptr ? QorDecodeFiles(reply, readable) : std::vector<TQorFileRecord>();

  view.Clear();
  {
    const TQorDbLock lock(view.Data());
    TQorRowWriter rows(view, kColumnNames);
    for (const TQorFileRecord& f : files) {
      const std::wstring path = translate ? translate(f.name) : f.name;
      if (path == f.name) continue;  // no rule applied: not a file of a known volume
      const int row = rows.AddRow(f.name);
      if (row >= 0) rows.Set(row, kColFileName, path);
    }
  }
  view.UpdateView(true, false, true);
  view.SortOnColumn(0, true);
}
