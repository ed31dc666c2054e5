#include "qorRowMarks.h"

#include <algorithm>

void TQorListMarks::Add(int row, wchar_t letter) {
  if (row < 0) return;
  std::wstring& letters = rows_[row];
  if (letters.find(letter) == std::wstring::npos) letters += letter;
}

void TQorListMarks::Append(int row, std::wstring_view letters) {
  if (row < 0 || letters.empty()) return;
  rows_[row].append(letters);
}

void TQorListMarks::Replace(int row, wchar_t letter) {
  if (row < 0) return;
  rows_[row].assign(1, letter);
}

void TQorListMarks::Remove(int row, wchar_t letter) {
  const auto at = rows_.find(row);
  if (at == rows_.end()) return;
  std::wstring& letters = at->second;
  letters.erase(std::remove(letters.begin(), letters.end(), letter), letters.end());
}

bool TQorListMarks::Has(int row, wchar_t letter) const {
  return Letters(row).find(letter) != std::wstring_view::npos;
}

std::wstring_view TQorListMarks::Letters(int row) const {
  const auto at = rows_.find(row);
  return at == rows_.end() ? std::wstring_view() : std::wstring_view(at->second);
}

std::vector<int> TQorListMarks::Rows(wchar_t letter) const {
  std::vector<int> found;
  for (const auto& [row, letters] : rows_)
    if (letters.find(letter) != std::wstring::npos) found.push_back(row);
  return found;
}

void QorWriteNotes(const TQorListMarks& marks, TQorDb& table) {
  const int count = table.Count();
  for (const auto& [row, letters] : marks.rows()) {
    if (row >= count) break;
    table.SetRec(row, L"Notes", letters);
  }
}

void QorWriteNotes(const TQorRowMarks& marks, const TQorNotesTables& tables) {
  for (std::size_t l = 0; l < kQorMarkedLists; ++l)
    if (tables.tables[l]) QorWriteNotes(marks.lists[l], *tables.tables[l]);
}
