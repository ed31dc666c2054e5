// The simulated kernel: a model of the Filter Manager with the program's
// driver loaded into it, answering from a scenario. It offers the same
// operations as the FLTLIB entry points (the Windows side binds them to the
// entry-point table) and keeps the state a test wants to see: what is loaded,
// which handles are open, which volumes are attached, and every call made.
// Portable: no Windows call; results are HRESULT values.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qorSimEncode.h"
#include "qorSimScenario.h"

constexpr std::int32_t kQorSimOk = 0;
constexpr std::int32_t kQorSimInvalidFunction = static_cast<std::int32_t>(0x80070001);  // unknown request code
constexpr std::int32_t kQorSimNotFound = static_cast<std::int32_t>(0x80070002);         // unknown port
constexpr std::int32_t kQorSimInvalidHandle = static_cast<std::int32_t>(0x80070006);
constexpr std::int32_t kQorSimInsufficientBuffer = static_cast<std::int32_t>(0x8007007A);
constexpr std::int32_t kQorSimInvalidArg = static_cast<std::int32_t>(0x80070057);
constexpr std::int32_t kQorSimAlreadyRunning = static_cast<std::int32_t>(0x80070420);
constexpr std::int32_t kQorSimNoScenario = static_cast<std::int32_t>(0x8007064A);       // bad configuration
constexpr std::int32_t kQorSimInstanceCollision = static_cast<std::int32_t>(0x801F0012);
constexpr std::int32_t kQorSimFilterNotFound = static_cast<std::int32_t>(0x801F0013);

// The driver's identity inside the simulated Filter Manager.
constexpr const wchar_t* kQorSimFilterName = L"qorKelvaro";
constexpr const wchar_t* kQorSimPortName = L"\\qorKelvaroPort";
constexpr const wchar_t* kQorSimInstanceName = L"qorKelvaro Instance";

// A process of the live snapshot, with its image path in kernel form.
struct TQorSimLiveProcess {
  std::uint32_t processId = 0;
  std::wstring imagePath;
};

// The kernel's process list: the live processes (when the scenario mirrors
// them) with the scenario's overrides applied, then the extra processes.
std::vector<TQorProcessRecord> QorSimKernelProcesses(const TQorSimScenario& s,
                                                     const std::vector<TQorSimLiveProcess>& live);
// The kernel's process list leaves out the live processes the scenario names
// as started between the two reads; their threads stay in the thread list.
//
// The kernel's thread list: the scenario's threads, then the threads made up
// for each mirrored live process.
std::vector<TQorThreadRecord> QorSimKernelThreads(const TQorSimScenario& s, const std::vector<TQorSimLiveProcess>& live);
// The driver list and the thread list of a reading (1 the first), with the
// scenario's changes between readings applied.
std::vector<TQorDriverRecord> QorSimKernelDrivers(const TQorSimScenario& s, int reading);
std::vector<TQorThreadRecord> QorSimReadingThreads(std::vector<TQorThreadRecord> threads, const TQorSimScenario& s,
                                                   int reading);
// A routine's answer: listed by name, else by the default rule, else 0 and 0.
TQorRoutineAddresses QorSimRoutineAnswer(const TQorSimScenario& s, const std::wstring& name, std::uint32_t selector,
                                         std::uint32_t index);

// The system's list of loaded kernel images that the simulated machine gives
// user mode: every driver record (the scenario's, or those of its raw driver
// reply, as for a capture) with a non-zero image base, once per base, named by
// its image path, less the unlisted ones; the bases cut to their low 32 bits
// when the scenario asks. Nothing when the list cannot be read.
std::optional<TQorLoadedModuleList> QorSimLoadedModules(const TQorSimScenario& s);
// Whether the simulated file-system filter removes an entry named name (its
// long or its short name) from a listing of folder: a hidden file's path is
// folder\name, without regard to case.
bool QorSimHidesFile(const TQorSimScenario& s, const std::wstring& folder, const std::wstring& name);

class TQorSimKernel {
 public:
  using LiveSnapshot = std::function<std::vector<TQorSimLiveProcess>()>;

  TQorSimKernel() = default;
  // Without a scenario every entry point fails with kQorSimNoScenario.
  void SetScenario(TQorSimScenario scenario);
  void ClearScenario();
  void SetLiveSnapshot(LiveSnapshot snapshot);

  std::int32_t FilterLoad(std::wstring_view filterName);
  std::int32_t FilterUnload(std::wstring_view filterName);
  std::int32_t FilterCreate(std::wstring_view filterName, std::uintptr_t& filter);
  std::int32_t FilterClose(std::uintptr_t handle);  // a filter handle or a port handle
  std::int32_t FilterConnectCommunicationPort(std::wstring_view portName, std::uintptr_t& port);
  std::int32_t FilterSendMessage(std::uintptr_t port, const void* in, std::uint32_t inSize, void* out,
                                 std::uint32_t outSize, std::uint32_t& returned);
  std::int32_t FilterAttach(std::wstring_view filterName, std::wstring_view volumeName, const wchar_t* instanceName,
                            std::uint32_t createdNameBytes, wchar_t* createdName);

  // What the driver writes for one request into out (request 9 completes the
  // buffer in place). Used by FilterSendMessage and by the dump command.
  std::int32_t Answer(std::uint32_t code, void* out, std::uint32_t outSize, std::uint32_t& returned);

  // What user mode sees of the simulated machine (QorSimLoadedModules and
  // QorSimHidesFile of the scenario): nothing, and no file hidden, without a
  // scenario.
  std::optional<TQorLoadedModuleList> LoadedModules() const;
  bool HidesFile(const std::wstring& folder, const std::wstring& name) const;
  // The scenario's list of known drivers; nothing without one.
  std::optional<std::filesystem::path> KnownDriverList() const;

  bool HasScenario() const;
  bool IsLoaded() const;
  std::size_t OpenHandleCount() const;  // filter handles and ports not closed yet
  std::vector<std::wstring> AttachedVolumes() const;
  std::vector<std::wstring> CallLog() const;  // "FilterLoad(qorKelvaro) = 0x00000000", ...
  void ClearCallLog();

 private:
  std::int32_t Fails(TQorSimEntry e) const;
  std::int32_t Log(const std::wstring& call, std::int32_t hr);

  mutable std::recursive_mutex lock_;
  bool hasScenario_ = false;
  TQorSimScenario scenario_;
  LiveSnapshot live_;
  bool loaded_ = false;
  // The readings of the driver and thread lists since the driver was loaded.
  int driverReadings_ = 0;
  int threadReadings_ = 0;
  std::uintptr_t nextHandle_ = 0x5A10;
  std::set<std::uintptr_t> filters_;
  std::set<std::uintptr_t> ports_;
  std::vector<std::wstring> attached_;
  std::vector<std::wstring> log_;
};
