// The system's raw answers that the scan without the driver reads, on
// hostile bytes: the module list in both layouts, the process list in both
// layouts at two buffer addresses (names that point into it and out of it),
// and the two readings judged. Nothing may be read outside the buffer, a
// name never holds more than its field or its stated length, and the
// judgement holds its own rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qorProcessViews.h"
#include "qorSystemAnswers.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact copy, so that ASan sees a read one byte past the end.
  const std::vector<std::uint8_t> bytes(data, data + size);
  const std::uint8_t* buffer = bytes.empty() ? nullptr : bytes.data();
  for (const bool wide : {true, false}) {
    TQorLoadedModuleList modules;
    if (QorDecodeModuleList(buffer, size, wide, !wide, modules)) {
      Check(modules.modules.size() <= size / 284);
      for (const TQorLoadedModule& m : modules.modules) Check(m.name.size() <= 256);
    }
    TQorProcessSources reading;
    reading.snapshotRead = reading.systemListRead = reading.idsSwept = reading.threadsSwept = true;
    reading.sweptUpTo = 65536;
    for (const std::uint64_t address : {std::uint64_t{0x10000}, reinterpret_cast<std::uintptr_t>(buffer)}) {
      std::vector<TQorSystemProcess> list;
      if (!QorDecodeProcessList(buffer, size, address, wide, list)) continue;
      Check(list.size() <= size / (wide ? 0x100 : 0xB8));
      for (const TQorSystemProcess& p : list) Check(p.name.size() * 2 <= size);
      reading.systemList = list;
    }
    // The sources from the same bytes: the snapshot lacks every other
    // process, the sweep answers by the low bits of the id.
    for (std::size_t i = 0; i < reading.systemList.size(); ++i) {
      const std::uint32_t id = reading.systemList[i].processId;
      if (i % 2 == 0) reading.snapshot.push_back({id, 0, reading.systemList[i].name});
      reading.opened.push_back({id, static_cast<TQorOpenAnswer>(id % 3)});
      if (id % 5 == 0) reading.threadOwners.push_back(id);
    }
    TQorProcessSources second = reading;
    if (!second.snapshot.empty()) second.snapshot.pop_back();
    const TQorProcessViews views = QorConfirmProcessViews(reading, second);
    for (const TQorProcessMissing& m : views.hidden) {
      Check(!m.missedBy.empty() && !m.shownBy.empty());
      Check(m.processId != 0);
      for (const TQorProcessSource s : m.missedBy) Check(s != TQorProcessSource::ThreadSweep);
    }
  }
  return 0;
}
