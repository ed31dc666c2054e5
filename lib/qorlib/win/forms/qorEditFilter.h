// The filter dialog of the table view: the include and the exclude filter
// as one term per line, closed with OK or Cancel.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "qorForm.h"
#include "qorHandle.h"
#include "qorLabel.h"

class TeditFilterForm : public TQorForm {
 public:
  static constexpr int kResultOk = 1;
  static constexpr int kResultCancel = 2;

  TQorLabel labelInclude;
  TQorLabel labelIncludeHint;
  TQorLabel labelExclude;
  TQorLabel labelExcludeHint;
  HWND memoInclude = nullptr;
  HWND memoExclude = nullptr;
  HWND buttonOk = nullptr;
  HWND buttonCancel = nullptr;

  TeditFilterForm() = default;
  ~TeditFilterForm() override;

  // Creates the hidden dialog, centred on the screen; owner may be null.
  bool Create(HWND owner);
  // Caption, the terms of both filters one per line, and the exclusion side
  // hidden (with the dialog narrowed to the include side) unless shown.
  void Prepare(const std::wstring& caption, const std::vector<std::wstring>& includeTerms,
               const std::vector<std::wstring>& excludeTerms, bool showExclusion);
  // Shows the dialog modally (its owner disabled meanwhile): kResultOk or
  // kResultCancel.
  int ShowModal();
  // The lines of the memos (a last empty line does not count).
  std::vector<std::wstring> includeLines() const;
  std::vector<std::wstring> excludeLines() const;
  // Closes a modal dialog with the result.
  void Close(int result);

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  HWND owner_ = nullptr;
  int modalResult_ = 0;
  TQorGdiObject font_;
};
