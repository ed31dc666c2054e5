// The name strings of a file's version resource.
#pragma once

#include <string>

#include "qorReport.h"

// Reads "ProductName", "CompanyName" and "FileDescription" from the first
// language block listed in the file's translation table. A value the block
// lacks stays empty. Returns false, leaving texts untouched, when the file
// cannot be read or has no version resource or no translation. The caller
// decides about WOW64 file-system redirection.
bool QorReadFileVersionTexts(const std::wstring& path, TQorFileVersionTexts& texts);
