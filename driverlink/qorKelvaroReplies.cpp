/*
 * Turns raw driver replies into vectors of records, and writes the routine request, which uses the
 * same record layout as its reply. Each list decoder hands DecodeList a stride and a lambda that
 * reads one record at fixed offsets. DecodeList takes the number of records from
 * QorReplyRecordCount, so the lambdas check no bounds themselves and rely on every offset lying
 * inside the stride. No state is kept between calls, and the records own their text, so the buffer
 * may be reused after decoding.
 */
#include "qorKelvaroReplies.h"

#include <cstring>

#include "qorReplyBytes.h"

using namespace qor_layout;

// Codes that share a stride still differ in layout, so the stride alone does not tell which
// decoder fits. The 0 for other codes makes QorReplyRecordCount report no records.
std::uint32_t QorReplyStride(std::uint32_t code) {
  switch (code) {
    case kQorReqObjectTypes:
    case kQorReqDrivers:
    case kQorReqDevices:
    case kQorReqProcesses:
    case kQorReqDPCs:
      return kQorKernelListStride;
    case kQorReqThreads:
      return kQorThreadStride;
    case kQorReqRoutines:
      return kQorRoutineStride;
    case kQorReqFiles:
      return kQorFileStride;
    default:
      return 0;
  }
}

// Must list the same codes as QorReplyStride. Each size is 4 bytes of count plus capacity times
// stride: for threads 4 + 65536 * 80 = 5242884.
std::uint32_t QorReplyBufferSize(std::uint32_t code) {
  switch (code) {
    case kQorReqObjectTypes:
    case kQorReqDrivers:
    case kQorReqDevices:
    case kQorReqProcesses:
    case kQorReqDPCs:
      return kQorKernelListBufferSize;
    case kQorReqThreads:
      return kQorThreadBufferSize;
    case kQorReqRoutines:
      return kQorRoutineBufferSize;
    case kQorReqFiles:
      return kQorFileBufferSize;
    default:
      return 0;
  }
}

std::uint32_t QorReplyRecordCount(const void* buffer, std::size_t size, std::uint32_t stride) {
  // Below 4 bytes there is no count to read and size - 4 would wrap to a huge value; a zero stride
  // would divide by zero.
  if (buffer == nullptr || size < 4 || stride == 0) return 0;
  std::uint32_t count = QorGetU32(static_cast<const std::uint8_t*>(buffer));
  // A count of 0xFFFFFFFF is -1 here and gives an empty list; without this test it would be cut to
  // a full buffer of records.
  if (static_cast<std::int32_t>(count) < 0) return 0;
  // The division drops a partial last record: 250 bytes with stride 80 give 246 / 80 = 3, so a
  // count of 5 becomes 3.
  std::size_t fit = (size - 4) / stride;
  return count < fit ? count : static_cast<std::uint32_t>(fit);
}

namespace {

// Calls decode(record start) for every record the buffer holds.
template <class Record, class Decode>
std::vector<Record> DecodeList(const void* buffer, std::size_t size, std::uint32_t stride, Decode decode) {
  std::vector<Record> out;
  std::uint32_t n = QorReplyRecordCount(buffer, size, stride);
  if (n == 0) return out;
  // The count is already limited by the buffer size, so a wrong count in the reply cannot cause an
  // outsized allocation.
  out.reserve(n);
  const auto* base = static_cast<const std::uint8_t*>(buffer) + 4;
  // The index is widened before the multiplication so that the offset is computed in std::size_t.
  // Record 2 of stride 148 starts at 4 + 296 = 300.
  for (std::uint32_t i = 0; i < n; ++i) out.push_back(decode(base + static_cast<std::size_t>(i) * stride));
  return out;
}

}  // namespace

std::vector<TQorDriverRecord> QorDecodeDrivers(const void* buffer, std::size_t size) {
  return DecodeList<TQorDriverRecord>(buffer, size, kQorKernelListStride, [](const std::uint8_t* r) {
    TQorDriverRecord d;
    d.driverObject = QorGetU64(r + kDrvObject);
    d.objType = QorGetU32(r + kDrvObjType);
    d.objFlags = QorGetU32(r + kDrvObjFlags);
    d.objAttr = QorGetU32(r + kDrvObjAttr);
    d.handles = QorGetU32(r + kDrvHandles);
    d.pointers = QorGetU32(r + kDrvPointers);
    // The three texts lie end to end, 1024 bytes each, from 96 through 1120 and 2144 up to the
    // image base at 3168. Changing kQorNameUnits would make them overlap or fall short.
    d.objName = QorGetFixedText(r + kDrvObjName, kQorNameUnits);
    d.objPath = QorGetFixedText(r + kDrvObjPath, kQorNameUnits);
    d.imagePath = QorGetFixedText(r + kDrvImagePath, kQorNameUnits);
    d.imageBase = QorGetU64(r + kDrvImageBase);
    d.imageSize = QorGetU32(r + kDrvImageSize);
    d.driverEntry = QorGetU64(r + kDrvEntry);
    d.driverUnload = QorGetU64(r + kDrvUnload);
    d.driverStartIo = QorGetU64(r + kDrvStartIo);
    d.fastIoDispatch = QorGetU64(r + kDrvFastIo);
    // The last slot, 26, starts at 3220 + 208 = 3428 and ends at 3436, inside the 3444-byte
    // record.
    for (std::size_t k = 0; k < kQorDispatchSlots; ++k) d.dispatch[k] = QorGetU64(r + kDrvDispatch + 8 * k);
    return d;
  });
}

std::vector<TQorDeviceRecord> QorDecodeDevices(const void* buffer, std::size_t size) {
  return DecodeList<TQorDeviceRecord>(buffer, size, kQorKernelListStride, [](const std::uint8_t* r) {
    TQorDeviceRecord d;
    d.deviceObject = QorGetU64(r + kDevObject);
    d.deviceType = QorGetU32(r + kDevType);
    d.objFlags = QorGetU32(r + kDevObjFlags);
    d.objAttr = QorGetU32(r + kDevObjAttr);
    d.handles = QorGetU32(r + kDevHandles);
    d.pointers = QorGetU32(r + kDevPointers);
    d.driverObject = QorGetU64(r + kDevDriverObject);
    d.attachedDevice = QorGetU64(r + kDevAttached);
    d.deviceExtension = QorGetU64(r + kDevExtension);
    // The name fills the space up to the next field: 96 + 2 * 1542 = 3180, which is 0xC6C.
    d.name = QorGetFixedText(r + kDevName, kQorDeviceNameUnits);
    d.dpcRoutine = QorGetU64(r + kDevDpcRoutine);
    return d;
  });
}

std::vector<TQorProcessRecord> QorDecodeProcesses(const void* buffer, std::size_t size) {
  return DecodeList<TQorProcessRecord>(buffer, size, kQorKernelListStride, [](const std::uint8_t* r) {
    TQorProcessRecord p;
    p.processObject = QorGetU64(r + kProcObject);
    p.processId = QorGetU32(r + kProcId);
    // Replaces the default of 259, so a decoded record holds whatever status the driver sent.
    p.exitStatus = QorGetU32(r + kProcExitStatus);
    p.objFlags = QorGetU32(r + kProcObjFlags);
    p.objAttr = QorGetU32(r + kProcObjAttr);
    p.handles = QorGetU32(r + kProcHandles);
    p.pointers = QorGetU32(r + kProcPointers);
    p.imagePath = QorGetFixedText(r + kProcImagePath, kQorNameUnits);
    p.recordedName = QorGetFixedText(r + kProcRecordedName, kQorNameUnits);
    return p;
  });
}

std::vector<TQorThreadRecord> QorDecodeThreads(const void* buffer, std::size_t size) {
  return DecodeList<TQorThreadRecord>(buffer, size, kQorThreadStride, [](const std::uint8_t* r) {
    TQorThreadRecord t;
    t.threadObject = QorGetU64(r + kThrObject);
    t.threadId = QorGetU32(r + kThrId);
    t.processObject = QorGetU64(r + kThrProcessObject);
    // These are the last 4 bytes of the record, 76 to 79, so the layout leaves no room behind
    // them.
    t.processId = QorGetU32(r + kThrProcessId);
    return t;
  });
}

std::vector<TQorFileRecord> QorDecodeFiles(const void* buffer, std::size_t size) {
  return DecodeList<TQorFileRecord>(buffer, size, kQorFileStride, [](const std::uint8_t* r) {
    // The text covers bytes 8 to 1031 of the 1036-byte record; the bytes around it are not read.
    return TQorFileRecord{QorGetFixedText(r + kFileName, kQorNameUnits)};
  });
}

std::vector<TQorObjectTypeRecord> QorDecodeObjectTypes(const void* buffer, std::size_t size) {
  return DecodeList<TQorObjectTypeRecord>(buffer, size, kQorKernelListStride, [](const std::uint8_t* r) {
    TQorObjectTypeRecord t;
    t.handles = QorGetU32(r + kTypeHandles);
    t.pointers = QorGetU32(r + kTypePointers);
    t.name = QorGetFixedText(r + kTypeName, kQorNameUnits);
    for (std::size_t k = 0; k < kQorObjectTypeProcedures; ++k) t.procedures[k] = QorGetU64(r + kTypeProcedures + 8 * k);
    return t;
  });
}

// Reads back the name and selector that QorWriteRoutineRequest placed at the same offsets, along
// with the two addresses. The fields fill the 148 bytes without a gap.
std::vector<TQorRoutineRecord> QorDecodeRoutines(const void* buffer, std::size_t size) {
  return DecodeList<TQorRoutineRecord>(buffer, size, kQorRoutineStride, [](const std::uint8_t* r) {
    TQorRoutineRecord t;
    t.name = QorGetFixedText(r + kRtnName, kQorRoutineNameUnits);
    t.entry = QorGetU64(r + kRtnEntry);
    t.selector = QorGetU32(r + kRtnSelector);
    t.serviceTable = QorGetU64(r + kRtnServiceTable);
    return t;
  });
}

std::vector<TQorDpcRecord> QorDecodeDPCs(const void* buffer, std::size_t size) {
  return DecodeList<TQorDpcRecord>(buffer, size, kQorKernelListStride, [](const std::uint8_t* r) {
    TQorDpcRecord d;
    d.dpcObject = QorGetU64(r + kDpcObject);
    d.number = QorGetU32(r + kDpcNumber);
    d.importance = QorGetU32(r + kDpcImportance);
    d.type = QorGetU32(r + kDpcType);
    d.deviceObject = QorGetU64(r + kDpcDevice);
    d.timer = QorGetU64(r + kDpcTimer);
    d.deferredRoutine = QorGetU64(r + kDpcRoutine);
    d.systemArgument1 = QorGetU64(r + kDpcArgument1);
    d.systemArgument2 = QorGetU64(r + kDpcArgument2);
    d.deferredContext = QorGetU64(r + kDpcContext);
    return d;
  });
}

// This reply has no count in front: the version itself stands at offset 0, so DecodeList does not
// apply.
bool QorDecodeDriverVersion(const void* buffer, std::size_t size, std::uint32_t& version) {
  if (buffer == nullptr || size < kQorVersionReplySize) return false;
  version = QorGetU32(static_cast<const std::uint8_t*>(buffer));
  return true;
}

std::uint32_t QorWriteRoutineRequest(std::span<const TQorRoutineRequestItem> items, void* buffer, std::size_t size) {
  if (buffer == nullptr || size < 4) return 0;
  auto* base = static_cast<std::uint8_t*>(buffer);
  // Items beyond the room are dropped, so a caller must compare the result with the number of
  // items. A buffer of 300 bytes takes 296 / 148 = 2.
  std::size_t fit = (size - 4) / kQorRoutineStride;
  std::uint32_t n = static_cast<std::uint32_t>(items.size() < fit ? items.size() : fit);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t* r = base + 4 + static_cast<std::size_t>(i) * kQorRoutineStride;
    // Clears the address fields too, so that values left from an earlier reply are not sent along.
    std::memset(r, 0, kQorRoutineStride);
    const std::wstring& name = items[i].name;
    // QorPutFixedText would cut a longer name to 63 units and so ask for a different name. The
    // record keeps its place, so record i still belongs to item i.
    if (name.size() < kQorRoutineNameUnits) QorPutFixedText(r + kRtnName, kQorRoutineNameUnits, name);
    QorPutU32(r + kRtnSelector, items[i].selector);
  }
  // Written even when n is 0, which leaves a valid empty list; bytes after the last record stay as
  // they were.
  QorPutU32(base, n);
  return n;
}
