/*
 * Serialises the simulated driver's records into the caller's buffer. The list encoders differ
 * only in their stride and in a lambda that places one record's fields at the layout's offsets;
 * they share EncodeList, which does the bounds check, the count, the zeroing and the walk from
 * record to record. A lambda may therefore leave out fields and rely on the space being there. The
 * version reply goes its own way, being a single value without a count. Nothing is kept between
 * calls.
 */
#include "qorSimEncode.h"

#include <cstring>

using namespace qor_layout;

namespace {

// Writes the count and every record that fits, each record zeroed first.
template <class Record, class Write>
std::uint32_t EncodeList(const std::vector<Record>& list, void* buffer, std::size_t size, std::uint32_t stride,
                         Write write) {
  // This test has to come before the subtraction below: size is unsigned, so size - 4 would wrap
  // to a huge number for a buffer of 3 bytes.
  if (buffer == nullptr || size < 4) return 0;
  auto* base = static_cast<std::uint8_t*>(buffer);
  // Only whole records count. A buffer of 1000 bytes and a stride of 300 give 996 / 300 = 3
  // records; the last 96 bytes are left as they were.
  std::size_t fit = (size - 4) / stride;
  // Keeps the top bit of the count clear, so that it reads the same as a signed and as an unsigned
  // number, and lets the cast below lose nothing.
  if (fit > 0x7FFFFFFF) fit = 0x7FFFFFFF;
  std::uint32_t n = static_cast<std::uint32_t>(list.size() < fit ? list.size() : fit);
  // The count is that of the records written, not list.size(), so a reader that trusts it stays
  // within the buffer.
  QorPutU32(base, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t* r = base + 4 + static_cast<std::size_t>(i) * stride;
    std::memset(r, 0, stride);
    write(list[i], r);
  }
  // An empty list gives 4, the count alone, which tells it apart from the 0 of an unusable buffer.
  return 4 + n * stride;
}

}  // namespace

std::uint32_t QorEncodeDrivers(const std::vector<TQorDriverRecord>& list, void* buffer, std::size_t size) {
  return EncodeList(list, buffer, size, kQorKernelListStride, [](const TQorDriverRecord& d, std::uint8_t* r) {
    QorPutU64(r + kDrvObject, d.driverObject);
    QorPutU32(r + kDrvObjType, d.objType);
    QorPutU32(r + kDrvObjFlags, d.objFlags);
    QorPutU32(r + kDrvObjAttr, d.objAttr);
    QorPutU32(r + kDrvHandles, d.handles);
    QorPutU32(r + kDrvPointers, d.pointers);
    QorPutFixedText(r + kDrvObjName, kQorNameUnits, d.objName);
    QorPutFixedText(r + kDrvObjPath, kQorNameUnits, d.objPath);
    QorPutFixedText(r + kDrvImagePath, kQorNameUnits, d.imagePath);
    QorPutU64(r + kDrvImageBase, d.imageBase);
    QorPutU32(r + kDrvImageSize, d.imageSize);
    QorPutU64(r + kDrvEntry, d.driverEntry);
    QorPutU64(r + kDrvUnload, d.driverUnload);
    QorPutU64(r + kDrvStartIo, d.driverStartIo);
    QorPutU64(r + kDrvFastIo, d.fastIoDispatch);
    // The slots are 64-bit values side by side: slot 3 lies 24 bytes after the first.
    for (std::size_t k = 0; k < kQorDispatchSlots; ++k) QorPutU64(r + kDrvDispatch + 8 * k, d.dispatch[k]);
    // Slot 27 (not read by the program) stays 0.
  });
}

std::uint32_t QorEncodeDevices(const std::vector<TQorDeviceRecord>& list, void* buffer, std::size_t size) {
  return EncodeList(list, buffer, size, kQorKernelListStride, [](const TQorDeviceRecord& d, std::uint8_t* r) {
    QorPutU64(r + kDevObject, d.deviceObject);
    QorPutU32(r + kDevType, d.deviceType);
    QorPutU32(r + kDevObjFlags, d.objFlags);
    QorPutU32(r + kDevObjAttr, d.objAttr);
    QorPutU32(r + kDevHandles, d.handles);
    QorPutU32(r + kDevPointers, d.pointers);
    QorPutU64(r + kDevDriverObject, d.driverObject);
    QorPutU64(r + kDevAttached, d.attachedDevice);
    QorPutU64(r + kDevExtension, d.deviceExtension);
    QorPutFixedText(r + kDevName, kQorDeviceNameUnits, d.name);
    QorPutU64(r + kDevDpcRoutine, d.dpcRoutine);
  });
}

std::uint32_t QorEncodeProcesses(const std::vector<TQorProcessRecord>& list, void* buffer, std::size_t size) {
  return EncodeList(list, buffer, size, kQorKernelListStride, [](const TQorProcessRecord& p, std::uint8_t* r) {
    QorPutU64(r + kProcObject, p.processObject);
    QorPutU32(r + kProcId, p.processId);
    QorPutU32(r + kProcExitStatus, p.exitStatus);
    QorPutU32(r + kProcObjFlags, p.objFlags);
    QorPutU32(r + kProcObjAttr, p.objAttr);
    QorPutU32(r + kProcHandles, p.handles);
    QorPutU32(r + kProcPointers, p.pointers);
    QorPutFixedText(r + kProcImagePath, kQorNameUnits, p.imagePath);
    QorPutFixedText(r + kProcRecordedName, kQorNameUnits, p.recordedName);
  });
}

std::uint32_t QorEncodeThreads(const std::vector<TQorThreadRecord>& list, void* buffer, std::size_t size) {
  // Threads have a stride of their own. With that of the other kernel lists, the second record and
  // those after it would land at the wrong offsets.
  return EncodeList(list, buffer, size, kQorThreadStride, [](const TQorThreadRecord& t, std::uint8_t* r) {
    QorPutU64(r + kThrObject, t.threadObject);
    QorPutU32(r + kThrId, t.threadId);
    QorPutU64(r + kThrProcessObject, t.processObject);
    QorPutU32(r + kThrProcessId, t.processId);
  });
}

std::uint32_t QorEncodeFiles(const std::vector<TQorFileRecord>& list, void* buffer, std::size_t size) {
  return EncodeList(list, buffer, size, kQorFileStride, [](const TQorFileRecord& f, std::uint8_t* r) {
    // A name of the field's full 512 units is written without terminator,
    // as the driver does for the longest names.
    if (f.name.size() == kQorNameUnits) {
      for (std::size_t i = 0; i < kQorNameUnits; ++i) {
        // The unit is cut to 16 bits and stored low byte first by hand, whatever the width of
        // wchar_t or the byte order of the host: 0x0141 becomes 41 01.
        const auto c = static_cast<std::uint16_t>(f.name[i]);
        r[kFileName + 2 * i] = static_cast<std::uint8_t>(c);
        r[kFileName + 2 * i + 1] = static_cast<std::uint8_t>(c >> 8);
      }
    } else {
      // Names longer than the field come here too, since only the exact length takes the loop
      // above.
      QorPutFixedText(r + kFileName, kQorNameUnits, f.name);
    }
  });
}

std::uint32_t QorEncodeObjectTypes(const std::vector<TQorObjectTypeRecord>& list, void* buffer, std::size_t size) {
  return EncodeList(list, buffer, size, kQorKernelListStride, [](const TQorObjectTypeRecord& t, std::uint8_t* r) {
    QorPutU32(r + kTypeHandles, t.handles);
    QorPutU32(r + kTypePointers, t.pointers);
    QorPutFixedText(r + kTypeName, kQorNameUnits, t.name);
    for (std::size_t k = 0; k < kQorObjectTypeProcedures; ++k) QorPutU64(r + kTypeProcedures + 8 * k, t.procedures[k]);
  });
}

std::uint32_t QorEncodeDPCs(const std::vector<TQorDpcRecord>& list, void* buffer, std::size_t size) {
  return EncodeList(list, buffer, size, kQorKernelListStride, [](const TQorDpcRecord& d, std::uint8_t* r) {
    QorPutU64(r + kDpcObject, d.dpcObject);
    QorPutU32(r + kDpcNumber, d.number);
    QorPutU32(r + kDpcImportance, d.importance);
    QorPutU32(r + kDpcType, d.type);
    QorPutU64(r + kDpcDevice, d.deviceObject);
    QorPutU64(r + kDpcTimer, d.timer);
    QorPutU64(r + kDpcRoutine, d.deferredRoutine);
    QorPutU64(r + kDpcArgument1, d.systemArgument1);
    QorPutU64(r + kDpcArgument2, d.systemArgument2);
    QorPutU64(r + kDpcContext, d.deferredContext);
  });
}

std::uint32_t QorEncodeDriverVersion(std::uint32_t version, void* buffer, std::size_t size) {
  // Unlike a list, the version is not cut to fit: a buffer shorter than the whole reply is left
  // untouched and gives 0.
  if (buffer == nullptr || size < kQorVersionReplySize) return 0;
  QorPutU32(static_cast<std::uint8_t*>(buffer), version);
  return kQorVersionReplySize;
}
