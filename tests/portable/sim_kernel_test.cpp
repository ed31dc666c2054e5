// The simulated Filter Manager and driver: the order of calls, the failures a
// scenario can ask for, and the replies.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "qorBase64.h"
#include "qorReplyBytes.h"
#include "qorSimKernel.h"

namespace {

// A scenario that fails to parse is reported with EXPECT, because the fatal ASSERT form needs a
// function returning void. The test then goes on with whatever s holds. The message is narrowed
// one wide character at a time, so only ASCII text in it prints as written.
TQorSimScenario Parse(const std::string& text) {
  TQorSimScenario s;
  std::wstring error;
  EXPECT_TRUE(QorParseScenario(text, "k.json", s, error)) << std::string(error.begin(), error.end());
  return s;
}

// Takes a kernel through load, create and connect, the order in which each call finds what it
// needs. A test starting from here already has three log entries and two open handles, one for the
// filter and one for the port.
struct Connected {
  TQorSimKernel k;
  std::uintptr_t filter = 0, port = 0;
  explicit Connected(const std::string& text) {
    // The scenario has to come first: without one, every call made below would fail with
    // kQorSimNoScenario.
    k.SetScenario(Parse(text));
    EXPECT_EQ(k.FilterLoad(L"qorKelvaro"), kQorSimOk);
    EXPECT_EQ(k.FilterCreate(L"qorKelvaro", filter), kQorSimOk);
    EXPECT_EQ(k.FilterConnectCommunicationPort(L"\\qorKelvaroPort", port), kQorSimOk);
  }
  // Sends one request over the connected port. The size of out is passed as the reply capacity, so
  // the caller must size the vector before the call; an empty one offers no room for an answer.
  std::int32_t Send(std::uint32_t code, std::vector<std::uint8_t>& out, std::uint32_t& returned) {
    std::uint8_t request[8] = {};
    QorPutU32(request, code);
    // Code 1 is sent as the bare 4-byte code. Other codes go out as 8 bytes, the second half being
    // the zeros the request was initialised with.
    return k.FilterSendMessage(port, request, code == 1 ? 4 : 8, out.data(), static_cast<std::uint32_t>(out.size()),
                               returned);
  }
};

// Follows one driver from load to unload and then checks the log, so any call added to or removed
// from this test shifts the indexes used at the end.
TEST(SimKernel, WholeCycle) {
  Connected c(R"({"driverVersion": 768})");
  std::vector<std::uint8_t> out(4);
  std::uint32_t returned = 0;
  EXPECT_EQ(c.Send(1, out, returned), kQorSimOk);
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(QorGetU32(out.data()), 768u);
  wchar_t instance[260] = {};
  // The buffer length is passed in bytes, not in characters, hence sizeof rather than the 260
  // units of the array.
  EXPECT_EQ(c.k.FilterAttach(L"qorKelvaro", L"c:", nullptr, sizeof instance, instance), kQorSimOk);
  EXPECT_STREQ(instance, L"qorKelvaro Instance");
  EXPECT_EQ(c.k.AttachedVolumes(), std::vector<std::wstring>{L"c:"});
  // Volume names are compared without regard to case, so C: collides with the c: attached above,
  // and the list of volumes keeps its single entry.
  EXPECT_EQ(c.k.FilterAttach(L"qorKelvaro", L"C:", nullptr, 0, nullptr), kQorSimInstanceCollision);
  // The filter and the port each hold one handle; attaching to a volume opens none.
  EXPECT_EQ(c.k.OpenHandleCount(), 2u);
  EXPECT_EQ(c.k.FilterClose(c.port), kQorSimOk);
  EXPECT_EQ(c.k.FilterClose(c.filter), kQorSimOk);
  // A handle is good for one close. Closing it again fails just as closing zero does, which was
  // never handed out.
  EXPECT_EQ(c.k.FilterClose(c.port), kQorSimInvalidHandle);
  EXPECT_EQ(c.k.FilterClose(0), kQorSimInvalidHandle);
  EXPECT_EQ(c.k.FilterUnload(L"qorKelvaro"), kQorSimOk);
  EXPECT_FALSE(c.k.IsLoaded());
  EXPECT_EQ(c.k.OpenHandleCount(), 0u);
  // Nothing detached c: explicitly, so it is the unload that has to drop the attachment.
  EXPECT_TRUE(c.k.AttachedVolumes().empty());
  auto log = c.k.CallLog();
  // Three calls from the constructor, one send, two attaches, four closes and one unload make 11.
  // Failed calls are logged as well: the colliding attach and the two rejected closes are among
  // them. ASSERT keeps the indexing below within the vector.
  ASSERT_EQ(log.size(), 11u);
  EXPECT_EQ(log[0], L"FilterLoad(qorKelvaro) = 0x00000000");
  // A send is logged with its request code, where the load and unload entries show the filter
  // name.
  EXPECT_EQ(log[3], L"FilterSendMessage(1) = 0x00000000");
  EXPECT_EQ(log[10], L"FilterUnload(qorKelvaro) = 0x00000000");
}

// Walks one kernel through its states in order: no scenario, scenario but not loaded, loaded, and
// unloaded with handles still open. Each block relies on the state left by the one before.
TEST(SimKernel, StateRules) {
  TQorSimKernel k;
  // A value no successful call has produced, so that a failing call which wrote to its output
  // would show up in the check on h below.
  std::uintptr_t h = 77;
  EXPECT_EQ(k.FilterLoad(L"qorKelvaro"), kQorSimNoScenario);  // no scenario: everything fails
  EXPECT_EQ(k.FilterCreate(L"qorKelvaro", h), kQorSimNoScenario);
  k.SetScenario(Parse("{}"));
  EXPECT_EQ(k.FilterCreate(L"qorKelvaro", h), kQorSimFilterNotFound);  // not loaded yet
  // Before the load the port does not exist, so connecting gives kQorSimNotFound, while create and
  // unload give the separate status for a missing filter.
  EXPECT_EQ(k.FilterConnectCommunicationPort(L"\\qorKelvaroPort", h), kQorSimNotFound);
  EXPECT_EQ(k.FilterUnload(L"qorKelvaro"), kQorSimFilterNotFound);
  EXPECT_EQ(h, 77u);  // outputs untouched on failure
  EXPECT_EQ(k.FilterLoad(L"other"), kQorSimNotFound);
  // The filter name is matched without regard to case. The next load, spelled differently,
  // therefore meets the same running driver and is refused.
  EXPECT_EQ(k.FilterLoad(L"QORKELVARO"), kQorSimOk);
  EXPECT_EQ(k.FilterLoad(L"qorKelvaro"), kQorSimAlreadyRunning);
  EXPECT_EQ(k.FilterConnectCommunicationPort(L"\\otherPort", h), kQorSimNotFound);
  std::uintptr_t a = 0, b = 0;
  EXPECT_EQ(k.FilterCreate(L"qorKelvaro", a), kQorSimOk);
  EXPECT_EQ(k.FilterCreate(L"qorKelvaro", b), kQorSimOk);  // a second handle over the first
  EXPECT_NE(a, b);
  EXPECT_EQ(k.OpenHandleCount(), 2u);
  std::uintptr_t port = 0;
  EXPECT_EQ(k.FilterConnectCommunicationPort(L"\\qorKelvaroPort", port), kQorSimOk);
  // The unload succeeds although a, b and port are still open; open handles do not hold the driver
  // in place.
  EXPECT_EQ(k.FilterUnload(L"qorKelvaro"), kQorSimOk);
  // The 5 in returned is again a marker: the failed send must not even reset it to zero.
  std::uint32_t request[2] = {1, 0}, reply = 0, returned = 5;
  EXPECT_EQ(k.FilterSendMessage(port, request, 4, &reply, 4, returned), kQorSimInvalidHandle);  // driver gone
  EXPECT_EQ(returned, 5u);
}

// Each row makes one entry point fail and then calls all of them in their usual order. Comparing
// "was it denied" with "is it this row's entry" checks both directions at once: the chosen call
// fails with the requested status, and no other call returns that status.
TEST(SimKernel, ScenarioFailures) {
  struct Case {
    const char* failures;
    TQorSimEntry entry;
  };
  const Case cases[] = {{R"({"load": "0x80070005"})", TQorSimEntry::Load},
                        {R"({"create": "0x80070005"})", TQorSimEntry::Create},
                        {R"({"connect": "0x80070005"})", TQorSimEntry::Connect},
                        {R"({"send": "0x80070005"})", TQorSimEntry::Send},
                        {R"({"attach": "0x80070005"})", TQorSimEntry::Attach},
                        {R"({"close": "0x80070005"})", TQorSimEntry::Close},
                        {R"({"unload": "0x80070005"})", TQorSimEntry::Unload}};
  for (const auto& c : cases) {
    TQorSimKernel k;
    k.SetScenario(Parse(std::string(R"({"failures": )") + c.failures + "}"));
    // 0x80070005 is above the largest signed 32-bit number, so it is cast to the negative value
    // the calls return, -2147024891.
    const std::int32_t denied = static_cast<std::int32_t>(0x80070005);
    std::uintptr_t filter = 0, port = 0;
    EXPECT_EQ(k.FilterLoad(L"qorKelvaro") == denied, c.entry == TQorSimEntry::Load);
    // With the load refused there is no driver, so the later calls would only fail for reasons
    // this table does not cover.
    if (c.entry == TQorSimEntry::Load) continue;
    EXPECT_EQ(k.FilterCreate(L"qorKelvaro", filter) == denied, c.entry == TQorSimEntry::Create);
    EXPECT_EQ(k.FilterConnectCommunicationPort(L"\\qorKelvaroPort", port) == denied, c.entry == TQorSimEntry::Connect);
    std::uint32_t request = 1, reply = 0, returned = 0;
    // In the Connect row there is no valid port, so this send and the close below fail too, but
    // with a different status. That is why the checks ask only whether the result equals denied,
    // not whether the call succeeded.
    EXPECT_EQ(k.FilterSendMessage(port, &request, 4, &reply, 4, returned) == denied, c.entry == TQorSimEntry::Send);
    EXPECT_EQ(k.FilterAttach(L"qorKelvaro", L"c:", nullptr, 0, nullptr) == denied, c.entry == TQorSimEntry::Attach);
    EXPECT_EQ(k.FilterClose(port) == denied, c.entry == TQorSimEntry::Close);
    EXPECT_EQ(k.FilterUnload(L"qorKelvaro") == denied, c.entry == TQorSimEntry::Unload);
  }
}

// With sendCodes given, the send failure is limited to the listed codes: 4 is refused while 1
// still gets its answer. Code 2 belongs to no request and gets kQorSimInvalidFunction, which is
// the driver's own reply and not the failure of the scenario.
TEST(SimKernel, SendFailureForChosenCodes) {
  Connected c(R"({"failures": {"send": "0x8007001F", "sendCodes": [4]}, "driverVersion": 5})");
  // Large enough for a whole list reply, so that a buffer that is too small cannot be the reason
  // why code 4 fails.
  std::vector<std::uint8_t> out(kQorKernelListBufferSize);
  std::uint32_t returned = 0;
  EXPECT_EQ(c.Send(4, out, returned), static_cast<std::int32_t>(0x8007001F));
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(c.Send(1, out, returned), kQorSimOk);
  EXPECT_EQ(QorGetU32(out.data()), 5u);
  EXPECT_EQ(c.Send(2, out, returned), kQorSimInvalidFunction);
}

// A raw reply is copied to the caller byte for byte, which lets a scenario send malformed answers
// that the encoders would not produce.
TEST(SimKernel, RawReplyReplacesTheEncoder) {
  auto s = Parse("{}");
  // The first four bytes are a little-endian count of 0x7FFFFFFF, followed by three bytes that do
  // not make up a record.
  s.rawReplies[5] = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
  // Answer is called directly, so the test needs a scenario but no load, create or connect.
  TQorSimKernel k;
  k.SetScenario(s);
  std::vector<std::uint8_t> out(kQorKernelListBufferSize, 0);
  std::uint32_t returned = 0;
  ASSERT_EQ(k.Answer(5, out.data(), static_cast<std::uint32_t>(out.size()), returned), kQorSimOk);
  EXPECT_EQ(returned, 7u);
  // The decoder must not take the claimed count as it stands. It limits the count to the capacity
  // of the list, and the zeroed buffer is big enough to hold that many records.
  EXPECT_EQ(QorDecodeDevices(out.data(), out.size()).size(), kQorKernelListCapacity);  // cut to the capacity
  // A raw reply larger than the buffer is cut to it.
  std::vector<std::uint8_t> small(5, 0);
  ASSERT_EQ(k.Answer(5, small.data(), 5, returned), kQorSimOk);
  EXPECT_EQ(returned, 5u);
}

// A driver that counts more entries than its answer holds: the count is the
// scenario's, the records and the bytes returned those that were sent.
TEST(SimKernel, ReportedCountReplacesTheCountOnly) {
  // The keys of reportedCounts are request codes. Code 6 lists the processes, and two extra ones
  // give it two real records.
  auto s = Parse(R"({"reportedCounts": {"6": 5000},
                     "processes": {"extra": [{"processId": 8, "imagePath": "\\x\\a.exe"},
                                             {"processId": 12, "imagePath": "\\x\\b.exe"}]}})");
  TQorSimKernel k;
  k.SetScenario(s);
  std::vector<std::uint8_t> out(kQorKernelListBufferSize, 0);
  std::uint32_t returned = 0;
  ASSERT_EQ(k.Answer(6, out.data(), static_cast<std::uint32_t>(out.size()), returned), kQorSimOk);
  EXPECT_EQ(QorGetU32(out.data()), 5000u);
  // Four bytes of count and two records of 3444 bytes, 6892 in all. The 5000 does not enter into
  // the size.
  EXPECT_EQ(returned, 4u + 2 * 3444);
  // Past the 4-byte count, the process id lies 12 bytes into the record.
  EXPECT_EQ(QorGetU32(out.data() + 4 + 12), 8u);  // the first record's process id, as sent
  // The same buffer is used again, so a zero here also shows that the empty list overwrote the
  // 5000 left by the previous answer.
  ASSERT_EQ(k.Answer(5, out.data(), static_cast<std::uint32_t>(out.size()), returned), kQorSimOk);
  EXPECT_EQ(QorGetU32(out.data()), 0u);  // other lists keep their own count
}

// Overrides are matched by image file name without regard to case, and each replaces only the
// fields it gives. Notepad keeps its live path but gets a new recorded name; winedevice.exe gets a
// new path but keeps the name taken from the live one.
TEST(SimKernel, ProcessesMirrorTheSnapshot) {
  auto s = Parse(R"({"processes": {"mirrorLive": true, "threadsPerLiveProcess": 1,
      "overrides": [{"image": "NOTEPAD.EXE", "recordedName": "calc.exe"},
                    {"image": "winedevice.exe", "imagePath": "\\Device\\HarddiskVolume1\\windows\\svchost.exe"}],
      "extra": [{"processObject": "0xFFFFC68000999000", "processId": 6666, "imagePath": "\\??\\C:\\evil.exe",
                 "recordedName": "evil.exe"}]}})");
  std::vector<TQorSimLiveProcess> live{{100, L"\\Device\\HarddiskVolume1\\windows\\notepad.exe"},
                                       {200, L"\\Device\\HarddiskVolume1\\windows\\system32\\winedevice.exe"}};
  auto procs = QorSimKernelProcesses(s, live);
  // Two live processes in snapshot order, then the extra one.
  ASSERT_EQ(procs.size(), 3u);
  EXPECT_EQ(procs[0].processId, 100u);
  EXPECT_EQ(procs[0].imagePath, L"\\Device\\HarddiskVolume1\\windows\\notepad.exe");
  EXPECT_EQ(procs[0].recordedName, L"calc.exe");
  EXPECT_EQ(procs[0].exitStatus, kQorStillActive);
  EXPECT_EQ(procs[1].imagePath, L"\\Device\\HarddiskVolume1\\windows\\svchost.exe");
  EXPECT_EQ(procs[1].recordedName, L"winedevice.exe");
  EXPECT_EQ(procs[2].processId, 6666u);
  auto threads = QorSimKernelThreads(s, live);
  // One thread for each of the two live processes; the extra process gets none from
  // threadsPerLiveProcess.
  ASSERT_EQ(threads.size(), 2u);
  // The process list and the thread list are built by separate functions, yet both must arrive at
  // the same object address for a process, or threads could not be matched to their owners.
  EXPECT_EQ(threads[1].processObject, procs[1].processObject);
  EXPECT_EQ(threads[1].processId, 200u);

  // The same through the kernel, which takes the snapshot at the request.
  TQorSimKernel k;
  k.SetScenario(s);
  int snapshots = 0;
  // The callback counts its calls, so the test can tell that one request reads the live processes
  // exactly once.
  k.SetLiveSnapshot([&] {
    ++snapshots;
    return live;
  });
  std::vector<std::uint8_t> out(kQorKernelListBufferSize);
  std::uint32_t returned = 0;
  ASSERT_EQ(k.Answer(6, out.data(), static_cast<std::uint32_t>(out.size()), returned), kQorSimOk);
  // Encoding and decoding must give back the same records as the direct call, including the
  // made-up object addresses.
  EXPECT_EQ(QorDecodeProcesses(out.data(), out.size()), procs);
  EXPECT_EQ(snapshots, 1);
  // Without mirroring, the live processes are ignored even though they are passed in, and the
  // extra one alone remains.
  s.mirrorLiveProcesses = false;
  EXPECT_EQ(QorSimKernelProcesses(s, live).size(), 1u);
}

// An excluded process must be missing from both lists. Dropping it from the process list alone
// would leave threads without an owner, which is the separate startedBetween case.
TEST(SimKernel, ExcludedLiveProcessesStayOutOfTheKernelLists) {
  auto s = Parse(R"({"processes": {"mirrorLive": true, "threadsPerLiveProcess": 1, "exclude": ["WINEDEVICE.exe"]}})");
  std::vector<TQorSimLiveProcess> live{{100, L"\\Device\\HarddiskVolume1\\windows\\notepad.exe"},
                                       {200, L"\\Device\\HarddiskVolume1\\windows\\system32\\winedevice.exe"}};
  auto procs = QorSimKernelProcesses(s, live);
  ASSERT_EQ(procs.size(), 1u);
  EXPECT_EQ(procs[0].processId, 100u);
  auto threads = QorSimKernelThreads(s, live);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].processId, 100u);
}

// Models a process that appears after the process list was read but before the thread list:
// late.exe owns threads but has no process record. The excluded gone.exe is in neither list.
TEST(SimKernel, ProcessesStartedBetweenTheReadsHaveThreadsOnly) {
  auto s = Parse(R"({"processes": {"mirrorLive": true, "threadsPerLiveProcess": 2, "startedBetween": ["Late.EXE"],
                                    "exclude": ["gone.exe"]}})");
  std::vector<TQorSimLiveProcess> live{{100, L"\\Device\\HarddiskVolume1\\windows\\notepad.exe"},
                                       {300, L"\\Device\\HarddiskVolume1\\users\\public\\late.exe"},
                                       {400, L"\\Device\\HarddiskVolume1\\windows\\gone.exe"}};
  auto procs = QorSimKernelProcesses(s, live);
  ASSERT_EQ(procs.size(), 1u);
  EXPECT_EQ(procs[0].processId, 100u);
  std::vector<std::uint32_t> owners;
  for (const auto& t : QorSimKernelThreads(s, live)) owners.push_back(t.processId);
  // Two threads each for 100 and 300, grouped by process in snapshot order, and none for 400.
  EXPECT_EQ(owners, (std::vector<std::uint32_t>{100, 100, 300, 300}));
}

// A fragment without its outer braces, so that each case can append its own fields. It holds the
// kernel image twice at one base, a driver with no image, and a second image at another base.
constexpr const char* kImages = R"("drivers": [
    {"imagePath": "\\SystemRoot\\system32\\ntoskrnl.exe", "imageBase": "0xFFFFF80012340000", "imageSize": "0x800000"},
    {"objName": "ACPI", "imagePath": "\\SystemRoot\\system32\\ntoskrnl.exe", "imageBase": "0xFFFFF80012340000", "imageSize": "0x800000"},
    {"objName": "NoImage"},
    {"imagePath": "\\??\\C:\\rk.sys", "imageBase": "0xFFFFF88000000000", "imageSize": "0x2000"}])";

TEST(SimKernel, LoadedModulesFromTheDriverRecords) {
  const TQorLoadedModule kernel{0xFFFFF80012340000ull, 0x800000, L"\\SystemRoot\\system32\\ntoskrnl.exe"};
  const TQorLoadedModule rootkit{0xFFFFF88000000000ull, 0x2000, L"\\??\\C:\\rk.sys"};
  // An empty optional means that the list could not be read, which is different from a list that
  // was read and is empty. In the expected lists the first flag is true when at least one module
  // has a base other than zero, and the second follows lowHalves.
  const struct {
    const char* what;
    std::string scenario;
    std::optional<TQorLoadedModuleList> expected;
  } cases[] = {
      {"every image once per base", std::string("{") + kImages + "}", TQorLoadedModuleList{true, false, {kernel, rootkit}}},
      {"unlisted", std::string("{") + kImages + R"(, "loadedModules": {"unlisted": ["RK.sys"]}})",
       TQorLoadedModuleList{true, false, {kernel}}},
      {"low halves", std::string("{") + kImages + R"(, "loadedModules": {"lowHalves": true}})",
       TQorLoadedModuleList{true, true, {{0x12340000, 0x800000, kernel.name}, {0, 0x2000, rootkit.name}}}},
      {"unavailable", std::string("{") + kImages + R"(, "loadedModules": {"unavailable": true}})", std::nullopt},
      {"no driver", "{}", TQorLoadedModuleList{false, false, {}}},
      {"no base left", R"({"drivers": [{"imagePath": "\\??\\C:\\rk.sys", "imageBase": "0xFFFFF88000000000"}],
                         "loadedModules": {"lowHalves": true}})",
       TQorLoadedModuleList{false, true, {{0, 0, rootkit.name}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TQorSimScenario s = Parse(c.scenario);
    // With lowHalves only the lower 32 bits of a base survive: 0xFFFFF80012340000 becomes
    // 0x12340000, and 0xFFFFF88000000000 becomes 0. In the "no base left" case that zero is the
    // only base, so the first flag turns false.
    EXPECT_EQ(QorSimLoadedModules(s), c.expected);
    TQorSimKernel k;
    // A kernel with no scenario gives the same result as one whose scenario says unavailable.
    EXPECT_EQ(k.LoadedModules(), std::nullopt);  // no scenario
    k.SetScenario(s);
    EXPECT_EQ(k.LoadedModules(), c.expected);
  }
}

// A capture has no driver objects written out as JSON. Its recorded reply to code 4 is decoded
// into driver records, and the module list then follows from those as it does for a written
// scenario.
TEST(SimKernel, CaptureGivesTheLoadedModulesOfItsDriverReply) {
  TQorDriverRecord d;
  d.imagePath = L"\\SystemRoot\\system32\\hal.dll";
  d.imageBase = 0xFFFFF80010000000ull;
  d.imageSize = 0x1000;
  std::vector<std::uint8_t> reply(QorReplyBufferSize(kQorReqDrivers));
  // The buffer is allocated for the largest reply, then cut to the bytes the encoder reports, as a
  // real send would return them.
  reply.resize(QorEncodeDrivers({d}, reply.data(), reply.size()));
  // Captures of every version (the later ones added user-mode answers, not sends).
  for (const char* version : {"1", "2", "3"}) {
    const TQorSimScenario s = Parse(std::string(R"({"format": "kelvaro-capture", "formatVersion": )") + version + R"(,
        "sends": [{"code": 4, "reply": {"base64": ")" + QorBase64Encode(reply) + R"("}}]})");
    EXPECT_EQ(QorSimLoadedModules(s), (TQorLoadedModuleList{true, false, {{d.imageBase, d.imageSize, d.imagePath}}}))
        << version;
  }
  // The bytes in pieces, as the program writes them (each piece a multiple
  // of three bytes but the last).
  const std::vector<std::uint8_t> head(reply.begin(), reply.begin() + 3), rest(reply.begin() + 3, reply.end());
  // Three bytes encode to four characters without padding, so the two texts can be joined. A first
  // piece of another length would put padding in the middle.
  const TQorSimScenario pieces = Parse(R"({"format": "kelvaro-capture", "formatVersion": 3,
      "sends": [{"code": 4, "reply": {"base64": [")" + QorBase64Encode(head) + R"(", ")" + QorBase64Encode(rest) +
                                        R"("]}}]})");
  EXPECT_EQ(QorSimLoadedModules(pieces), (TQorLoadedModuleList{true, false, {{d.imageBase, d.imageSize, d.imagePath}}}));
  TQorSimScenario out;
  std::wstring error;
  // A format version above 3 is refused instead of being read as far as it goes, and the message
  // names the field.
  EXPECT_FALSE(QorParseScenario(R"({"format": "kelvaro-capture", "formatVersion": 4, "sends": []})", "c.json", out, error));
  EXPECT_NE(error.find(L"formatVersion"), std::wstring::npos);
}

TEST(SimKernel, HiddenFilesLeaveTheListingsOfTheirFolder) {
  TQorSimKernel k;
  EXPECT_FALSE(k.HidesFile(L"C:\\Windows", L"rk.sys"));  // no scenario
  // The two entries differ in case from the queries below, so each hit depends on a comparison
  // that ignores case.
  k.SetScenario(Parse(R"({"hiddenFiles": ["C:\\Windows\\System32\\drivers\\RK.sys", "c:\\top.exe"]})"));
  const struct {
    const wchar_t* folder;
    const wchar_t* name;
    bool hidden;
  } cases[] = {
      {L"C:\\Windows\\System32\\drivers", L"rk.sys", true},
      {L"c:\\windows\\system32\\DRIVERS\\", L"RK.SYS", true},
      {L"\\\\?\\C:\\Windows\\System32\\drivers", L"rk.sys", true},
      {L"C:\\", L"TOP.exe", true},
      {L"C:", L"top.exe", true},
      {L"C:\\Windows\\System32", L"rk.sys", false},
      {L"C:\\Windows\\System32\\drivers", L"rk.sys2", false},
      {L"D:\\Windows\\System32\\drivers", L"rk.sys", false},
      {L"C:\\Windows\\System32\\drivers", L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(k.HidesFile(c.folder, c.name), c.hidden) << c.folder << L" " << c.name;
}

// A routine listed under names gets its fixed addresses. For other names the default rule computes
// an address inside a module, and a selector of zero switches to zeroSelectorModule.
TEST(SimKernel, RoutinesByNameAndByDefaultRule) {
  auto s = Parse(R"({
    "drivers": [{"imagePath": "\\SystemRoot\\system32\\ntoskrnl.exe", "imageBase": "0xFFFFF80000000000", "imageSize": "0x10000"},
                {"imagePath": "\\SystemRoot\\system32\\hal.dll", "imageBase": "0xFFFFF80000800000", "imageSize": "0x1000"}],
    "routines": {"default": {"module": "ntoskrnl.exe", "zeroSelectorModule": "hal.dll", "offset": "0x100"},
                 "names": {"NtOpenProcess": {"entry": "ntoskrnl.exe+0x500", "serviceTable": "0xFFFFF88000000080"}}}})");
  TQorSimKernel k;
  k.SetScenario(s);
  std::vector<std::uint8_t> buf(kQorRoutineBufferSize, 0);
  // The request is written into the buffer that will also receive the reply, so the names and
  // selectors are read from the same memory the answer is put in.
  QorWriteRoutineRequest(std::vector<TQorRoutineRequestItem>{{L"NtOpenProcess", 0x26}, {L"KeBugCheckEx", 0x20000}, {L"HalExamineMBR", 0}, {L"", 5}},
                         buf.data(), buf.size());
  std::uint32_t returned = 0;
  ASSERT_EQ(k.Answer(9, buf.data(), static_cast<std::uint32_t>(buf.size()), returned), kQorSimOk);
  // Every requested item gets a record, the one with the empty name included.
  EXPECT_EQ(returned, 4 + 4 * kQorRoutineStride);
  auto r = QorDecodeRoutines(buf.data(), buf.size());
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], (TQorRoutineRecord{L"NtOpenProcess", 0xFFFFF80000000500ull, 0x26, 0xFFFFF88000000080ull}));
  // Inside ntoskrnl.exe at (offset + selector) wrapped to the image size.
  EXPECT_EQ(r[1], (TQorRoutineRecord{L"KeBugCheckEx", 0xFFFFF80000000100ull, 0x20000, 0}));
  // The selector is zero, so the address lies in hal.dll, at offset 0x120 of its 0x1000 bytes:
  // 0xFFFFF80000800120.
  EXPECT_EQ(r[2], (TQorRoutineRecord{L"HalExamineMBR", 0xFFFFF80000800000ull + (0x100 + 0x20) % 0x1000, 0, 0}));
  EXPECT_EQ(r[3], (TQorRoutineRecord{L"", 0, 5, 0}));  // an empty name is not a routine

  // A negative count answers nothing and leaves the buffer as written.
  std::vector<std::uint8_t> neg(kQorRoutineBufferSize, 0);
  QorWriteRoutineRequest(std::vector<TQorRoutineRequestItem>{{L"NtOpenProcess", 1}}, neg.data(), neg.size());
  // As a signed number this count is -2147483647. The request still succeeds, but no record may be
  // written.
  QorPutU32(neg.data(), 0x80000001u);
  auto before = neg;
  ASSERT_EQ(k.Answer(9, neg.data(), static_cast<std::uint32_t>(neg.size()), returned), kQorSimOk);
  EXPECT_EQ(neg, before);
}

}  // namespace
