// The folder the memory evidence is written into (qorMemoryEvidence.h): a
// real folder, never a symbolic link, junction or other reparse point, held
// open while the files are written so that it cannot be renamed or replaced
// meanwhile; each file written to a temporary file made exclusively in it
// and renamed to its name only when complete, never over a file or link of
// that name (TQorWholeFile::PlaceNew).
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "qorHandle.h"
#include "qorMemoryEvidence.h"

class TQorEvidenceFolderWin : public IQorEvidenceFolder {
 public:
  // Makes the folder when missing and opens it. ERROR_SUCCESS, the error
  // code, or ERROR_REPARSE_TAG_MISMATCH for a folder that is a link (or any
  // reparse point); isLink tells that case apart. made: this call made it.
  DWORD Open(const std::wstring& folder, bool& isLink);
  bool made() const { return made_; }
  const std::wstring& folder() const { return folder_; }
  // Lets the folder go; one this object made and left empty is removed.
  void Close(bool removeIfEmpty);

  bool Exists(const std::wstring& name) override;
  std::unique_ptr<IQorEvidenceFile> Create(const std::wstring& name, std::wstring& why) override;

 private:
  std::wstring folder_;
  TQorFileHandle handle_;
  bool made_ = false;
};

// The system's error text of a code without its line end.
std::wstring QorEvidenceErrorText(DWORD code);
