#include "qorRecheck.h"

#include <algorithm>

#include "qorFullLists.h"
#include "qorKelvaroReplies.h"

void QorRecheck(TQorHidingView& view, const TQorListRequest& request, IQorHidingFacts& hiding,
                TQorRowMarks* marks, bool readAll) {
  if (!readAll && !QorHidingNeedsRecheck(view)) return;
  bool code = false;
  for (const auto& list : view.outside) code = code || !list.empty();
  const bool drivers = readAll || code || !view.hiddenDrivers.empty() || !view.unlisted.empty();
  const bool processes = readAll || !view.unlinked.empty();
  TQorSecondReading again;
  if (drivers) {
    const std::vector<std::uint8_t> reply = request(kQorReqDrivers);
    const std::size_t readable = std::min<std::size_t>(reply.size(), kQorKernelListBufferSize);
    again.drivers = QorDecodeDrivers(reply.data(), readable);
    // The module list right after the driver list, as in the first reading.
    if (!again.drivers.empty()) again.modules = hiding.LoadedModules();
    again.driversCut = QorFullList(kQorReqDrivers, reply.data(), readable).has_value();
  }
  if (processes) {
    const std::vector<std::uint8_t> list = request(kQorReqProcesses);
    again.processes = QorDecodeProcesses(list.data(), list.size());
    again.processesCut = QorFullList(kQorReqProcesses, list.data(), list.size()).has_value();
    const std::vector<std::uint8_t> threads = request(kQorReqThreads);
    again.threads = QorDecodeThreads(threads.data(), std::min<std::size_t>(threads.size(), kQorThreadBufferSize));
    again.processIdsNow = hiding.ProcessIdsNow();
  }
  QorRecheckHiding(view, again, marks);
}
