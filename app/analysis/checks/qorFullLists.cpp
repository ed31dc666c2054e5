/*
 * Compares the count at the head of a list reply with the number of records its buffer can hold,
 * and maps request codes to the words used for such a list. QorNoteFullList runs the test and
 * appends a result only when the list is full.
 */
#include "qorFullLists.h"

#include "qorKelvaroReplies.h"
#include "qorReplyBytes.h"

std::optional<TQorFullList> QorFullList(std::uint32_t code, const void* reply, std::size_t size) {
  if (code == kQorReqRoutines || reply == nullptr || size < 4) return std::nullopt;
  const std::uint32_t stride = QorReplyStride(code);
  if (stride == 0) return std::nullopt;
  // The count takes the first 4 bytes, so with 16-byte records a 4,100-byte buffer would have a
  // capacity of 256. The division drops a partial record at the end.
  const std::uint32_t capacity = (QorReplyBufferSize(code) - 4) / stride;
  const std::uint32_t count = QorGetU32(static_cast<const std::uint8_t*>(reply));
  if (static_cast<std::int32_t>(count) < 0 || count < capacity) return std::nullopt;
  return TQorFullList{code, count, capacity};
}

const wchar_t* QorFullListName(std::uint32_t code) {
  switch (code) {
    case kQorReqDrivers: return L"drivers";
    case kQorReqDevices: return L"devices";
    case kQorReqDPCs: return L"dpcs";
    case kQorReqProcesses: return L"processes";
    case kQorReqThreads: return L"threads";
    case kQorReqFiles: return L"files";
    case kQorReqObjectTypes: return L"objectTypes";
    default: return L"";
  }
}

const wchar_t* QorFullListTitle(std::uint32_t code) {
  switch (code) {
    case kQorReqDrivers: return L"Drivers";
    case kQorReqDevices: return L"Devices";
    case kQorReqDPCs: return L"DPCs";
    case kQorReqProcesses: return L"Processes";
    case kQorReqThreads: return L"Threads";
    case kQorReqFiles: return L"Files";
    case kQorReqObjectTypes: return L"Object types";
    default: return L"";
  }
}

void QorNoteFullList(std::vector<TQorFullList>& lists, std::uint32_t code, const void* reply, std::size_t size) {
  if (const std::optional<TQorFullList> full = QorFullList(code, reply, size)) lists.push_back(*full);
}
