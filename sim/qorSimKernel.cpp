/*
 * Plays the kernel's side of the conversation from a scenario. The free functions work out the
 * lists as pure results of the scenario, the live processes and the number of the reading;
 * TQorSimKernel adds the session: loaded driver, handles, attached volumes and call log, under one
 * lock. An entry point first asks Fails for a planned failure, then checks the state, and logs its
 * result. Messages need a scenario, a loaded driver and a connected port, in that order;
 * FilterSendMessage then passes the request to Answer, which picks the records and has them
 * encoded into the caller's buffer.
 */
#include "qorSimKernel.h"

#include <algorithm>
#include <stdexcept>
#include <cstdio>
#include <cstring>

#include "qorStrings.h"

namespace {

// Cuts after the last backslash or colon, so "C:\a\b.sys" and "C:b.sys" both give "b.sys". A path
// that ends in a backslash gives an empty name.
std::wstring FilePart(const std::wstring& path) {
  auto p = path.find_last_of(L"\\:");
  return p == std::wstring::npos ? path : path.substr(p + 1);
}

// The cast to unsigned shows the bits of a negative result: -2147024894 becomes 0x80070002.
std::wstring Hex(std::int32_t hr) {
  wchar_t b[16];
  std::swprintf(b, 16, L"0x%08X", static_cast<unsigned>(hr));
  return b;
}

// Made-up but stable kernel addresses for mirrored processes and threads.
std::uint64_t ProcessObjectOf(std::uint32_t pid) { return 0xFFFFC68000000000ull + static_cast<std::uint64_t>(pid) * 0x800; }

bool Named(const std::vector<std::wstring>& names, const std::wstring& fileName) {
  for (const std::wstring& name : names)
    if (QorSameText(name, fileName)) return true;
  return false;
}

// Used for both the process list and the thread list, so an excluded process leaves no threads
// behind, unlike one in startedBetween.
bool Excluded(const TQorSimScenario& s, const TQorSimLiveProcess& lp) {
  return Named(s.mirrorExclude, FilePart(lp.imagePath));
}

// A DOS path as the filter compares it: backslashes, without the "\\?\"
// prefix and without trailing backslashes.
std::wstring ComparablePath(std::wstring path) {
  // Slashes are turned first so that the prefix is found in either spelling: "//?/C:/a/" becomes
  // "\\?\C:\a\" and ends as "C:\a".
  std::replace(path.begin(), path.end(), L'/', L'\\');
  if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

}  // namespace

std::vector<TQorProcessRecord> QorSimKernelProcesses(const TQorSimScenario& s,
                                                     const std::vector<TQorSimLiveProcess>& live) {
  std::vector<TQorProcessRecord> out;
  if (s.mirrorLiveProcesses) {
    for (const auto& lp : live) {
      if (Excluded(s, lp) || Named(s.startedBetween, FilePart(lp.imagePath))) continue;
      TQorProcessRecord p;
      p.processObject = ProcessObjectOf(lp.processId);
      p.processId = lp.processId;
      p.exitStatus = kQorStillActive;
      // Derived from the process id, so that repeated readings agree: process 1234 gets 40 + 34 =
      // 74 handles and 900 + 1234 = 2134 pointers.
      p.handles = 40 + lp.processId % 200;
      p.pointers = 900 + lp.processId % 5000;
      // Leaves one unit of the field for the terminator.
      p.imagePath = lp.imagePath.substr(0, kQorNameUnits - 1);
      p.recordedName = FilePart(p.imagePath);
      // Taken from the uncut path, so an override still finds its process when the record's path
      // was shortened.
      std::wstring image = FilePart(lp.imagePath);
      // The loop goes on after a match: several overrides may apply to one process, and the later
      // one wins. Replacing the image path does not change the recorded name, which was derived
      // before.
      for (const auto& ov : s.processOverrides) {
        if (!QorSameText(ov.image, image)) continue;
        if (ov.imagePath) p.imagePath = *ov.imagePath;
        if (ov.recordedName) p.recordedName = *ov.recordedName;
      }
      out.push_back(std::move(p));
    }
  }
  out.insert(out.end(), s.extraProcesses.begin(), s.extraProcesses.end());
  // The extra processes stand last, so they are the first to be lost when the list exceeds the
  // capacity.
  if (out.size() > kQorKernelListCapacity) out.resize(kQorKernelListCapacity);
  return out;
}

std::vector<TQorThreadRecord> QorSimKernelThreads(const TQorSimScenario& s,
                                                  const std::vector<TQorSimLiveProcess>& live) {
  // The scenario's own threads go first and so survive the cut at the end before the mirrored ones
  // do.
  std::vector<TQorThreadRecord> out = s.threads;
  if (s.mirrorLiveProcesses) {
    for (const auto& lp : live) {
      if (Excluded(s, lp)) continue;
      for (std::uint32_t k = 0; k < s.threadsPerLiveProcess; ++k) {
        TQorThreadRecord t;
        t.processObject = ProcessObjectOf(lp.processId);
        t.processId = lp.processId;
        // Process 8 gets thread ids 516, 520 and so on, and objects at 0x400, 0x410 and so on past
        // its own object. Up to 64 threads stay within the 0x800 bytes between the objects of
        // neighbouring process ids.
        t.threadObject = t.processObject + 0x400 + 0x10 * k;
        t.threadId = lp.processId * 64 + 4 * (k + 1);
        out.push_back(t);
      }
    }
  }
  if (out.size() > kQorThreadCapacity) out.resize(kQorThreadCapacity);
  return out;
}

std::vector<TQorDriverRecord> QorSimKernelDrivers(const TQorSimScenario& s, int reading) {
  // s.drivers holds the drivers of both moments. Those loaded in between are missing from the
  // first reading, those unloaded in between from the second and later ones.
  const std::vector<std::wstring>& gone =
      reading <= 1 ? s.betweenReadings.loadedDrivers : s.betweenReadings.unloadedDrivers;
  if (gone.empty()) return s.drivers;
  std::vector<TQorDriverRecord> out;
  for (const TQorDriverRecord& d : s.drivers)
    if (!Named(gone, FilePart(d.imagePath))) out.push_back(d);
  return out;
}

std::vector<TQorThreadRecord> QorSimReadingThreads(std::vector<TQorThreadRecord> threads, const TQorSimScenario& s,
                                                   int reading) {
  const std::vector<std::uint32_t>& ended = s.betweenReadings.endedProcesses;
  if (reading <= 1 || ended.empty()) return threads;
  threads.erase(std::remove_if(threads.begin(), threads.end(),
                               [&ended](const TQorThreadRecord& t) {
                                 // Matches by process id, so the scenario's own threads of an
                                 // ended process disappear along with the mirrored ones.
                                 return std::find(ended.begin(), ended.end(), t.processId) != ended.end();
                               }),
                threads.end());
  return threads;
}

TQorRoutineAddresses QorSimRoutineAnswer(const TQorSimScenario& s, const std::wstring& name, std::uint32_t selector,
                                         std::uint32_t index) {
  TQorRoutineAddresses a;
  auto it = s.routines.find(name);
  // A listed routine is answered as it stands, even with zeros; the default rule is not tried.
  if (it != s.routines.end()) {
    a.entry = it->second.entry;
    a.serviceTable = it->second.serviceTable;
    return a;
  }
  const TQorSimRoutineDefault& d = s.routineDefault;
  if (!d.present || name.empty()) return a;
  // With selector 0 the index spreads the addresses: offset 0x20 and index 3 give zeroBase + 0x50
  // if zeroSize is larger than that. Otherwise the selector is added to the offset. The remainder
  // keeps the address inside the range, so the size used must not be 0.
  if (selector == 0 && d.zeroBase != 0)
    a.entry = d.zeroBase + (d.offset + 0x10ull * index) % d.zeroSize;
  else
    a.entry = d.moduleBase + (d.offset + selector) % d.moduleSize;
  a.serviceTable = d.serviceTableIsEntry ? a.entry : 0;
  return a;
}

std::optional<TQorLoadedModuleList> QorSimLoadedModules(const TQorSimScenario& s) {
  if (s.loadedModules.unavailable) return std::nullopt;
  // A raw driver reply takes the place of the driver records here as it does in Answer, so both
  // views describe the same machine.
  auto raw = s.rawReplies.find(kQorReqDrivers);
  const std::vector<TQorDriverRecord> drivers =
      raw == s.rawReplies.end() ? s.drivers : QorDecodeDrivers(raw->second.data(), raw->second.size());
  TQorLoadedModuleList list;
  list.lowHalves = s.loadedModules.lowHalves;
  std::set<std::uint64_t> bases;
  for (const TQorDriverRecord& d : drivers) {
    // The base is noted before the name tests below. If the first record with a base is then left
    // out, a later one with the same base is dropped as well.
    if (d.imageBase == 0 || !bases.insert(d.imageBase).second) continue;
    if (Named(s.loadedModules.unlisted, FilePart(d.imagePath))) continue;
    // No reading number is involved: the list shows the state after the change, without the
    // unloaded drivers and with the newly loaded ones.
    if (Named(s.betweenReadings.unloadedDrivers, FilePart(d.imagePath))) continue;
    TQorLoadedModule m;
    // zeroBases takes precedence over lowHalves. With the latter, 0xFFFFF80012340000 becomes
    // 0x12340000.
    m.imageBase = s.loadedModules.zeroBases   ? 0
                  : s.loadedModules.lowHalves ? d.imageBase & 0xFFFFFFFFu
                                              : d.imageBase;
    m.imageSize = d.imageSize;
    m.name = d.imagePath;
    // One non-zero base is enough. With zeroBases the modules are still listed by name and size,
    // but available is not set here.
    list.available = list.available || m.imageBase != 0;
    list.modules.push_back(std::move(m));
  }
  return list;
}

bool QorSimHidesFile(const TQorSimScenario& s, const std::wstring& folder, const std::wstring& name) {
  if (name.empty()) return false;
  const std::wstring listed = ComparablePath(folder);
  for (const std::wstring& hidden : s.hiddenFiles) {
    const std::wstring path = ComparablePath(hidden);
    // Splits into folder and name. For "C:\x.sys" the folder is "C:", which equals a listing of
    // "C:\" because ComparablePath drops the trailing backslash. A path without a folder hides
    // nothing.
    const auto slash = path.rfind(L'\\');
    if (slash == std::wstring::npos) continue;
    if (QorSameText(path.substr(slash + 1), name) && QorSameText(path.substr(0, slash), listed)) return true;
  }
  return false;
}

// Replaces only the scenario. The loaded state, handles, attached volumes, log and reading
// counters carry on, so a scenario set after the first reading continues with the second.
void TQorSimKernel::SetScenario(TQorSimScenario scenario) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  scenario_ = std::move(scenario);
  hasScenario_ = true;
}

void TQorSimKernel::ClearScenario() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  scenario_ = TQorSimScenario{};
  hasScenario_ = false;
}

void TQorSimKernel::SetLiveSnapshot(LiveSnapshot snapshot) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // The function is kept and called by Answer for the process and thread requests, while the lock
  // is held.
  live_ = std::move(snapshot);
}

// The caller holds the lock. A planned failure of 0 has the same effect as none, since callers go
// on when the result is 0.
std::int32_t TQorSimKernel::Fails(TQorSimEntry e) const {
  if (!hasScenario_) return kQorSimNoScenario;
  const auto& f = scenario_.failures[static_cast<int>(e)];
  return f ? *f : kQorSimOk;
}

// Returns hr unchanged so that an entry point can log and return in one statement. The caller
// holds the lock.
std::int32_t TQorSimKernel::Log(const std::wstring& call, std::int32_t hr) {
  log_.push_back(call + L" = " + Hex(hr));
  return hr;
}

std::int32_t TQorSimKernel::FilterLoad(std::wstring_view filterName) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  std::wstring call = L"FilterLoad(" + std::wstring(filterName) + L")";
  if (std::int32_t hr = Fails(TQorSimEntry::Load)) return Log(call, hr);
  if (!QorSameText(filterName, kQorSimFilterName)) return Log(call, kQorSimNotFound);
  if (loaded_) return Log(call, kQorSimAlreadyRunning);
  loaded_ = true;
  // The next driver or thread request counts as reading 1 again, so a reload replays the
  // scenario's changes between readings.
  driverReadings_ = threadReadings_ = 0;
  return Log(call, kQorSimOk);
}

std::int32_t TQorSimKernel::FilterUnload(std::wstring_view filterName) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  std::wstring call = L"FilterUnload(" + std::wstring(filterName) + L")";
  if (std::int32_t hr = Fails(TQorSimEntry::Unload)) return Log(call, hr);
  if (!QorSameText(filterName, kQorSimFilterName) || !loaded_) return Log(call, kQorSimFilterNotFound);
  // Unloading tears down the driver's instances; handles that the program
  // still holds stay open but lead nowhere.
  loaded_ = false;
  // Without this, attaching the same volume after a reload would report a collision.
  attached_.clear();
  return Log(call, kQorSimOk);
}

std::int32_t TQorSimKernel::FilterCreate(std::wstring_view filterName, std::uintptr_t& filter) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  std::wstring call = L"FilterCreate(" + std::wstring(filterName) + L")";
  if (std::int32_t hr = Fails(TQorSimEntry::Create)) return Log(call, hr);
  if (!QorSameText(filterName, kQorSimFilterName) || !loaded_) return Log(call, kQorSimFilterNotFound);
  // Filters and ports draw from one counter that only goes up, so a value is in at most one of the
  // two sets and a closed handle does not return.
  filter = nextHandle_;
  nextHandle_ += 4;
  filters_.insert(filter);
  return Log(call, kQorSimOk);
}

std::int32_t TQorSimKernel::FilterClose(std::uintptr_t handle) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  wchar_t b[32];
  std::swprintf(b, 32, L"FilterClose(0x%llX)", static_cast<unsigned long long>(handle));
  if (std::int32_t hr = Fails(TQorSimEntry::Close)) return Log(b, hr);
  // The loaded state is not checked, so handles can still be closed after an unload. Closing one
  // twice gives kQorSimInvalidHandle.
  if (filters_.erase(handle) || ports_.erase(handle)) return Log(b, kQorSimOk);
  return Log(b, kQorSimInvalidHandle);
}

std::int32_t TQorSimKernel::FilterConnectCommunicationPort(std::wstring_view portName, std::uintptr_t& port) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  std::wstring call = L"FilterConnectCommunicationPort(" + std::wstring(portName) + L")";
  if (std::int32_t hr = Fails(TQorSimEntry::Connect)) return Log(call, hr);
  // The port name must match exactly, while filter names are compared with QorSameText.
  if (!loaded_ || portName != kQorSimPortName) return Log(call, kQorSimNotFound);
  port = nextHandle_;
  nextHandle_ += 4;
  ports_.insert(port);
  return Log(call, kQorSimOk);
}

std::int32_t TQorSimKernel::FilterSendMessage(std::uintptr_t port, const void* in, std::uint32_t inSize, void* out,
                                              std::uint32_t outSize, std::uint32_t& returned) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  std::uint32_t code = 0;
  bool hasCode = in != nullptr && inSize >= 4;
  if (hasCode) std::memcpy(&code, in, 4);  // little-endian on every Windows target
  std::wstring call = L"FilterSendMessage(" + (hasCode ? std::to_wstring(code) : std::wstring(L"?")) + L")";
  if (std::int32_t hr = Fails(TQorSimEntry::Send)) {
    // A list of codes limits the planned failure to those requests; an empty list lets it hit them
    // all. Without a scenario there is nothing to limit and the call fails.
    const auto& codes = scenario_.failSendCodes;
    if (!hasScenario_ || codes.empty() || std::find(codes.begin(), codes.end(), code) != codes.end())
      return Log(call, hr);
  }
  if (!ports_.count(port) || !loaded_) return Log(call, kQorSimInvalidHandle);
  if (!hasCode) return Log(call, kQorSimInvalidArg);
  const auto& throwing = scenario_.throwOnCodes;
  if (std::find(throwing.begin(), throwing.end(), code) != throwing.end()) {
    // Logged before the throw because nothing after it runs. The guard releases the lock as the
    // exception leaves.
    Log(call, kQorSimOk);
    throw std::runtime_error("simulated fault while sending request " + std::to_string(code));
  }
  std::uint32_t written = 0;
  std::int32_t hr = Answer(code, out, outSize, written);
  // On failure the caller's value stays as it was; on success it is 0 unless the scenario reports
  // lengths.
  if (hr == kQorSimOk) returned = scenario_.reportsLength ? written : 0;
  return Log(call, hr);
}

std::int32_t TQorSimKernel::Answer(std::uint32_t code, void* out, std::uint32_t outSize, std::uint32_t& returned) {
  // FilterSendMessage calls this with the lock already held, which is why the mutex is recursive.
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!hasScenario_) return kQorSimNoScenario;
  if (code != kQorReqDriverVersion && QorReplyStride(code) == 0) return kQorSimInvalidFunction;
  if (out == nullptr || outSize < 4) return kQorSimInsufficientBuffer;
  // A raw reply goes out byte for byte, cut to the buffer. It bypasses the record lists and
  // reportedCounts and does not advance the reading counters.
  auto raw = scenario_.rawReplies.find(code);
  if (raw != scenario_.rawReplies.end()) {
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(raw->second.size(), outSize));
    if (n) std::memcpy(out, raw->second.data(), n);
    returned = n;
    return kQorSimOk;
  }
  std::vector<TQorSimLiveProcess> live;
  // The snapshot is taken only for the two requests that use it. Without a snapshot function the
  // mirrored part is empty.
  if ((code == kQorReqProcesses || code == kQorReqThreads) && scenario_.mirrorLiveProcesses && live_) live = live_();
  const TQorSimScenario& s = scenario_;
  switch (code) {
    case kQorReqDriverVersion: returned = QorEncodeDriverVersion(s.driverVersion, out, outSize); break;
    case kQorReqObjectTypes: returned = QorEncodeObjectTypes(s.objectTypes, out, outSize); break;
    // Incremented before use, so the first request after a load is reading 1. Direct calls of
    // Answer count as readings too.
    case kQorReqDrivers: returned = QorEncodeDrivers(QorSimKernelDrivers(s, ++driverReadings_), out, outSize); break;
    case kQorReqDevices: returned = QorEncodeDevices(s.devices, out, outSize); break;
    case kQorReqProcesses: returned = QorEncodeProcesses(QorSimKernelProcesses(s, live), out, outSize); break;
    case kQorReqThreads:
      // Ended processes are removed after the cut to capacity, so threads lost to that cut do not
      // move up into the free places.
      returned = QorEncodeThreads(QorSimReadingThreads(QorSimKernelThreads(s, live), s, ++threadReadings_), out,
                                  outSize);
      break;
    case kQorReqDPCs: returned = QorEncodeDPCs(s.dpcs, out, outSize); break;
    case kQorReqFiles: returned = QorEncodeFiles(s.files, out, outSize); break;
    case kQorReqRoutines:
      // Here out is input as well: the names and selectors are read from it and the addresses
      // written beside them.
      returned = QorCompleteRoutines(out, outSize, [&s](const std::wstring& name, std::uint32_t selector, std::uint32_t i) {
        return QorSimRoutineAnswer(s, name, selector, i);
      });
      break;
    default: return kQorSimInvalidFunction;
  }
  const auto reported = s.reportedCounts.find(code);
  // Changes only the first four bytes; the records and the returned length stay. With 3 records
  // written and 5 reported, the count claims two more than were encoded.
  if (reported != s.reportedCounts.end()) QorPutU32(static_cast<std::uint8_t*>(out), reported->second);
  return kQorSimOk;
}

std::int32_t TQorSimKernel::FilterAttach(std::wstring_view filterName, std::wstring_view volumeName,
                                         const wchar_t* instanceName, std::uint32_t createdNameBytes,
                                         wchar_t* createdName) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  std::wstring call = L"FilterAttach(" + std::wstring(filterName) + L", " + std::wstring(volumeName) + L")";
  if (std::int32_t hr = Fails(TQorSimEntry::Attach)) return Log(call, hr);
  if (!QorSameText(filterName, kQorSimFilterName) || !loaded_) return Log(call, kQorSimFilterNotFound);
  if (volumeName.empty()) return Log(call, kQorSimInvalidArg);
  // One instance per volume is allowed, whatever instance name is asked for.
  for (const auto& v : attached_)
    if (QorSameText(v, volumeName)) return Log(call, kQorSimInstanceCollision);
  attached_.emplace_back(volumeName);
  std::wstring_view name = instanceName ? std::wstring_view(instanceName) : std::wstring_view(kQorSimInstanceName);
  // The size comes in bytes. With a two-byte wchar_t, 64 bytes are 32 units: at most 31 characters
  // and the terminator. A longer name is cut and the call still succeeds.
  std::size_t units = createdNameBytes / sizeof(wchar_t);
  if (createdName != nullptr && units > 0) {
    std::size_t n = std::min(name.size(), units - 1);
    std::copy_n(name.data(), n, createdName);
    createdName[n] = 0;
  }
  return Log(call, kQorSimOk);
}

std::optional<TQorLoadedModuleList> TQorSimKernel::LoadedModules() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!hasScenario_) return std::nullopt;
  return QorSimLoadedModules(scenario_);
}

bool TQorSimKernel::HidesFile(const std::wstring& folder, const std::wstring& name) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return hasScenario_ && QorSimHidesFile(scenario_, folder, name);
}

std::optional<std::filesystem::path> TQorSimKernel::KnownDriverList() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!hasScenario_) return std::nullopt;
  return scenario_.knownDriverList;
}

bool TQorSimKernel::HasScenario() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return hasScenario_;
}

bool TQorSimKernel::IsLoaded() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return loaded_;
}

std::size_t TQorSimKernel::OpenHandleCount() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // An unload does not lower this number; only FilterClose does.
  return filters_.size() + ports_.size();
}

std::vector<std::wstring> TQorSimKernel::AttachedVolumes() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return attached_;
}

std::vector<std::wstring> TQorSimKernel::CallLog() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // Returns a copy, which later calls do not change.
  return log_;
}

void TQorSimKernel::ClearCallLog() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  log_.clear();
}
