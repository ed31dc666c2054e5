#include <gtest/gtest.h>

#include <map>

#include "qorObject2File.h"

namespace {

// A drive source over a fixed map, counting how often it is asked.
struct TFakeDrives {
  std::map<wchar_t, std::wstring> targets;
  int calls = 0;

  TQorDosDeviceSource Source() {
    return [this](wchar_t letter) -> std::optional<std::wstring> {
      ++calls;
      auto it = targets.find(letter);
      if (it == targets.end()) return std::nullopt;
      return it->second;
    };
  }
};

TQorWindowsDirSource WindowsDir(std::wstring dir = L"C:\\WINDOWS") {
  return [dir] { return dir; };
}

struct TCase {
  const wchar_t* in;
  const wchar_t* want;
  bool isFile;
};

void ExpectTranslations(TQorObject2FilePath& t, std::initializer_list<TCase> cases) {
  for (const TCase& c : cases) {
    bool isFile = !c.isFile;
    EXPECT_EQ(t.ObjectPath2FilePath(c.in, isFile), c.want) << c.in;
    EXPECT_EQ(isFile, c.isFile) << c.in;
  }
}

}  // namespace

TEST(Object2FilePath, PlainDrivesAndRules) {
  TFakeDrives drives;
  drives.targets = {{L'C', L"\\Device\\HarddiskVolume2"},
                    {L'D', L"\\Device\\CdRom0"},
                    {L'E', L"\\Device\\HarddiskVolume20"},
                    {L'F', L"\\Device\\HarddiskVolume21"}};
  TQorObject2FilePath t(drives.Source(), WindowsDir(), true);
  ExpectTranslations(
      t, {
             {L"\\Device\\HarddiskVolume2\\Windows\\System32\\drivers\\Beep.SYS",
              L"C:\\Windows\\System32\\drivers\\Beep.SYS", true},
             {L"\\DEVICE\\HARDDISKVOLUME2\\MiXeD\\File.Txt", L"C:\\MiXeD\\File.Txt", true},
             {L"\\Device\\HarddiskVolume2", L"C:", true},
             {L"\\Device\\CdRom0\\setup.exe", L"D:\\setup.exe", true},
             // A longer volume number is another volume, not C: followed by "0".
             {L"\\Device\\HarddiskVolume20\\x.sys", L"E:\\x.sys", true},
             {L"\\Device\\HarddiskVolume21", L"F:", true},
             // Leading text before the device path is dropped.
             {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\x.sys", L"C:\\x.sys", true},
             {L"garbage\\device\\harddiskvolume20\\y", L"E:\\y", true},
             {L"\\SystemRoot\\system32\\ntoskrnl.exe", L"C:\\WINDOWS\\system32\\ntoskrnl.exe", true},
             {L"\\SYSTEMROOT", L"C:\\WINDOWS", true},
             {L"\\Windows\\explorer.exe", L"C:\\WINDOWS\\explorer.exe", true},
             {L"\\Device\\LanmanRedirector\\server\\share\\f.txt", L"\\\\server\\share\\f.txt", true},
             // The map holds device paths only.
             {L"\\??\\C:\\x.sys", L"\\??\\C:\\x.sys", false},
             {L"C:\\x.sys", L"C:\\x.sys", false},
             {L"\\Device\\HarddiskVolume3\\x.sys", L"\\Device\\HarddiskVolume3\\x.sys", false},
             {L"\\Device\\HarddiskVolume", L"\\Device\\HarddiskVolume", false},
             {L"", L"", false},
         });
}

TEST(Object2FilePath, MapOfSubstitutedDrives) {
  TFakeDrives drives;
  drives.targets = {{L'B', L"\\??\\C:\\Dir"},
                    {L'C', L"\\Device\\HarddiskVolume2"},
                    {L'N', L"\\??\\UNC\\Server\\Share"},
                    {L'S', L"\\??\\c:\\sub"}};
  TQorObject2FilePath t(drives.Source(), WindowsDir(), true);
  EXPECT_EQ(t.VolDrives(), (std::vector<std::wstring>{L"B:", L"C:", L"N:", L"S:", L"\\"}));
  EXPECT_EQ(t.VolPaths(), (std::vector<std::wstring>{
                              L"\\device\\harddiskvolume2\\dir",
                              L"\\device\\harddiskvolume2",
                              L"\\device\\lanmanredirector\\server\\share",
                              L"\\device\\harddiskvolume2\\sub",
                              L"\\device\\lanmanredirector",
                          }));
  ExpectTranslations(
      t, {
             // B comes before C: its folder translates to B:.
             {L"\\Device\\HarddiskVolume2\\Dir\\f.txt", L"B:\\f.txt", true},
             // S comes after C: C: wins.
             {L"\\Device\\HarddiskVolume2\\sub\\f.txt", L"C:\\sub\\f.txt", true},
             // A folder whose name only begins like B's folder is not B's.
             {L"\\Device\\HarddiskVolume2\\Directory\\f", L"C:\\Directory\\f", true},
             {L"\\Device\\LanmanRedirector\\server\\share\\f.txt", L"N:\\f.txt", true},
             {L"\\Device\\LanmanRedirector\\other\\share\\f.txt", L"\\\\other\\share\\f.txt", true},
         });
}

TEST(Object2FilePath, EmptyDeviceTargetMatchesNothing) {
  TFakeDrives drives;
  drives.targets = {{L'A', L"\\??\\"}, {L'C', L"\\Device\\HarddiskVolume1"}};
  TQorObject2FilePath t(drives.Source(), WindowsDir(), true);
  EXPECT_EQ(t.VolDrives(), (std::vector<std::wstring>{L"A:", L"C:", L"\\"}));
  ExpectTranslations(t, {
                            {L"\\Device\\HarddiskVolume1\\f", L"C:\\f", true},
                            {L"\\Device\\Other\\f", L"\\Device\\Other\\f", false},
                        });
}

TEST(Object2FilePath, MapIsReadOnceAtFirstUseOrAtCreation) {
  TFakeDrives drives;
  drives.targets = {{L'C', L"\\Device\\HarddiskVolume1"}};
  TQorObject2FilePath lazy(drives.Source(), WindowsDir(), false);
  EXPECT_FALSE(lazy.Initialized());
  EXPECT_EQ(drives.calls, 0);
  EXPECT_TRUE(lazy.VolDrives().empty());

  bool isFile = false;
  EXPECT_EQ(lazy.ObjectPath2FilePath(L"", isFile), L"");  // even an empty input reads the map
  EXPECT_TRUE(lazy.Initialized());
  EXPECT_EQ(drives.calls, 26);

  // A drive connected later is missing until the map is read anew.
  drives.targets[L'Z'] = L"\\Device\\HarddiskVolume9";
  EXPECT_EQ(lazy.ObjectPath2FilePath(L"\\Device\\HarddiskVolume9\\f", isFile), L"\\Device\\HarddiskVolume9\\f");
  EXPECT_FALSE(isFile);
  EXPECT_EQ(drives.calls, 26);
  lazy.RefreshDosDrives();
  EXPECT_EQ(drives.calls, 52);
  EXPECT_EQ(lazy.ObjectPath2FilePath(L"\\Device\\HarddiskVolume9\\f", isFile), L"Z:\\f");
  EXPECT_TRUE(isFile);

  TFakeDrives other;
  TQorObject2FilePath eager(other.Source(), WindowsDir(), true);
  EXPECT_TRUE(eager.Initialized());
  EXPECT_EQ(other.calls, 26);
  EXPECT_EQ(eager.VolDrives(), (std::vector<std::wstring>{L"\\"}));  // no drive at all: the redirector only
}

TEST(Object2FilePath, WindowsFolderIsAskedAtUse) {
  TFakeDrives drives;
  std::wstring windowsDir = L"C:\\WINDOWS";
  TQorObject2FilePath t(drives.Source(), [&windowsDir] { return windowsDir; }, false);
  bool isFile = false;
  EXPECT_EQ(t.ObjectPath2FilePath(L"\\Windows\\a.exe", isFile), L"C:\\WINDOWS\\a.exe");
  windowsDir = L"D:\\WinNT";
  EXPECT_EQ(t.ObjectPath2FilePath(L"\\SystemRoot\\a.exe", isFile), L"D:\\WinNT\\a.exe");
  EXPECT_TRUE(isFile);
}

TEST(FindDevicePath, BoundaryAfterTheDevice) {
  struct Case { const wchar_t* path; const wchar_t* device; std::size_t want; };
  const Case cases[] = {
      {L"\\device\\a\\x", L"\\device\\a", 0},
      {L"\\device\\a", L"\\device\\a", 0},
      {L"\\device\\ab\\x", L"\\device\\a", std::wstring_view::npos},
      {L"\\device\\ab\\device\\a\\x", L"\\device\\a", 10},
      {L"xx\\device\\a", L"\\device\\a", 2},
      {L"\\device\\a", L"", std::wstring_view::npos},
      {L"", L"\\device\\a", std::wstring_view::npos},
  };
  for (const Case& c : cases) EXPECT_EQ(FindDevicePath(c.path, c.device), c.want) << c.path << " " << c.device;
}
