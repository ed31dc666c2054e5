// The DPC collection: every queued deferred procedure call with its device
// (named from the device table), timer, type, importance, routine, context
// and arguments. Runs after the device collection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qorDB.h"
#include "qorDBView.h"
#include "qorHidingView.h"
#include "qorRowMarks.h"
#include "qorModules.h"

std::wstring DpcTypeName(std::uint32_t type);
std::wstring DpcImportanceName(std::uint32_t importance);

// reply/size: the reply buffer of request 8 (null or 0 when no buffer could
// be had: the table is emptied and stays empty). Never reads beyond size nor
// more than the 4096 records of the request's own buffer. devices: the
// device table (null: every device reads as unknown). The rows keep the
// reply's order. modules: the loaded modules; "Notes" holds "X" for a
// deferred routine in none of them (null: nothing is judged).
// hidingView (may be null): the confirmed ranges and the rows marked "X".
// marks (may be null) gets the rows' letters in the order "Notes" shows them,
// and "Notes" stays empty until QorWriteNotes; without marks the rows get
// their letters at once.
void QorCollectDPCs(const void* reply, std::size_t size, TQorDbView& view, const TQorDb* devices,
                    const TQorModuleTable* modules = nullptr, TQorHidingView* hidingView = nullptr,
                    TQorRowMarks* marks = nullptr);
