// The system routine collection: the kernel's exports, the hal.dll exports
// and the system services are sent to the driver, which answers for each
// name its entry address and its address through the service table. A
// routine whose entry lies outside the kernel's own images is marked "R", one
// hooked through the service table "S", with the module to blame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "qorDBView.h"
#include "qorKelvaroReplies.h"
#include "qorModules.h"
#include "qorRowMarks.h"
#include "qorStringList.h"

// The version of the examined system; all 0 when it could not be read.
struct TQorOsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t servicePackMajor = 0;
};

// The name lists as read from the system's files.
struct TQorRoutineNameLists {
  TQorStringList kernel;    // exports of the kernel image, each with its relative virtual address
  TQorStringList hal;       // exports of hal.dll
  TQorStringList services;  // the service stubs of ntdll.dll, each with its service number
};

// The names to send, in this order: the kernel's exports (selector: the
// service number for an export that also is a system service, else the
// export's relative virtual address), the hal.dll exports (selector 0), then
// the services the kernel does not export by name (their number). On
// Windows XP before service pack 3 and older systems, kernel and service
// names that sort before the first hal.dll export are left out.
std::vector<TQorRoutineRequestItem> QorRoutineRequestNames(TQorRoutineNameLists lists, const TQorOsVersion& version);

// Sends one routine request with the buffer as the program wrote it; the
// driver completes it in place. The result is not examined.
using TQorRoutineSend = std::function<void(void* buffer, std::size_t size)>;

// Fills the routine table: the names go out in as many requests as the
// buffer needs (4096 records each), in order, and the rows of every request
// are judged as it comes back. buffer/size: the request buffer of request 9
// (null or too small: no request, the table stays empty). A count read back
// above what was written is read up to what was written.
// marks (may be null) gets the rows' letters in the order "Notes" shows them,
// and "Notes" stays empty until QorWriteNotes; without marks the rows get
// their letters at once.
void QorCollectRoutines(const std::vector<TQorRoutineRequestItem>& names, void* buffer, std::size_t size,
                        const TQorRoutineSend& send, TQorDbView& view, TQorModuleTable& modules,
                        TQorRowMarks* marks = nullptr);
