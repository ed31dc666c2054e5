// The device collection: every device object of the kernel with its type,
// flags, counts, the driver object that owns it (named from the driver
// collection's module table), its attached device, DPC routine and device
// extension.
#pragma once

#include <cstddef>

#include "qorDBView.h"
#include "qorHidingView.h"
#include "qorRowMarks.h"
#include "qorModules.h"

// reply/size: the reply buffer of request 5 (null or 0 when no buffer could
// be had: the table is emptied and stays empty). Never reads beyond size nor
// more than the 4096 records of the request's own buffer. "Notes" holds "D"
// for a device whose driver object the driver list does not hold and "X" for
// a DPC routine in no loaded module.
// hidingView (may be null): the ranges the driver collection confirmed
// (without it the module table's own), whether D may judge, and the rows
// marked "D" and "X" with their values.
// marks (may be null) gets the rows' letters in the order "Notes" shows them,
// and "Notes" stays empty until QorWriteNotes; without marks the rows get
// their letters at once.
void QorCollectDevices(const void* reply, std::size_t size, TQorDbView& view, const TQorModuleTable& modules,
                       TQorHidingView* hidingView = nullptr, TQorRowMarks* marks = nullptr);
