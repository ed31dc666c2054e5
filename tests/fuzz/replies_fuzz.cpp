// Feeds arbitrary bytes to every reply decoder as a reply buffer of exactly
// that size: nothing may be read outside it, whatever the count claims. The
// object type and routine collections take the same bytes as their replies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qorCollectObjectTypes.h"
#include "qorCollectRoutines.h"
#include "qorDB.h"
#include "qorDBView.h"
#include "qorKelvaroReplies.h"
#include "qorModules.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

template <class List>
void CheckCount(const List& list, const std::uint8_t* data, std::size_t size, std::uint32_t stride) {
  Check(list.size() == QorReplyRecordCount(data, size, stride));
  Check(size < 4 || list.size() <= (size - 4) / stride);
}

// Two modules, the kernel and a foreign one, for the collections' look-ups.
void LoadModules(TQorModuleTable& modules) {
  modules.Clear();
  modules.Add({0xFFFFF80000000000ull, 0xFFFFF80000800000ull, L"ntoskrnl.exe", 0, L""});
  modules.Add({0xFFFFF80001000000ull, 0xFFFFF80001010000ull, L"rogue.sys", 0, L""});
  modules.SetResolutionSupported(true);
}

void CollectTypes(const std::uint8_t* b, std::size_t size) {
  TQorDb db;
  TQorDbView view;
  view.SetData(&db);
  TQorModuleTable modules;
  LoadModules(modules);
  QorCollectObjectTypes(b, size, view, modules, nullptr);
  const std::size_t readable = size < kQorKernelListBufferSize ? size : kQorKernelListBufferSize;
  Check(static_cast<std::uint32_t>(db.Count()) == QorReplyRecordCount(b, readable, kQorKernelListStride));
}

// The driver's completion of the routine request is the input itself, laid
// over a request buffer of the input's size.
void CollectRoutines(const std::uint8_t* b, std::size_t size) {
  TQorDb db;
  TQorDbView view;
  view.SetData(&db);
  TQorModuleTable modules;
  LoadModules(modules);
  const std::vector<TQorRoutineRequestItem> names = {
      {L"NtOpenProcess", 0x26}, {std::wstring(63, L'n'), 1}, {std::wstring(64, L'x'), 2}, {L"HalDispatch", 0}};
  std::vector<std::uint8_t> buffer(size);
  QorCollectRoutines(
      names, buffer.data(), buffer.size(),
      [b](void* out, std::size_t n) {
        if (n) std::memcpy(out, b, n);
      },
      view, modules);
  const std::size_t room = size < 4 ? 0 : (size - 4) / kQorRoutineStride;
  Check(static_cast<std::size_t>(db.Count()) <= names.size());
  Check(room != 0 || db.Count() == 0);
  for (int i = 0; i < db.Count(); ++i) Check(db.Get(i, L"Routine name").size() <= kQorRoutineNameUnits);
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
  CollectTypes(b, size);
  CollectRoutines(b, size);
  return 0;
}
