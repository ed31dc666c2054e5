// Feeds arbitrary bytes to every reply decoder as a reply buffer of exactly
// that size: nothing may be read outside it, whatever the count claims.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qorKelvaroReplies.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

template <class List>
void CheckCount(const List& list, const std::uint8_t* data, std::size_t size, std::uint32_t stride) {
  Check(list.size() == QorReplyRecordCount(data, size, stride));
  Check(size < 4 || list.size() <= (size - 4) / stride);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly size bytes, so that ASan sees any read past its end.
  std::vector<std::uint8_t> buf(data, data + size);
  const std::uint8_t* b = buf.data();

  auto drivers = QorDecodeDrivers(b, size);
  CheckCount(drivers, b, size, kQorKernelListStride);
  for (const auto& d : drivers) Check(d.objName.size() <= kQorNameUnits && d.imagePath.size() <= kQorNameUnits);
  auto devices = QorDecodeDevices(b, size);
  CheckCount(devices, b, size, kQorKernelListStride);
  for (const auto& d : devices) Check(d.name.size() <= kQorDeviceNameUnits);
  CheckCount(QorDecodeProcesses(b, size), b, size, kQorKernelListStride);
  CheckCount(QorDecodeThreads(b, size), b, size, kQorThreadStride);
  auto files = QorDecodeFiles(b, size);
  CheckCount(files, b, size, kQorFileStride);
  for (const auto& f : files) Check(f.name.size() <= kQorNameUnits);
  CheckCount(QorDecodeObjectTypes(b, size), b, size, kQorKernelListStride);
  auto routines = QorDecodeRoutines(b, size);
  CheckCount(routines, b, size, kQorRoutineStride);
  for (const auto& r : routines) Check(r.name.size() <= kQorRoutineNameUnits);
  CheckCount(QorDecodeDPCs(b, size), b, size, kQorKernelListStride);
  std::uint32_t version = 0;
  Check(QorDecodeDriverVersion(b, size, version) == (size >= 4));
  return 0;
}
