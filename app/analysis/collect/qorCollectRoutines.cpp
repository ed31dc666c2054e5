#include "qorCollectRoutines.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qorReplyBytes.h"
#include "qorRowWriter.h"
#include "qorStandard.h"
#include "qorStrings.h"

namespace {

enum TRoutineColumn : int { kColName, kColAddress, kColModule, kColNotes, kColResponsible, kColCount };

constexpr std::array<std::wstring_view, kColCount> kColumnNames = {L"Routine name", L"Address", L"Module", L"Notes",
                                                                   L"Responsible"};

const std::wstring kNotFound = L"<not found>";

// Systems before Windows XP with service pack 3.
bool DropsEarlyNames(const TQorOsVersion& v) {
  return v.major <= 4 || (v.major == 5 && v.minor == 0) || (v.major == 5 && v.minor == 1 && v.servicePackMajor <= 2);
}

void RemoveEmpty(TQorStringList& list) {
  list.erase(std::remove_if(list.begin(), list.end(), [](const TQorStringItem& item) { return item.text.empty(); }),
             list.end());
}

// Answers whether a module is one of the kernel's own images; the last
// answer is kept at hand, as most addresses lie in the kernel.
class TKernelImages {
 public:
  bool Holds(const std::wstring& module) {
    if (module != last_) {
      last_ = module;
      lastDefault_ = IsDefaultKernelModule(module);
    }
    return lastDefault_;
  }

 private:
  std::wstring last_;
  bool lastDefault_ = false;
};

// The rows of one answered request.
void JudgeRows(const std::vector<TQorRoutineRecord>& records, TQorRowWriter& rows, TQorModuleTable& modules,
               TKernelImages& kernel, TQorRowMarks& marks) {
  TQorNumberText number;
  for (const TQorRoutineRecord& r : records) {
    const int row = rows.AddRow(r.name);
    if (row < 0) continue;
    rows.Set(row, kColAddress, r.entry == 0 ? std::wstring_view(L"NA") : number.Address(false, r.entry));

    // An address of 0 is no routine: it lies in no module, even where a
    // driver record claims an image at base 0.
    std::wstring modA = r.entry == 0 ? std::wstring() : modules.Addr2File(r.entry);
    std::wstring modB = r.serviceTable == 0 ? std::wstring() : modules.Addr2File(r.serviceTable);
    if (modA.empty()) modA = kNotFound;
    if (modB.empty()) modB = kNotFound;

    const std::wstring* module = modB != kNotFound ? &modB : &modA;
    std::wstring_view notes;
    const std::wstring* responsible = nullptr;
    if (modA != kNotFound && !kernel.Holds(modA)) {
      module = &modA;
      notes = L"R";
      responsible = &modA;
    }
    rows.Set(row, kColModule, *module);

    if (modB != kNotFound && !kernel.Holds(modB)) {
      notes = L"S";
      responsible = &modB;
    } else if (r.entry != 0 && r.serviceTable != 0 && r.entry != r.serviceTable) {
      notes = L"S";
      responsible = &modB;
    } else if (modA == kNotFound && r.entry != 0) {
      notes = L"R";
      responsible = &kNotFound;
    }
    rows.Set(row, kColNotes, L"");
    marks[TQorMarkedList::Routines].Append(row, notes);
    rows.Set(row, kColResponsible, responsible ? std::wstring_view(*responsible) : std::wstring_view());
    if (!notes.empty()) marks.routineValues.Set(row, {r.name, responsible ? *responsible : std::wstring()});
  }
}

}  // namespace

std::vector<TQorRoutineRequestItem> QorRoutineRequestNames(TQorRoutineNameLists lists, const TQorOsVersion& version) {
  TQorStringList& kernel = lists.kernel;
  TQorStringList& services = lists.services;

  if (DropsEarlyNames(version)) {
    const std::wstring first = lists.hal.empty() ? std::wstring() : QorLowerCase(lists.hal.front().text);
    for (TQorStringList* list : {&kernel, &services})
      for (TQorStringItem& item : *list)
        if (QorLowerCase(item.text) < first) item.text.clear();
    RemoveEmpty(kernel);
    RemoveEmpty(services);
  }

  // A service that the kernel exports by name is sent once, as the kernel's
  // export with the service number.
  std::unordered_map<std::wstring, std::size_t> kernelIndex;
  kernelIndex.reserve(kernel.size());
  for (std::size_t i = 0; i < kernel.size(); ++i) kernelIndex.emplace(QorLowerCase(kernel[i].text), i);
  for (TQorStringItem& service : services) {
    const auto found = kernelIndex.find(QorLowerCase(service.text));
    if (found != kernelIndex.end()) {
      kernel[found->second].value = service.value;
      service.text.clear();
    }
    if (service.value == 0) service.text.clear();
  }
  RemoveEmpty(services);

  std::vector<TQorRoutineRequestItem> names;
  names.reserve(kernel.size() + lists.hal.size() + services.size());
  for (const TQorStringItem& item : kernel) names.push_back({item.text, static_cast<std::uint32_t>(item.value)});
  for (const TQorStringItem& item : lists.hal) names.push_back({item.text, 0});
  for (const TQorStringItem& item : services) names.push_back({item.text, static_cast<std::uint32_t>(item.value)});
  return names;
}

void QorCollectRoutines(const std::vector<TQorRoutineRequestItem>& names, void* buffer, std::size_t size,
                        const TQorRoutineSend& send, TQorDbView& view, TQorModuleTable& modules,
                        TQorRowMarks* marks) {
  view.Clear();
  TQorRowMarks own;
  TQorRowMarks& record = marks ? *marks : own;
  TQorListMarks& kept = record[TQorMarkedList::Routines];
  kept.Clear();
  record.routineValues.Clear();
  if (buffer != nullptr && size >= 4 + kQorRoutineStride) {
    const std::size_t room = std::min<std::size_t>((size - 4) / kQorRoutineStride, kQorRoutineCapacity);
    const std::size_t used = 4 + room * kQorRoutineStride;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    const TQorDbLock lock(view.Data());
    TQorRowWriter rows(view, kColumnNames);
    TKernelImages kernel;
    const std::span<const TQorRoutineRequestItem> all(names);
    for (std::size_t first = 0; first < names.size(); first += room) {
      std::memset(bytes, 0, used);
      const std::uint32_t written =
          QorWriteRoutineRequest(all.subspan(first, std::min(room, names.size() - first)), bytes, used);
      if (send) send(buffer, size);
      // Read back no more records than were written: the rest of the buffer
      // holds no names of this request.
      const std::uint32_t count = std::min(QorReplyRecordCount(bytes, used, kQorRoutineStride), written);
      JudgeRows(QorDecodeRoutines(bytes, 4 + static_cast<std::size_t>(count) * kQorRoutineStride), rows, modules,
                kernel, record);
    }
  }
  if (!marks) QorWriteNotes(kept, *view.Data());
  // The rows stay in the order of the names.
  view.UpdateView(true, false, true);
}
