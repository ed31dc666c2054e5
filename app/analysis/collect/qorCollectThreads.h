// The thread collection: every kernel thread with its id, the process object
// it belongs to, the process id and the process's file name from the
// process table. Runs after the process collection.
#pragma once

#include <cstddef>

#include "qorDB.h"
#include "qorDBView.h"
#include "qorHiding.h"
#include "qorHidingView.h"
#include "qorRowMarks.h"

// reply/size: the reply buffer of request 7 (null or 0 when no buffer could
// be had: the table is emptied and stays empty). Never reads beyond size nor
// more than the 65,536 records of the request's own buffer. processes: the
// process table (null: every process other than the idle and System
// processes reads as unknown, "()").
// processObjects: every process object of the process list, and hiding the
// snapshot taken after the thread list; with both, the threads of a process
// missing from the list get "T" in "Notes" (null: nothing is judged).
// hidingView (may be null): whether T could judge (not on an empty or cut
// process list, nor without a process snapshot) and the rows marked "T"
// with their objects and ids.
// marks (may be null) gets the rows' letters in the order "Notes" shows them,
// and "Notes" stays empty until QorWriteNotes; without marks the rows get
// their letters at once.
void QorCollectThreads(const void* reply, std::size_t size, TQorDbView& view, const TQorDb* processes,
                       const TQorProcessObjects* processObjects = nullptr, IQorHidingFacts* hiding = nullptr,
                       TQorHidingView* hidingView = nullptr, TQorRowMarks* marks = nullptr);
