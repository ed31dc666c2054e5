// What user mode knows about the images behind the kernel's lists. The
// collectors ask through this interface only: the program answers from the
// file system, the registry and the trust DLL (app/system/qorWindowsFacts.cpp); tests
// and benchmarks answer from tables.
#pragma once

#include <string>

#include "qorReport.h"  // TQorFileVersionTexts

// The service key's texts of a driver ("Description", "DisplayName",
// "ImagePath"); empty when the key or the value is missing.
struct TQorServiceTexts {
  std::wstring description;
  std::wstring displayName;
  std::wstring imagePath;
};

class IQorUsermodeFacts {
 public:
  virtual ~IQorUsermodeFacts() = default;

  // The user-mode path of a kernel image path: lower case but for the drive
  // or folder put in front. Never called with an empty path.
  virtual std::wstring UsermodeFileName(const std::wstring& kernelPath) = 0;
  // Version texts of a user-mode file (first translation); all empty when it
  // has none or the name is empty.
  virtual TQorFileVersionTexts FileInfo(const std::wstring& userPath) = 0;
  // The "Signature" text of a user-mode file: the signature check, and when
  // that does not answer 0, the checksum check; then the result's text.
  virtual std::wstring SignatureText(const std::wstring& userPath) = 0;
  // The service key named after a driver object.
  virtual TQorServiceTexts ServiceInfo(const std::wstring& serviceName) = 0;
  // A standard Windows, VMware or own module (by name, else by the company
  // of a file of that name in the drivers folder).
  virtual bool IsStandardModule(const std::wstring& fileName) = 0;
  // Whether a file exists (with the file system redirection the caller
  // needs for system folders already off).
  virtual bool FileExists(const std::wstring& path) = 0;
};
