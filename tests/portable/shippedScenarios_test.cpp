// The shipped scenarios through the driver and process collections: the
// clean machine leaves every "Notes" empty, the demo machine marks exactly the
// planted rootkit. User mode is modelled on a Wine prefix: C: is
// \Device\HarddiskVolume1, the program runs from Z: (\Device\HarddiskVolume2),
// every image carries version texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "qorCollectDrivers.h"
#include "qorCollectProcesses.h"
#include "qorDB.h"
#include "qorDBView.h"
#include "qorKelvaroReplies.h"
#include "qorModules.h"
#include "qorSimEncode.h"
#include "qorSimKernel.h"
#include "qorSimScenario.h"
#include "qorStandard.h"
#include "qorStrings.h"

namespace {

const std::wstring kWinDir = L"C:\\windows";
const std::wstring kSysDir = L"C:\\windows\\system32";

class TPrefixFacts : public IQorUsermodeFacts {
 public:
  std::set<std::wstring> files;  // lower case

  std::wstring UsermodeFileName(const std::wstring& kernelPath) override {
    const std::wstring low = QorLowerCase(kernelPath);
    const struct {
      const wchar_t* from;
      std::wstring to;
    } map[] = {{L"\\systemroot\\", kWinDir + L"\\"},
               {L"\\device\\harddiskvolume1\\", L"C:\\"},
               {L"\\device\\harddiskvolume2\\", L"Z:\\"},
               {L"\\??\\", L""}};
    for (const auto& m : map) {
      const std::wstring from = m.from;
      if (low.rfind(from, 0) == 0) return m.to + low.substr(from.size());
    }
    return low;
  }
  TQorFileVersionTexts FileInfo(const std::wstring& userPath) override {
    return userPath.empty() ? TQorFileVersionTexts{} : TQorFileVersionTexts{L"Product", L"Maker", L"Description"};
  }
  std::wstring SignatureText(const std::wstring&) override { return L"Checksum OK"; }
  TQorServiceTexts ServiceInfo(const std::wstring&) override { return {}; }
  bool IsStandardModule(const std::wstring& fileName) override {
    const TQorStandardProbe noFiles{[](const std::wstring&) { return false; },
                                    [](const std::wstring&) { return std::wstring(); }};
    return isStandardMSorVmWareModule(fileName, kSysDir, noFiles);
  }
  bool FileExists(const std::wstring& path) override { return files.count(QorLowerCase(path)) != 0; }
};

TQorSimScenario Shipped(const char* name) {
  TQorSimScenario s;
  std::wstring error;
  EXPECT_TRUE(QorLoadScenario(std::filesystem::path(KELVARO_SOURCE_DIR) / "sim" / "scenarios" / name, s, error))
      << QorWideToUtf8(error);
  return s;
}

// "key:notes" of every row whose "Notes" are not empty, sorted.
std::vector<std::wstring> Marked(const TQorDb& db, const wchar_t* key) {
  std::vector<std::wstring> out;
  for (int i = 0; i < db.Count(); ++i)
    if (!db.Get(i, L"Notes").empty()) out.push_back(db.Get(i, key) + L":" + db.Get(i, L"Notes"));
  std::sort(out.begin(), out.end());
  return out;
}

struct TDrivers {
  TQorDb db;
  TQorDbView view;
  TQorModuleTable modules;
  TPrefixFacts facts;

  explicit TDrivers(const TQorSimScenario& s) {
    view.SetData(&db);
    std::vector<std::uint8_t> reply(4 + s.drivers.size() * kQorKernelListStride);
    EXPECT_EQ(QorEncodeDrivers(s.drivers, reply.data(), reply.size()), reply.size());
    QorCollectDrivers(reply.data(), reply.size(), view, modules, facts);
  }
};

// The processes Wine runs for a headless analysis, and the program itself.
const std::vector<TQorSimLiveProcess> kLive = {
    {32, L"\\Device\\HarddiskVolume2\\work\\build\\win64\\app\\KelvaroSim.exe"},
    {56, L"\\Device\\HarddiskVolume1\\windows\\system32\\services.exe"},
    {64, L"\\Device\\HarddiskVolume1\\windows\\system32\\explorer.exe"},
    {76, L"\\Device\\HarddiskVolume1\\windows\\system32\\winedevice.exe"},
    {200, L"\\Device\\HarddiskVolume1\\windows\\system32\\svchost.exe"},
};

struct TProcesses {
  TQorDb db;
  TQorDbView view;
  TPrefixFacts facts;

  explicit TProcesses(const TQorSimScenario& s) {
    view.SetData(&db);
    TQorStringList snapshot;
    for (const auto& p : kLive) {
      facts.files.insert(QorLowerCase(facts.UsermodeFileName(p.imagePath)));
      snapshot.push_back({QorLowerCase(facts.UsermodeFileName(p.imagePath)), p.processId});
    }
    const std::vector<TQorProcessRecord> list = QorSimKernelProcesses(s, kLive);
    std::vector<std::uint8_t> reply(4 + list.size() * kQorKernelListStride);
    EXPECT_EQ(QorEncodeProcesses(list, reply.data(), reply.size()), reply.size());
    QorCollectProcesses(snapshot, reply.data(), reply.size(), kWinDir, kSysDir, view, facts);
  }
};

}  // namespace

TEST(ShippedScenarios, DriverMarks) {
  const struct {
    const char* scenario;
    std::vector<std::wstring> marked;
  } cases[] = {
      {"clean.json", {}},
      {"demo.json", {L"oxalune.sys:E", L"tcpip.sys:V"}},
  };
  for (const auto& c : cases) {
    const TQorSimScenario s = Shipped(c.scenario);
    TDrivers d(s);
    EXPECT_EQ(d.db.Count(), static_cast<int>(s.drivers.size())) << c.scenario;
    EXPECT_EQ(Marked(d.db, L"Driver file"), c.marked) << c.scenario;
  }
  TDrivers demo(Shipped("demo.json"));
  EXPECT_EQ(demo.db.Get(demo.db.Find(L"Driver file", L"oxalune.sys", 0), L"Related modules"), L"tcpip.sys");
  EXPECT_EQ(demo.db.Get(demo.db.Find(L"Driver file", L"tcpip.sys", 0), L"Related modules"), L"oxalune.sys");
}

TEST(ShippedScenarios, ProcessMarks) {
  const struct {
    const char* scenario;
    std::vector<std::wstring> marked;  // "Filename (TOOLHELP)":"Notes"
  } cases[] = {
      {"clean.json", {}},
      // The agent is hidden; the desktop shell reports the name svchost.exe
      // from a user folder while svchost.exe exists in the system folder.
      {"demo.json", {L"<HIDDEN>:P", L"explorer.exe:NI"}},
  };
  for (const auto& c : cases) {
    TProcesses p(Shipped(c.scenario));
    // Wine's services.exe, winedevice.exe and svchost.exe are left out of
    // the kernel's list; the demo adds its hidden agent.
    EXPECT_EQ(p.db.Count(), static_cast<int>(kLive.size() - 3 + (c.marked.empty() ? 0 : 1))) << c.scenario;
    EXPECT_EQ(Marked(p.db, L"Filename (TOOLHELP)"), c.marked) << c.scenario;
  }
  TProcesses demo(Shipped("demo.json"));
  const int agent = demo.db.Find(L"Filename (OBJ)", L"oxasvc.exe", 0);
  ASSERT_GE(agent, 0);
  EXPECT_EQ(demo.db.Get(agent, L"Responsible"), L"C:\\programdata\\oxalune\\oxasvc.exe");
  const int shell = demo.db.Find(L"Filename (TOOLHELP)", L"explorer.exe", 0);
  ASSERT_GE(shell, 0);
  EXPECT_EQ(demo.db.Get(shell, L"Filename (OBJ)"), L"svchost.exe");
  EXPECT_EQ(demo.db.Get(shell, L"Responsible"), L"C:\\users\\public\\svchost.exe");
}
