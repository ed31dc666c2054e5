// The program's own folder inside the user's temporary folder, made fresh at
// every start, and the numbered report files written into it. The program
// runs elevated while anything else running as the user can write to the
// temporary folder, so nothing here reuses an existing name or follows a link.
#pragma once

#include <windows.h>

#include <string>

// Creates a new, uniquely named folder inside parent and returns its path
// without trailing backslash. Fails (Win32 code) rather than reuse a folder.
DWORD QorCreateRunFolder(const std::wstring& parent, std::wstring& folder);

// Writes data to a file that must not exist yet (an existing file or link at
// that path makes it fail).
DWORD QorWriteNewFile(const std::wstring& path, const void* data, size_t size);

// Removes the file at path; a link is removed itself, never what it points
// to. A missing file is not an error (returns 0).
DWORD QorDeleteFile(const std::wstring& path);

// The numbered report files "qortmp<n>.html": each refresh deletes the file
// of the previous one and writes the next number, so one file stays on disk.
class TQorReportFiles {
 public:
  // The first name is "qortmp" + startTick + ".html"; it is never written,
  // only deleted by the first refresh.
  TQorReportFiles(std::wstring folder, DWORD startTick);

  // Deletes the last file, writes page (in the ANSI code page) to the next
  // one and returns its path. A failure to write is silent: the path is
  // returned all the same and the next refresh tries the next number.
  std::wstring WriteNext(const std::wstring& page);

  const std::wstring& folder() const { return folder_; }
  int lastTempCount() const { return lastTempCount_; }
  const std::wstring& lastTempFile() const { return lastTempFile_; }

 private:
  std::wstring folder_;
  int lastTempCount_ = 0;
  std::wstring lastTempFile_;
};
