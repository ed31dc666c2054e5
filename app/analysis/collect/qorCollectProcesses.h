// The process collection: the kernel's process objects compared with the
// user-mode process snapshot and with the names the processes record about
// themselves; irregularities become letters in "Notes".
#pragma once

#include <cstddef>
#include <string>

#include "qorDBView.h"
#include "qorHiding.h"
#include "qorHidingView.h"
#include "qorProcessDetailFacts.h"
#include "qorProcessViews.h"
#include "qorRowMarks.h"
#include "qorStringList.h"
#include "qorUsermodeFacts.h"

// snapshot: the user-mode process list (full paths in lower case, each item
// carrying its process id), taken before the kernel request. reply/size: the
// reply buffer of request 6 (null or 0 when none could be had). windowsDir
// and systemDir are read with the file system redirection off.
// processObjects (may be null) receives every process object of the reply,
// the ended ones too, for the thread collection's check of unlinked
// processes.
// marks (may be null) gets the rows' letters in the order "Notes" shows them,
// and "Notes" stays empty until QorWriteNotes; without marks the rows get
// their letters at once.
// details (may be null: those columns stay empty) answers what each process
// is: the columns after "Responsible" ("SHA-256", "Signature", "Command
// line", "Parent PID", "Parent", "User", "Started (UTC)"); "Parent" names
// the row of the parent's id only when that process started before the
// child (ids are reused). Both collectors.
void QorCollectProcesses(const TQorStringList& snapshot, const void* reply, std::size_t size,
                         const std::wstring& windowsDir, const std::wstring& systemDir, TQorDbView& view,
                         IQorUsermodeFacts& facts, TQorProcessObjects* processObjects = nullptr,
                         TQorHidingView* hidingView = nullptr, TQorRowMarks* marks = nullptr,
                         IQorProcessDetailFacts* details = nullptr);

// The process table filled from user mode alone, for the scan without the
// driver: one row per process any source of reading shows (the idle process
// left out), in the same columns; those only the kernel can give
// ("Filename (OBJ)", "Filenname (PEB)", "Filepath (OBJ)", "PEPROCESS",
// "Obj Flags", "Obj Attr", "Pointers") stay empty, "Filename (TOOLHELP)" is
// "<HIDDEN>" where the snapshot lacks the process. The rules that need only
// user-mode facts are applied: "C", "U" and "I" (the first and the last
// only where the process's image path can be asked; "C" not for the
// system's own builtin modules of a compatibility layer), and "H" for the
// processes of views.hidden. "P" and "N" need the kernel and are not judged.
// marks (may be null) gets the rows' letters in the order "Notes" shows them,
// and "Notes" stays empty until QorWriteNotes; without marks the rows get
// their letters at once.
void QorCollectProcessesFromSources(const TQorProcessSources& reading, const TQorProcessViews& views,
                                    const std::wstring& windowsDir, const std::wstring& systemDir,
                                    TQorDbView& view, IQorUsermodeFacts& facts, IQorProcessSourceFacts& sources,
                                    TQorRowMarks* marks = nullptr, IQorProcessDetailFacts* details = nullptr);
