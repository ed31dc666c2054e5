// The process collection: the kernel's process objects compared with the
// user-mode process snapshot and with the names the processes record about
// themselves; irregularities become letters in "Notes".
#pragma once

#include <cstddef>
#include <string>

#include "qorDBView.h"
#include "qorHiding.h"
#include "qorStringList.h"
#include "qorUsermodeFacts.h"

// snapshot: the user-mode process list (full paths in lower case, each item
// carrying its process id), taken before the kernel request. reply/size: the
// reply buffer of request 6 (null or 0 when none could be had). windowsDir
// and systemDir are read with the file system redirection off.
// processObjects (may be null) receives every process object of the reply,
// the ended ones too, for the thread collection's check of unlinked
// processes.
void QorCollectProcesses(const TQorStringList& snapshot, const void* reply, std::size_t size,
                         const std::wstring& windowsDir, const std::wstring& systemDir, TQorDbView& view,
                         IQorUsermodeFacts& facts, TQorProcessObjects* processObjects = nullptr);
