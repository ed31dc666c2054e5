// The system view: the module list read from a system buffer, folder
// listings, path queries, service keys and the process ids of now, against
// Wine's file system and registry; and the simulated machine's view that
// KelvaroSim.exe binds in its place.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qorHandle.h"
#include "qorSimFltLib.h"
#include "qorSysUtils.h"
#include "qorSystemView.h"

namespace {

// Cuts each wide character down to one char, so the result is faithful for ASCII only. It serves
// failure messages and the short name put into the scenario text.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// RTL_PROCESS_MODULE_INFORMATION as the system lays it out for this program.
struct TRecord {
  // The fields that ModuleBuffer does not set stay zero; they are here so that the ones it does
  // set land at the right offsets.
  HANDLE section;
  PVOID mappedBase;
  PVOID imageBase;
  ULONG imageSize;
  ULONG flags;
  USHORT loadOrderIndex, initOrderIndex, loadCount, offsetToFileName;
  UCHAR fullPathName[256];
};
// One record is declared, but as many as the buffer has room for follow the count.
struct TList {
  ULONG count;
  TRecord modules[1];
};
// Taken with offsetof because of alignment: with 8-byte pointers the 4-byte count is followed by 4
// bytes of padding, and the first record starts at 8.
constexpr std::size_t kFirst = offsetof(TList, modules);

// A module buffer with count in its head and the records after it.
std::vector<std::uint8_t> ModuleBuffer(ULONG count, const std::vector<std::pair<std::uint64_t, std::string>>& records) {
  // The size comes from the records and never from count, so a case can make the two disagree.
  std::vector<std::uint8_t> buffer(kFirst + records.size() * sizeof(TRecord), 0);
  std::memcpy(buffer.data(), &count, sizeof count);
  for (std::size_t i = 0; i < records.size(); ++i) {
    TRecord r{};
    r.imageBase = reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(records[i].first));
    r.imageSize = 0x1000 * static_cast<ULONG>(i + 1);
    // Copies no terminator. Shorter names end at the zeros of the cleared record, while a name of
    // 256 characters fills the field to its last byte.
    std::memcpy(r.fullPathName, records[i].second.data(), std::min<std::size_t>(records[i].second.size(), 256));
    std::memcpy(buffer.data() + kFirst + i * sizeof(TRecord), &r, sizeof r);
  }
  return buffer;
}

TEST(SystemView, ReadsOnlyTheRecordsThatTheBufferAndItsCountHold) {
  // A kernel address whose upper half is set in a 64-bit build, so that cutting it to its low half
  // visibly changes it.
  const std::uint64_t high = sizeof(void*) == 8 ? 0xFFFFF80012340000ull : 0x80400000ull;
  const std::string full(256, 'x');  // fills its field without terminator
  const std::vector<std::pair<std::uint64_t, std::string>> two = {{high, "\\SystemRoot\\system32\\ntoskrnl.exe"},
                                                                  {0x10000, full}};
  struct TCase {
    const char* what;
    std::vector<std::uint8_t> buffer;
    std::size_t cut;  // bytes taken off the buffer's end
    bool lowHalves;
    std::size_t modules;
    bool available;
  };
  // The number of modules is the smaller of the count and the whole records present. Two records
  // with a count of 3 give 2, and the same two with one byte cut off give 1. The list is available
  // only if some record has a base that is not zero.
  const TCase cases[] = {
      {"count and buffer agree", ModuleBuffer(2, two), 0, false, 2, true},
      {"count larger than the buffer", ModuleBuffer(3, two), 0, false, 2, true},
      {"last record cut short", ModuleBuffer(2, two), 1, false, 1, true},
      {"count smaller than the buffer", ModuleBuffer(1, two), 0, false, 1, true},
      {"no base at all", ModuleBuffer(2, {{0, "a.sys"}, {0, "b.sys"}}), 0, false, 2, false},
      {"head only", ModuleBuffer(5, {}), 0, false, 0, false},
      {"low halves", ModuleBuffer(1, two), 0, true, 1, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TQorLoadedModuleList list;
    ASSERT_TRUE(QorReadProcessModules(c.buffer.data(), c.buffer.size() - c.cut, c.lowHalves, list));
    ASSERT_EQ(list.modules.size(), c.modules);
    EXPECT_EQ(list.available, c.available);
    EXPECT_EQ(list.lowHalves, c.lowHalves);
    // The checks below expect the entries of two, which the case without bases does not use, and
    // the case with only a head has no first entry to look at.
    if (c.modules == 0 || !c.available) continue;
    // With low halves, 0xFFFFF80012340000 must come out as 0x12340000.
    EXPECT_EQ(list.modules[0].imageBase, c.lowHalves ? (high & 0xFFFFFFFFu) : high);
    EXPECT_EQ(list.modules[0].imageSize, 0x1000u);
    EXPECT_EQ(list.modules[0].name, L"\\SystemRoot\\system32\\ntoskrnl.exe");
    if (c.modules > 1) {
      EXPECT_EQ(list.modules[1].name, std::wstring(256, L'x'));
    }
  }

  // A buffer that cannot hold its count leaves the list as it was.
  TQorLoadedModuleList kept;
  kept.modules.push_back({1, 2, L"kept"});
  // Two bytes are less than the four that the count takes.
  const std::uint8_t shortBuffer[2] = {1, 0};
  EXPECT_FALSE(QorReadProcessModules(shortBuffer, sizeof shortBuffer, false, kept));
  ASSERT_EQ(kept.modules.size(), 1u);
  EXPECT_EQ(kept.modules[0].name, L"kept");
}

// Shows what the system (Wine here) answers for its module list.
TEST(SystemView, SystemModuleListIsReadOrRefused) {
  TQorLoadedModuleList list;
  list.modules.push_back({1, 2, L"untouched"});
  const bool read = QorSystemViewOfWindows().LoadedModules(list);
  std::size_t named = 0, based = 0;
  for (const TQorLoadedModule& m : list.modules) {
    named += !m.name.empty();
    based += m.imageBase != 0;
  }
  std::printf("system module list: read=%d available=%d lowHalves=%d modules=%zu named=%zu with base=%zu\n", read,
              list.available, list.lowHalves, list.modules.size(), named, based);
  // Either answer from the system passes, but a refusal must leave the entry put in above as it
  // was.
  if (!read) {
    ASSERT_EQ(list.modules.size(), 1u);
    EXPECT_EQ(list.modules[0].name, L"untouched");
    return;
  }
  EXPECT_EQ(list.available, based > 0);
  EXPECT_FALSE(list.lowHalves);  // a 64-bit program gets whole bases
}

// A folder of its own in the temporary folder, removed with its files.
class SystemViewFolder : public ::testing::Test {
 protected:
  // The process id keeps the folders of test programs running side by side apart. A leftover
  // folder of the same name makes the setup fail, as CreateDirectoryW does not accept an existing
  // one.
  void SetUp() override {
    folder_ = GetTempDir() + L"\\kelvaro view test " + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  }
  void TearDown() override {
    // Goes backwards through the creation order, so that what lies in a folder is removed before
    // the folder. DeleteFileW fails on a directory, which is how the folders reach
    // RemoveDirectoryW.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
      if (!DeleteFileW(it->c_str())) RemoveDirectoryW(it->c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  // Creates the file through the long path form but records and returns the plain path. The handle
  // closes on return, so the file is no longer held without sharing when a test queries it or
  // TearDown deletes it.
  std::wstring File(const std::wstring& name) {
    const std::wstring path = folder_ + L"\\" + name;
    TQorFileHandle file(CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    EXPECT_TRUE(file) << Narrow(path);
    DWORD written = 0;
    if (file) WriteFile(file.get(), "kelvaro", 7, &written, nullptr);
    made_.push_back(path);
    return path;
  }
  std::wstring Folder(const std::wstring& name) {
    const std::wstring path = folder_ + L"\\" + name;
    EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << Narrow(path);
    made_.push_back(path);
    return path;
  }
  // Sorted, because the order in which a file system lists its entries is not fixed.
  static std::vector<std::wstring> Names(const std::vector<TQorListedFile>& listing) {
    std::vector<std::wstring> names;
    for (const TQorListedFile& e : listing) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::wstring folder_;
  std::vector<std::wstring> made_;
};

TEST_F(SystemViewFolder, ListsEveryEntryButDotAndDotDot) {
  File(L"agent.exe");
  File(L"a long file name.configuration");
  Folder(L"sub folder");
  // A trailing backslash on the folder must make no difference.
  for (const std::wstring& folder : {folder_, folder_ + L"\\"}) {
    std::vector<TQorListedFile> listing;
    ASSERT_TRUE(QorSystemViewOfWindows().ListFolder(folder, listing)) << Narrow(folder);
    EXPECT_EQ(Names(listing),
              (std::vector<std::wstring>{L"a long file name.configuration", L"agent.exe", L"sub folder"}));
  }
}

TEST_F(SystemViewFolder, UnlistableFoldersFailAndLeaveTheListing) {
  const std::wstring file = File(L"plain.txt");
  const std::wstring cases[] = {folder_ + L"\\missing", file, L"\\\\server\\share\\folder", L""};
  for (const std::wstring& folder : cases) {
    // The entry put in beforehand shows whether a failed call cleared or extended the caller's
    // list.
    std::vector<TQorListedFile> listing{{L"kept", L""}};
    EXPECT_FALSE(QorSystemViewOfWindows().ListFolder(folder, listing)) << Narrow(folder);
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].name, L"kept");
  }
}

TEST_F(SystemViewFolder, PathKinds) {
  const std::wstring file = File(L"kind.sys");
  const std::wstring folder = Folder(L"kind folder");
  // Beyond MAX_PATH: asked in the long path form.
  std::wstring deep = folder_;
  // Three names of 100 characters with their separators add 303 characters, which passes MAX_PATH
  // (260) however short the temporary folder's path is.
  for (int i = 0; i < 3; ++i) {
    deep += L"\\" + std::wstring(100, static_cast<wchar_t>(L'a' + i));
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
    // Recorded with the prefix, since TearDown passes the path on as it stands and the plain form
    // would be too long.
    made_.push_back(L"\\\\?\\" + deep);
  }
  const std::wstring deepFile = deep + L"\\deep.sys";
  {
    TQorFileHandle f(CreateFileW((L"\\\\?\\" + deepFile).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(f);
  }
  // Recorded after its folders, so it is the first of them to be deleted.
  made_.push_back(L"\\\\?\\" + deepFile);
  const struct {
    std::wstring path;
    TQorPathKind kind;
  } cases[] = {
      {file, TQorPathKind::File},
      {folder, TQorPathKind::Folder},
      {folder_ + L"\\missing.sys", TQorPathKind::Missing},
      {deepFile, TQorPathKind::File},
      {deep, TQorPathKind::Folder},
      {L"", TQorPathKind::Missing},
  };
  for (const auto& c : cases) EXPECT_EQ(QorQueryPathKind(c.path), c.kind) << Narrow(c.path);
}

TEST(SystemView, NamesListedByLongOrShortNameInTheGivenOrder) {
  const std::vector<TQorListedFile> listing = {
      {L"Agent.exe", L""}, {L"a long file name.configuration", L"ALONGF~1.CON"}, {L"drv.sys", L""}};
  // The result repeats the caller's spelling and order, not those of the listing. An empty name
  // must not match the empty short name of Agent.exe, and "agent" without its extension matches
  // nothing.
  const struct {
    std::vector<std::wstring> names;
    std::vector<std::wstring> listed;
  } cases[] = {
      {{L"drv.sys", L"agent.EXE"}, {L"drv.sys", L"agent.EXE"}},
      {{L"alongf~1.con", L"missing.sys"}, {L"alongf~1.con"}},
      {{L"A LONG FILE NAME.CONFIGURATION"}, {L"A LONG FILE NAME.CONFIGURATION"}},
      {{L"", L"agent"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(QorNamesListed(listing, c.names), c.listed);
}

TEST(SystemView, ServiceKeys) {
  const std::wstring services = L"System\\CurrentControlSet\\Services\\";
  TQorRegKey key, sub;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (services + L"kelvaroViewTest").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  // This subkey really exists, so a name with a backslash would be found if it were simply
  // appended to the services path.
  ASSERT_EQ(RegCreateKeyExW(key.get(), L"Parameters", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, sub.put(), nullptr),
            ERROR_SUCCESS);
  const struct {
    const wchar_t* name;
    bool exists;
  } cases[] = {
      {L"kelvaroViewTest", true},
      {L"KELVAROVIEWTEST", true},
      {L"kelvaroViewTest\\Parameters", false},  // no single key name
      {L"kelvaroViewTestMissing", false},
      {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(QorServiceKeyExists(c.name), c.exists) << Narrow(c.name);
  // RegDeleteKeyW refuses a key that has subkeys, so Parameters goes first. The handles are closed
  // along the way because a deleted key lingers until its last handle is closed.
  sub.reset();
  RegDeleteKeyW(key.get(), L"Parameters");
  key.reset();
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, (services + L"kelvaroViewTest").c_str());
  EXPECT_FALSE(QorServiceKeyExists(L"kelvaroViewTest"));
}

TEST(SystemView, ProcessIdsNowHoldThisProcess) {
  const std::vector<std::uint32_t> ids = QorProcessIdsNow();
  EXPECT_NE(std::find(ids.begin(), ids.end(), GetCurrentProcessId()), ids.end());
}

TEST(SystemView, TheTableInForceIsChosen) {
  // Compares addresses: what matters is which table is in force, not what it contains.
  EXPECT_EQ(&QorSystemView(), &QorSystemViewOfWindows());
  QorSetSystemView(&QorSimSystemViewEntries());
  EXPECT_EQ(&QorSystemView(), &QorSimSystemViewEntries());
  // Null brings back the Windows table. The setting outlives the test, so it has to be undone
  // here.
  QorSetSystemView(nullptr);
  EXPECT_EQ(&QorSystemView(), &QorSystemViewOfWindows());
}

// The simulated machine's view: its module list, and the system's listings
// less its hidden files (by long and by short name).
TEST_F(SystemViewFolder, SimulatedMachineHidesItsFilesAndGivesItsModules) {
  const std::wstring shown = File(L"shown.exe");
  File(L"hidden.exe");
  const std::wstring longName = File(L"hidden by its short name.configuration");
  wchar_t shortPath[MAX_PATH] = {};
  const DWORD n = GetShortPathNameW(longName.c_str(), shortPath, MAX_PATH);
  // Three outcomes: a failed call gives an empty name, a volume without short names gives the long
  // name again, and otherwise this is the last part of the short path.
  const std::wstring shortName = n ? std::wstring(shortPath).substr(std::wstring(shortPath).rfind(L'\\') + 1) : L"";
  std::string folderJson;
  // Doubles each backslash for JSON. The cast to char means that the temporary folder's path has
  // to be ASCII.
  for (wchar_t c : folder_) folderJson += c == L'\\' ? std::string("\\\\") : std::string(1, static_cast<char>(c));
  // Written in capitals while the file is hidden.exe, so hiding it depends on a comparison that
  // ignores case.
  std::string hidden = "\"" + folderJson + "\\\\HIDDEN.EXE\"";
  // Only the short name goes into the scenario, never the long one, so the file can vanish from
  // the listing only through its short name.
  if (!shortName.empty() && shortName != L"hidden by its short name.configuration")
    hidden += ", \"" + folderJson + "\\\\" + Narrow(shortName) + "\"";
  // In a raw string both backslashes of a pair reach the parser, which reads them as one. The
  // unlisted RK.SYS has to match the last part of the second driver's path in spite of its case,
  // which leaves one module.
  const std::string text = R"({"drivers": [
      {"imagePath": "\\SystemRoot\\system32\\ntoskrnl.exe", "imageBase": "0xFFFFF80012340000", "imageSize": "0x1000"},
      {"imagePath": "\\??\\C:\\rk.sys", "imageBase": "0xFFFFF88000000000", "imageSize": "0x2000"}],
    "loadedModules": {"unlisted": ["RK.SYS"]},
    "hiddenFiles": [)" + hidden + "]}";
  TQorSimScenario s;
  std::wstring error;
  ASSERT_TRUE(QorParseScenario(text, "view.json", s, error)) << Narrow(error);
  QorSimKernelInstance().SetScenario(std::move(s));
  const TQorSystemViewEntries& sim = QorSimSystemViewEntries();

  std::vector<TQorListedFile> listing;
  ASSERT_TRUE(sim.ListFolder(folder_, listing));
  std::vector<std::wstring> expected{L"shown.exe"};
  // Without a distinct short name nothing hides this file, so it is expected too. It goes in front
  // to keep the sorted order that Names returns.
  if (shortName.empty() || shortName == L"hidden by its short name.configuration")
    expected.insert(expected.begin(), L"hidden by its short name.configuration");  // no short names on this volume
  EXPECT_EQ(Names(listing), expected);
  EXPECT_EQ(QorQueryPathKind(folder_ + L"\\hidden.exe"), TQorPathKind::File);  // a direct query still finds it
  EXPECT_EQ(QorQueryPathKind(shown), TQorPathKind::File);

  TQorLoadedModuleList modules;
  ASSERT_TRUE(sim.LoadedModules(modules));
  EXPECT_TRUE(modules.available);
  ASSERT_EQ(modules.modules.size(), 1u);
  EXPECT_EQ(modules.modules[0], (TQorLoadedModule{0xFFFFF80012340000ull, 0x1000, L"\\SystemRoot\\system32\\ntoskrnl.exe"}));

  ASSERT_TRUE(QorParseScenario(R"({"loadedModules": {"unavailable": true}})", "view.json", s, error));
  QorSimKernelInstance().SetScenario(std::move(s));
  // An unavailable list is reported by the return value alone; the module read before stays in
  // place.
  EXPECT_FALSE(sim.LoadedModules(modules));
  EXPECT_EQ(modules.modules.size(), 1u);  // untouched
  // The simulated kernel is one shared instance, so the scenario must not stay behind for other
  // tests. With none set, the module list is refused as well.
  QorSimKernelInstance().ClearScenario();
  EXPECT_FALSE(sim.LoadedModules(modules));
}

}  // namespace
