// The driver's request codes, reply buffer sizes and reply layouts, and the
// decoders that turn a reply buffer into records. Portable: no Windows call.
//
// A reply is a 32-bit record count at offset 0 followed by that many records
// of a fixed stride from offset 4; numbers are little-endian and kernel
// addresses 64 bits wide, lower half first. The decoders read only inside the
// buffer they are given:
//   - a count that is negative as a signed 32-bit number reads as no record;
//   - a count above what the buffer holds is cut to the records that fit;
//   - text fields end at their first zero unit or at their fixed length.
#pragma once

#include <array>
#include <string_view>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Request codes.
constexpr std::uint32_t kQorReqDriverVersion = 1;
constexpr std::uint32_t kQorReqObjectTypes = 3;
constexpr std::uint32_t kQorReqDrivers = 4;
constexpr std::uint32_t kQorReqDevices = 5;
constexpr std::uint32_t kQorReqProcesses = 6;
constexpr std::uint32_t kQorReqThreads = 7;
constexpr std::uint32_t kQorReqDPCs = 8;
constexpr std::uint32_t kQorReqRoutines = 9;
constexpr std::uint32_t kQorReqFiles = 11;

// A request: the code, then 32 bits sent as 0. The version request sends the
// code alone.
constexpr std::uint32_t kQorRequestSize = 8;
constexpr std::uint32_t kQorVersionRequestSize = 4;
constexpr std::uint32_t kQorVersionReplySize = 4;

// Strides and capacities of the reply buffers.
constexpr std::uint32_t kQorKernelListStride = 3444;  // codes 3, 4, 5, 6, 8
constexpr std::uint32_t kQorKernelListCapacity = 4096;
constexpr std::uint32_t kQorKernelListBufferSize = 4 + kQorKernelListCapacity * kQorKernelListStride;
constexpr std::uint32_t kQorThreadStride = 80;  // code 7
constexpr std::uint32_t kQorThreadCapacity = 65536;
constexpr std::uint32_t kQorThreadBufferSize = 4 + kQorThreadCapacity * kQorThreadStride;
constexpr std::uint32_t kQorRoutineStride = 148;  // code 9
constexpr std::uint32_t kQorRoutineCapacity = 4096;
constexpr std::uint32_t kQorRoutineBufferSize = 4 + kQorRoutineCapacity * kQorRoutineStride;
constexpr std::uint32_t kQorFileStride = 1036;  // code 11
constexpr std::uint32_t kQorFileCapacity = 65536;
constexpr std::uint32_t kQorFileBufferSize = 4 + kQorFileCapacity * kQorFileStride;

static_assert(kQorKernelListBufferSize == 14106628);
static_assert(kQorThreadBufferSize == 5242884);
static_assert(kQorRoutineBufferSize == 606212);
static_assert(kQorFileBufferSize == 67895300);

// Stride and reply buffer size of a list request code; 0 for any other code
// (the version request included, which has no records).
std::uint32_t QorReplyStride(std::uint32_t code);
std::uint32_t QorReplyBufferSize(std::uint32_t code);

// Number of records a reply of size bytes holds, by the rules above.
std::uint32_t QorReplyRecordCount(const void* buffer, std::size_t size, std::uint32_t stride);

// Lengths (in UTF-16 units) of the fixed text fields.
constexpr std::size_t kQorNameUnits = 512;          // names and paths of the 3444-byte records
constexpr std::size_t kQorDeviceNameUnits = 1542;   // device name: 0x60 up to 0xC6C
constexpr std::size_t kQorRoutineNameUnits = 64;
constexpr std::size_t kQorDispatchSlots = 27;       // IRP_MJ_CREATE .. IRP_MJ_SET_QUOTA
// The dispatch slots by major function code, as the driver list names them.
inline constexpr std::array<std::wstring_view, kQorDispatchSlots> kQorDispatchSlotNames = {
    L"IRP_MJ_CREATE",
    L"IRP_MJ_CREATE_NAMED_PIPE",
    L"IRP_MJ_CLOSE",
    L"IRP_MJ_READ",
    L"IRP_MJ_WRITE",
    L"IRP_MJ_QUERY_INFORMATION",
    L"IRP_MJ_SET_INFORMATION",
    L"IRP_MJ_QUERY_EA",
    L"IRP_MJ_SET_EA",
    L"IRP_MJ_FLUSH_BUFFERS",
    L"IRP_MJ_QUERY_VOLUME_INFORMATION",
    L"IRP_MJ_SET_VOLUME_INFORMATION",
    L"IRP_MJ_DIRECTORY_CONTROL",
    L"IRP_MJ_FILE_SYSTEM_CONTROL",
    L"IRP_MJ_DEVICE_CONTROL",
    L"IRP_MJ_INTERNAL_DEVICE_CONTROL",
    L"IRP_MJ_SHUTDOWN",
    L"IRP_MJ_LOCK_CONTROL",
    L"IRP_MJ_CLEANUP",
    L"IRP_MJ_CREATE_MAILSLOT",
    L"IRP_MJ_QUERY_SECURITY",
    L"IRP_MJ_SET_SECURITY",
    L"IRP_MJ_POWER",
    L"IRP_MJ_SYSTEM_CONTROL",
    L"IRP_MJ_DEVICE_CHANGE",
    L"IRP_MJ_QUERY_QUOTA",
    L"IRP_MJ_SET_QUOTA",
};
constexpr std::size_t kQorObjectTypeProcedures = 8;

// Code 4: one loaded driver.
struct TQorDriverRecord {
  std::uint64_t driverObject = 0;
  std::uint32_t objType = 0;
  std::uint32_t objFlags = 0;
  std::uint32_t objAttr = 0;
  std::uint32_t handles = 0;
  std::uint32_t pointers = 0;
  std::wstring objName;    // the driver object's name, without directory
  std::wstring objPath;    // the name path held in the driver object
  std::wstring imagePath;  // the image file, kernel form
  std::uint64_t imageBase = 0;
  std::uint32_t imageSize = 0;
  std::uint64_t driverEntry = 0;
  std::uint64_t driverUnload = 0;
  std::uint64_t driverStartIo = 0;
  std::uint64_t fastIoDispatch = 0;
  std::array<std::uint64_t, kQorDispatchSlots> dispatch{};  // slot k: major function k

  bool operator==(const TQorDriverRecord&) const = default;
};

// Code 5: one device object.
struct TQorDeviceRecord {
  std::uint64_t deviceObject = 0;
  std::uint32_t deviceType = 0;
  std::uint32_t objFlags = 0;
  std::uint32_t objAttr = 0;
  std::uint32_t handles = 0;
  std::uint32_t pointers = 0;
  std::uint64_t driverObject = 0;
  std::uint64_t attachedDevice = 0;
  std::uint64_t deviceExtension = 0;
  std::wstring name;
  std::uint64_t dpcRoutine = 0;

  bool operator==(const TQorDeviceRecord&) const = default;
};

// Code 6: one process object.
constexpr std::uint32_t kQorStillActive = 259;
struct TQorProcessRecord {
  std::uint64_t processObject = 0;
  std::uint32_t processId = 0;
  std::uint32_t exitStatus = kQorStillActive;
  std::uint32_t objFlags = 0;
  std::uint32_t objAttr = 0;
  std::uint32_t handles = 0;
  std::uint32_t pointers = 0;
  std::wstring imagePath;     // kernel form
  std::wstring recordedName;  // the image name the process records about itself

  bool operator==(const TQorProcessRecord&) const = default;
};

// Code 7: one thread.
struct TQorThreadRecord {
  std::uint64_t threadObject = 0;
  std::uint32_t threadId = 0;
  std::uint64_t processObject = 0;
  std::uint32_t processId = 0;

  bool operator==(const TQorThreadRecord&) const = default;
};

// Code 11: one open file object.
struct TQorFileRecord {
  std::wstring name;

  bool operator==(const TQorFileRecord&) const = default;
};

// Code 3: one object type with its callouts, in the order Dump, Open, Close,
// Delete, Parse, Security, QueryName, OkayToClose.
struct TQorObjectTypeRecord {
  std::uint32_t handles = 0;
  std::uint32_t pointers = 0;
  std::wstring name;
  std::array<std::uint64_t, kQorObjectTypeProcedures> procedures{};

  bool operator==(const TQorObjectTypeRecord&) const = default;
};

// Code 9: one routine. The program writes name and selector, the driver
// fills in the entry address and the service-table address.
struct TQorRoutineRecord {
  std::wstring name;
  std::uint64_t entry = 0;         // A
  std::uint32_t selector = 0;      // service number, export RVA, or 0 for hal.dll
  std::uint64_t serviceTable = 0;  // B

  bool operator==(const TQorRoutineRecord&) const = default;
};

// Code 8: one DPC.
struct TQorDpcRecord {
  std::uint64_t dpcObject = 0;
  std::uint32_t number = 0;
  std::uint32_t importance = 0;
  std::uint32_t type = 0;
  std::uint64_t deviceObject = 0;
  std::uint64_t timer = 0;
  std::uint64_t deferredRoutine = 0;
  std::uint64_t systemArgument1 = 0;
  std::uint64_t systemArgument2 = 0;
  std::uint64_t deferredContext = 0;

  bool operator==(const TQorDpcRecord&) const = default;
};

// Byte offsets inside the records, shared by the decoders and the encoders.
namespace qor_layout {
// 3444-byte records of code 4 (drivers).
constexpr std::size_t kDrvObject = 4, kDrvObjType = 20, kDrvObjFlags = 24, kDrvObjAttr = 28, kDrvHandles = 44,
                      kDrvPointers = 48, kDrvObjName = 96, kDrvObjPath = 1120, kDrvImagePath = 2144,
                      kDrvImageBase = 3168, kDrvImageSize = 3176, kDrvEntry = 3188, kDrvUnload = 3196,
                      kDrvStartIo = 3204, kDrvFastIo = 3212, kDrvDispatch = 3220;
// Code 5 (devices).
constexpr std::size_t kDevObject = 0x04, kDevType = 0x14, kDevObjFlags = 0x18, kDevObjAttr = 0x1C,
                      kDevHandles = 0x2C, kDevPointers = 0x30, kDevDriverObject = 0x48, kDevAttached = 0x50,
                      kDevExtension = 0x58, kDevName = 0x60, kDevDpcRoutine = 0xC6C;
// Code 6 (processes).
constexpr std::size_t kProcObject = 4, kProcId = 12, kProcExitStatus = 16, kProcObjFlags = 24, kProcObjAttr = 28,
                      kProcHandles = 44, kProcPointers = 48, kProcImagePath = 96, kProcRecordedName = 1120;
// Code 7 (threads).
constexpr std::size_t kThrObject = 0x04, kThrId = 0x0C, kThrProcessObject = 0x44, kThrProcessId = 0x4C;
// Code 11 (files).
constexpr std::size_t kFileName = 0x08;
// Code 3 (object types).
constexpr std::size_t kTypeHandles = 44, kTypePointers = 48, kTypeName = 96, kTypeProcedures = 3220;
// Code 9 (routines).
constexpr std::size_t kRtnName = 0, kRtnEntry = 128, kRtnSelector = 136, kRtnServiceTable = 140;
// Code 8 (DPCs).
constexpr std::size_t kDpcObject = 0x04, kDpcNumber = 0x0C, kDpcImportance = 0x10, kDpcType = 0x14,
                      kDpcDevice = 0x50, kDpcTimer = 0x58, kDpcRoutine = 0xC60, kDpcArgument1 = 0xC74,
                      kDpcArgument2 = 0xC7C, kDpcContext = 0xC84;
}  // namespace qor_layout

// One decoder per layout: the records of a reply buffer of size bytes.
std::vector<TQorDriverRecord> QorDecodeDrivers(const void* buffer, std::size_t size);
std::vector<TQorDeviceRecord> QorDecodeDevices(const void* buffer, std::size_t size);
std::vector<TQorProcessRecord> QorDecodeProcesses(const void* buffer, std::size_t size);
std::vector<TQorThreadRecord> QorDecodeThreads(const void* buffer, std::size_t size);
std::vector<TQorFileRecord> QorDecodeFiles(const void* buffer, std::size_t size);
std::vector<TQorObjectTypeRecord> QorDecodeObjectTypes(const void* buffer, std::size_t size);
std::vector<TQorRoutineRecord> QorDecodeRoutines(const void* buffer, std::size_t size);
std::vector<TQorDpcRecord> QorDecodeDPCs(const void* buffer, std::size_t size);

// The version reply: false (version untouched) when fewer than 4 bytes came back.
bool QorDecodeDriverVersion(const void* buffer, std::size_t size, std::uint32_t& version);

// The routine request (code 9), written by the program before sending: names
// and selectors of as many records as fit, their number at offset 0, the
// address fields 0. A name of 64 or more units does not fit its field and is
// written as an empty name. Returns the number of records written.
struct TQorRoutineRequestItem {
  std::wstring name;
  std::uint32_t selector = 0;
};
std::uint32_t QorWriteRoutineRequest(std::span<const TQorRoutineRequestItem> items, void* buffer, std::size_t size);
