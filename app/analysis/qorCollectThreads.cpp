/*
 * Decodes a reply buffer into thread records and writes one table row for each that can be added,
 * taking process names from the process table. The view is cleared first, so a null reply leaves
 * no rows, and it is updated and sorted after filling.
 */
#include "qorCollectThreads.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qorKelvaroReplies.h"
#include "qorKernelLookups.h"
#include "qorRowWriter.h"

namespace {

enum TThreadColumn : int { kColThread, kColThreadId, kColProcess, kColProcessId, kColProcessName, kColCount };

// Indexed by TThreadColumn, so both must keep the same order.
constexpr std::array<std::wstring_view, kColCount> kColumnNames = {L"PETHREAD", L"ThreadID", L"PEPROCESS",
                                                                   L"ProcessID", L"Process name"};

}  // namespace

void QorCollectThreads(const void* reply, std::size_t size, TQorDbView& view, const TQorDb* processes) {
  // Bytes beyond kQorThreadBufferSize are not decoded.
  const std::size_t readable = std::min<std::size_t>(size, kQorThreadBufferSize);
  const std::vector<TQorThreadRecord> threads =
      reply != nullptr ? QorDecodeThreads(reply, readable) : std::vector<TQorThreadRecord>();

  view.Clear();
  {
    // The inner block ends the lock before the view is updated and sorted.
    const TQorDbLock lock(view.Data());
    TQorRowWriter rows(view, kColumnNames);
    TQorNumberText number;
    // The threads of one process share its name: each process object is
    // looked up in the process table once.
    std::unordered_map<std::uint64_t, std::wstring> names;
    const TQorObjectIndex processRows(processes, L"PEPROCESS");
    for (const TQorThreadRecord& t : threads) {
      const int row = rows.AddRow(number.Address(false, t.threadObject));
      if (row < 0) continue;
      rows.Set(row, kColThreadId, number.Decimal(t.threadId));
      rows.Set(row, kColProcess, number.Address(false, t.processObject));
      rows.Set(row, kColProcessId, number.Decimal(t.processId));
      // Ids 0 to 4 get a fixed name without a lookup in the process table.
      if (t.processId <= 4) {
        rows.Set(row, kColProcessName, L"System");
        continue;
      }
      // An empty name is remembered too, so a process object without one is not looked up again.
      auto known = names.find(t.processObject);
      if (known == names.end())
        known = names.emplace(t.processObject, processRows.Get(t.processObject, L"Filename (OBJ)")).first;
      rows.Set(row, kColProcessName, known->second);
    }
  }
  view.UpdateView(true, false, true);
  view.SortOnColumn(0, true);
}
