// The table view's export: the rows as the list shows them, written with
// aligned columns to a text file that TQorExportTarget stands for.
#pragma once

#include <string>
#include <vector>

#include "qorDBView.h"

// Where an export goes: the Windows side answers with the save dialog, a
// message box and a real file; tests answer in memory.
class TQorExportTarget {
 public:
  virtual ~TQorExportTarget() = default;
  // "View is empty, there is nothing to export".
  virtual void ShowEmptyMessage() = 0;
  // Asks for the file, starting from fileName; false when cancelled.
  virtual bool ChooseFile(std::wstring& fileName) = 0;
  // Creates (or truncates) the file; false when it cannot.
  virtual bool CreateOutput(const std::wstring& fileName) = 0;
  // Writes one line, its CR LF included; false when the write failed.
  virtual bool WriteLine(const std::wstring& line) = 0;
  // Closes the file; false when what was written could not be kept.
  virtual bool CloseOutput() = 0;
  virtual bool OutputExists(const std::wstring& fileName) = 0;
  // After a failed write: removes what was written of the file.
  virtual void RemoveOutput(const std::wstring& fileName) = 0;
  // Tells the user that the file could not be written, and why (the reason
  // of the create, write or close that failed).
  virtual void ShowWriteFailure(const std::wstring& fileName) = 0;
};

// The export's text lines, each ending in CR LF. captions: the list's column
// captions; firstRowSubItems: the number of sub-items of the list's first
// row (it limits the columns written); rows: the exported rows.
// maxCharsPerField limits the width of a row field (0: no limit).
std::vector<std::wstring> QorExportLines(const std::vector<std::wstring>& captions, int firstRowSubItems,
                                         const std::vector<TQorListItem>& rows, const std::wstring& separator,
                                         int maxCharsPerField, bool addHeader);
