// The table view's display filters: the filter texts, their terms and the
// filter pass that builds the filtered copy of the bound table.
#include <string>
#include <vector>

#include "qorDBView.h"
#include "qorDBViewScopes.h"
#include "qorStrings.h"

using qor_dbview::TFlagScope;
using qor_dbview::TProgressScope;

// --- display filters -------------------------------------------------------------

namespace {

// Filter terms and record texts are compared with the ASCII letters folded
// (and only those: other letters must match exactly).
void AsciiLowerInPlace(std::wstring& text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
}

bool ContainsAny(const std::wstring& text, const std::vector<std::wstring>& terms) {
  for (const std::wstring& term : terms) {
    if (text.find(term) != std::wstring::npos) return true;
  }
  return false;
}

// A filter pass shows progress from this many records on...
constexpr int kFilterProgressFrom = 100;
// ...and moves the bar every this many records.
constexpr int kFilterProgressStep = 123;

}  // namespace

std::vector<std::wstring> TQorDbView::CleanFilterTerms(std::wstring_view text, bool keepCase) {
  std::vector<std::wstring> terms;
  SplitText(text, L";", terms);
  if (!keepCase) {
    for (std::wstring& term : terms) AsciiLowerInPlace(term);
  }
  RemoveDuplicates(terms);
  terms.erase(std::remove_if(terms.begin(), terms.end(), [](const std::wstring& t) { return t.empty(); }),
              terms.end());
  return terms;
}

void TQorDbView::ApplyFilters() {
  MarkDataChanged();
  if (_running) needUpdateFilter = true;
  if ((_includeFilter.empty() && _excludeFilter.empty()) || !_orgData) {
    // No filter: the bound table is shown. A pass asked for while not
    // running is done with that; left pending it would mark the data
    // changed on every later UpdateView.
    if (!_running) needUpdateFilter = false;
    _data = _orgData;
    return;
  }

  TWait wait(*this);
  TQorDbLock lock(_orgData);
  _fltData->Clear();
  if (_view) _view->SetItemCount(0);
  std::vector<std::wstring> fields;
  _orgData->GetFields(fields);
  _fltData->SetFields(fields);

  const int count = _orgData->Count();
  TProgressScope progress(count >= kFilterProgressFrom ? _progressForm : nullptr, L"Filtering data");
  _data = _fltData.get();
  const std::vector<std::wstring> includeTerms = CleanFilterTerms(_includeFilter);
  const std::vector<std::wstring> excludeTerms = CleanFilterTerms(_excludeFilter);

  std::vector<std::wstring> values;
  std::wstring text;
  for (int i = 0; i < count; ++i) {
    if (progress.get() && i % kFilterProgressStep == 0) progress.get()->SetProgress(i, 0, count - 1, 1);
    values.clear();
    _orgData->Get(i, values);
    text.clear();
    for (const std::wstring& value : values) {
      text += value;
      text += L"\r\n";
    }
    AsciiLowerInPlace(text);
    if (!includeTerms.empty() && !ContainsAny(text, includeTerms)) continue;
    if (ContainsAny(text, excludeTerms)) continue;
    _fltData->Add(values);
  }
  needUpdateFilter = false;
}

void TQorDbView::SetFilterText(bool include, std::wstring text) {
  if (_running) return;
  if (filterBoxes_) filterBoxes_->RememberFilterText(include);
  if (text.compare(0, 2, L"0x") == 0) text.erase(0, 2);
  std::wstring& current = include ? _includeFilter : _excludeFilter;
  if (text == current) return;
  current = std::move(text);
  ApplyFilters();
  UpdateView(true, false, false);
}

void TQorDbView::SetFilters(const std::wstring& includeText, const std::wstring& excludeText) {
  if (_running) return;
  bool changed = false;
  if (includeText != _includeFilter) {
    _includeFilter = includeText;
    changed = true;
  }
  if (excludeText != _excludeFilter) {
    _excludeFilter = excludeText;
    changed = true;
  }
  if (!changed) return;
  ApplyFilters();
  MarkDataChanged();
  UpdateView(true, false, false);
}

void TQorDbView::ResetFilters() {
  {
    TFlagScope notRunning(_running, false, _running);
    if (filterBoxes_) {
      filterBoxes_->RememberFilterText(true);
      filterBoxes_->RememberFilterText(false);
      filterBoxes_->ClearFilterBox(true);
      filterBoxes_->ClearFilterBox(false);
    }
    _includeFilter.clear();
    _excludeFilter.clear();
  }
  _data = _orgData;
}
