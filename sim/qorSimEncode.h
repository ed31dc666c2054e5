// Encoders of the simulated driver: each writes a reply exactly in the layout
// that the program decodes. The count at offset 0, records of the layout's
// stride from offset 4, 64-bit addresses lower half first, zero-terminated
// UTF-16 fields of fixed size, and zeros in every byte the program does not
// read. A list longer than the buffer holds is cut to the records that fit.
// Each returns the number of bytes written (0 when not even the count fits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qorKelvaroReplies.h"

std::uint32_t QorEncodeDrivers(const std::vector<TQorDriverRecord>& list, void* buffer, std::size_t size);
std::uint32_t QorEncodeDevices(const std::vector<TQorDeviceRecord>& list, void* buffer, std::size_t size);
std::uint32_t QorEncodeProcesses(const std::vector<TQorProcessRecord>& list, void* buffer, std::size_t size);
std::uint32_t QorEncodeThreads(const std::vector<TQorThreadRecord>& list, void* buffer, std::size_t size);
std::uint32_t QorEncodeFiles(const std::vector<TQorFileRecord>& list, void* buffer, std::size_t size);
std::uint32_t QorEncodeObjectTypes(const std::vector<TQorObjectTypeRecord>& list, void* buffer, std::size_t size);
std::uint32_t QorEncodeDPCs(const std::vector<TQorDpcRecord>& list, void* buffer, std::size_t size);
std::uint32_t QorEncodeDriverVersion(std::uint32_t version, void* buffer, std::size_t size);

// Request 9 is completed in place: the names and selectors stay as the
// program wrote them; answer(name, selector, index) gives the entry address A
// and the service-table address B of each record. Returns the bytes of the
// records answered, with the count as the program wrote it (cut to what the
// buffer holds; a negative count answers nothing).
struct TQorRoutineAddresses {
  std::uint64_t entry = 0;
  std::uint64_t serviceTable = 0;
};
template <class Answer>
std::uint32_t QorCompleteRoutines(void* buffer, std::size_t size, Answer answer);

// ---- implementation of the template
#include "qorReplyBytes.h"

template <class Answer>
std::uint32_t QorCompleteRoutines(void* buffer, std::size_t size, Answer answer) {
  using namespace qor_layout;
  std::uint32_t n = QorReplyRecordCount(buffer, size, kQorRoutineStride);
  auto* base = static_cast<std::uint8_t*>(buffer);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t* r = base + 4 + static_cast<std::size_t>(i) * kQorRoutineStride;
    TQorRoutineAddresses a = answer(QorGetFixedText(r + kRtnName, kQorRoutineNameUnits), QorGetU32(r + kRtnSelector), i);
    QorPutU64(r + kRtnEntry, a.entry);
    QorPutU64(r + kRtnServiceTable, a.serviceTable);
  }
  return size < 4 ? 0 : 4 + n * kQorRoutineStride;
}
