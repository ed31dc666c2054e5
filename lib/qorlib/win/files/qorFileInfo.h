// Facts about a driver or process image shown in the lists and the report:
// a service's registry texts and a file's version texts.
#pragma once

#include <string>

#include "qorFSredir.h"

// Reads "Description", "DisplayName" and "ImagePath" of the service key
// HKLM\System\CurrentControlSet\Services\<serviceName>, each as text up to
// its first NUL whatever its type, environment references left as they are.
// A missing key or value gives an empty text.
void GetServiceInfo(const std::wstring& serviceName, std::wstring& description, std::wstring& displayName,
                    std::wstring& imagePath);

// Reads "ProductName", "FileDescription" and "CompanyName" of the file's
// version resource, from the first language block of its translation table,
// with WOW64 redirection switched off through redir. All three start empty;
// false when the file cannot be read or has no version resource (a value the
// block lacks stays empty all the same).
bool GetFileInfo(TFSRedir& redir, const std::wstring& file, std::wstring& product, std::wstring& description,
                 std::wstring& company);
// A standard Windows, VMware or own module: by name, else by the company in
// the version resource of a file of that name in the system's drivers
// folder, read with WOW64 redirection switched off through redir.
bool IsStandardModuleOnSystem(TFSRedir& redir, const std::wstring& fileName);

// The same with a redirection guard of its own.
bool GetFileInfo(const std::wstring& file, std::wstring& product, std::wstring& description, std::wstring& company);
