// The file object collection: the open file objects whose names translate
// into DOS paths, with the path beside each name. Pipes, devices and names
// no translation rule knows are left out.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "qorDBView.h"
#include "qorHidingFacts.h"
#include "qorHidingView.h"
#include "qorRowMarks.h"

// The DOS path of an object name, or the name unchanged when no rule applies.
using TQorObjectPathTranslation = std::function<std::wstring(const std::wstring& objectName)>;

// reply/size: the reply buffer of request 11 (null or 0 when no buffer could
// be had: the table is emptied and stays empty). Never reads beyond size nor
// more than the 65,536 records of the request's own buffer. hiding answers
// the check for files hidden from their folder's listing ("F" in "Notes");
// null: nothing is judged.
// marks (may be null) gets the rows' letters in the order "Notes" shows them,
// and "Notes" stays empty until QorWriteNotes; without marks the rows get
// their letters at once.
void QorCollectFiles(const void* reply, std::size_t size, TQorDbView& view, const TQorObjectPathTranslation& translate,
                     IQorHidingFacts* hiding = nullptr, TQorHidingView* hidingView = nullptr,
                     TQorRowMarks* marks = nullptr);
