#include "qorProcessViews.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr TQorProcessSource kSources[] = {TQorProcessSource::Snapshot, TQorProcessSource::SystemList,
                                          TQorProcessSource::IdSweep, TQorProcessSource::ThreadSweep};

bool Holds(const std::vector<TQorProcessSource>& list, TQorProcessSource source) {
  return std::find(list.begin(), list.end(), source) != list.end();
}

}  // namespace

std::wstring QorProcessSourceText(TQorProcessSource source) {
  switch (source) {
    case TQorProcessSource::Snapshot: return L"the process snapshot (toolhelp)";
    case TQorProcessSource::SystemList: return L"the system's process list";
    case TQorProcessSource::IdSweep: return L"the process ids that can be opened";
    case TQorProcessSource::ThreadSweep: return L"the owners of the thread ids that can be opened";
  }
  return std::wstring();
}

const char* QorProcessSourceKey(TQorProcessSource source) {
  switch (source) {
    case TQorProcessSource::Snapshot: return "toolhelp";
    case TQorProcessSource::SystemList: return "systemProcessList";
    case TQorProcessSource::IdSweep: return "openProcess";
    case TQorProcessSource::ThreadSweep: return "openThread";
  }
  return "";
}

std::vector<TQorProcessMissing> QorProcessesMissing(const TQorProcessSources& r) {
  std::unordered_map<std::uint32_t, const std::wstring*> snapshot, system;
  for (const TQorSnapshotProcess& p : r.snapshot) snapshot.emplace(p.processId, &p.name);
  for (const TQorSystemProcess& p : r.systemList) system.emplace(p.processId, &p.name);
  std::unordered_map<std::uint32_t, TQorOpenAnswer> opened;
  for (const TQorOpenedProcess& p : r.opened) opened.emplace(p.processId, p.answer);
  const std::unordered_set<std::uint32_t> owners(r.threadOwners.begin(), r.threadOwners.end());

  // Every id any source shows, in order.
  std::map<std::uint32_t, bool> ids;
  if (r.snapshotRead)
    for (const auto& [id, name] : snapshot) ids[id] = true;
  if (r.systemListRead)
    for (const auto& [id, name] : system) ids[id] = true;
  if (r.idsSwept)
    for (const auto& [id, answer] : opened) ids[id] = true;
  if (r.threadsSwept)
    for (const std::uint32_t id : owners) ids[id] = true;

  std::vector<TQorProcessMissing> missing;
  for (const auto& [id, unused] : ids) {
    if (id == 0) continue;
    const auto open = opened.find(id);
    const bool sweptHere = r.idsSwept && id % 4 == 0 && id <= r.sweptUpTo;
    if (r.idsSwept && open != opened.end() && open->second == TQorOpenAnswer::Exited) continue;
    TQorProcessMissing m;
    m.processId = id;
    for (const TQorProcessSource source : kSources) {
      bool read = false, shows = false, canMiss = true;
      switch (source) {
        case TQorProcessSource::Snapshot: read = r.snapshotRead; shows = snapshot.count(id) != 0; break;
        case TQorProcessSource::SystemList: read = r.systemListRead; shows = system.count(id) != 0; break;
        case TQorProcessSource::IdSweep:
          read = r.idsSwept;
          shows = open != opened.end();
          canMiss = sweptHere;
          break;
        case TQorProcessSource::ThreadSweep:
          read = r.threadsSwept;
          shows = owners.count(id) != 0;
          canMiss = false;
          break;
      }
      if (!read) continue;
      if (shows)
        m.shownBy.push_back(source);
      else if (canMiss)
        m.missedBy.push_back(source);
    }
    if (m.missedBy.empty() || m.shownBy.empty()) continue;
    if (const auto s = system.find(id); s != system.end() && !s->second->empty())
      m.name = *s->second;
    else if (const auto t = snapshot.find(id); t != snapshot.end())
      m.name = *t->second;
    missing.push_back(std::move(m));
  }
  return missing;
}

TQorProcessViews QorConfirmProcessViews(const TQorProcessSources& first, const TQorProcessSources& second) {
  TQorProcessViews views;
  const std::vector<TQorProcessMissing> a = QorProcessesMissing(first);
  const std::vector<TQorProcessMissing> b = QorProcessesMissing(second);
  std::unordered_map<std::uint32_t, const TQorProcessMissing*> later;
  for (const TQorProcessMissing& m : b) later.emplace(m.processId, &m);
  std::size_t confirmedLater = 0;
  for (const TQorProcessMissing& m : a) {
    const auto again = later.find(m.processId);
    if (again == later.end()) {
      ++views.dropped;
      continue;
    }
    const TQorProcessMissing& n = *again->second;
    TQorProcessMissing both;
    both.processId = m.processId;
    both.name = m.name.empty() ? n.name : m.name;
    for (const TQorProcessSource source : m.missedBy)
      if (Holds(n.missedBy, source)) both.missedBy.push_back(source);
    for (const TQorProcessSource source : m.shownBy)
      if (Holds(n.shownBy, source)) both.shownBy.push_back(source);
    const bool renamed = !m.name.empty() && !n.name.empty() && m.name != n.name;
    ++confirmedLater;
    if (both.missedBy.empty() || both.shownBy.empty() || renamed) {
      ++views.dropped;
      continue;
    }
    views.hidden.push_back(std::move(both));
  }
  // The later reading's candidates the first did not have.
  views.dropped += static_cast<std::uint32_t>(b.size() - confirmedLater);
  const auto notRead = [&views](bool a1, bool a2, TQorProcessSource source) {
    if (!a1 || !a2) views.notRead.push_back(source);
  };
  notRead(first.snapshotRead, second.snapshotRead, TQorProcessSource::Snapshot);
  notRead(first.systemListRead, second.systemListRead, TQorProcessSource::SystemList);
  notRead(first.idsSwept, second.idsSwept, TQorProcessSource::IdSweep);
  notRead(first.threadsSwept, second.threadsSwept, TQorProcessSource::ThreadSweep);
  return views;
}
