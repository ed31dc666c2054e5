#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "qorHandle.h"
#include "qorProcUtils.h"
#include "qorStrings.h"
#include "qorSupport.h"
#include "qorSysUtils.h"

namespace {

// The buffer is zeroed and one character longer than the size passed, so the text is terminated
// even when the path is cut.
std::wstring OwnPath() {
  wchar_t buffer[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return buffer;
}

// Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is
// returned.
std::wstring BaseName(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

// Process lists keep the process id in the item's value. Null means the id is not listed;
// otherwise the pointer is valid only while the list is unchanged.
const TQorStringItem* FindPid(const TQorStringList& list, std::uint64_t pid) {
  auto it = std::find_if(list.begin(), list.end(), [pid](const TQorStringItem& i) { return i.value == pid; });
  return it == list.end() ? nullptr : &*it;
}

constexpr std::uint32_t kNoSuchPid = 0xFFFFFFF0u;

}  // namespace

TEST(ProcUtils, ProcessFileNameOfThisProcess) {
  QorInitSupportLibrary();
  QorInitSupportLibrary();  // a second call changes nothing
  const std::uint32_t pid = GetCurrentProcessId();
  // Case is ignored, as the two sources may spell the same path differently. The flag chooses
  // between full path and bare file name.
  EXPECT_TRUE(QorSameText(GetProcessFileName(true, pid), OwnPath())) << GetProcessFileName(true, pid).c_str();
  EXPECT_TRUE(QorSameText(GetProcessFileName(false, pid), BaseName(OwnPath())));
  EXPECT_EQ(GetProcessFileName(true, kNoSuchPid), L"");
  EXPECT_EQ(GetProcessFileName(false, kNoSuchPid), L"");
  EXPECT_EQ(GetProcessFileName(true, 0), L"");
}

TEST(ProcUtils, ProcessList) {
  TQorStringList list{{L"kept", 12345}};
  ASSERT_TRUE(GetProcessList(true, true, list));
  // The seeded item, this process and services.exe, which are all looked for below, make three.
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[0], (TQorStringItem{L"kept", 12345}));  // the list is not cleared first

  const TQorStringItem* own = FindPid(list, GetCurrentProcessId());
  ASSERT_NE(own, nullptr);
  // With both flags true the texts are full paths in lower case, hence the exact comparison; with
  // both false they are bare names.
  EXPECT_EQ(own->text, QorLowerCase(OwnPath()));
  // Wine's snapshot may leave out process 0; when it lists it, by its fixed name.
  if (const TQorStringItem* idle = FindPid(list, 0)) {
    EXPECT_EQ(idle->text, L"system idle process");
  }
  const std::wstring services = QorLowerCase(GetSystemDir()) + L"\\services.exe";
  EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const TQorStringItem& i) { return i.text == services; }))
      << "no " << services.c_str();

  TQorStringList names;
  ASSERT_TRUE(GetProcessList(false, false, names));
  own = FindPid(names, GetCurrentProcessId());
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(QorSameText(own->text, BaseName(OwnPath())));
  for (const TQorStringItem& item : names) {
    EXPECT_FALSE(item.text.empty()) << item.value;
    EXPECT_EQ(item.text.find(L'\\'), std::wstring::npos) << item.text.c_str();
  }
}

TEST(ProcUtils, ExecuteFileWaitsForTheExitCode) {
  // 77 is a value neither command returns, so it shows both that success writes the code and that
  // failure does not.
  std::uint32_t exitCode = 77;
  // cmd.exe ends with exactly this code, so 3 can be seen only if the call waited for the end. The
  // verb is empty here and "open" in the next call.
  ASSERT_TRUE(ExecuteFile(GetSystemDir() + L"\\cmd.exe", L"/c exit 3", L"", SW_HIDE, true, exitCode));
  EXPECT_EQ(exitCode, 3u);
  ASSERT_TRUE(ExecuteFile(GetSystemDir() + L"\\cmd.exe", L"/c exit 0", L"open", SW_HIDE, true, exitCode));
  EXPECT_EQ(exitCode, 0u);

  exitCode = 77;
  EXPECT_FALSE(ExecuteFile(L"C:\\no such folder\\no such program.exe", L"", L"", SW_HIDE, true, exitCode));
  EXPECT_EQ(exitCode, 77u);  // untouched on failure
  EXPECT_FALSE(ShellOpen(L"C:\\no such folder\\no such file.txt"));
}

TEST(ProcUtils, RunCommandLine) {
  // Program and arguments share one text, so the program's path is quoted.
  EXPECT_TRUE(RunCommandLine(L"\"" + GetSystemDir() + L"\\cmd.exe\" /c exit 0"));
  EXPECT_FALSE(RunCommandLine(L"\"C:\\no such folder\\no such program.exe\" x"));
  EXPECT_FALSE(RunCommandLine(L""));
}

TEST(ProcUtils, InstallInfFile) {
  // The INF sits in a folder with a blank in its name: the setup API takes
  // the rest of the command line as the path, so it goes unquoted. Its
  // DefaultInstall section writes one per-user value, which shows that the
  // section really ran.
  const wchar_t* const kKey = L"Software\\Quorvane\\KelvaroInfTest";
  // A value left by an earlier run would satisfy the check below without the INF having run. The
  // key is usually absent, so the result is ignored.
  RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
  const std::wstring dir = GetTempDir() + L"\\kelvaro inf test";
  CreateDirectoryW(dir.c_str(), nullptr);
  const std::wstring inf = dir + L"\\add value.inf";
  {
    // Opened with share mode 0, which keeps others out while the handle is open; the inner block
    // closes it before the install reads the file.
    TQorFileHandle file(CreateFileW(inf.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file);
    const char text[] =
        "[Version]\r\nSignature=\"$Windows NT$\"\r\n\r\n"
        "[DefaultInstall]\r\nAddReg=TestValue\r\n\r\n"
        "[TestValue]\r\nHKCU,\"Software\\Quorvane\\KelvaroInfTest\",Installed,0x00010001,1\r\n";
    DWORD written = 0;
    // One less than the array size, so the terminator stays out of the INF.
    ASSERT_TRUE(WriteFile(file.get(), text, sizeof(text) - 1, &written, nullptr));
  }
  EXPECT_TRUE(InstallInfFile(inf));
  EXPECT_FALSE(QorSharedRedir().Disabled());
  DWORD value = 0;
  DWORD size = sizeof(value);
  // RRF_RT_REG_DWORD makes the read fail if the value was stored with another type.
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kKey, L"Installed", RRF_RT_REG_DWORD, nullptr, &value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
  // By now the INF has been used; it is deleted before its folder, which must be empty to be
  // removed.
  DeleteFileW(inf.c_str());
  RemoveDirectoryW(dir.c_str());

  // Nothing useful to do: still true, and redirection is back on.
  EXPECT_TRUE(InstallInfFile(dir + L"\\missing.inf"));
  EXPECT_TRUE(InstallInfFile(L""));
  EXPECT_FALSE(QorSharedRedir().Disabled());
}

TEST(ProcUtils, SetWindowTopmost) {
  // Created without WS_VISIBLE, so the window starts hidden.
  TQorWindowHandle window(CreateWindowExW(0, L"STATIC", L"topmost test", WS_POPUP, 10, 10, 100, 50, nullptr,
                                          nullptr, GetModuleHandleW(nullptr), nullptr));
  ASSERT_TRUE(window);
  // Reads the style afresh at each use, since the calls below change it.
  auto exStyle = [&] { return GetWindowLongPtrW(window.get(), GWL_EXSTYLE); };

  // A false last argument must leave the window hidden; the call after it passes true and must
  // show it while taking the topmost style away.
  EXPECT_TRUE(SetWindowTopmost(window.get(), true, false));
  EXPECT_TRUE(exStyle() & WS_EX_TOPMOST);
  EXPECT_FALSE(IsWindowVisible(window.get()));

  EXPECT_TRUE(SetWindowTopmost(window.get(), false, true));
  EXPECT_FALSE(exStyle() & WS_EX_TOPMOST);
  EXPECT_TRUE(IsWindowVisible(window.get()));

  EXPECT_FALSE(SetWindowTopmost(nullptr, true, true));
}
