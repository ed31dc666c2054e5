// The two collections of the scan without the driver, over the facts
// interfaces only, so that the window and the replay of a capture run the
// same code: the drivers list from the system's module list, the processes
// list from two readings of the user-mode process sources.
#pragma once

#include "qorProcessDetailFacts.h"

#include <string>

#include "qorDBView.h"
#include "qorFindings.h"
#include "qorHidingFacts.h"
#include "qorKnownDrivers.h"
#include "qorModules.h"
#include "qorRowMarks.h"
#include "qorProcessSourceFacts.h"
#include "qorUsermodeFacts.h"

// Reads the module list once (hiding.LoadedModules) and fills the drivers
// list from it (QorCollectDriversFromModules); run.moduleListRead tells
// whether the list held any module.
// marks (may be null): the rows' letters, as the collection it calls records them.
void QorCollectUsermodeDrivers(IQorHidingFacts& hiding, IQorUsermodeFacts& facts, IQorKnownDriverFacts* known,
                               TQorDbView& view, TQorModuleTable& modules, TQorKnownDriverListInUse* listInUse,
                               TQorUsermodeRun& run, TQorRowMarks* marks = nullptr);

// Reads the process sources twice, one reading right after the other,
// judges them (QorConfirmProcessViews) into run.processViews and fills the
// processes list from the second reading.
// marks (may be null): the rows' letters, as the collection it calls records them.
void QorCollectUsermodeProcesses(IQorProcessSourceFacts& sources, IQorUsermodeFacts& facts,
                                 const std::wstring& windowsDir, const std::wstring& systemDir, TQorDbView& view,
                                 TQorUsermodeRun& run, TQorRowMarks* marks = nullptr,
                                 IQorProcessDetailFacts* details = nullptr);
