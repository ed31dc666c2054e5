#include "qorListRows.h"

#include "qorNameFolding.h"

#include <algorithm>

#include "qorModules.h"
#include "qorNotesText.h"

void QorShowRecord(TQorListItem& item, const TQorDbView& view, int recordIndex, TQorRowKind kind,
                   const TQorAddr2File& addr2File) {
  std::vector<std::wstring> values;
  view.Get(recordIndex, values);
  item.caption.clear();
  item.subItems.clear();
  if (values.empty()) return;
  item.caption = values[0];
  item.subItems.reserve(values.size() - 1);
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (view.GetField(static_cast<int>(i)) == L"Notes") {
      item.subItems.push_back(NotesToText(values[i]));
    } else if (kind == TQorRowKind::Plain) {
      item.subItems.push_back(values[i]);
    } else {
      item.subItems.push_back(AddrStr2AddrRep(values[i], addr2File));
    }
  }
  if (kind == TQorRowKind::AddressCaption) item.caption = AddrStr2AddrRep(item.caption, addr2File);
}

bool QorIsFlaggedItem(const TQorListItem& item) {
  return item.subItems.size() >= 2 && !item.subItems[item.subItems.size() - 2].empty();
}

bool QorRecordHasNotes(const TQorDbView& view, int recordIndex) {
  const TQorDb* db = view.Data();
  if (db == nullptr || recordIndex < 0 || recordIndex >= db->Count()) return false;
  return !db->Get(recordIndex, L"Notes").empty();
}

std::wstring QorDetailsValueText(std::wstring_view value, const TQorAddr2File& addr2File) {
  // Direction controls are shown as "\u202E": they would turn the line.
  if (value.size() <= 2 || value.substr(0, 2) != L"[]") return QorShowBidiControls(value);
  std::wstring shown(value.substr(std::min<std::size_t>(3, value.size())));
  // The address itself: without its "0x" and the apostrophe of 64-bit texts.
  std::wstring digits = shown.size() > 2 ? shown.substr(2) : std::wstring();
  if (const std::size_t q = digits.find(L'\''); q != std::wstring::npos) digits.erase(q, 1);
  const std::uint64_t address = AddrStrToValue(L"0x" + digits);
  if (address != 0) shown += L"  (" + (addr2File ? addr2File(address) : std::wstring()) + L")";
  return shown;
}

std::vector<std::pair<std::wstring, std::wstring>> QorDetailsLines(const TQorDbView& view, int recordIndex,
                                                                   const TQorAddr2File& addr2File) {
  std::vector<std::wstring> values;
  view.Get(recordIndex, values);
  std::vector<std::pair<std::wstring, std::wstring>> lines;
  lines.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    lines.emplace_back(view.GetField(static_cast<int>(i)), QorDetailsValueText(values[i], addr2File));
  }
  return lines;
}

std::wstring QorDetailsCopyText(const std::vector<std::pair<std::wstring, std::wstring>>& lines) {
  std::wstring text;
  for (const auto& [name, value] : lines) {
    text += name;
    if (name.size() < 33) text.append(33 - name.size(), L' ');
    text += value;
    text += L"\r\n";
  }
  return text;
}
