// Scenario files of the simulated kernel: what they express, and the error
// texts for files that do not fit the format.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qorSimEncode.h"
#include "qorSimScenario.h"
#include "qorStrings.h"

namespace {

// Addresses may be written as module+offset, resolved through the image bases in the same text.
// Ntfs refers to ntoskrnl.exe and evil.sys, which are listed after it, so resolving has to wait
// until all drivers have been read.
const char* const kMachine = R"({
  "description": "two drivers",
  "driverVersion": 258,
  "drivers": [
    {"driverObject": "0xFFFFE00100000100", "objName": "Ntfs", "objPath": "\\FileSystem\\Ntfs",
     "imagePath": "\\SystemRoot\\System32\\Drivers\\Ntfs.sys", "imageBase": "0xFFFFF800'12340000",
     "imageSize": "0x1F0000", "objType": 26, "handles": 4294967295,
     "driverEntry": "ntfs.sys+0x1000", "dispatchDefault": "ntoskrnl.exe+0x20",
     "dispatch": {"IRP_MJ_DEVICE_CONTROL": "evil.sys+0x40"}},
    {"imagePath": "\\SystemRoot\\system32\\ntoskrnl.exe", "imageBase": "0xFFFFF80000000000", "imageSize": "0x800000"},
    {"imagePath": "\\??\\C:\\evil.sys", "imageBase": "0xFFFFF88000000000", "imageSize": 4096}
  ],
  "objectTypes": [{"name": "Process", "OpenProcedure": "evil.sys+0x10", "handles": 1}],
  "files": ["\\Device\\HarddiskVolume2\\pagefile.sys"],
  "processes": {"mirrorLive": true, "threadsPerLiveProcess": 2,
                "overrides": [{"image": "notepad.exe", "recordedName": "calc.exe"}],
                "extra": [{"processObject": "0xFFFFC68000999000", "processId": 6666,
                           "imagePath": "\\??\\C:\\evil.exe", "recordedName": "evil.exe"}]},
  "routines": {"default": {"module": "ntoskrnl.exe", "offset": "0x1000", "serviceTable": "entry"},
               "names": {"NtOpenProcess": {"entry": "ntoskrnl.exe+0x500", "serviceTable": "evil.sys+0x80"}}},
  "failures": {"connect": "0x80070005", "send": "0x8007001F", "sendCodes": [9]}
})";

// Reads back the values that took some conversion: hexadecimal texts, module offsets, defaults and
// optional fields.
TEST(SimScenario, ExpressesTheMachine) {
  TQorSimScenario s;
  std::wstring error;
  ASSERT_TRUE(QorParseScenario(kMachine, "machine.json", s, error)) << std::string(error.begin(), error.end());
  EXPECT_EQ(s.driverVersion, 258u);
  ASSERT_EQ(s.drivers.size(), 3u);
  const TQorDriverRecord& ntfs = s.drivers[0];
  // The apostrophe in the text only separates groups of digits and is dropped.
  EXPECT_EQ(ntfs.imageBase, 0xFFFFF80012340000ull);
  EXPECT_EQ(ntfs.imageSize, 0x1F0000u);
  // The largest unsigned 32-bit value, which would come out as -1 if it passed through a signed
  // number.
  EXPECT_EQ(ntfs.handles, 4294967295u);
  // The module is written ntfs.sys but the image is Ntfs.sys, so names match without regard to
  // case: base 0xFFFFF80012340000 plus 0x1000.
  EXPECT_EQ(ntfs.driverEntry, 0xFFFFF80012341000ull);
  // dispatchDefault fills the slots that dispatch does not name.
  EXPECT_EQ(ntfs.dispatch[0], 0xFFFFF80000000020ull);
  // IRP_MJ_DEVICE_CONTROL is major function 14, so its own entry takes the place of the default in
  // that slot.
  EXPECT_EQ(ntfs.dispatch[14], 0xFFFFF88000000040ull);
  EXPECT_EQ(ntfs.objPath, L"\\FileSystem\\Ntfs");
  // OpenProcedure is slot 1 of the procedures. Slots that are not mentioned, such as slot 0, stay
  // zero.
  EXPECT_EQ(s.objectTypes[0].procedures[1], 0xFFFFF88000000010ull);
  EXPECT_EQ(s.objectTypes[0].procedures[0], 0u);
  EXPECT_EQ(s.files[0].name, L"\\Device\\HarddiskVolume2\\pagefile.sys");
  EXPECT_TRUE(s.mirrorLiveProcesses);
  EXPECT_EQ(s.threadsPerLiveProcess, 2u);
  ASSERT_EQ(s.processOverrides.size(), 1u);
  EXPECT_EQ(*s.processOverrides[0].recordedName, L"calc.exe");
  // A field left out of an override stays an empty optional, so the live value is kept; an empty
  // text would be a replacement.
  EXPECT_FALSE(s.processOverrides[0].imagePath.has_value());
  // The extra process gives no exit status, so it counts as still running.
  EXPECT_EQ(s.extraProcesses[0].exitStatus, kQorStillActive);
  EXPECT_EQ(s.routines.at(L"NtOpenProcess").serviceTable, 0xFFFFF88000000080ull);
  EXPECT_TRUE(s.routineDefault.present);
  EXPECT_EQ(s.routineDefault.moduleBase, 0xFFFFF80000000000ull);
  // The word "entry" in place of an address sets a flag: the service table then follows the
  // computed entry of each routine.
  EXPECT_TRUE(s.routineDefault.serviceTableIsEntry);
  EXPECT_EQ(*s.failures[static_cast<int>(TQorSimEntry::Connect)], static_cast<std::int32_t>(0x80070005));
  // Entry points without a failure hold no value. Zero could not serve for that, since it is the
  // success status.
  EXPECT_FALSE(s.failures[static_cast<int>(TQorSimEntry::Load)].has_value());
  EXPECT_EQ(s.failSendCodes, std::vector<std::uint32_t>{9});
}

// Pins what a scenario means when it says nothing. Other tests build on "{}" and rely on these
// values, so changing a default changes them too.
TEST(SimScenario, DefaultsOfAnEmptyScenario) {
  TQorSimScenario s;
  std::wstring error;
  ASSERT_TRUE(QorParseScenario("{}", "empty.json", s, error));
  EXPECT_EQ(s.driverVersion, 768u);
  EXPECT_TRUE(s.drivers.empty());
  EXPECT_FALSE(s.mirrorLiveProcesses);
  EXPECT_FALSE(s.routineDefault.present);
  EXPECT_TRUE(s.driversWithoutServiceKey.empty());
  EXPECT_TRUE(s.loadedModules.unlisted.empty());
  EXPECT_FALSE(s.loadedModules.lowHalves);
  EXPECT_FALSE(s.loadedModules.unavailable);
  EXPECT_TRUE(s.hiddenFiles.empty());
  EXPECT_TRUE(s.startedBetween.empty());
}

// These settings separate what user mode is shown from what the driver records hold. The records
// stay complete, and the differences are kept beside them.
TEST(SimScenario, WhatUserModeSeesOfHiddenThings) {
  TQorSimScenario s;
  std::wstring error;
  ASSERT_TRUE(QorParseScenario(R"({
    "drivers": [{"imagePath": "\\SystemRoot\\system32\\ntoskrnl.exe", "imageBase": "0xFFFFF80000000000"},
                {"objName": "rk", "imagePath": "\\??\\C:\\rk.sys", "imageBase": "0xFFFFF88000000000", "serviceKey": false},
                {"objName": "Ntfs", "serviceKey": true}],
    "loadedModules": {"unlisted": ["RK.SYS"], "lowHalves": true, "unavailable": true},
    "hiddenFiles": ["C:\\Windows\\rk.sys"],
    "processes": {"startedBetween": ["late.exe"]}})", "hiding.json", s, error))
      << std::string(error.begin(), error.end());
  // Drivers without a service key are kept as indexes into drivers. Only the second one says
  // false; leaving the field out, as the first does, means the same as true.
  EXPECT_EQ(s.driversWithoutServiceKey, std::vector<std::size_t>{1});
  // The spelling is kept as written, although it names the image rk.sys in lower case.
  EXPECT_EQ(s.loadedModules.unlisted, std::vector<std::wstring>{L"RK.SYS"});
  EXPECT_TRUE(s.loadedModules.lowHalves);
  EXPECT_TRUE(s.loadedModules.unavailable);
  EXPECT_EQ(s.hiddenFiles, std::vector<std::wstring>{L"C:\\Windows\\rk.sys"});
  EXPECT_EQ(s.startedBetween, std::vector<std::wstring>{L"late.exe"});
}

// A message starts with the file name, followed by the path to the faulty value, with dots between
// fields and brackets around array indexes. Text that is not valid JSON has no such path and gets
// a line and column instead.
TEST(SimScenario, ErrorsNameTheFileAndWhatIsWrong) {
  struct Case {
    const char* text;
    const wchar_t* expected;  // the message after "bad.json: "
  };
  // Lines and columns count from 1: in the first case, column 22 is the brace after the trailing
  // comma. The range cases sit just outside the limit: 4294967296 is one more than 32 bits hold,
  // and the long imageBase has 17 hexadecimal digits where 64 bits hold 16.
  const Case cases[] = {
      {"{\n  \"drivers\": [\n    {\"imageBase\": 12,}\n  ]\n}", L"line 3, column 22: syntax error"},
      {"{\"driverVersion\": -1}", L"driverVersion: expected an unsigned 32-bit number"},
      {"{\"driverVersion\": 4294967296}", L"driverVersion: expected an unsigned 32-bit number"},
      {"{\"drivers\": [{\"imageBase\": \"0xFFFFF80G\"}]}", L"drivers[0].imageBase: \"0xFFFFF80G\" is not a hexadecimal"},
      {"{\"drivers\": [{\"imageBase\": \"0x11112222333344445\"}]}", L"drivers[0].imageBase: \"0x11112222333344445\" is not"},
      {"{\"drivers\": [{\"imageBase\": 1234}]}", L"drivers[0].imageBase: expected a hexadecimal text"},
      {"{\"drivers\": [{}, {\"driverEntry\": \"x.sys+0x10\"}]}", L"drivers[1].driverEntry: no driver image named \"x.sys\""},
      {"{\"drivers\": [{\"imageSize\": 1, \"colour\": 1}]}", L"drivers[0].colour: unknown field"},
      {"{\"drivers\": {}}", L"drivers: expected an array"},
      {"{\"drivers\": [{\"dispatch\": {\"IRP_MJ_FOO\": \"0x1\"}}]}", L"drivers[0].dispatch.IRP_MJ_FOO: unknown field"},
      {"{\"files\": [\"ok\", 5]}", L"files[1]: expected a text"},
      {"{\"failures\": {\"send\": 0}}", L"failures.send: 0 is success"},
      {"{\"failures\": {\"load\": \"0x80070005\", \"install\": 1}}", L"failures.install: unknown field"},
      {"{\"processes\": {\"overrides\": [{\"recordedName\": \"x\"}]}}", L"processes.overrides[0]: missing field \"image\""},
      {"{\"processes\": {\"mirrorLive\": 1}}", L"processes.mirrorLive: expected true or false"},
      {"{\"routines\": {\"default\": {\"module\": \"ntoskrnl.exe\"}}}", L"routines.default.module: no driver image"},
      {"{\"routines\": {\"names\": {\"NtX\": {\"entry\": \"0x1\", \"hook\": 1}}}}", L"routines.names.NtX.hook: unknown field"},
      {"{\"rawReplies\": {\"2\": \"x.bin\"}}", L"rawReplies.2: no request has code 2"},
      {"{\"rawReplies\": {\"4\": \"missing-reply.bin\"}}", L"rawReplies.4: cannot read the file"},
      {"[1, 2]", L"expected an object"},
      {"{\"drivers\": [{\"serviceKey\": 0}]}", L"drivers[0].serviceKey: expected true or false"},
      {"{\"loadedModules\": []}", L"loadedModules: expected an object"},
      {"{\"loadedModules\": {\"hidden\": true}}", L"loadedModules.hidden: unknown field"},
      {"{\"loadedModules\": {\"lowHalves\": \"yes\"}}", L"loadedModules.lowHalves: expected true or false"},
      {"{\"loadedModules\": {\"unavailable\": 1}}", L"loadedModules.unavailable: expected true or false"},
      {"{\"loadedModules\": {\"unlisted\": [\"x.sys\"]}}", L"loadedModules.unlisted[0]: no driver image"},
      {"{\"hiddenFiles\": \"C:\\\\x.sys\"}", L"hiddenFiles: expected an array"},
      {"{\"hiddenFiles\": [1]}", L"hiddenFiles[0]: expected a text"},
      {"{\"processes\": {\"startedBetween\": [true]}}", L"processes.startedBetween[0]: expected a text"},
      {"{\"reportedCounts\": {\"9\": 5000}}", L"reportedCounts.9: no list request has code 9"},
      {"{\"reportedCounts\": {\"1\": 5000}}", L"reportedCounts.1: no list request has code 1"},
      {"{\"reportedCounts\": {\"six\": 5000}}", L"reportedCounts.six: the key must be a request code"},
      {"{\"reportedCounts\": {\"6\": -1}}", L"reportedCounts.6: expected an unsigned 32-bit number"},
  };
  for (const auto& c : cases) {
    TQorSimScenario s;
    // A marker that a failed parse must leave alone, so a caller keeps its earlier scenario when
    // the new one is refused.
    s.description = L"untouched";
    std::wstring error;
    EXPECT_FALSE(QorParseScenario(c.text, "bad.json", s, error)) << c.text;
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(error.rfind(L"bad.json: ", 0), 0u) << std::string(error.begin(), error.end());
    // The table mostly gives just the beginning of a message, hence the search instead of a
    // comparison.
    EXPECT_NE(error.find(c.expected), std::wstring::npos)
        << "got: " << std::string(error.begin(), error.end()) << "\nfor: " << c.text;
    EXPECT_EQ(s.description, L"untouched");
  }
}

// Limits are counted in UTF-16 units and depend on the field. An object type name needs one unit
// of its 512 for the terminator, while a file name may use all of them.
TEST(SimScenario, TextsMustFitTheirFields) {
  std::string longName(512, 'a');
  TQorSimScenario s;
  std::wstring error;
  EXPECT_FALSE(QorParseScenario("{\"objectTypes\": [{\"name\": \"" + longName + "\"}]}", "f.json", s, error));
  EXPECT_NE(error.find(L"objectTypes[0].name: text of 512 units does not fit its field (at most 511)"),
            std::wstring::npos);
  // Dropping one character leaves 511, the longest name accepted.
  EXPECT_TRUE(QorParseScenario("{\"objectTypes\": [{\"name\": \"" + longName.substr(1) + "\"}]}", "f.json", s, error));
  // A file name may fill its whole field; it is then sent without terminator.
  EXPECT_FALSE(QorParseScenario("{\"files\": [\"" + longName + "a\"]}", "f.json", s, error));
  EXPECT_NE(error.find(L"files[0]: text of 513 units does not fit its field (at most 512)"), std::wstring::npos);
  ASSERT_TRUE(QorParseScenario("{\"files\": [\"" + longName + "\"]}", "f.json", s, error));
  // Room for the count and one record of 1036 bytes. The 0xEE filling makes bytes the encoder did
  // not write differ from a zero terminator.
  std::vector<std::uint8_t> reply(4 + 1036, 0xEE);
  QorEncodeFiles(s.files, reply.data(), reply.size());
  // The name starts at byte 8, after the 4-byte count and 4 bytes of the record. Its 512th unit is
  // 511 * 2 = 1022 bytes further on.
  EXPECT_EQ(reply[8 + 1022], 'a');  // the last unit of the field, no terminator
  // With no terminator to find, the decoder has to stop at the end of the field, or it would read
  // on into the bytes after it.
  EXPECT_EQ(QorDecodeFiles(reply.data(), reply.size()).at(0).name, std::wstring(512, L'a'));
}

// The path in rawReplies is relative to the folder of the scenario file, not to the working
// directory of the test.
TEST(SimScenario, FilesOnDisk) {
  auto dir = std::filesystem::temp_directory_path() / "kelvaro-sim-scenario-test";
  std::filesystem::create_directories(dir / "raw");
  {
    // The bytes include zeros, so the length is given explicitly, and binary mode keeps them
    // unchanged. Each stream is a temporary that closes at the end of its statement, so both files
    // are complete before they are loaded.
    std::ofstream(dir / "raw" / "drivers.bin", std::ios::binary).write("\x05\x00\x00\x80", 4);
    std::ofstream(dir / "s.json") << R"({"rawReplies": {"4": "raw/drivers.bin"}})";
  }
  TQorSimScenario s;
  std::wstring error;
  ASSERT_TRUE(QorLoadScenario(dir / "s.json", s, error));
  // The reply is kept as raw bytes. Its count of 0x80000005 is not checked here, since odd replies
  // are what this field is for.
  EXPECT_EQ(s.rawReplies.at(4), (std::vector<std::uint8_t>{5, 0, 0, 0x80}));
  EXPECT_FALSE(QorLoadScenario(dir / "none.json", s, error));
  EXPECT_NE(error.find(L"none.json: cannot open the scenario file"), std::wstring::npos);
  std::filesystem::remove_all(dir);
}

TEST(SimScenario, Utf8Names) {
  TQorSimScenario s;
  std::wstring error;
  ASSERT_TRUE(QorParseScenario(R"({"files": ["C:\\été\\中.txt", "\ud83d\ude00"]})", "u.json", s, error));
  EXPECT_EQ(s.files[0].name, std::wstring(L"C:\\\u00e9t\u00e9\\\u4e2d.txt"));
  EXPECT_EQ(s.files[1].name.size(), 2u);  // one surrogate pair
  // Back in UTF-8, each é takes two bytes and the Chinese character three.
  EXPECT_EQ(QorWideToUtf8(s.files[0].name), "C:\\\xc3\xa9t\xc3\xa9\\\xe4\xb8\xad.txt");
}

}  // namespace

namespace {

// KELVARO_SOURCE_DIR has to be defined by the build, so the shipped files are found wherever the
// test runs.
std::filesystem::path Shipped(const char* name) {
  return std::filesystem::path(KELVARO_SOURCE_DIR) / "sim" / "scenarios" / name;
}

// The module (by lower-case file name) whose image holds address, or "".
std::wstring Owner(const TQorSimScenario& s, std::uint64_t address) {
  // An image covers its base up to, but not including, base plus size, so a record of size zero
  // holds no address. If images overlap, the first record wins.
  for (const auto& d : s.drivers) {
    if (address >= d.imageBase && address < d.imageBase + d.imageSize) {
      std::wstring path = d.imagePath;
      // For a path without a backslash the search gives npos, and adding 1 wraps it to 0, so the
      // whole text is taken as the name.
      return QorLowerCase(path.substr(path.find_last_of(L'\\') + 1));
    }
  }
  return L"";
}

// Guards the content of the two shipped files as well as their syntax. Editing either one can
// break the counts, positions and names checked here.
TEST(SimScenario, ShippedScenariosLoad) {
  TQorSimScenario clean, demo;
  std::wstring error;
  ASSERT_TRUE(QorLoadScenario(Shipped("clean.json"), clean, error)) << std::string(error.begin(), error.end());
  ASSERT_TRUE(QorLoadScenario(Shipped("demo.json"), demo, error)) << std::string(error.begin(), error.end());
  EXPECT_GE(clean.drivers.size(), 140u);
  EXPECT_EQ(clean.driverVersion, 768u);
  EXPECT_TRUE(clean.mirrorLiveProcesses);
  // Only a process that has ended while still held: not in the process list's rows.
  ASSERT_EQ(clean.extraProcesses.size(), 1u);
  // 259 is the Windows status of a process that is still running, so any other value marks it as
  // ended.
  EXPECT_NE(clean.extraProcesses[0].exitStatus, 259u);
  EXPECT_TRUE(clean.routines.empty());
  EXPECT_EQ(Owner(clean, clean.drivers[0].imageBase), L"ntoskrnl.exe");

  // Clean: no callout and no routine leads outside the kernel's own images or
  // the filter manager.
  for (const auto& t : clean.objectTypes)
    for (auto p : t.procedures) {
      std::wstring o = Owner(clean, p);
      // Zero means that no callout is set. An address outside every image gives an empty owner,
      // which matches none of the names and fails as well.
      EXPECT_TRUE(p == 0 || o == L"ntoskrnl.exe" || o == L"tm.sys" || o == L"pcw.sys" || o == L"dxgkrnl.sys" ||
                  o == L"fltmgr.sys")
          << std::string(t.name.begin(), t.name.end());
    }

  // Demo: three more drivers (the first rootkit's, the second's boot driver
  // and the known vulnerable one), and the first rootkit's marks; the clean
  // machine's three look-alike drivers are its own (they change between
  // the readings of the lists).
  EXPECT_EQ(demo.drivers.size(), clean.drivers.size() - 3 + 3);
  EXPECT_EQ(clean.betweenReadings.loadedDrivers, std::vector<std::wstring>{L"usbcam2.sys"});
  EXPECT_EQ(clean.betweenReadings.unloadedDrivers, std::vector<std::wstring>{L"hwprobe64.sys"});
  EXPECT_EQ(clean.betweenReadings.endedProcesses, std::vector<std::uint32_t>{65000});
  // The three added drivers stand at the end of the list, so they are found by position: this one
  // is third from last, and ocdiag64.sys is last.
  EXPECT_EQ(Owner(demo, demo.drivers[demo.drivers.size() - 3].imageBase), L"oxalune.sys");
  EXPECT_EQ(Owner(demo, demo.drivers.back().imageBase), L"ocdiag64.sys");
  // Its list of known drivers lies beside it; the clean machine names none.
  ASSERT_TRUE(demo.knownDriverList);
  EXPECT_EQ(demo.knownDriverList->filename(), "demo-known-drivers.csv");
  EXPECT_TRUE(std::filesystem::exists(*demo.knownDriverList));
  EXPECT_FALSE(clean.knownDriverList);
  int hooked = 0;
  // Adds one for each routine whose service table lies in the image of oxalune.sys. The owner is
  // worked out from the address, so moving that driver's base without its hooks would lower the
  // count.
  for (const auto& [name, a] : demo.routines) hooked += Owner(demo, a.serviceTable) == L"oxalune.sys";
  EXPECT_EQ(hooked, 3);
  for (const auto& d : demo.drivers)
    if (QorLowerCase(d.imagePath).ends_with(L"\\tcpip.sys")) {
      // Slot 14 is the device control handler. In the demo it leads out of tcpip.sys into the
      // rootkit's image.
      EXPECT_EQ(Owner(demo, d.dispatch[14]), L"oxalune.sys");
    }
  for (const auto& t : demo.objectTypes)
    if (t.name == L"Process") {
      // Slot 1 is the OpenProcedure of the Process type, redirected in the same way.
      EXPECT_EQ(Owner(demo, t.procedures[1]), L"oxalune.sys");
    }
  // The size is asserted, not just expected, because the next line reads the second element.
  ASSERT_EQ(demo.extraProcesses.size(), 2u);
  EXPECT_EQ(demo.extraProcesses[1].recordedName, L"oxasvc.exe");
  ASSERT_EQ(demo.processOverrides.size(), 1u);
}

}  // namespace
