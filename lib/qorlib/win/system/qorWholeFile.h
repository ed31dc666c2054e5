// A file that appears whole or not at all: written to a new temporary file
// beside its target (made exclusively under a name nobody can guess, never
// through a link or over anything already there), and renamed into place,
// replacing the target, only when complete. A crash or a failed write
// leaves the target as it was.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "qorHandle.h"

class TQorWholeFile {
 public:
  TQorWholeFile() = default;
  ~TQorWholeFile() { Discard(); }
  TQorWholeFile(TQorWholeFile&& other) noexcept;
  TQorWholeFile& operator=(TQorWholeFile&& other) noexcept;
  TQorWholeFile(const TQorWholeFile&) = delete;
  TQorWholeFile& operator=(const TQorWholeFile&) = delete;

  // Makes the temporary file beside target ("TARGET.<16 hexadecimal
  // digits>.kelvaro-part", CREATE_NEW). The error code or ERROR_SUCCESS.
  DWORD Create(const std::wstring& target);
  bool created() const { return !temporary_.empty(); }
  const std::wstring& temporary() const { return temporary_; }
  // Appends data (the error code or ERROR_SUCCESS).
  DWORD Write(std::string_view data);
  // Flushes and closes the temporary file (the error code or ERROR_SUCCESS).
  DWORD Finish();
  // Renames the finished temporary file into place, replacing the target
  // (MoveFileExW with MOVEFILE_REPLACE_EXISTING); the error code or
  // ERROR_SUCCESS. The target must not be open without FILE_SHARE_DELETE.
  DWORD Place();
  // The same without replacing anything: a file or link of the target's
  // name makes it fail (ERROR_ALREADY_EXISTS), and the temporary file stays
  // until Discard.
  DWORD PlaceNew();
  // Closes and deletes the temporary file, if any (also done when the
  // object goes without Place).
  void Discard();

 private:
  std::wstring target_, temporary_;
  TQorFileHandle handle_;
};
