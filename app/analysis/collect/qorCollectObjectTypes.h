// The object type collection: each kernel object type with its eight callout
// routines, each callout shown with the module that holds it, and a type
// marked "O" whose callouts lead into a loaded module other than the
// kernel's own images and the filter manager.
#pragma once

#include <cstddef>

#include "qorDBView.h"
#include "qorHidingView.h"
#include "qorRowMarks.h"
#include "qorModules.h"
#include "qorSortedNames.h"

// reply/size: the reply buffer of request 3 (null or 0 when no buffer could
// be had: the table is emptied and stays empty). Never reads beyond size nor
// more than the 4096 records of the request's own buffer. compare orders the
// modules of "Responsible" (the lower-case ordinal order when empty).
// hidingView (may be null): the confirmed ranges and the rows marked "X".
// marks (may be null) gets the rows' letters in the order "Notes" shows them,
// and "Notes" stays empty until QorWriteNotes; without marks the rows get
// their letters at once.
void QorCollectObjectTypes(const void* reply, std::size_t size, TQorDbView& view, TQorModuleTable& modules,
                           const TQorTextCompare& compare, TQorHidingView* hidingView = nullptr,
                           TQorRowMarks* marks = nullptr);
