#include "qorCollectThreads.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qorHiding.h"
#include "qorKelvaroReplies.h"
#include "qorKernelLookups.h"
#include "qorRowWriter.h"

namespace {

enum TThreadColumn : int { kColThread, kColThreadId, kColProcess, kColProcessId, kColProcessName, kColNotes, kColCount };

constexpr std::array<std::wstring_view, kColCount> kColumnNames = {L"PETHREAD", L"ThreadID", L"PEPROCESS",
                                                                   L"ProcessID", L"Process name", L"Notes"};

// The threads of processes that the kernel's process list does not hold:
// threads whose process object is none of the listed ones, of a process
// other than the idle and System processes (not in the list as such: known
// by their ids, 0 and 4, and by the process objects their threads carry). A
// process started after the process list was read is no such process: the
// snapshot taken now shows it, while an unlinked process is missing there
// too. Without a snapshot nothing is judged. Marks their rows "T".
TQorNotJudged MarkUnlinked(const std::vector<TQorThreadRecord>& threads, const std::vector<int>& rowOf,
                           const TQorProcessObjects* processObjects, IQorHidingFacts* hiding, TQorHidingView* view,
                           TQorListMarks& marks) {
  if (!hiding) return TQorNotJudged::NotRun;
  if (!processObjects || processObjects->empty()) return TQorNotJudged::ProcessListUnreadable;
  if (view && view->processListCut) return TQorNotJudged::ProcessListAtCapacity;
  std::unordered_set<std::uint64_t> systemObjects;
  for (const TQorThreadRecord& t : threads)
    if (t.processId <= 4 && t.processObject != 0) systemObjects.insert(t.processObject);
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    const TQorThreadRecord& t = threads[i];
    if (t.processId > 4 && processObjects->count(t.processObject) == 0 && systemObjects.count(t.processObject) == 0)
      candidates.push_back(i);
  }
  if (candidates.empty()) return TQorNotJudged::None;
  const std::vector<std::uint32_t> now = hiding->ProcessIdsNow();
  // A snapshot always shows the System process: an empty one failed.
  if (now.empty()) return TQorNotJudged::SnapshotFailed;
  const std::unordered_set<std::uint32_t> running(now.begin(), now.end());
  for (const std::size_t i : candidates) {
    if (running.count(threads[i].processId) || rowOf[i] < 0) continue;
    marks.Add(rowOf[i], kQorLetterUnlinkedProcess);
    if (view) view->unlinked.push_back({rowOf[i], threads[i].threadObject, threads[i].processObject, threads[i].processId});
  }
  return TQorNotJudged::None;
}

}  // namespace

void QorCollectThreads(const void* reply, std::size_t size, TQorDbView& view, const TQorDb* processes,
                       const TQorProcessObjects* processObjects, IQorHidingFacts* hiding,
                       TQorHidingView* hidingView, TQorRowMarks* marks) {
  const std::size_t readable = std::min<std::size_t>(size, kQorThreadBufferSize);
  const std::vector<TQorThreadRecord> threads =
      reply != nullptr ? QorDecodeThreads(reply, readable) : std::vector<TQorThreadRecord>();

  view.Clear();
  TQorRowMarks own;
  TQorListMarks& kept = (marks ? *marks : own)[TQorMarkedList::Threads];
  kept.Clear();
  {
    const TQorDbLock lock(view.Data());
    TQorRowWriter rows(view, kColumnNames);
    TQorNumberText number;
    // The threads of one process share its name: each process object is
    // looked up in the process table once.
    std::unordered_map<std::uint64_t, std::wstring> names;
    const TQorObjectIndex processRows(processes, L"PEPROCESS");
    std::vector<int> rowOf;
    rowOf.reserve(threads.size());
    for (const TQorThreadRecord& t : threads) {
      const int row = rows.AddRow(number.Address(false, t.threadObject));
      rowOf.push_back(row);
      if (row < 0) continue;
      rows.Set(row, kColThreadId, number.Decimal(t.threadId));
      rows.Set(row, kColProcess, number.Address(false, t.processObject));
      rows.Set(row, kColProcessId, number.Decimal(t.processId));
      if (t.processId <= 4) {
        rows.Set(row, kColProcessName, L"System");
      } else {
        auto known = names.find(t.processObject);
        if (known == names.end())
          known = names.emplace(t.processObject, processRows.Get(t.processObject, L"Filename (OBJ)")).first;
        rows.Set(row, kColProcessName, known->second);
      }
      rows.SetSparse(row, kColNotes, L"");
    }
    const TQorNotJudged t = MarkUnlinked(threads, rowOf, processObjects, hiding, hidingView, kept);
    if (hidingView) hidingView->State(TQorHidingCheck::UnlinkedProcess).notJudged = t;
  }
  if (!marks) QorWriteNotes(kept, *view.Data());
  view.UpdateView(true, false, true);
  view.SortOnColumn(0, true);
}
