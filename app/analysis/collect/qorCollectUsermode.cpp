#include "qorCollectUsermode.h"

#include "qorCollectDrivers.h"
#include "qorCollectProcesses.h"
#include "qorProcessViews.h"

void QorCollectUsermodeDrivers(IQorHidingFacts& hiding, IQorUsermodeFacts& facts, IQorKnownDriverFacts* known,
                               TQorDbView& view, TQorModuleTable& modules, TQorKnownDriverListInUse* listInUse,
                               TQorUsermodeRun& run, TQorRowMarks* marks) {
  const TQorLoadedModuleList list = hiding.LoadedModules();
  run.moduleListRead = !list.modules.empty();
  QorCollectDriversFromModules(list, view, modules, facts, known, listInUse, marks);
}

void QorCollectUsermodeProcesses(IQorProcessSourceFacts& sources, IQorUsermodeFacts& facts,
                                 const std::wstring& windowsDir, const std::wstring& systemDir, TQorDbView& view,
                                 TQorUsermodeRun& run, TQorRowMarks* marks, IQorProcessDetailFacts* details) {
  const TQorProcessSources first = sources.ReadProcessSources();
  const TQorProcessSources second = sources.ReadProcessSources();
  run.processViews = QorConfirmProcessViews(first, second);
  QorCollectProcessesFromSources(second, run.processViews, windowsDir, systemDir, view, facts, sources, marks,
                                 details);
}
