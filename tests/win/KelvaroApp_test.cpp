// Starts Kelvaro.exe (and KelvaroSim.exe, the same program on the simulated
// kernel) of this build and inspects it from outside: its window tree, its
// boxes, its settings in the registry, its report files, its headless scan
// and its exit.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <sddl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qorCaptureReplay.h"
#include "qorCryptHash.h"
#include "qorCodePage.h"
#include "qorFileVersion.h"
#include "qorHandle.h"
#include "qorHtml.h"
#include "qorMachineOutput.h"
#include "qorModules.h"
#include "qorReport.h"
#include "qorStrings.h"
#include "qorSysUtils.h"

namespace {

const wchar_t kSettingsKey[] = L"Software\\Quorvane\\Kelvaro";
const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr UINT kExpertModeCommand = 40002;  // "&Expert mode"
constexpr int kPageControlId = 1004;
constexpr int kStatusBarId = 1005;
constexpr int kReportViewId = 1006;  // the rich text view of the report
constexpr UINT kAnalyzeCommand = 40101;  // the "&Analyze" tool button

std::wstring BuildPath(const char* relative) {
  std::string dir = std::string(KELVARO_BINARY_DIR "/") + relative;
  std::wstring path = L"Z:";
  for (char c : dir) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

std::wstring ExePath() { return BuildPath("app/Kelvaro.exe"); }
std::wstring SimExePath() { return BuildPath("app/KelvaroSim.exe"); }
// The demo's known vulnerable driver and its entry in the scenario's list.
constexpr const wchar_t* kKnownDriverImage = L"\\SystemRoot\\System32\\drivers\\ocdiag64.sys";
constexpr const char* kKnownDriverId = "b7c1e0d2-4a5f-4e3b-9d21-0c6f8a9e5d34";

struct TProgram {
  PROCESS_INFORMATION pi{};
  TQorHandle process, thread;
  std::wstring exe = ExePath();
  std::wstring errFile;  // standard error of the program, when captured

  bool Start(const std::wstring& args = L"") {
    std::wstring cmd = L"\"" + exe + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    process.reset(pi.hProcess);
    thread.reset(pi.hThread);
    return true;
  }
  // Starts with standard error going to a new file (read back by Err).
  bool StartCapturing(const std::wstring& args) {
    wchar_t name[MAX_PATH] = {};
    if (!GetTempFileNameW(GetTempDir().c_str(), L"err", 0, name)) return false;
    errFile = name;
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    TQorFileHandle err(CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr));
    if (!err) return false;
    std::wstring cmd = L"\"" + exe + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdError = err.get();
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return false;
    process.reset(pi.hProcess);
    thread.reset(pi.hThread);
    return true;
  }
  std::string Err() const;
  // Waits for the end; returns the exit code or -1.
  int Wait(DWORD ms = 30000) {
    if (WaitForSingleObject(process.get(), ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
  }
  ~TProgram() {
    if (process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process.get(), 99);
    if (!errFile.empty()) DeleteFileW(errFile.c_str());
  }
};

std::string ReadFileText(const std::wstring& path) {
  std::string text;
  TQorFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  if (!file) return text;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
  return text;
}

std::string TProgram::Err() const { return ReadFileText(errFile); }

std::wstring Wide(const std::string& utf8) {
  std::wstring out(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), static_cast<int>(out.size()));
  return out;
}

struct TFind {
  DWORD pid;
  const wchar_t* cls;
  HWND found;
};

BOOL CALLBACK FindProc(HWND wnd, LPARAM lp) {
  auto* f = reinterpret_cast<TFind*>(lp);
  DWORD owner = 0;
  GetWindowThreadProcessId(wnd, &owner);
  wchar_t name[64] = {};
  GetClassNameW(wnd, name, 64);
  if (owner == f->pid && lstrcmpW(name, f->cls) == 0 && IsWindowVisible(wnd)) {
    f->found = wnd;
    return FALSE;
  }
  return TRUE;
}

HWND FindTopWindow(DWORD pid, const wchar_t* cls, DWORD ms = 30000) {
  const DWORD start = GetTickCount();
  do {
    TFind find{pid, cls, nullptr};
    EnumWindows(FindProc, reinterpret_cast<LPARAM>(&find));
    if (find.found) return find.found;
    Sleep(100);
  } while (GetTickCount() - start < ms);
  return nullptr;
}

std::wstring TextOf(HWND wnd) {
  wchar_t text[1024] = {};
  SendMessageW(wnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
  return text;
}

// The text of a message box: its longest static child.
std::wstring BoxText(HWND box) {
  std::wstring longest;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const std::wstring text = TextOf(child);
    if (text.size() > longest.size()) longest = text;
  }
  return longest;
}

void PressBoxButton(HWND box, int id) {
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
}

// A block of memory inside another process, for messages whose arguments
// point to memory of the receiver; released when the scope ends.
class TRemoteMemory {
 public:
  TRemoteMemory(DWORD pid, std::size_t size)
      : proc_(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid)),
        at_(proc_ ? static_cast<BYTE*>(VirtualAllocEx(proc_.get(), nullptr, size, MEM_COMMIT, PAGE_READWRITE))
                  : nullptr) {}
  ~TRemoteMemory() {
    if (at_) VirtualFreeEx(proc_.get(), at_, 0, MEM_RELEASE);
  }
  TRemoteMemory(const TRemoteMemory&) = delete;
  TRemoteMemory& operator=(const TRemoteMemory&) = delete;
  BYTE* at() const { return at_; }
  void Write(std::size_t offset, const void* data, std::size_t n) {
    WriteProcessMemory(proc_.get(), at_ + offset, data, n, nullptr);
  }
  void Read(std::size_t offset, void* data, std::size_t n) {
    ReadProcessMemory(proc_.get(), at_ + offset, data, n, nullptr);
  }

 private:
  TQorHandle proc_;
  BYTE* at_;
};

// Tab captions of a tab control in another process, read through memory in
// that process.
std::vector<std::wstring> TabCaptions(HWND tabs, DWORD pid) {
  std::vector<std::wstring> captions;
  TRemoteMemory remote(pid, 4096);
  if (!remote.at()) return captions;
  const int count = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = reinterpret_cast<wchar_t*>(remote.at() + 512);
    item.cchTextMax = 256;
    remote.Write(0, &item, sizeof(item));
    SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(remote.at()));
    wchar_t text[256] = {};
    remote.Read(512, text, sizeof(text) - sizeof(wchar_t));
    captions.emplace_back(text);
  }
  return captions;
}

// The text of a rich edit control in another process as the control holds
// it (a paragraph ends with one CR), read through memory in that process.
std::wstring RichText(HWND control, DWORD pid) {
  const std::size_t chars = static_cast<std::size_t>(SendMessageW(control, WM_GETTEXTLENGTH, 0, 0)) + 1;
  TRemoteMemory remote(pid, sizeof(TEXTRANGEW) + chars * sizeof(wchar_t));
  if (!remote.at()) return std::wstring();
  TEXTRANGEW range{{0, -1}, reinterpret_cast<wchar_t*>(remote.at() + sizeof(TEXTRANGEW))};
  remote.Write(0, &range, sizeof(range));
  const LRESULT n = SendMessageW(control, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(remote.at()));
  std::wstring text(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) remote.Read(sizeof(TEXTRANGEW), text.data(), text.size() * sizeof(wchar_t));
  return text;
}

// The look of characters [first, end) of a rich edit control in another process.
CHARFORMAT2W RichFormat(HWND control, DWORD pid, LONG first, LONG end) {
  CHARFORMAT2W cf{};
  cf.cbSize = sizeof(cf);
  TRemoteMemory remote(pid, sizeof(CHARRANGE) + sizeof(cf));
  if (!remote.at()) return cf;
  const CHARRANGE range{first, end};
  remote.Write(0, &range, sizeof(range));
  remote.Write(sizeof(range), &cf, sizeof(cf));
  SendMessageW(control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(remote.at()));
  SendMessageW(control, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(remote.at() + sizeof(range)));
  remote.Read(sizeof(range), &cf, sizeof(cf));
  return cf;
}

// Clicks the tab with the caption, as a user would; false when there is none.
bool ClickTab(HWND tabs, DWORD pid, const std::wstring& caption) {
  const std::vector<std::wstring> captions = TabCaptions(tabs, pid);
  int index = -1;
  for (std::size_t i = 0; i < captions.size(); ++i)
    if (captions[i] == caption) index = static_cast<int>(i);
  if (index < 0) return false;
  TRemoteMemory remote(pid, sizeof(RECT));
  if (!remote.at()) return false;
  RECT rc{};
  SendMessageW(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(remote.at()));
  remote.Read(0, &rc, sizeof(rc));
  const LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
  SendMessageW(tabs, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(tabs, WM_LBUTTONUP, 0, at);
  return true;
}

// The visible tab sheet, by its caption.
std::wstring VisibleSheet(HWND form) {
  std::wstring caption;
  for (HWND child = GetWindow(form, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    if (lstrcmpW(name, L"TQorTabSheet") == 0 && IsWindowVisible(child)) caption = TextOf(child);
  }
  return caption;
}

void SetDword(HKEY root, const wchar_t* path, const wchar_t* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
  TQorRegKey owner(key);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

bool GetDword(HKEY root, const wchar_t* path, const wchar_t* name, DWORD& value) {
  DWORD size = sizeof(value);
  return RegGetValueW(root, path, name, RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS;
}

// The run folders of a process: "Kelvaro-<process id in hex>-..." in the
// temporary folder, written since the process started (process ids come
// round again, and a folder of an earlier process may have stayed).
std::vector<std::wstring> RunFolders(const TProgram& program) {
  wchar_t prefix[32];
  swprintf(prefix, 32, L"Kelvaro-%lx-", static_cast<unsigned long>(program.pi.dwProcessId));
  FILETIME started{}, exited{}, kernel{}, user{};
  GetProcessTimes(program.process.get(), &started, &exited, &kernel, &user);
  const std::wstring temp = GetTempDir();
  std::vector<std::wstring> folders;
  WIN32_FIND_DATAW data{};
  TQorFindHandle find(FindFirstFileW((temp + L"\\" + prefix + L"*").c_str(), &data));
  if (!find) return folders;
  do {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && CompareFileTime(&data.ftLastWriteTime, &started) >= 0)
      folders.push_back(temp + L"\\" + data.cFileName);
  } while (FindNextFileW(find.get(), &data));
  return folders;
}

std::vector<std::wstring> FilesIn(const std::wstring& folder) {
  std::vector<std::wstring> files;
  WIN32_FIND_DATAW data{};
  TQorFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &data));
  if (!find) return files;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") files.push_back(name);
  } while (FindNextFileW(find.get(), &data));
  return files;
}

void RemoveRunFolder(const std::wstring& folder) {
  for (const std::wstring& name : FilesIn(folder)) DeleteFileW((folder + L"\\" + name).c_str());
  RemoveDirectoryW(folder.c_str());
}

class KelvaroApp : public testing::Test {
 protected:
  void SetUp() override {
    if (GetFileAttributesW(ExePath().c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "Kelvaro.exe not built";
    RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
    SetDword(HKEY_LOCAL_MACHINE, kSessionManager, L"GlobalFlag", 0x4000);  // no start-up question
  }
};

}  // namespace

TEST_F(KelvaroApp, ModesTabsStatusAndSettingsRoundTrip) {
  SetDword(HKEY_CURRENT_USER, kSettingsKey, L"ExpertMode", 2);  // only 1 means expert mode
  TProgram app;
  ASSERT_TRUE(app.Start());
  HWND form = FindTopWindow(app.pi.dwProcessId, L"TMainForm");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(TextOf(form).rfind(L"Kelvaro v 3.52", 0), 0u) << TextOf(form);
  EXPECT_EQ(TextOf(GetDlgItem(form, kStatusBarId)), L"Status: Ready");

  // Normal mode: no tab row, the report fills the page.
  HWND tabs = GetDlgItem(form, kPageControlId);
  ASSERT_NE(tabs, nullptr);
  EXPECT_FALSE(IsWindowVisible(tabs));
  EXPECT_TRUE(TabCaptions(tabs, app.pi.dwProcessId).empty());
  EXPECT_EQ(VisibleSheet(form), L"&Report");

  // Expert mode: the list tabs, never DPCs or Symbolic Links, on the Report page.
  SendMessageW(form, WM_COMMAND, kExpertModeCommand, 0);
  EXPECT_TRUE(IsWindowVisible(tabs));
  std::vector<std::wstring> expected = {L"&Report", L"Drivers", L"Devices", L"Processes", L"Threads"};
  if (IsVistaOrLater(true)) expected.push_back(L"&Files");
  expected.insert(expected.end(), {L"Object types", L"Routines"});
  EXPECT_EQ(TabCaptions(tabs, app.pi.dwProcessId), expected);
  EXPECT_EQ(VisibleSheet(form), L"&Report");

  // Resizing below 250 pixels is refused in each dimension separately.
  SetWindowPos(form, nullptr, 0, 0, 800, 100, SWP_NOMOVE | SWP_NOZORDER);
  RECT rc{};
  GetWindowRect(form, &rc);
  EXPECT_EQ(rc.right - rc.left, 800);
  EXPECT_EQ(rc.bottom - rc.top, 250);
  SetWindowPos(form, nullptr, 30, 40, 100, 600, SWP_NOZORDER);

  PostMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0);
  DWORD value = 99;
  ASSERT_TRUE(GetDword(HKEY_CURRENT_USER, kSettingsKey, L"ExpertMode", value));
  EXPECT_EQ(value, 1u);
  ASSERT_TRUE(GetDword(HKEY_CURRENT_USER, kSettingsKey, L"MainFormWidth", value));
  EXPECT_EQ(value, 250u);
  ASSERT_TRUE(GetDword(HKEY_CURRENT_USER, kSettingsKey, L"MainFormHeight", value));
  EXPECT_EQ(value, 600u);
  ASSERT_TRUE(GetDword(HKEY_CURRENT_USER, kSettingsKey, L"MainFormState", value));
  EXPECT_EQ(value, 0u);

  // The next start comes back in expert mode at the saved size.
  TProgram again;
  ASSERT_TRUE(again.Start());
  form = FindTopWindow(again.pi.dwProcessId, L"TMainForm");
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(form, kPageControlId)));
  GetWindowRect(form, &rc);
  EXPECT_EQ(rc.right - rc.left, 250);
  EXPECT_EQ(rc.bottom - rc.top, 600);
  PostMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(again.Wait(), 0);
}

// The settings key with a security descriptor in SDDL form; restored to
// full access for everyone when the scope ends.
class TKeyAccess {
 public:
  TKeyAccess(HKEY root, const wchar_t* path, const wchar_t* sddl) : root_(root), path_(path) { ok_ = Apply(sddl); }
  ~TKeyAccess() { Apply(L"D:(A;;KA;;;WD)"); }
  bool ok() const { return ok_; }

 private:
  bool Apply(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) return false;
    HKEY key = nullptr;
    bool done = false;
    if (RegOpenKeyExW(root_, path_, 0, WRITE_DAC, &key) == ERROR_SUCCESS) {
      done = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd) == ERROR_SUCCESS;
      RegCloseKey(key);
    }
    LocalFree(sd);
    return done;
  }
  HKEY root_;
  const wchar_t* path_;
  bool ok_ = false;
};

// A settings key that can only be read: the settings are read, the writes on
// close fail without a message.
TEST_F(KelvaroApp, ReadOnlySettingsKeyIsReadNotWritten) {
  SetDword(HKEY_CURRENT_USER, kSettingsKey, L"ExpertMode", 1);
  {
    const TKeyAccess readOnly(HKEY_CURRENT_USER, kSettingsKey, L"D:P(A;;KRWD;;;WD)");
    ASSERT_TRUE(readOnly.ok());
    HKEY probe = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_WRITE, &probe) == ERROR_SUCCESS) {
      RegCloseKey(probe);
      GTEST_SKIP() << "the system does not deny the write access";
    }
    TProgram app;
    ASSERT_TRUE(app.Start());
    HWND form = FindTopWindow(app.pi.dwProcessId, L"TMainForm");
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(form, kPageControlId)));  // expert mode was read
    SendMessageW(form, WM_COMMAND, kExpertModeCommand, 0);           // off, which cannot be saved
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(form, kPageControlId)));
    PostMessageW(form, WM_CLOSE, 0, 0);
    EXPECT_EQ(app.Wait(), 0);
    EXPECT_EQ(FindTopWindow(app.pi.dwProcessId, L"#32770", 0), nullptr);
  }
  DWORD value = 0;
  ASSERT_TRUE(GetDword(HKEY_CURRENT_USER, kSettingsKey, L"ExpertMode", value));
  EXPECT_EQ(value, 1u);
  EXPECT_FALSE(GetDword(HKEY_CURRENT_USER, kSettingsKey, L"MainFormWidth", value));
}

TEST_F(KelvaroApp, StoredMaximisedStateWithoutTop) {
  SetDword(HKEY_CURRENT_USER, kSettingsKey, L"MainFormState", 2);
  SetDword(HKEY_CURRENT_USER, kSettingsKey, L"MainFormLeft", 10);
  TProgram app;
  ASSERT_TRUE(app.Start());
  HWND form = FindTopWindow(app.pi.dwProcessId, L"TMainForm");
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(IsZoomed(form));
  PostMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0);
  DWORD value = 0;
  ASSERT_TRUE(GetDword(HKEY_CURRENT_USER, kSettingsKey, L"MainFormState", value));
  EXPECT_EQ(value, 2u);
}

TEST_F(KelvaroApp, SecondInstanceShowsTheErrorBoxAndEnds) {
  TProgram first;
  ASSERT_TRUE(first.Start());
  HWND form = FindTopWindow(first.pi.dwProcessId, L"TMainForm");
  ASSERT_NE(form, nullptr);

  TProgram second;
  ASSERT_TRUE(second.Start());
  HWND box = FindTopWindow(second.pi.dwProcessId, L"#32770");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(BoxText(box), L"Error: cannot run this program more than once.");
  EXPECT_EQ(FindTopWindow(second.pi.dwProcessId, L"TMainForm", 0), nullptr);
  PressBoxButton(box, IDOK);
  EXPECT_EQ(second.Wait(), 0);

  PostMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.Wait(), 0);
}

TEST_F(KelvaroApp, GlobalFlagQuestionAtStart) {
  // No: the program starts normally, the value stays as it was.
  SetDword(HKEY_LOCAL_MACHINE, kSessionManager, L"GlobalFlag", 0x2);
  {
    TProgram app;
    ASSERT_TRUE(app.Start());
    HWND box = FindTopWindow(app.pi.dwProcessId, L"#32770");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(BoxText(box).rfind(L"This software will offer better detection", 0), 0u);
    PressBoxButton(box, IDNO);
    HWND form = FindTopWindow(app.pi.dwProcessId, L"TMainForm");
    ASSERT_NE(form, nullptr);
    PostMessageW(form, WM_CLOSE, 0, 0);
    EXPECT_EQ(app.Wait(), 0);
  }
  DWORD value = 0;
  ASSERT_TRUE(GetDword(HKEY_LOCAL_MACHINE, kSessionManager, L"GlobalFlag", value));
  EXPECT_EQ(value, 0x2u);

  // Yes: the bit is set, the reboot note follows and the program ends.
  {
    TProgram app;
    ASSERT_TRUE(app.Start());
    HWND box = FindTopWindow(app.pi.dwProcessId, L"#32770");
    ASSERT_NE(box, nullptr);
    PressBoxButton(box, IDYES);
    Sleep(500);
    box = FindTopWindow(app.pi.dwProcessId, L"#32770");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(BoxText(box).rfind(L"Please reboot your system", 0), 0u) << BoxText(box);
    PressBoxButton(box, IDOK);
    EXPECT_EQ(app.Wait(), 0);
  }
  ASSERT_TRUE(GetDword(HKEY_LOCAL_MACHINE, kSessionManager, L"GlobalFlag", value));
  EXPECT_EQ(value, 0x4002u);
}

// Tools menu: reset and set the bit, each with its box; other bits stay.
TEST_F(KelvaroApp, GlobalFlagMenuCommands) {
  SetDword(HKEY_LOCAL_MACHINE, kSessionManager, L"GlobalFlag", 0x4002);
  TProgram app;
  ASSERT_TRUE(app.Start());
  HWND form = FindTopWindow(app.pi.dwProcessId, L"TMainForm");
  ASSERT_NE(form, nullptr);
  const struct {
    UINT command;
    const wchar_t* box;
    DWORD value;
  } steps[] = {
      {40005,
       L"A registry setting called GlobalFlags has been restored. You will need to restart your system for this "
       L"setting to have effect. Afer that, Kelvaro will not be fully functional.",
       0x2},
      {40004,
       L"A registry setting called GlobalFlags has been enabled. You will need to restart your system for this "
       L"setting to have effect. ",
       0x4002},
  };
  for (const auto& step : steps) {
    PostMessageW(form, WM_COMMAND, step.command, 0);
    HWND box = FindTopWindow(app.pi.dwProcessId, L"#32770");
    ASSERT_NE(box, nullptr) << step.command;
    EXPECT_EQ(BoxText(box), step.box);
    PressBoxButton(box, IDOK);
    for (int i = 0; i < 50 && IsWindow(box); ++i) Sleep(100);
    DWORD value = 0;
    ASSERT_TRUE(GetDword(HKEY_LOCAL_MACHINE, kSessionManager, L"GlobalFlag", value));
    EXPECT_EQ(value, step.value) << step.command;
  }
  PostMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0);
}

TEST_F(KelvaroApp, UninstallInCapitalsResetsTheFlagAndEnds) {
  SetDword(HKEY_LOCAL_MACHINE, kSessionManager, L"GlobalFlag", 0x4002);
  TProgram app;
  ASSERT_TRUE(app.Start(L"/UNINSTALL"));
  EXPECT_EQ(app.Wait(), 0);
  DWORD value = 0;
  ASSERT_TRUE(GetDword(HKEY_LOCAL_MACHINE, kSessionManager, L"GlobalFlag", value));
  EXPECT_EQ(value, 0x2u);
}

// One key going down or up through the system's input queue.
void PressKey(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof(in));
  Sleep(50);
}

void PressAltH() {
  PressKey(VK_MENU, false);
  PressKey('H', false);
  PressKey('H', true);
  PressKey(VK_MENU, true);
}

// Keyboard access through the system's input queue, as a user's keys arrive:
// Alt+H drops the "&Help" pop-up below its button. (Key messages posted to
// the window would not do: they leave the keyboard state untouched, and the
// menu bar reads the Alt key from it.)
TEST_F(KelvaroApp, AltHDropsTheHelpMenu) {
  TProgram app;
  ASSERT_TRUE(app.Start());
  HWND form = FindTopWindow(app.pi.dwProcessId, L"TMainForm");
  ASSERT_NE(form, nullptr);
  SetForegroundWindow(form);
  SetFocus(form);
  Sleep(500);
  PressAltH();
  HWND popup = FindTopWindow(app.pi.dwProcessId, L"#32768", 5000);
  ASSERT_NE(popup, nullptr) << "no pop-up menu";
  // Below the "&Help" button of the menu bar, the last of the four.
  HWND bar = GetDlgItem(GetDlgItem(form, 1001), 1002);  // the cool bar's menu bar
  ASSERT_NE(bar, nullptr);
  RECT button{}, menu{};
  TRemoteMemory remote(app.pi.dwProcessId, sizeof(RECT));
  SendMessageW(bar, TB_GETITEMRECT, 3, reinterpret_cast<LPARAM>(remote.at()));
  remote.Read(0, &button, sizeof(button));
  MapWindowPoints(bar, nullptr, reinterpret_cast<POINT*>(&button), 2);
  GetWindowRect(popup, &menu);
  EXPECT_NEAR(menu.left, button.left, 4);
  EXPECT_NEAR(menu.top, button.bottom, 4);
  PressKey(VK_ESCAPE, false);
  PressKey(VK_ESCAPE, true);
  PostMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0);
}

// Help, About as a user opens it (Alt+H, A) shows where the list of known
// drivers comes from and its license, whose text lies beside the program.
TEST_F(KelvaroApp, AboutNamesTheKnownDriverListsOriginAndLicense) {
  TProgram app;
  ASSERT_TRUE(app.Start());
  HWND form = FindTopWindow(app.pi.dwProcessId, L"TMainForm");
  ASSERT_NE(form, nullptr);
  SetForegroundWindow(form);
  SetFocus(form);
  Sleep(500);
  PressAltH();
  ASSERT_NE(FindTopWindow(app.pi.dwProcessId, L"#32768", 5000), nullptr) << "no pop-up menu";
  PressKey('A', false);
  PressKey('A', true);
  HWND about = FindTopWindow(app.pi.dwProcessId, L"TAboutForm", 5000);
  ASSERT_NE(about, nullptr) << "no About window";
  std::vector<std::wstring> texts;
  for (HWND child = GetWindow(about, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (IsWindowVisible(child)) texts.push_back(TextOf(child));
  const auto shown = [&texts](const wchar_t* part) {
    for (const std::wstring& t : texts)
      if (t.find(part) != std::wstring::npos) return true;
    return false;
  };
  EXPECT_TRUE(shown(L"LOLDrivers project"));
  EXPECT_TRUE(shown(L"Apache License 2.0"));
  EXPECT_TRUE(shown(L"THIRD-PARTY-NOTICES.txt"));
  const std::string notices = ReadFileText(BuildPath("app/THIRD-PARTY-NOTICES.txt"));
  EXPECT_NE(notices.find("github.com/magicsword-io/LOLDrivers"), std::string::npos);
  EXPECT_NE(notices.find("Apache License"), std::string::npos);
  EXPECT_NE(notices.find("TERMS AND CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION"), std::string::npos);
  // The instruction decoder's licenses follow.
  EXPECT_NE(notices.find("a2278f1d254e492f6a6b39f6cb5d1f5d515659dc"), std::string::npos);
  EXPECT_NE(notices.find("Permission is hereby granted, free of charge"), std::string::npos);
  PostMessageW(about, WM_CLOSE, 0, 0);
  PostMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0);
}

TEST_F(KelvaroApp, StartWritesTheWelcomePageIntoItsOwnRunFolder) {
  TProgram app;
  ASSERT_TRUE(app.Start());
  HWND form = FindTopWindow(app.pi.dwProcessId, L"TMainForm");
  ASSERT_NE(form, nullptr);

  // The run folder holds only the file of the last refresh (the welcome page
  // refreshes three times, the start once more).
  const std::vector<std::wstring> folders = RunFolders(app);
  ASSERT_EQ(folders.size(), 1u);
  ASSERT_EQ(FilesIn(folders[0]), std::vector<std::wstring>{L"qortmp4.html"});

  const std::wstring report = folders[0] + L"\\qortmp4.html";
  const std::string text = ReadFileText(report);
  EXPECT_NE(text.find("<hr>Welcome to Kelvaro 3.52</b><hr>"), std::string::npos);
  EXPECT_NE(text.find("Click the Analyze button to start analyzing your system...<br><br>"), std::string::npos);
  EXPECT_EQ(text.find("<html"), std::string::npos);  // the entries alone, joined by CR LF
  EXPECT_NE(text.find("</font><br><br>\r\n<font"), std::string::npos);

  PostMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0);
  // The last report stays after the program ends.
  EXPECT_NE(GetFileAttributesW(report.c_str()), INVALID_FILE_ATTRIBUTES);
  RemoveRunFolder(folders[0]);
}

// --- the analysis run and the headless scan on the simulated kernel

namespace {

// A shipped scenario beside KelvaroSim.exe.
std::wstring KelvaroSimRunScenario(const wchar_t* name) {
  return SimExePath().substr(0, SimExePath().rfind(L'\\')) + L"\\scenarios\\" + name;
}

class KelvaroSimRun : public KelvaroApp {
 protected:
  void SetUp() override {
    if (GetFileAttributesW(SimExePath().c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "KelvaroSim.exe not built";
    KelvaroApp::SetUp();
  }
  void TearDown() override {
    for (const std::wstring& file : made_) DeleteFileW(file.c_str());
  }
  // A path in the temporary folder, deleted after the test.
  std::wstring TempPath(const wchar_t* name) {
    made_.push_back(GetTempDir() + L"\\kelvaro-test-" + name);
    DeleteFileW(made_.back().c_str());
    return made_.back();
  }
  std::wstring WriteScenario(const wchar_t* name, const std::string& json) {
    const std::wstring path = TempPath(name);
    TQorFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    if (file) WriteFile(file.get(), json.data(), static_cast<DWORD>(json.size()), &written, nullptr);
    return path;
  }
  static std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }
  // The program on the demo scenario in expert mode, its window 1100 x 640,
  // after an analysis; null when the window did not come or the run did not
  // end.
  static HWND StartDemoAnalyzedInExpertMode(TProgram& app) {
    SetDword(HKEY_CURRENT_USER, kSettingsKey, L"ExpertMode", 1);
    app.exe = SimExePath();
    PrepareMachine(Scenario(L"demo.json"));
    if (!app.Start()) return nullptr;
    HWND form = FindTopWindow(app.pi.dwProcessId, L"TMainForm");
    if (!form) return nullptr;
    SetWindowPos(form, HWND_TOP, 0, 0, 1100, 640, SWP_NOZORDER);
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(form, WM_COMMAND, kAnalyzeCommand, 0, SMTO_NORMAL, 120000, &result)) return nullptr;
    return form;
  }
  // Makes the running prefix the machine a scenario describes where the
  // simulated kernel cannot: the service key of every driver object (none
  // for one with "serviceKey": false), every hidden file on drive C: and the
  // file of the demo's known vulnerable driver (the build's fixture whose
  // hashes the demo's list names, as scripts/prepare-demo-prefix places it).
  // What is made stays: the prefix is the tests' own.
  static void PrepareMachine(const std::wstring& scenario) {
    const nlohmann::json j = nlohmann::json::parse(ReadFileText(scenario), nullptr, false);
    if (!j.is_object() || j.contains("format")) return;  // a capture describes no machine
    const auto drivers = j.find("drivers");
    for (const nlohmann::json& d : drivers != j.end() && drivers->is_array() ? *drivers : nlohmann::json::array()) {
      const auto name = d.is_object() ? d.find("objName") : d.end();
      if (name == d.end() || !name->is_string()) continue;
      const std::wstring service = Wide(name->get<std::string>());
      if (service.empty() || service.find(L'\\') != std::wstring::npos) continue;
      const std::wstring key = L"System\\CurrentControlSet\\Services\\" + service;
      const auto has = d.find("serviceKey");
      if (has != d.end() && *has == false) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
        EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, TQorRegKey().put()), ERROR_SUCCESS);
      } else {
        TQorRegKey made;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, made.put(), nullptr),
                  ERROR_SUCCESS);
      }
    }
    for (const nlohmann::json& d : drivers != j.end() && drivers->is_array() ? *drivers : nlohmann::json::array()) {
      const auto image = d.is_object() ? d.find("imagePath") : d.end();
      if (image == d.end() || !image->is_string() || !QorSameText(Wide(image->get<std::string>()), kKnownDriverImage))
        continue;
      const std::wstring target = GetSystemDir() + L"\\drivers\\ocdiag64.sys";
      CopyFileW(BuildPath("tests/fixtures/qorfx_knowndriver.sys").c_str(), target.c_str(), FALSE);
      EXPECT_NE(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
    }
    const auto hidden = j.find("hiddenFiles");
    for (const nlohmann::json& h : hidden != j.end() && hidden->is_array() ? *hidden : nlohmann::json::array()) {
      const std::wstring path = h.is_string() ? Wide(h.get<std::string>()) : L"";
      if (path.size() < 4 || (path[0] != L'C' && path[0] != L'c') || path.compare(1, 2, L":\\") != 0) continue;
      if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
      for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
      TQorFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
      DWORD written = 0;
      EXPECT_TRUE(file && WriteFile(file.get(), "kelvaro", 7, &written, nullptr)) << std::string(path.begin(), path.end());
    }
  }
  static std::wstring Scenario(const wchar_t* name) { return KelvaroSimRunScenario(name); }

 private:
  std::vector<std::wstring> made_;
};

constexpr const char* kAnalysisHeading = "<hr>Analysis</b><hr>";
constexpr const char* kAnalyzingLine = "Analyzing your system ...</font><br><br>";
constexpr const char* kHiddenHeading = "<b>Hidden processes have been detected</b>";
constexpr const char* kFalseNameHeading = "<b>Processes with obfuscated names have been detected</b>";
constexpr const char* kNoVersionHeading =
    "<b>Processes are running without company, product and description information</b>";
constexpr const char* kHijackHeading = "<b>Some driver entry points are being hijacked by other modules</b>";
constexpr const char* kRoutinesHeading = "<b>System routines are being intercepted</b>";
constexpr const char* kTypesHeading = "<b>Object type callout routines are hijacked</b>";
constexpr const char* kNoIrregularities = "No irregularities have been detected.";
constexpr const char* kIrregularities = "Irregularities have been detected on your system which indicate";
constexpr const char* kSevere = "Irregularites have been detected which are typically the work of malware.";
constexpr const char* kAboutYourSystem = "<br>About your system:<br><br>Windows version: ";
constexpr const char* kFullListsHeading = "<b>Some kernel lists may be incomplete</b>";
constexpr const char* kHidingChecksHeading =
    "<b>Checks for hidden things that could not judge, and items not confirmed</b>";

bool Holds(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Standard error without the lines of the steps' progress ("[3/12]
// Analyzing DPCs...", "[5/12] Scanning the memory of processes... 3 of 9"):
// what else the run said.
std::string WithoutProgress(const std::string& err) {
  std::string rest;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(at, end - at);
    std::size_t i = 1;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    const std::size_t slash = i;
    ++i;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    const bool progress = line[0] == '[' && slash > 1 && slash < line.size() && line[slash] == '/' && i > slash + 1 &&
                          line.compare(i, 2, "] ") == 0;
    if (!progress) rest += line;
    at = end;
  }
  return rest;
}

struct TChildSearch {
  int id;
  HWND found;
};

BOOL CALLBACK MatchChildId(HWND child, LPARAM lp) {
  auto* s = reinterpret_cast<TChildSearch*>(lp);
  if (GetDlgCtrlID(child) != s->id) return TRUE;
  s->found = child;
  return FALSE;
}

struct TClassSearch {
  const wchar_t* cls;
  HWND found;
};

BOOL CALLBACK MatchChildClass(HWND child, LPARAM lp) {
  auto* s = reinterpret_cast<TClassSearch*>(lp);
  wchar_t name[64] = {};
  GetClassNameW(child, name, 64);
  if (lstrcmpiW(name, s->cls) != 0 || !IsWindowVisible(child)) return TRUE;
  s->found = child;
  return FALSE;
}

// The first visible window of a class below parent (at any depth), or null.
HWND FindDescendantOfClass(HWND parent, const wchar_t* cls) {
  TClassSearch search{cls, nullptr};
  EnumChildWindows(parent, MatchChildClass, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A window below parent (at any depth) with the control id, or null.
HWND FindDescendant(HWND parent, int id) {
  TChildSearch search{id, nullptr};
  EnumChildWindows(parent, MatchChildId, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The "file path: " values of the report's information blocks.
std::vector<std::wstring> InformationPaths(const std::string& text) {
  std::vector<std::wstring> paths;
  const std::string label = "file path: ";
  for (std::size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
    const std::size_t start = at + label.size();
    const std::size_t end = text.find("</font>", start);
    if (end == std::string::npos) break;
    paths.emplace_back(text.begin() + static_cast<std::ptrdiff_t>(start), text.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return paths;
}

std::string Ansi(const std::wstring& w) {
  std::string out(static_cast<std::size_t>(WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr)), 0);
  WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
  if (!out.empty()) out.pop_back();
  return out;
}

// The conclusion's description of the system: each value of this machine in
// its place, and the date and time of the run in the user's short date and
// long time formats, separated by one blank.
void ExpectSystemDescription(const std::string& text, const SYSTEMTIME& started, const SYSTEMTIME& ended) {
  OSVERSIONINFOEXW os{};
  os.dwOSVersionInfoSize = sizeof(os);
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&os)));
  SYSTEM_INFO si{};
  GetNativeSystemInfo(&si);
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof(memory);
  ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
  const std::string version = ", " + std::to_string(os.dwMajorVersion) + "." + std::to_string(os.dwMinorVersion) +
                              ", build: " + std::to_string(os.dwBuildNumber) + "<br>Windows dir: " + Ansi(GetWindowsDir());
  EXPECT_TRUE(Holds(text, version.c_str())) << version;
  const std::string processors = "<br>" + std::to_string(si.dwNumberOfProcessors) +
                                 " logical processors, active mask: " + std::to_string(si.dwActiveProcessorMask) +
                                 "<br>RAM: " + std::to_string(memory.ullTotalPhys) + " total";
  EXPECT_TRUE(Holds(text, processors.c_str())) << processors;
  EXPECT_TRUE(Holds(text, (", level: " + std::to_string(si.wProcessorLevel) + "<br>").c_str()));
  // The run took place between started and ended: one of its seconds, as the
  // user's formats write it.
  const std::size_t at = text.find("<br><br>Report generated on ");
  ASSERT_NE(at, std::string::npos);
  const std::string stamp = text.substr(at + 28, text.find("<br>", at + 28) - (at + 28));
  FILETIME from{}, to{};
  SystemTimeToFileTime(&started, &from);
  SystemTimeToFileTime(&ended, &to);
  ULARGE_INTEGER t{}, last{};
  t.LowPart = from.dwLowDateTime;
  t.HighPart = from.dwHighDateTime;
  last.LowPart = to.dwLowDateTime;
  last.HighPart = to.dwHighDateTime;
  bool matched = false;
  for (; t.QuadPart <= last.QuadPart + 10000000ull && !matched; t.QuadPart += 10000000ull) {
    FILETIME ft{t.LowPart, t.HighPart};
    SYSTEMTIME st{};
    FileTimeToSystemTime(&ft, &st);
    wchar_t date[128] = {}, time[128] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 128);
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, 128);
    matched = stamp == Ansi(std::wstring(date) + L" " + time);
  }
  EXPECT_TRUE(matched) << stamp;
}


// The text of one cell of a list view in another process.
std::wstring ListCell(HWND list, DWORD pid, int row, int column) {
  TRemoteMemory remote(pid, 4096);
  if (!remote.at()) return L"";
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = reinterpret_cast<wchar_t*>(remote.at() + 512);
  item.cchTextMax = 1024;
  remote.Write(0, &item, sizeof(item));
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote.at()));
  wchar_t text[1024] = {};
  remote.Read(512, text, sizeof(text) - sizeof(wchar_t));
  return text;
}

// The row whose caption is text, or -1.
int FindListRow(HWND list, DWORD pid, const std::wstring& text) {
  const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < count; ++row)
    if (ListCell(list, pid, row, 0) == text) return row;
  return -1;
}

// Selects one row of a list view in another process and scrolls it into view.
void SelectListRow(HWND list, DWORD pid, int row) {
  TRemoteMemory remote(pid, sizeof(LVITEMW));
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  remote.Write(0, &item, sizeof(item));
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(remote.at()));
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  remote.Write(0, &item, sizeof(item));
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote.at()));
  SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
}

// A row's rectangle in the list's client coordinates.
RECT ListRowRect(HWND list, DWORD pid, int row) {
  TRemoteMemory remote(pid, sizeof(RECT));
  RECT rc{LVIR_BOUNDS, 0, 0, 0};
  remote.Write(0, &rc, sizeof(rc));
  SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote.at()));
  remote.Read(0, &rc, sizeof(rc));
  return rc;
}

// Pixels of pure red (255, 0, 0) on screen inside a rectangle of a window's
// client area (the part of it that the client area shows).
int RedPixels(HWND wnd, RECT rc) {
  RECT client{};
  GetClientRect(wnd, &client);
  IntersectRect(&rc, &rc, &client);
  RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  Sleep(300);
  MapWindowPoints(wnd, nullptr, reinterpret_cast<POINT*>(&rc), 2);
  HDC screen = GetDC(nullptr);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, rc.left, rc.top, SRCCOPY);
  int red = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (GetPixel(mem, x, y) == RGB(255, 0, 0)) ++red;
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return red;
}

std::wstring ClipboardText() {
  std::wstring text;
  for (int i = 0; i < 20 && !OpenClipboard(nullptr); ++i) Sleep(50);
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* at = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = at;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}
}  // namespace

namespace {

// The subsystem field of a PE file's optional header (2 window, 3 console);
// 0 when it cannot be read.
unsigned Subsystem(const std::wstring& path) {
  const std::string bytes = ReadFileText(path);
  if (bytes.size() < 0x40) return 0;
  const auto u32 = [&](std::size_t at) {
    return at + 4 > bytes.size() ? 0u
                                 : static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
                                       static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
                                       static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
                                       static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 3])) << 24;
  };
  const std::size_t pe = u32(0x3C);
  if (pe + 0x18 + 0x46 > bytes.size() || bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return 0;
  return u32(pe + 0x18 + 0x44) & 0xFFFF;  // after the 4-byte signature and the 20-byte file header
}

// A console launcher run with its standard output and error in files, as a
// script's redirection gives them: the exit code and both texts.
struct TConsoleRun {
  int exitCode = -1;
  std::string out, err;
};

// The environment of this process without DISPLAY, as a block for
// CreateProcessW: under Wine a program started with it has no display and
// cannot create any window (a run that tries ends 70).
std::vector<wchar_t> EnvironmentWithoutDisplay() {
  std::vector<wchar_t> block;
  wchar_t* all = GetEnvironmentStringsW();
  if (!all) return block;
  for (const wchar_t* entry = all; *entry; entry += wcslen(entry) + 1) {
    if (_wcsnicmp(entry, L"DISPLAY=", 8) == 0) continue;
    block.insert(block.end(), entry, entry + wcslen(entry) + 1);
  }
  FreeEnvironmentStringsW(all);
  block.push_back(L'\0');
  if (block.size() == 1) block.push_back(L'\0');
  return block;
}

// folder: the child's current folder (null: this process's).
TConsoleRun RunConsole(const std::wstring& exe, const std::wstring& args, bool withoutDisplay = false,
                       const wchar_t* folder = nullptr) {
  TConsoleRun run;
  std::vector<wchar_t> environment;
  if (withoutDisplay) environment = EnvironmentWithoutDisplay();
  wchar_t outName[MAX_PATH] = {}, errName[MAX_PATH] = {};
  if (!GetTempFileNameW(GetTempDir().c_str(), L"out", 0, outName) ||
      !GetTempFileNameW(GetTempDir().c_str(), L"err", 0, errName))
    return run;
  {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    TQorFileHandle out(CreateFileW(outName, GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr));
    TQorFileHandle err(CreateFileW(errName, GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr));
    std::wstring cmd = L"\"" + exe + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out.get();
    si.hStdError = err.get();
    PROCESS_INFORMATION pi{};
    if (out && err &&
        CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, withoutDisplay ? CREATE_UNICODE_ENVIRONMENT : 0,
                       withoutDisplay ? environment.data() : nullptr, folder, &si, &pi)) {
      const TQorHandle process(pi.hProcess), thread(pi.hThread);
      DWORD code = 0;
      if (WaitForSingleObject(process.get(), 180000) == WAIT_OBJECT_0 && GetExitCodeProcess(process.get(), &code))
        run.exitCode = static_cast<int>(code);
      else
        TerminateProcess(process.get(), 99);
    }
  }
  run.out = ReadFileText(outName);
  run.err = ReadFileText(errName);
  DeleteFileW(outName);
  DeleteFileW(errName);
  return run;
}

}  // namespace

// KelvaroSim.com, the console launcher of KelvaroSim.exe (as Kelvaro.com is
// of Kelvaro.exe): a console program that waits for the window program
// beside it and ends with its exit code; the program prints its verdict and
// the paths of what it wrote on the standard output it was handed.
TEST_F(KelvaroSimRun, ConsoleLauncherReturnsTheScansExitCodeAndVerdict) {
  const std::wstring launcher = SimExePath().substr(0, SimExePath().size() - 4) + L".com";
  EXPECT_EQ(Subsystem(launcher), 3u);
  EXPECT_EQ(Subsystem(BuildPath("app/Kelvaro.com")), 3u);
  EXPECT_EQ(Subsystem(SimExePath()), 2u);

  // A blank and quotes in an argument reach the program unchanged.
  const std::wstring report = TempPath(L"console report.html");
  const std::wstring json = TempPath(L"console-findings.json");
  const TConsoleRun scan = RunConsole(launcher, L"/scan " + Quoted(report) + L" /json " + Quoted(json) + L" " +
                                                    Quoted(Scenario(L"demo.json")));
  EXPECT_EQ(scan.exitCode, 2);
  EXPECT_EQ(WithoutProgress(scan.err), "");
  EXPECT_EQ(scan.out, "Verdict: " + std::string(kSevere) + "\nReport: " + Ansi(report) + "\nFindings (JSON): " +
                          Ansi(json) + "\n");
  EXPECT_EQ(nlohmann::json::parse(ReadFileText(json), nullptr, false)["exitCode"], 2);

  const std::wstring capture = TempPath(L"console-capture.json");
  const TConsoleRun captured = RunConsole(launcher, L"/capture " + Quoted(capture) + L" " + Quoted(Scenario(L"clean.json")));
  EXPECT_EQ(WithoutProgress(captured.err), "");
  ASSERT_TRUE(captured.exitCode == 0 || captured.exitCode == 1) << captured.exitCode;
  EXPECT_EQ(captured.out, std::string("Verdict: ") + (captured.exitCode == 0 ? kNoIrregularities : kIrregularities) +
                              (captured.exitCode == 0 ? "" : " your system is possibly compromised by malware but it may "
                                                             "also be that these are caused by a legitimate product.") +
                              "\nCapture: " + Ansi(capture) + "\n");

  // A usage error: the program's usage on standard error, nothing on
  // standard output, its exit code.
  const TConsoleRun usage = RunConsole(launcher, L"/scan");
  EXPECT_EQ(usage.exitCode, 64);
  EXPECT_EQ(usage.out, "");
  EXPECT_TRUE(Holds(usage.err, "Usage: KelvaroSim.exe /scan <report file>"));

  // A launcher without its program beside it.
  const std::wstring lone = TempPath(L"Lone.com");
  ASSERT_TRUE(CopyFileW(launcher.c_str(), lone.c_str(), FALSE));
  const TConsoleRun missing = RunConsole(lone, L"/scan x.html");
  EXPECT_EQ(missing.exitCode, 70);
  EXPECT_TRUE(Holds(missing.err, "cannot start")) << missing.err;
}

// The usage without any window: every program of the delivery (and the
// simulator's) answers each help switch with its usage on standard output
// and 0, and an unknown argument with its usage on standard error and 64.
// The programs run without DISPLAY: in a test run without a display (Wine
// without any X server) they could not even create a window, and a run that
// tried would end 70 or 1. The global flag is unset, so a run that reached
// the window where there is a display would ask its question and never end.
TEST_F(KelvaroSimRun, UsageRunsWithoutAnyWindow) {
  SetDword(HKEY_LOCAL_MACHINE, kSessionManager, L"GlobalFlag", 0);
  const std::wstring exe = ExePath(), com = BuildPath("app/Kelvaro.com");
  const std::wstring simExe = SimExePath(), simCom = SimExePath().substr(0, SimExePath().size() - 4) + L".com";
  struct TCase {
    const wchar_t* program;
    std::wstring args;
    int exitCode;
    const char* usage;
  };
  const std::wstring scenario = Quoted(Scenario(L"clean.json"));
  const TCase cases[] = {
      {exe.c_str(), L"--help", 0, "Usage: Kelvaro.exe\n"},
      {exe.c_str(), L"-h", 0, "Usage: Kelvaro.exe\n"},
      {exe.c_str(), L"/?", 0, "Usage: Kelvaro.exe\n"},
      {exe.c_str(), L"/help", 0, "Usage: Kelvaro.exe\n"},
      {com.c_str(), L"--help", 0, "Usage: Kelvaro.exe\n"},
      {com.c_str(), L"/?", 0, "Usage: Kelvaro.exe\n"},
      {com.c_str(), L"/HELP", 0, "Usage: Kelvaro.exe\n"},
      {com.c_str(), L"/scan report.html -h", 0, "Usage: Kelvaro.exe\n"},
      {simExe.c_str(), L"-h", 0, "Usage: KelvaroSim.exe [scenario file]\n"},
      {simCom.c_str(), L"/? " + scenario, 0, "Usage: KelvaroSim.exe [scenario file]\n"},
      {exe.c_str(), L"/bogus", 64, "Usage: Kelvaro.exe\n"},
      {com.c_str(), L"report.html", 64, "Usage: Kelvaro.exe\n"},
      {com.c_str(), L"/uninstall now", 64, "Usage: Kelvaro.exe\n"},
      {simCom.c_str(), scenario + L" " + scenario, 64, "Usage: KelvaroSim.exe [scenario file]\n"},
      {simExe.c_str(), L"-x", 64, "Usage: KelvaroSim.exe [scenario file]\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Ansi(std::wstring(c.program) + L" " + c.args));
    const TConsoleRun run = RunConsole(c.program, c.args, true);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const std::string& shown = c.exitCode == 0 ? run.out : run.err;
    const std::string& other = c.exitCode == 0 ? run.err : run.out;
    EXPECT_TRUE(Holds(shown, c.usage)) << shown;
    for (const char* form : {"/scan <report file>", "/capture <capture file>", "/uninstall", "/usermode | /requiredriver]",
                             "/? | /help | -h | --help", "Exit codes: 0 no irregularities"})
      EXPECT_TRUE(Holds(shown, form)) << form;
    EXPECT_EQ(other, "");
    if (c.exitCode == 64) {
      EXPECT_TRUE(Holds(run.err, "Kelvaro: unexpected parameter \"")) << run.err;
    }
  }
  // A direction control in what the console echoes is written visibly.
  const TConsoleRun turned = RunConsole(com.c_str(), L"/bogus\u202Etxt", true);
  EXPECT_EQ(turned.exitCode, 64);
  EXPECT_TRUE(Holds(turned.err, "Kelvaro: unexpected parameter \"/bogus\\u202Etxt\"")) << turned.err;
  // The flag was left as it was: no question was asked and answered.
  DWORD flag = 1;
  EXPECT_TRUE(GetDword(HKEY_LOCAL_MACHINE, kSessionManager, L"GlobalFlag", flag));
  EXPECT_EQ(flag, 0u);
  SetDword(HKEY_LOCAL_MACHINE, kSessionManager, L"GlobalFlag", 0x4000);

  // A program that cannot start because its DLL is missing: the launcher
  // turned the loader's box off, says why and ends with 70. It runs in its
  // own folder, so that the loader does not find the DLL in the current one.
  const std::wstring folder = GetTempDir() + L"\\kelvaro-test-no-dll";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring loneExe = folder + L"\\Kelvaro.exe", loneCom = folder + L"\\Kelvaro.com";
  ASSERT_TRUE(CopyFileW(exe.c_str(), loneExe.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(com.c_str(), loneCom.c_str(), FALSE));
  const TConsoleRun lone = RunConsole(loneCom, L"--help", true, folder.c_str());
  EXPECT_EQ(lone.exitCode, 70);
  EXPECT_TRUE(Holds(lone.err, "a DLL it needs was not found (0xC0000135)")) << lone.err;
  EXPECT_EQ(lone.out, "");
  DeleteFileW(loneExe.c_str());
  DeleteFileW(loneCom.c_str());
  RemoveDirectoryW(folder.c_str());
}

// The headless scan and capture make no window: started without DISPLAY,
// where under Wine no window can be created at all, they run to their end
// and give what the same runs give with a display (the same exit code,
// console lines and findings).
TEST_F(KelvaroSimRun, ScanAndCaptureRunWhereNoWindowCanBeMade) {
  const std::wstring simCom = SimExePath().substr(0, SimExePath().size() - 4) + L".com";
  const std::wstring report = TempPath(L"no-window.html"), json = TempPath(L"no-window.json");
  const std::wstring capture = TempPath(L"no-window-capture.json");
  struct TCase {
    std::wstring args;
    int exitCode;
  };
  const TCase cases[] = {
      {L"/scan " + Quoted(report) + L" /json " + Quoted(json) + L" " + Quoted(Scenario(L"demo.json")), 2},
      {L"/scan " + Quoted(report) + L" /json " + Quoted(json) + L" /usermode " + Quoted(Scenario(L"clean.json")), -1},
      {L"/capture " + Quoted(capture) + L" " + Quoted(Scenario(L"demo.json")), 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Ansi(c.args));
    const TConsoleRun shown = RunConsole(simCom, c.args);
    const std::string shownJson = ReadFileText(json);
    DeleteFileW(json.c_str());
    const TConsoleRun hidden = RunConsole(simCom, c.args, true);
    if (c.exitCode >= 0) {
      EXPECT_EQ(hidden.exitCode, c.exitCode);
    }
    EXPECT_EQ(hidden.exitCode, shown.exitCode);
    EXPECT_EQ(WithoutProgress(hidden.err), "");
    EXPECT_EQ(hidden.out, shown.out);
    EXPECT_FALSE(Holds(hidden.err, "cannot create the main window"));
    if (c.args.rfind(L"/scan", 0) == 0) {
      const nlohmann::json a = nlohmann::json::parse(shownJson, nullptr, false);
      const nlohmann::json b = nlohmann::json::parse(ReadFileText(json), nullptr, false);
      ASSERT_TRUE(a.is_object() && b.is_object());
      EXPECT_EQ(b["findings"], a["findings"]);
      EXPECT_EQ(b["exitCode"], a["exitCode"]);
    }
  }
  DeleteFileW(report.c_str());
  DeleteFileW(json.c_str());
  DeleteFileW(capture.c_str());
}

TEST_F(KelvaroSimRun, ScanArgumentsAndFailures) {
  const std::wstring report = TempPath(L"report.html");
  const std::wstring wrongVersion = WriteScenario(L"wrong-version.json", "{\"driverVersion\": 1}");
  struct TCase {
    const char* what;
    bool sim;
    std::wstring args;
    int exitCode;
    const char* err;
  };
  const TCase cases[] = {
      {"no report file", true, L"/scan", 64,
       "Usage: KelvaroSim.exe /scan <report file> [/json <findings file>] [/csv <folder>] [/usermode | /requiredriver]\n"
       "                        [/quiet] [scenario file]"},
      {"empty report file", true, L"/SCAN \"\"", 64, "Usage: KelvaroSim.exe"},
      {"one argument too many", true, L"/scan " + Quoted(report) + L" a.json b.json", 64, "Usage: KelvaroSim.exe"},
      {"scenario argument in Kelvaro.exe", false, L"/scan " + Quoted(report) + L" a.json", 64,
       "Usage: Kelvaro.exe /scan <report file> [/json <findings file>] [/csv <folder>]\n"
       "                  [/usermode | /requiredriver] [/quiet]\n"},
      {"scenario before a switch", true, L"/scan " + Quoted(report) + L" a.json /json b.json", 64, "Usage:"},
      {"switch without its file", true, L"/scan " + Quoted(report) + L" /json", 64, "/json needs a file name"},
      {"JSON file is the report", true, L"/scan " + Quoted(report) + L" /JSON " + Quoted(report), 64,
       "is the report file"},
      {"JSON file is the report by another name", false,
       L"/scan " + Quoted(report) + L" /json " + Quoted(GetTempDir() + L"\\.\\kelvaro-test-report.html"), 64,
       "is the report file"},
      {"CSV folder holds the report", false,
       L"/scan " + Quoted(GetTempDir() + L"\\drivers.csv") + L" /csv " + Quoted(GetTempDir()), 64,
       "is the report file"},
      {"JSON in a missing folder", true,
       L"/scan " + Quoted(report) + L" /json " + Quoted(GetTempDir() + L"\\kelvaro-no-such-folder\\f.json"), 74,
       "cannot write the JSON file"},
      {"CSV folder is a file", true, L"/scan " + Quoted(report) + L" /csv " + Quoted(wrongVersion), 74,
       "cannot write the CSV folder"},
      {"CSV folder below a missing folder", true,
       L"/scan " + Quoted(report) + L" /csv " + Quoted(GetTempDir() + L"\\kelvaro-no-such-folder\\csv"), 74,
       "cannot write the CSV folder"},
      {"report in a missing folder", true, L"/scan " + Quoted(GetTempDir() + L"\\kelvaro-no-such-folder\\r.html"), 74,
       "cannot write the report file"},
      {"report path is a folder", true, L"/scan " + Quoted(GetTempDir()), 74, "cannot write the report file"},
      {"wrong driver version, driver required", true,
       L"/scan " + Quoted(report) + L" /requiredriver " + Quoted(wrongVersion), 3,
       "Error: wrong version of qorKelvaro.sys is installed."},
      {"broken scenario, driver required", true,
       L"/scan " + Quoted(report) + L" /requiredriver " + Quoted(report + L".missing.json"), 3,
       "KelvaroSim: The simulated kernel cannot use its scenario."},
      {"/usermode with /requiredriver", true, L"/scan " + Quoted(report) + L" /usermode /requiredriver", 64,
       "/usermode and /requiredriver exclude each other"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TProgram scan;
    scan.exe = c.sim ? SimExePath() : ExePath();
    ASSERT_TRUE(scan.StartCapturing(c.args));
    EXPECT_EQ(scan.Wait(60000), c.exitCode);
    EXPECT_NE(scan.Err().find(c.err), std::string::npos) << scan.Err();
    EXPECT_EQ(FindTopWindow(scan.pi.dwProcessId, L"#32770", 0), nullptr);
  }

  // A run that fails before its outputs are written leaves nothing it made:
  // not the report it created, not a CSV folder it created, not the first
  // CSV files; a report that was there keeps its content.
  const std::wstring made = TempPath(L"made-report.html");
  const std::wstring madeCsv = GetTempDir() + L"\\kelvaro-test-made-csv";
  const std::wstring missingJson = Quoted(GetTempDir() + L"\\kelvaro-no-such-folder\\f.json");
  const auto removeCsv = [&madeCsv] {  // whatever an earlier run left
    for (const wchar_t* csv : {L"drivers.csv", L"devices.csv", L"processes.csv", L"threads.csv", L"files.csv",
                               L"objecttypes.csv", L"routines.csv", L"dpcs.csv", L"memoryscan.csv",
                               L"memoryfindings.csv", L"signatures.csv"}) {
      DeleteFileW((madeCsv + L"\\" + csv).c_str());
      RemoveDirectoryW((madeCsv + L"\\" + csv).c_str());
    }
    RemoveDirectoryW(madeCsv.c_str());
  };
  removeCsv();
  {
    TProgram scan;
    scan.exe = SimExePath();
    ASSERT_TRUE(scan.StartCapturing(L"/scan " + Quoted(made) + L" /csv " + Quoted(madeCsv) + L" /json " + missingJson));
    EXPECT_EQ(scan.Wait(60000), 74);
    EXPECT_EQ(GetFileAttributesW(made.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(madeCsv.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  {
    const std::wstring kept = WriteScenario(L"kept-report.html", "an earlier report");
    TProgram scan;
    scan.exe = SimExePath();
    ASSERT_TRUE(scan.StartCapturing(L"/scan " + Quoted(kept) + L" /json " + missingJson));
    EXPECT_EQ(scan.Wait(60000), 74);
    EXPECT_EQ(ReadFileText(kept), "an earlier report");
  }
  {
    // A folder where the threads list must go: the lists before it go too.
    CreateDirectoryW(madeCsv.c_str(), nullptr);
    CreateDirectoryW((madeCsv + L"\\threads.csv").c_str(), nullptr);
    TProgram scan;
    scan.exe = SimExePath();
    ASSERT_TRUE(scan.StartCapturing(L"/scan " + Quoted(made) + L" /csv " + Quoted(madeCsv)));
    EXPECT_EQ(scan.Wait(60000), 74);
    EXPECT_NE(scan.Err().find("threads.csv"), std::string::npos) << scan.Err();
    EXPECT_EQ(GetFileAttributesW(made.c_str()), INVALID_FILE_ATTRIBUTES);
    for (const wchar_t* csv : {L"drivers.csv", L"devices.csv", L"processes.csv"})
      EXPECT_EQ(GetFileAttributesW((madeCsv + L"\\" + csv).c_str()), INVALID_FILE_ATTRIBUTES) << csv;
    RemoveDirectoryW((madeCsv + L"\\threads.csv").c_str());
    EXPECT_TRUE(RemoveDirectoryW(madeCsv.c_str()));  // the folder was there before: it stays, empty
    removeCsv();
  }

  // A run whose driver link fails still writes what the report holds: the
  // welcome page, the heading and the first line, no conclusion.
  const std::string text = ReadFileText(report);
  EXPECT_NE(text.find(kAnalysisHeading), std::string::npos);
  EXPECT_NE(text.find(kAnalyzingLine), std::string::npos);
  EXPECT_EQ(text.find("Conclusion"), std::string::npos);
}

TEST_F(KelvaroSimRun, ScanOfTheCleanScenario) {
  const std::wstring report = TempPath(L"clean.html");
  TProgram scan;
  scan.exe = SimExePath();
  SYSTEMTIME started{};
  GetLocalTime(&started);
  PrepareMachine(Scenario(L"clean.json"));
  ASSERT_TRUE(scan.StartCapturing(L"/scan " + Quoted(report) + L" " + Quoted(Scenario(L"clean.json"))));
  const int exitCode = scan.Wait(120000);
  SYSTEMTIME ended{};
  GetLocalTime(&ended);
  EXPECT_EQ(WithoutProgress(scan.Err()), "");
  const std::string text = ReadFileText(report);
  ExpectSystemDescription(text, started, ended);
  EXPECT_EQ(text.rfind("<font face=\"Segoe UI, Arial\" size=\"4\"><b><hr>Welcome to Kelvaro 3.52", 0), 0u);
  EXPECT_TRUE(Holds(text, kAnalysisHeading));
  EXPECT_TRUE(Holds(text, kAnalyzingLine));
  EXPECT_TRUE(Holds(text, kAboutYourSystem));
  for (const char* heading : {kHiddenHeading, kFalseNameHeading, kHijackHeading, kRoutinesHeading, kTypesHeading})
    EXPECT_FALSE(Holds(text, heading)) << heading;
  if (exitCode == 0) {
    EXPECT_TRUE(Holds(text, kNoIrregularities));
    EXPECT_FALSE(Holds(text, kNoVersionHeading));
  } else {
    // Processes running from images without a version resource (this test
    // program itself) are listed as running without company and product
    // information, which is no severe finding; nothing else may be reported.
    EXPECT_EQ(exitCode, 1);
    EXPECT_TRUE(Holds(text, kNoVersionHeading));
    EXPECT_TRUE(Holds(text, kIrregularities));
    const std::vector<std::wstring> paths = InformationPaths(text);
    EXPECT_FALSE(paths.empty());
    for (const std::wstring& path : paths) {
      TQorFileVersionTexts version;
      QorReadFileVersionTexts(path, version);
      EXPECT_EQ(version.company + version.product, L"") << "flagged although it has version texts";
    }
  }
  // The run folder held only the verifier's copies and is gone.
  EXPECT_TRUE(RunFolders(scan).empty());
}

// A list file beside the program adds to the built-in list; a damaged one
// is named in the conclusion with the line where reading stopped, and the
// built-in list is used. The clean machine's verdict stays what it was.
TEST_F(KelvaroSimRun, ListFileBesideTheProgram) {
  const std::wstring besides = SimExePath().substr(0, SimExePath().rfind(L'\\')) + L"\\known-drivers.csv";
  const std::string header =
      "id,category,original_filename,filename,sha256,authentihash_sha256,company,file_version,loads_despite_hvci\n";
  const struct {
    std::string text;
    const char* conclusion;
  } cases[] = {
      {header + "x-1,malicious,x.sys,,," + std::string(64, 'c') + ",,,\n",
       "the 1 entry of the file known-drivers.csv beside the program added to it (2187 entries)."},
      {header + "x-1,malicious,x.sys,,," + std::string(64, 'c') + ",,,\nx-2,vulnerable,y.sys,,12ab,,,,\n",
       "The file known-drivers.csv beside the program was not used: line 3: the column sha256 holds no SHA-256 "
       "(64 hexadecimal digits). The built-in list was used instead."},
  };
  PrepareMachine(Scenario(L"clean.json"));
  for (const auto& c : cases) {
    {
      TQorFileHandle file(CreateFileW(besides.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
      DWORD written = 0;
      ASSERT_TRUE(file && WriteFile(file.get(), c.text.data(), static_cast<DWORD>(c.text.size()), &written, nullptr));
    }
    const std::wstring report = TempPath(L"list-file.html");
    TProgram scan;
    scan.exe = SimExePath();
    ASSERT_TRUE(scan.StartCapturing(L"/scan " + Quoted(report) + L" " + Quoted(Scenario(L"clean.json"))));
    const int exitCode = scan.Wait(120000);
    DeleteFileW(besides.c_str());
    EXPECT_LE(exitCode, 1);
    const std::string text = ReadFileText(report);
    EXPECT_TRUE(Holds(text, c.conclusion)) << c.conclusion;
    EXPECT_EQ(text.find("known-drivers.csv"), text.rfind("known-drivers.csv"));  // said once
  }
}

TEST_F(KelvaroSimRun, ScanOfTheDemoScenario) {
  // No scenario argument: scenarios\demo.json beside the program, not the
  // report file after the switch.
  const std::wstring report = TempPath(L"demo.html");
  PrepareMachine(Scenario(L"demo.json"));
  TProgram scan;
  scan.exe = SimExePath();
  // The scan takes no single-instance mutex: it also runs beside an open window.
  TProgram app;
  app.exe = SimExePath();
  ASSERT_TRUE(app.Start());
  HWND form = FindTopWindow(app.pi.dwProcessId, L"TMainForm");
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(scan.StartCapturing(L"/Scan " + Quoted(report)));
  EXPECT_EQ(scan.Wait(120000), 2) << scan.Err();
  EXPECT_EQ(WithoutProgress(scan.Err()), "");
  PostMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0);
  for (const std::wstring& folder : RunFolders(app)) RemoveRunFolder(folder);
  const std::string text = ReadFileText(report);
  // The agent hidden from the snapshot, explorer.exe reporting another name
  // (Wine runs explorer.exe for its desktop), the driver overwriting another
  // driver's dispatch entry, hooking three services through the service
  // table (named once) and the Process type's OpenProcedure.
  for (const char* part : {kAnalysisHeading, kHiddenHeading, kFalseNameHeading, kHijackHeading, kRoutinesHeading,
                           kTypesHeading, "oxalune.sys", "\\programdata\\oxalune\\oxasvc.exe",
                           "hijacked for the following objects: Process.<br>", kSevere, kAboutYourSystem}) {
    EXPECT_TRUE(Holds(text, part)) << part;
  }
  const std::string hooking = "is hooking the kernel to intercept base system services.";
  EXPECT_NE(text.find(hooking), std::string::npos);
  EXPECT_EQ(text.find(hooking), text.rfind(hooking));
}

TEST_F(KelvaroSimRun, AnalyzeButtonRunsTheAnalysisInExpertMode) {
  SetDword(HKEY_CURRENT_USER, kSettingsKey, L"ExpertMode", 1);
  TProgram app;
  app.exe = SimExePath();
  PrepareMachine(Scenario(L"demo.json"));
  ASSERT_TRUE(app.Start());  // the demo scenario beside the program
  HWND form = FindTopWindow(app.pi.dwProcessId, L"TMainForm");
  ASSERT_NE(form, nullptr);

  // The click returns when the run has ended; in expert mode no box follows.
  DWORD_PTR result = 0;
  ASSERT_NE(SendMessageTimeoutW(form, WM_COMMAND, kAnalyzeCommand, 0, SMTO_NORMAL, 120000, &result), 0);
  // The status bar names the verdict and the counts.
  const std::wstring status = TextOf(GetDlgItem(form, kStatusBarId));
  EXPECT_EQ(status.rfind(L"Status: Ready - ", 0), 0u) << status;
  EXPECT_NE(status.find(L" of them severe. Irregularites have been detected which are typically the work of malware."),
            std::wstring::npos)
      << status;
  EXPECT_EQ(FindTopWindow(app.pi.dwProcessId, L"#32770", 0), nullptr);
  EXPECT_EQ(VisibleSheet(form), L"&Report");

  const std::vector<std::wstring> folders = RunFolders(app);
  ASSERT_EQ(folders.size(), 1u);
  std::vector<std::wstring> reports;
  for (const std::wstring& name : FilesIn(folders[0])) {
    if (name.rfind(L"qortmp", 0) == 0) reports.push_back(name);
  }
  ASSERT_EQ(reports.size(), 1u);  // each refresh deleted the file before it
  const std::string text = ReadFileText(folders[0] + L"\\" + reports[0]);
  EXPECT_EQ(text.find("Welcome to Kelvaro 3.52"), text.rfind("Welcome to Kelvaro 3.52"));
  for (const char* part : {kAnalysisHeading, kAnalyzingLine, kHiddenHeading, kHijackHeading, kRoutinesHeading,
                           kTypesHeading, kAboutYourSystem}) {
    EXPECT_TRUE(Holds(text, part)) << part;
  }

  // The report page: without an HTML engine (so under Wine) the report
  // shows in the rich text view, which fills the page and holds the report's
  // text with its look: the verdict, the names in red and bold, and the
  // search links.
  HWND view = FindDescendant(form, kReportViewId);
  ASSERT_NE(view, nullptr);
  wchar_t viewClass[64] = {};
  GetClassNameW(view, viewClass, 64);
  EXPECT_TRUE(lstrcmpiW(viewClass, L"RICHEDIT50W") == 0 || lstrcmpiW(viewClass, L"RichEdit20W") == 0) << viewClass;
  EXPECT_TRUE(IsWindowVisible(view));
  const std::wstring shown = RichText(view, app.pi.dwProcessId);
  for (const wchar_t* part : {L"Welcome to Kelvaro 3.52", L"Analyzing your system ...",
                              L"Hidden processes have been detected", L"Object type callout routines are hijacked",
                              L"Irregularites have been detected which are typically the work of malware.",
                              L"Click here to do a Google search on oxalune.sys", L"About your system:"}) {
    EXPECT_NE(shown.find(part), std::wstring::npos) << Ansi(part);
  }
  EXPECT_EQ(shown.find(L"<font"), std::wstring::npos);  // no mark-up shows
  // The verdict first: right after the heading, before the first section.
  const std::size_t heading = shown.find(L"\rAnalysis\r");
  ASSERT_NE(heading, std::wstring::npos);
  const std::wstring first = L"Verdict: Irregularites have been detected which are typically the work of malware.\r";
  // Between them only the heading's rule (a line of its own).
  EXPECT_EQ(shown.find(first, heading), shown.find_first_not_of(L"\r_", heading + 10))
      << Ansi(shown.substr(heading, 300));
  const std::size_t counts = shown.find(L" of them severe.\rThe kernel's lists: read by the driver.\rThe memory of processes: ");
  EXPECT_LT(counts, shown.find(L"Hidden processes have been detected"));
  const std::size_t verdict = shown.find(L"Irregularites have been detected");
  const std::size_t red = shown.find(L"oxalune.sys");
  const std::size_t link = shown.find(L"Click here to do a Google search on oxalune.sys");
  if (verdict != std::wstring::npos && red != std::wstring::npos && link != std::wstring::npos) {
    const CHARFORMAT2W plain = RichFormat(view, app.pi.dwProcessId, static_cast<LONG>(verdict), static_cast<LONG>(verdict) + 10);
    EXPECT_EQ(plain.crTextColor, RGB(0, 0, 0));
    EXPECT_EQ(plain.dwEffects & (CFE_BOLD | CFE_LINK), 0u);
    const CHARFORMAT2W name = RichFormat(view, app.pi.dwProcessId, static_cast<LONG>(red), static_cast<LONG>(red) + 11);
    EXPECT_EQ(name.crTextColor, RGB(0xFF, 0, 0));
    EXPECT_NE(name.dwEffects & CFE_BOLD, 0u);
    const CHARFORMAT2W search = RichFormat(view, app.pi.dwProcessId, static_cast<LONG>(link), static_cast<LONG>(link) + 5);
    EXPECT_NE(search.dwEffects & CFE_LINK, 0u);
  }

  // Every kernel list of the analysis has its rows (the symbolic links have
  // no collection); each list shown by its tab fills its sheet, also after the
  // window changed its size.
  const struct {
    const char* list;
    int id;
    const wchar_t* tab;  // null: no tab in expert mode
  } lists[] = {{"drivers", 1100, L"Drivers"}, {"devices", 1101, L"Devices"},
               {"processes", 1102, L"Processes"}, {"threads", 1103, L"Threads"},
               {"files", 1104, L"&Files"},   {"object types", 1106, L"Object types"},
               {"DPCs", 1107, nullptr},      {"routines", 1108, L"Routines"}};
  HWND tabs = GetDlgItem(form, kPageControlId);
  const auto fillsItsSheet = [](HWND list) {
    RECT sheet{}, shown{};
    GetClientRect(GetParent(list), &sheet);
    GetWindowRect(list, &shown);
    MapWindowPoints(nullptr, GetParent(list), reinterpret_cast<POINT*>(&shown), 2);
    return IsWindowVisible(list) && sheet.right > 100 && sheet.bottom > 100 && EqualRect(&sheet, &shown);
  };
  EXPECT_TRUE(fillsItsSheet(view)) << "report";
  for (const auto& l : lists) {
    HWND list = FindDescendant(form, l.id);
    ASSERT_NE(list, nullptr) << l.list;
    EXPECT_GT(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 0) << l.list;
    if (!l.tab || (l.id == 1104 && !IsVistaOrLater(true))) continue;
    ASSERT_TRUE(ClickTab(tabs, app.pi.dwProcessId, l.tab)) << l.list;
    EXPECT_EQ(VisibleSheet(form), l.tab);
    EXPECT_TRUE(fillsItsSheet(list)) << l.list;
  }
  RECT before{};
  GetWindowRect(form, &before);
  SetWindowPos(form, nullptr, 0, 0, before.right - before.left - 120, before.bottom - before.top - 90,
               SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_TRUE(fillsItsSheet(FindDescendant(form, 1108))) << "routines after the resize";
  ASSERT_TRUE(ClickTab(tabs, app.pi.dwProcessId, L"Drivers"));
  EXPECT_TRUE(fillsItsSheet(FindDescendant(form, 1100))) << "drivers after the resize";
  ASSERT_TRUE(ClickTab(tabs, app.pi.dwProcessId, L"&Report"));
  EXPECT_TRUE(fillsItsSheet(view)) << "report after the resize";

  PostMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0);
  RemoveRunFolder(folders[0]);
}

// Expert mode after an analysis of the demo: the rows the findings flag are
// drawn red and bold, the details window shows a flagged driver's fields with
// the modules beside its addresses, and copies them to the clipboard.
TEST_F(KelvaroSimRun, FlaggedRowsAreRedAndTheirDetailsOpen) {
  TProgram app;
  HWND form = StartDemoAnalyzedInExpertMode(app);
  ASSERT_NE(form, nullptr);
  const DWORD pid = app.pi.dwProcessId;
  HWND tabs = GetDlgItem(form, kPageControlId);

  // Drivers: the rootkit's row red, its neighbour in the normal colour; its
  // notes column explains the flag.
  ASSERT_TRUE(ClickTab(tabs, pid, L"Drivers"));
  HWND drivers = FindDescendant(form, 1100);
  const int rootkit = FindListRow(drivers, pid, L"oxalune.sys");
  ASSERT_GE(rootkit, 1);
  const int columns = static_cast<int>(
      SendMessageW(reinterpret_cast<HWND>(SendMessageW(drivers, LVM_GETHEADER, 0, 0)), HDM_GETITEMCOUNT, 0, 0));
  // "Notes", "Related modules" and the file's two hashes end the list.
  EXPECT_NE(ListCell(drivers, pid, rootkit, columns - 4).find(L"This module is overwriting dispatch entry points"),
            std::wstring::npos);
  SelectListRow(drivers, pid, rootkit - 1);  // a selected row is drawn in the selection's colours
  SendMessageW(drivers, LVM_ENSUREVISIBLE, static_cast<WPARAM>(rootkit + 1), FALSE);
  EXPECT_GT(RedPixels(drivers, ListRowRect(drivers, pid, rootkit)), 30);
  EXPECT_EQ(RedPixels(drivers, ListRowRect(drivers, pid, rootkit + 1)), 0);

  // "&Details" on the Drivers tab: the selected row's record.
  SelectListRow(drivers, pid, rootkit);
  SendMessageW(form, WM_COMMAND, 40003, 0);
  HWND details = FindTopWindow(pid, L"TPropertiesForm", 5000);
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(TextOf(details), L"Details");
  RECT client{};
  GetClientRect(details, &client);
  EXPECT_EQ(client.right, 608);
  EXPECT_EQ(client.bottom, 564);
  HWND fields = FindDescendant(details, 2102);
  ASSERT_NE(fields, nullptr);
  EXPECT_TRUE(IsWindowVisible(fields));
  std::vector<std::wstring> lines;
  const int count = static_cast<int>(SendMessageW(fields, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) lines.push_back(ListCell(fields, pid, i, 0) + L"=" + ListCell(fields, pid, i, 1));
  ASSERT_GT(lines.size(), 20u);
  EXPECT_EQ(lines[0], L"Driver file=oxalune.sys");
  const auto has = [&](const std::wstring& line) {
    for (const std::wstring& l : lines)
      if (l == line) return true;
    return false;
  };
  EXPECT_TRUE(has(L"ImageBase=0xFFFFF803'1F3A0000  (oxalune.sys)"));
  EXPECT_TRUE(has(L"DriverEntry=0xFFFFF803'1F3AB010  (oxalune.sys)"));
  EXPECT_TRUE(has(L"DriverUnload=0x00000000"));

  // "&Copy to clipboard": names padded to 33 characters, CR LF after each line.
  HWND copy = FindDescendant(details, 2103);
  EXPECT_EQ(TextOf(copy), L"&Copy to clipboard");
  SendMessageW(details, WM_COMMAND, MAKEWPARAM(2103, BN_CLICKED), reinterpret_cast<LPARAM>(copy));
  const std::wstring copied = ClipboardText();
  EXPECT_EQ(copied.rfind(L"Driver file" + std::wstring(22, L' ') + L"oxalune.sys\r\nUsermode file", 0), 0u)
      << copied.substr(0, 80);
  EXPECT_EQ(copied.substr(copied.size() - 2), L"\r\n");
  SendMessageW(details, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(IsWindowVisible(details));

  // Processes: the hidden agent red; a double-click on its row opens its record.
  ASSERT_TRUE(ClickTab(tabs, pid, L"Processes"));
  HWND processes = FindDescendant(form, 1102);
  int agent = -1;
  const int processRows = static_cast<int>(SendMessageW(processes, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < processRows && agent < 0; ++row)
    if (ListCell(processes, pid, row, 0).find(L"oxasvc.exe") != std::wstring::npos) agent = row;
  ASSERT_GE(agent, 0);
  SelectListRow(processes, pid, agent == 0 ? 1 : 0);
  SendMessageW(processes, LVM_ENSUREVISIBLE, static_cast<WPARAM>(agent), FALSE);
  EXPECT_GT(RedPixels(processes, ListRowRect(processes, pid, agent)), 30);
  const RECT row = ListRowRect(processes, pid, agent);
  const LPARAM at = MAKELPARAM(row.left + 20, (row.top + row.bottom) / 2);
  SendMessageW(processes, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(processes, WM_LBUTTONUP, 0, at);
  SendMessageW(processes, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
  SendMessageW(processes, WM_LBUTTONUP, 0, at);
  details = FindTopWindow(pid, L"TPropertiesForm", 5000);
  ASSERT_NE(details, nullptr);
  fields = FindDescendant(details, 2102);
  EXPECT_NE(ListCell(fields, pid, 0, 1).find(L"oxasvc.exe"), std::wstring::npos) << ListCell(fields, pid, 0, 1);

  SendMessageW(details, WM_COMMAND, IDCANCEL, 0);

  // The devices, thread and file lists: the rows of what hides in the kernel
  // are red, a neighbour is not, and their last column explains the letter.
  const struct {
    const wchar_t* tab;
    int list;
    const wchar_t* caption;
    const wchar_t* notes;
  } marked[] = {
      {L"Devices", 1101, L"\\Device\\vrlctl",
       L"The driver of this device is missing from the driver list. This code lies outside every loaded module. "},
      {L"Threads", 1103, L"0xFFFFB20C'4B213080",
       L"This thread belongs to a process missing from the process list. "},
      {L"&Files", 1104, L"\\Device\\HarddiskVolume1\\ProgramData\\Virelle\\vrlhost.exe",
       L"This file is hidden from the listing of its folder. "},
  };
  for (const auto& m : marked) {
    SCOPED_TRACE(std::string(m.caption, m.caption + std::wcslen(m.caption)));
    ASSERT_TRUE(ClickTab(tabs, pid, m.tab));
    HWND list = FindDescendant(form, m.list);
    const int at = FindListRow(list, pid, m.caption);
    ASSERT_GE(at, 0);
    const int listColumns = static_cast<int>(
        SendMessageW(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)), HDM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ(ListCell(list, pid, at, listColumns - 1), m.notes);
    const int neighbour = at == 0 ? 1 : at - 1;
    const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    SelectListRow(list, pid, at + 2 < rows ? at + 2 : at - 2);  // the selection away from both rows
    SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(at), FALSE);
    SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(neighbour), FALSE);
    EXPECT_GT(RedPixels(list, ListRowRect(list, pid, at)), 30);
    EXPECT_EQ(RedPixels(list, ListRowRect(list, pid, neighbour)), 0);
  }

  // "Export list..." of the View menu on the Drivers tab: the save dialog,
  // then the list as an aligned text file: captions, dashes, one line per row,
  // every line as long as the header.
  ASSERT_TRUE(ClickTab(tabs, pid, L"Drivers"));
  const std::wstring exported = GetTempDir() + L"\\kelvaro-export-test.txt";
  DeleteFileW(exported.c_str());
  PostMessageW(form, WM_COMMAND, 40008, 0);
  HWND dialog = FindTopWindow(pid, L"#32770", 10000);
  ASSERT_NE(dialog, nullptr);
  HWND name = FindDescendantOfClass(dialog, L"Edit");  // the file name box
  ASSERT_NE(name, nullptr);
  SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(exported.c_str()));
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  std::string text;
  for (int i = 0; i < 100; ++i) {
    Sleep(100);
    text = ReadFileText(exported);
    if (!text.empty() && FindTopWindow(pid, L"ProgressForm", 0) == nullptr) break;
  }
  text = ReadFileText(exported);
  std::vector<std::string> fileLines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
    fileLines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(static_cast<int>(fileLines.size()), 2 + static_cast<int>(SendMessageW(drivers, LVM_GETITEMCOUNT, 0, 0)));
  EXPECT_EQ(fileLines[0].rfind("Driver file ", 0), 0u);
  EXPECT_EQ(fileLines[1], std::string(fileLines[0].size(), '-'));
  bool rootkitLine = false;
  for (const std::string& line : fileLines) {
    EXPECT_EQ(line.size(), fileLines[0].size());
    if (line.rfind("oxalune.sys ", 0) == 0) {
      rootkitLine = true;
      EXPECT_NE(line.find("This module is overwriting dispatch entry points of other drivers. "), std::string::npos);
    }
  }
  EXPECT_TRUE(rootkitLine);
  DeleteFileW(exported.c_str());

  PostMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0);
  for (const std::wstring& folder : RunFolders(app)) RemoveRunFolder(folder);
}

// The image index a list view in another process gives one row.
int ListImage(HWND list, DWORD pid, int row) {
  TRemoteMemory remote(pid, sizeof(LVITEMW));
  LVITEMW item{};
  item.mask = LVIF_IMAGE;
  item.iItem = row;
  item.iImage = -7;
  remote.Write(0, &item, sizeof(item));
  SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote.at()));
  remote.Read(0, &item, sizeof(item));
  return item.iImage;
}

// The column captions of a list view in another process.
std::vector<std::wstring> ListColumns(HWND list, DWORD pid) {
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  const int count = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
  std::vector<std::wstring> captions;
  TRemoteMemory remote(pid, 1024);
  for (int i = 0; i < count; ++i) {
    HDITEMW item{};
    item.mask = HDI_TEXT;
    item.pszText = reinterpret_cast<wchar_t*>(remote.at() + 256);
    item.cchTextMax = 256;
    remote.Write(0, &item, sizeof(item));
    SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(remote.at()));
    wchar_t text[256] = {};
    remote.Read(256, text, sizeof(text) - sizeof(wchar_t));
    captions.push_back(text);
  }
  return captions;
}

// Every list's double-click opens the row clicked, of that list's own table;
// without a selection nothing opens (the DPC list's tab is never shown). The
// driver and process rows carry the icon of their "Usermode file" (one per
// distinct name, after the two standard icons; the standard file icon at 0
// for a name the shell has no icon for); the other lists have no icons.
TEST_F(KelvaroSimRun, EveryListOpensItsRowAndOnlyDriversAndProcessesHaveIcons) {
  TProgram app;
  HWND form = StartDemoAnalyzedInExpertMode(app);
  ASSERT_NE(form, nullptr);
  const DWORD pid = app.pi.dwProcessId;
  HWND tabs = GetDlgItem(form, kPageControlId);

  const struct {
    const wchar_t* tab;
    int list;
  } lists[] = {{L"Drivers", 1100}, {L"Devices", 1101}, {L"Processes", 1102}, {L"Threads", 1103},
               {L"&Files", 1104},  {L"Object types", 1106}, {L"Routines", 1108}};
  for (const auto& l : lists) {
    SCOPED_TRACE(std::string(l.tab, l.tab + std::wcslen(l.tab)));
    ASSERT_TRUE(ClickTab(tabs, pid, l.tab));
    HWND list = FindDescendant(form, l.list);
    ASSERT_NE(list, nullptr);
    const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    ASSERT_GE(rows, 2);
    // Nothing selected: neither a double-click nor "&Details" opens anything.
    SelectListRow(list, pid, 0);
    TRemoteMemory remote(pid, sizeof(LVITEMW));
    LVITEMW none{};
    none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    remote.Write(0, &none, sizeof(none));
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(remote.at()));
    SendMessageW(form, WM_COMMAND, 40003, 0);  // "&Details" runs the tab's own handler
    SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(rows - 1), FALSE);
    RECT rc = ListRowRect(list, pid, rows - 1);
    RECT client{};
    GetClientRect(list, &client);
    if (rc.bottom + 6 < client.bottom) {  // room below the last row: a double-click on no row
      const LPARAM below = MAKELPARAM(rc.left + 20, rc.bottom + 4);
      SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, below);
      SendMessageW(list, WM_LBUTTONUP, 0, below);
      SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, below);
      SendMessageW(list, WM_LBUTTONUP, 0, below);
    }
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 0);
    EXPECT_EQ(FindTopWindow(pid, L"TPropertiesForm", 500), nullptr);

    // A double-click on the last row opens that row's record.
    const int row = rows - 1;
    SelectListRow(list, pid, row);
    rc = ListRowRect(list, pid, row);
    const LPARAM at = MAKELPARAM(rc.left + 20, (rc.top + rc.bottom) / 2);
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(list, WM_LBUTTONUP, 0, at);
    SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    SendMessageW(list, WM_LBUTTONUP, 0, at);
    HWND details = FindTopWindow(pid, L"TPropertiesForm", 5000);
    ASSERT_NE(details, nullptr);
    HWND fields = FindDescendant(details, 2102);
    const std::vector<std::wstring> columns = ListColumns(list, pid);
    ASSERT_FALSE(columns.empty());
    EXPECT_EQ(ListCell(fields, pid, 0, 0), columns[0]);
    EXPECT_EQ(ListCell(fields, pid, 0, 1), ListCell(list, pid, row, 0));
    SendMessageW(details, WM_COMMAND, IDCANCEL, 0);
    ASSERT_FALSE(IsWindowVisible(details));

    const bool icons = l.list == 1100 || l.list == 1102;
    EXPECT_EQ(SendMessageW(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0) != 0, icons);
    if (!icons) continue;
    const auto file = std::find(columns.begin(), columns.end(), L"Usermode file");
    ASSERT_NE(file, columns.end());
    std::map<std::wstring, int> byFile;
    std::set<int> indexes;
    for (int r = 0; r < rows; ++r) {
      std::wstring name = ListCell(list, pid, r, static_cast<int>(file - columns.begin()));
      for (wchar_t& c : name) c = static_cast<wchar_t>(towlower(c));
      const int image = ListImage(list, pid, r);
      EXPECT_GE(image, 0) << r;
      if (image == 0) continue;  // the shell had no icon: the standard file icon
      EXPECT_GE(image, 2) << Ansi(name);  // after the two standard icons
      const auto [known, added] = byFile.emplace(name, image);
      EXPECT_EQ(known->second, image) << Ansi(name);  // one icon per name
      if (added) {
        EXPECT_TRUE(indexes.insert(image).second) << Ansi(name);  // and one name per icon
      }
    }
    EXPECT_GE(byFile.size(), 2u);
  }

  PostMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0);
  for (const std::wstring& folder : RunFolders(app)) RemoveRunFolder(folder);
}

// The processes list after its existing columns says what each process is,
// and a name that turns its text around is shown with its direction control
// written visibly, in the list and in the details window: a live process
// (the planted one, copied to "a\u202Efdp.exe") among the demo's.
TEST_F(KelvaroSimRun, ProcessesListSaysWhatAProcessIsAndShowsTurnedNamesVisibly) {
  const std::wstring folder = GetTempDir() + L"\\kelvaro-test-turned";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring copy = folder + L"\\a\u202Efdp.exe";
  ASSERT_TRUE(CopyFileW(BuildPath("tests/kelvaro-plant.exe").c_str(), copy.c_str(), FALSE));
  std::string sha256 = ReadFileText(BuildPath("tests/kelvaro-plant.exe") + L".sha256");
  sha256 = sha256.substr(0, 64);
  TProgram plant;
  plant.exe = copy;
  ASSERT_TRUE(plant.Start(L"wait 600000 --turned"));

  TProgram app;
  HWND form = StartDemoAnalyzedInExpertMode(app);
  ASSERT_NE(form, nullptr);
  const DWORD pid = app.pi.dwProcessId;
  ASSERT_TRUE(ClickTab(GetDlgItem(form, kPageControlId), pid, L"Processes"));
  HWND list = FindDescendant(form, 1102);
  ASSERT_NE(list, nullptr);
  const std::vector<std::wstring> columns = ListColumns(list, pid);
  const std::vector<std::wstring> expected = {
      L"Filename (TOOLHELP)", L"Filenname (PEB)", L"Filepath (OBJ)", L"Usermode file", L"Description (FILE)",
      L"Company (FILE)",      L"Product (FILE)",  L"PEPROCESS",      L"PID",           L"Obj Flags",
      L"Obj Attr",            L"Handles",         L"Pointers",       L"Notes",         L"Responsible",
      L"SHA-256",             L"Signature",       L"Command line",   L"Parent PID",    L"Parent",
      L"User",                L"Started (UTC)"};
  // The caption column is "Filename (OBJ)"; the others follow in order.
  ASSERT_EQ(columns.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::wstring>(columns.begin() + 1, columns.end()), expected);
  const auto column = [&](const wchar_t* name) {
    return static_cast<int>(std::find(columns.begin(), columns.end(), name) - columns.begin());
  };
  const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  int row = -1;
  for (int r = 0; r < rows; ++r)
    if (ListCell(list, pid, r, column(L"PID")) == std::to_wstring(plant.pi.dwProcessId)) row = r;
  ASSERT_GE(row, 0);
  EXPECT_EQ(ListCell(list, pid, row, column(L"Filename (TOOLHELP)")), L"a\\u202Efdp.exe");
  EXPECT_EQ(ListCell(list, pid, row, column(L"Command line")), L"\"" + folder + L"\\a\\u202Efdp.exe\" wait 600000 --turned");
  EXPECT_EQ(ListCell(list, pid, row, column(L"Parent PID")), std::to_wstring(GetCurrentProcessId()));
  EXPECT_EQ(ListCell(list, pid, row, column(L"Parent")), L"qor_win_tests.exe");
  EXPECT_EQ(Ansi(ListCell(list, pid, row, column(L"SHA-256"))), sha256);
  EXPECT_EQ(ListCell(list, pid, row, column(L"Started (UTC)")).size(), 28u);
  EXPECT_NE(ListCell(list, pid, row, column(L"User")).find(L'\\'), std::wstring::npos);
  for (int c = 0; c < static_cast<int>(columns.size()); ++c)
    EXPECT_EQ(ListCell(list, pid, row, c).find(L'\u202E'), std::wstring::npos) << c;
  // The simulated processes that run nowhere here have those columns empty.
  for (int r = 0; r < rows; ++r) {
    if (ListCell(list, pid, r, column(L"PID")) == L"7316") {
      EXPECT_EQ(ListCell(list, pid, r, column(L"Command line")), L"");
    }
  }

  // Its row is flagged (U): drawn red like every row with letters.
  SelectListRow(list, pid, row == 0 ? 1 : 0);
  SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
  EXPECT_GT(RedPixels(list, ListRowRect(list, pid, row)), 30);

  // Its details window shows the same.
  SelectListRow(list, pid, row);
  SendMessageW(form, WM_COMMAND, 40003, 0);  // "&Details"
  HWND details = FindTopWindow(pid, L"TPropertiesForm", 5000);
  ASSERT_NE(details, nullptr);
  HWND fields = FindDescendant(details, 2102);
  const int lines = static_cast<int>(SendMessageW(fields, LVM_GETITEMCOUNT, 0, 0));
  std::map<std::wstring, std::wstring> shown;
  for (int i = 0; i < lines; ++i) shown[ListCell(fields, pid, i, 0)] = ListCell(fields, pid, i, 1);
  EXPECT_EQ(shown[L"Filename (TOOLHELP)"], L"a\\u202Efdp.exe");
  EXPECT_EQ(shown[L"Parent"], L"qor_win_tests.exe");
  EXPECT_EQ(shown[L"Command line"], ListCell(list, pid, row, column(L"Command line")));
  if (const char* shot = std::getenv("KELVARO_SHOT_PAUSE")) Sleep(static_cast<DWORD>(std::atoi(shot)));
  SendMessageW(details, WM_COMMAND, IDCANCEL, 0);

  PostMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0);
  for (const std::wstring& f : RunFolders(app)) RemoveRunFolder(f);
  TerminateProcess(plant.pi.hProcess, 0);
  WaitForSingleObject(plant.pi.hProcess, 5000);
  DeleteFileW(copy.c_str());
  RemoveDirectoryW(folder.c_str());
}

// A step of the analysis that raises an exception: the run ends, the error is
// reported, and closing the report returns to a usable window.
TEST_F(KelvaroSimRun, StepThatThrowsIsReportedAndTheWindowGoesOn) {
  SetDword(HKEY_CURRENT_USER, kSettingsKey, L"ExpertMode", 1);
  const std::wstring scenario = WriteScenario(L"gui-throwing-step.json", "{\"throwOnCodes\": [6]}");
  TProgram app;
  app.exe = SimExePath();
  ASSERT_TRUE(app.Start(Quoted(scenario)));
  HWND form = FindTopWindow(app.pi.dwProcessId, L"TMainForm");
  ASSERT_NE(form, nullptr);

  DWORD_PTR result = 0;
  ASSERT_NE(SendMessageTimeoutW(form, WM_COMMAND, kAnalyzeCommand, 0, SMTO_NORMAL, 120000, &result), 0);
  HWND report = FindTopWindow(app.pi.dwProcessId, L"TqorErrorForm", 10000);
  ASSERT_NE(report, nullptr);
  HWND memo = FindWindowExW(report, nullptr, L"Edit", nullptr);
  EXPECT_NE(TextOf(memo).find(L"simulated fault while sending request 6"), std::wstring::npos) << TextOf(memo);
  EXPECT_EQ(TextOf(GetDlgItem(form, kStatusBarId)), L"Status: Ready");
  EXPECT_EQ(FindTopWindow(app.pi.dwProcessId, L"ProgressForm", 0), nullptr);

  // "&Close" hides the report and brings the main window back; the program runs on.
  SendMessageW(report, WM_COMMAND, MAKEWPARAM(101, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(report, 101)));
  EXPECT_FALSE(IsWindowVisible(report));
  EXPECT_TRUE(IsWindowVisible(form));
  EXPECT_EQ(app.Wait(500), -1);
  // The Analyze button works again (the run guard was released).
  ASSERT_NE(SendMessageTimeoutW(form, WM_COMMAND, kAnalyzeCommand, 0, SMTO_NORMAL, 120000, &result), 0);
  EXPECT_EQ(TextOf(GetDlgItem(form, kStatusBarId)), L"Status: Ready");

  PostMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0);
  for (const std::wstring& folder : RunFolders(app)) RemoveRunFolder(folder);
}

TEST_F(KelvaroSimRun, WrongDriverVersionShowsItsBoxThenTheClosingBox) {
  const std::wstring scenario = WriteScenario(L"gui-wrong-version.json", "{\"driverVersion\": 258}");
  TProgram app;
  app.exe = SimExePath();
  ASSERT_TRUE(app.Start(Quoted(scenario)));  // normal mode
  HWND form = FindTopWindow(app.pi.dwProcessId, L"TMainForm");
  ASSERT_NE(form, nullptr);

  PostMessageW(form, WM_COMMAND, kAnalyzeCommand, 0);
  HWND box = FindTopWindow(app.pi.dwProcessId, L"#32770");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(BoxText(box), L"Error: wrong version of qorKelvaro.sys is installed. Maybe the system needs a reboot.");
  PressBoxButton(box, IDOK);
  for (int i = 0; i < 50 && IsWindow(box); ++i) Sleep(100);
  box = FindTopWindow(app.pi.dwProcessId, L"#32770");
  ASSERT_NE(box, nullptr);
  // The text that was always there, then the verdict and the counts.
  const std::wstring closing = BoxText(box);
  EXPECT_EQ(closing.rfind(L"Please scroll down the information window to read the report.\n\n", 0), 0u) << closing;
  EXPECT_NE(closing.find(L"rregularit", 64), std::wstring::npos) << closing;
  PressBoxButton(box, IDOK);
  for (int i = 0; i < 50 && IsWindow(box); ++i) Sleep(100);
  EXPECT_EQ(TextOf(GetDlgItem(form, kStatusBarId)).rfind(L"Status: Ready - ", 0), 0u);

  // The analysis without driver ran in its place, and its report says why.
  const std::vector<std::wstring> folders = RunFolders(app);
  ASSERT_EQ(folders.size(), 1u);
  const std::vector<std::wstring> files = FilesIn(folders[0]);
  ASSERT_EQ(files.size(), 1u);
  const std::string text = ReadFileText(folders[0] + L"\\" + files[0]);
  EXPECT_TRUE(Holds(text, "<hr>Analysis without driver</b><hr>"));
  EXPECT_TRUE(Holds(text, "Another version of Kelvaro&#39;s driver is loaded: it answered version 258, and this "
                          "program needs version 768."))
      << text;
  EXPECT_TRUE(Holds(text, "because Kelvaro's driver could not be started: it covers only"));
  EXPECT_TRUE(Holds(text, "<hr>Conclusion</b>"));

  PostMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0);
  RemoveRunFolder(folders[0]);
}

namespace {

std::string AnsiOf(const std::wstring& text) {
  std::string ansi;
  EXPECT_TRUE(QorToAnsi(text, ansi));
  return ansi;
}

// The red name fragment the report makes of a name.
std::wstring NameHtml(const std::wstring& name) {
  class TNoHost : public IQorReportHost {
    std::optional<std::wstring> DriverUsermodeFile(const std::wstring&) override { return std::nullopt; }
    TQorFileVersionTexts FileVersionTexts(const std::wstring&) override { return {}; }
    bool FileExists(const std::wstring&) override { return false; }
    void ShowPage(const std::wstring&) override {}
  } host;
  return TQorReportWriter(host).GetModuleNameHtml(name);
}

std::wstring TextOr(const nlohmann::json& value, const wchar_t* otherwise) {
  return value.is_null() ? std::wstring(otherwise) : Wide(value.get<std::string>());
}

// The report's list items after the "Analysis" heading, each as the report
// writes it, from the JSON's findings.
std::vector<std::string> ExpectedItems(const nlohmann::json& findings) {
  std::vector<std::string> items;
  for (const nlohmann::json& f : findings) {
    const std::string kind = f["kind"];
    const std::string letter = f["letter"];
    if (kind == "process") {
      const std::wstring name = Wide(f["process"]["snapshotName"]);
      const std::map<std::string, std::wstring> sentence = {{"P", L" is doing efforts"},
                                                            {"N", L" is reporting a fake name."},
                                                            {"U", L" is very suspicious"},
                                                            {"I", L" is suspicious as"},
                                                            {"C", L" does not have any"}};
      items.push_back(AnsiOf(L"<li>The process " + NameHtml(name) + L"(process id " +
                             std::to_wstring(f["process"]["processId"].get<std::uint64_t>()) + L")" + sentence.at(letter)));
    } else if (kind == "systemRoutines") {
      items.push_back(AnsiOf(L"<li>The module " + NameHtml(TextOr(f["module"]["fileName"], L"")) + L"is hooking"));
    } else if (kind == "dispatchHijack") {
      items.push_back(AnsiOf(L"<li>Module " + NameHtml(TextOr(f["module"]["fileName"], L""))));
    } else if (kind == "objectTypes") {
      std::wstring names;
      for (const nlohmann::json& t : f["objectTypes"]) names += (names.empty() ? L"" : L", ") + QorHtmlEscape(Wide(t));
      items.push_back(AnsiOf(L"<li>Object type callouts have been hijacked for the following objects: " + names + L"."));
    } else if (kind == "codeOutsideModules") {
      const std::map<std::string, std::wstring> thing = {
          {"drivers", L"driver"}, {"objectTypes", L"object type"}, {"devices", L"device"}, {"dpcs", L"DPC"}};
      items.push_back(AnsiOf(L"<li>The " + thing.at(f["list"]) + L" " + NameHtml(Wide(f["name"])) +
                             L"leads into memory outside every loaded module: "));
    } else if (kind == "hiddenDriverObject") {
      items.push_back(AnsiOf(L"<li>The driver object " + NameHtml(Wide(f["driverObject"])) + L"is missing"));
    } else if (kind == "unlistedDriver" || kind == "missingServiceKey") {
      items.push_back(AnsiOf(L"<li>The driver " + NameHtml(TextOr(f["module"]["fileName"], L""))));
    } else if (kind == "unlinkedProcess") {
      items.push_back(AnsiOf(L"<li>The process object " + NameHtml(Wide(f["objectAddress"])) + L"with process id " +
                             std::to_wstring(f["processId"].get<std::uint64_t>())));
    } else if (kind == "knownMaliciousDriver" || kind == "knownVulnerableDriver") {
      items.push_back(AnsiOf(L"<li>The driver " + NameHtml(TextOr(f["module"]["fileName"], L"")) + L"is the entry " +
                             QorHtmlEscape(Wide(f["listEntry"]["id"])) + L" of the list"));
    } else {
      items.push_back(AnsiOf(L"<li>The file " + NameHtml(Wide(f["path"])) + L"is hidden"));
    }
  }
  return items;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct TMachineOutput {
  int exitCode = -1;
  std::string err, html;
  nlohmann::json json;
  std::wstring csvFolder;
};

}  // namespace

// Scans a shipped scenario with /json and /csv into build/win64/machine-output
// (kept for scripts/check-machine-output, which validates the JSON against
// its schema and reads the CSV files back), and checks that the report, the
// JSON and the exit code tell the same.
class KelvaroSimMachineOutput : public KelvaroSimRun {
 protected:
  TMachineOutput Scan(const wchar_t* scenario) {
    std::wstring name = scenario;
    name.resize(name.size() - 5);  // without ".json"
    return Scan(name, Scenario(scenario));
  }
  TMachineOutput Scan(const std::wstring& name, const std::wstring& scenario, const std::wstring& switches = L"") {
    TMachineOutput out;
    const std::wstring folder = BuildPath("machine-output");
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring base = folder + L"\\" + name;
    out.csvFolder = base + L"-csv";
    PrepareMachine(scenario);
    TProgram scan;
    scan.exe = SimExePath();
    if (!scan.StartCapturing(L"/scan " + Quoted(base + L".html") + L" /json " + Quoted(base + L".json") + L" /csv " +
                             Quoted(out.csvFolder) + L" " + (switches.empty() ? L"" : switches + L" ") +
                             Quoted(scenario)))
      return out;
    out.exitCode = scan.Wait(180000);
    out.err = scan.Err();
    out.html = ReadFileText(base + L".html");
    out.json = nlohmann::json::parse(ReadFileText(base + L".json"), nullptr, false);
    return out;
  }

  static void ExpectAgreement(const TMachineOutput& out) {
    EXPECT_EQ(WithoutProgress(out.err), "");
    ASSERT_TRUE(out.json.is_object());
    const nlohmann::json& j = out.json;
    EXPECT_EQ(j["exitCode"], out.exitCode);
    const std::map<int, std::string> verdicts = {{0, "clean"}, {1, "irregular"}, {2, "severe"}};
    ASSERT_TRUE(verdicts.count(out.exitCode)) << out.exitCode;
    EXPECT_EQ(j["verdict"], verdicts.at(out.exitCode));
    const std::map<int, const char*> conclusions = {{0, kNoIrregularities}, {1, kIrregularities}, {2, kSevere}};
    EXPECT_TRUE(Holds(out.html, conclusions.at(out.exitCode)));
    int counted = 0, severe = 0;
    for (const nlohmann::json& f : j["findings"]) {
      counted += f["counted"].get<bool>();
      severe += f["counted"].get<bool>() && f["severe"].get<bool>();
    }
    EXPECT_EQ(j["irregularities"], counted);
    EXPECT_EQ(j["severeIrregularities"], severe);
    // Every item of the report, in its order, and no other.
    const std::size_t from = out.html.find(kAnalyzingLine);
    const std::size_t to = out.html.find("<hr>Conclusion</b>");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // The paragraphs on lists cut at their buffer's capacity and on the
    // checks for hidden things list no finding.
    const std::size_t full = std::min(out.html.find(kFullListsHeading, from), out.html.find(kHidingChecksHeading, from));
    const std::string section = out.html.substr(from, (full < to ? full : to) - from);
    const std::vector<std::string> items = ExpectedItems(j["findings"]);
    std::size_t at = 0;
    for (const std::string& item : items) {
      at = section.find(item, at);
      ASSERT_NE(at, std::string::npos) << item;
      ++at;
    }
    EXPECT_EQ(Occurrences(section, "<li>"), items.size());
    // The system as the conclusion describes it.
    EXPECT_TRUE(Holds(out.html, AnsiOf(L"<br>Windows dir: " + QorHtmlEscape(Wide(j["system"]["windowsDir"])) + L"<br>").c_str()));
    EXPECT_TRUE(Holds(out.html, ("<br>RAM: " + std::to_string(j["system"]["totalPhysicalMemory"].get<std::uint64_t>()) + " total").c_str()));
    for (const wchar_t* csv : {L"drivers.csv", L"devices.csv", L"processes.csv", L"threads.csv", L"files.csv",
                               L"objecttypes.csv", L"routines.csv", L"dpcs.csv", L"memoryscan.csv",
                               L"memoryfindings.csv", L"signatures.csv"})
      EXPECT_NE(GetFileAttributesW((out.csvFolder + L"\\" + csv).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ReadFileText(out.csvFolder + L"\\signatures.csv").rfind("File,Signature,Signed through,Catalog\r\n", 0), 0u);
  }

  // The findings that are not about processes without version texts (which
  // this test program itself is, under Wine), as "kind letter name".
  static std::vector<std::string> Planted(const nlohmann::json& findings) {
    std::vector<std::string> out;
    for (const nlohmann::json& f : findings) {
      if (f["letter"] == "C") continue;
      std::string name;
      if (f["kind"] == "process") {
        name = f["process"]["recordedName"].get<std::string>();
      } else if (f["kind"] == "objectTypes") {
        name = f["objectTypes"][0].get<std::string>();
      } else if (f.contains("module")) {
        if (!f["module"]["fileName"].is_null()) name = f["module"]["fileName"].get<std::string>();
      } else {
        // What hides: the row's name, the object's address or the file's path.
        for (const char* key : {"name", "driverObject", "objectAddress", "path"})
          if (f.contains(key)) name = f[key].get<std::string>();
      }
      out.push_back(f["kind"].get<std::string>() + " " + f["letter"].get<std::string>() + " " + name);
    }
    return out;
  }
};

TEST_F(KelvaroSimMachineOutput, CleanScenario) {
  const TMachineOutput out = Scan(L"clean.json");
  ExpectAgreement(out);
  EXPECT_EQ(Planted(out.json["findings"]), std::vector<std::string>{});
  // Its look-alikes that change between the two readings of the lists are
  // dropped and counted; every check judged.
  std::vector<int> dropped;
  for (const nlohmann::json& check : out.json["hidingChecks"]) {
    EXPECT_EQ(check["judged"], true) << check.dump();
    dropped.push_back(check["dropped"].get<int>());
  }
  EXPECT_EQ(dropped, (std::vector<int>{2, 1, 1, 0, 1, 0}));
  EXPECT_TRUE(Holds(out.html, kHidingChecksHeading));
  EXPECT_TRUE(Holds(out.html, "<li>Processes unlinked from the kernel's process list (T): 1 item was dropped: seen in "
                              "the first reading of the kernel's lists, gone in the second"));
}

TEST_F(KelvaroSimMachineOutput, DemoScenario) {
  const TMachineOutput out = Scan(L"demo.json");
  EXPECT_EQ(out.exitCode, 2);
  ExpectAgreement(out);
  EXPECT_EQ(Planted(out.json["findings"]),
            (std::vector<std::string>{"process P oxasvc.exe", "process N svchost.exe", "process I svchost.exe",
                                      "systemRoutines S oxalune.sys", "dispatchHijack E oxalune.sys",
                                      "objectTypes O Process", "codeOutsideModules X Null.SYS",
                                      "codeOutsideModules X Device", "codeOutsideModules X \\Device\\vrlctl",
                                      "codeOutsideModules X 0xFFFFB20C'4A7E09C0", "hiddenDriverObject D 0xFFFFB20C'4A5F0E30",
                                      "unlistedDriver M vrlboot.sys", "missingServiceKey K vrlboot.sys",
                                      "unlinkedProcess T 0xFFFFB20C'4B1D2080",
                                      "hiddenFile F C:\\ProgramData\\Virelle\\vrlhost.exe",
                                      "knownVulnerableDriver W ocdiag64.sys"}));
  // The planted driver by its entry in the scenario's list, which the
  // conclusion names.
  const nlohmann::json& known = out.json["findings"].back();
  EXPECT_EQ(known["listEntry"]["id"], kKnownDriverId);
  EXPECT_EQ(known["matchedHash"], "sha256");
  EXPECT_TRUE(Holds(out.html, kKnownDriverId));
  EXPECT_TRUE(Holds(out.html, "<b>Known vulnerable drivers are loaded</b>"));
  EXPECT_TRUE(Holds(out.html, "the 2 entries of the file known-drivers.csv beside the program added to it (2188 entries)."));
  EXPECT_EQ(out.json["knownDriverList"],
            nlohmann::json({{"file", "added"}, {"builtinEntries", 2186}, {"fileEntries", 2}, {"entries", 2188}}));
}

// One small scenario per check of what hides in the kernel: the clean
// machine with one thing planted gives that check's section, letter and
// JSON item, and nothing else of those kinds; the clean machine with the
// system's module list in its full form stays quiet.
TEST_F(KelvaroSimMachineOutput, EachHidingCheck) {
  const nlohmann::json clean = nlohmann::json::parse(ReadFileText(Scenario(L"clean.json")));
  const auto driver = [](nlohmann::json& j, const char* file) -> nlohmann::json& {
    for (nlohmann::json& d : j["drivers"])
      if (d.contains("imagePath") && QorSameText(Wide(d["imagePath"]).substr(Wide(d["imagePath"]).rfind(L'\\') + 1),
                                                 Wide(file)))
        return d;
    return j["drivers"][0];
  };
  const struct {
    const wchar_t* name;
    std::function<void(nlohmann::json&)> plant;
    const char* heading;  // null: nothing of these kinds
    std::string planted;
  } cases[] = {
      {L"hiding-x", [&](nlohmann::json& j) { driver(j, "Null.SYS")["dispatch"]["IRP_MJ_READ"] = "0xFFFFB20C4A7E1000"; },
       "<b>Code is running outside every loaded module</b>", "codeOutsideModules X Null.SYS"},
      {L"hiding-d",
       [](nlohmann::json& j) {
         j["devices"].push_back({{"deviceObject", "0xFFFFB20C4A7E2000"}, {"driverObject", "0xFFFFB20C4A5F0E30"},
                                 {"name", "\\Device\\ghost"}});
       },
       "<b>Drivers are hiding from the driver list</b>", "hiddenDriverObject D 0xFFFFB20C'4A5F0E30"},
      {L"hiding-m", [](nlohmann::json& j) { j["loadedModules"]["unlisted"] = {"Beep.SYS"}; },
       "<b>Drivers are hiding from the system's module list</b>", "unlistedDriver M Beep.SYS"},
      {L"hiding-k", [&](nlohmann::json& j) { driver(j, "e1i63x64.sys")["serviceKey"] = false; },
       "<b>Drivers are running without a service key</b>", "missingServiceKey K e1i63x64.sys"},
      {L"hiding-t",
       [](nlohmann::json& j) {
         j["threads"].push_back({{"threadObject", "0xFFFFB20C4B1D6080"}, {"threadId", 6664},
                                 {"processObject", "0xFFFFB20C4B1D2080"}, {"processId", 6660}});
       },
       "<b>Processes have been unlinked from the kernel's process list</b>", "unlinkedProcess T 0xFFFFB20C'4B1D2080"},
      {L"hiding-f",
       [](nlohmann::json& j) {
         j["files"].push_back("\\Device\\HarddiskVolume1\\ProgramData\\Hush\\hush.dat");
         j["hiddenFiles"] = {"C:\\ProgramData\\Hush\\hush.dat"};
       },
       "<b>Hidden files have been detected</b>", "hiddenFile F C:\\ProgramData\\Hush\\hush.dat"},
      {L"hiding-full-list", [](nlohmann::json& j) { j["loadedModules"]["lowHalves"] = false; }, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::wcslen(c.name)));
    nlohmann::json j = clean;
    c.plant(j);
    const std::wstring file = WriteScenario((std::wstring(c.name) + L".json").c_str(), j.dump(1));
    PrepareMachine(file);
    const TMachineOutput out = Scan(c.name, file);
    ExpectAgreement(out);
    std::vector<std::string> planted = Planted(out.json["findings"]);
    if (c.heading) {
      EXPECT_EQ(out.exitCode, c.planted.find(" K ") != std::string::npos || c.planted.find(" F ") != std::string::npos ? 1 : 2);
      EXPECT_TRUE(Holds(out.html, c.heading));
      EXPECT_EQ(planted, std::vector<std::string>{c.planted});
    } else {
      EXPECT_EQ(planted, std::vector<std::string>{});
    }
  }
}

// The clean machine with 4,096 DPCs, as many as the reply holds: once with
// the driver counting exactly these (the list may be cut), once counting
// 5,000 (it was). The report says so in its own paragraph after the
// sections, the JSON in "listsAtCapacity"; the findings, the verdict and the
// exit code stay those of the clean machine (under Wine: this test program
// without version texts, C).
nlohmann::json CleanWithFullDpcList(bool beyond) {
  nlohmann::json j = nlohmann::json::parse(ReadFileText(KelvaroSimRunScenario(L"clean.json")));
  const nlohmann::json timer = j["dpcs"].back();
  for (std::size_t i = j["dpcs"].size(); i < 4096; ++i) {
    nlohmann::json dpc = timer;
    char address[32];
    std::snprintf(address, sizeof address, "0xFFFF9A8C3A%06llX", static_cast<unsigned long long>(i) * 0x40);
    dpc["dpcObject"] = address;
    dpc["timer"] = address;
    j["dpcs"].push_back(dpc);
  }
  if (beyond) j["reportedCounts"] = {{"8", 5000}};
  return j;
}

TEST_F(KelvaroSimMachineOutput, ListsAtAndBeyondCapacity) {
  const struct {
    const wchar_t* name;
    bool beyond;
    const char* line;
  } cases[] = {
      {L"dpcs-at-capacity", false,
       "<li>DPCs: the driver reported 4096 entries, as many as one answer can hold; there may be more, which have "
       "not been analyzed."},
      {L"dpcs-beyond-capacity", true,
       "<li>DPCs: the driver reported 5000 entries; the first 4096 have been analyzed, the others have not."},
  };
  // The shipped scenarios stay below every capacity.
  const TMachineOutput clean = Scan(L"clean.json");
  EXPECT_EQ(clean.json["listsAtCapacity"], nlohmann::json::array());
  EXPECT_EQ(clean.html.find(kFullListsHeading), std::string::npos);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::wcslen(c.name)));
    const std::wstring file =
        WriteScenario((std::wstring(c.name) + L".json").c_str(), CleanWithFullDpcList(c.beyond).dump());
    const TMachineOutput out = Scan(c.name, file);
    EXPECT_EQ(out.exitCode, clean.exitCode);
    ExpectAgreement(out);
    EXPECT_EQ(out.json["findings"], clean.json["findings"]);
    EXPECT_EQ(out.json["listsAtCapacity"],
              nlohmann::json::array({{{"list", "dpcs"}, {"reportedCount", c.beyond ? 5000 : 4096}, {"capacity", 4096}}}));
    const std::size_t paragraph = out.html.find(kFullListsHeading);
    ASSERT_NE(paragraph, std::string::npos);
    EXPECT_LT(paragraph, out.html.find("<hr>Conclusion</b>"));
    EXPECT_TRUE(Holds(out.html.substr(paragraph), c.line));
    EXPECT_EQ(Occurrences(ReadFileText(out.csvFolder + L"\\dpcs.csv"), "\r\n"), 4097u);  // header and 4,096 rows
  }
}

TEST_F(KelvaroSimMachineOutput, HostileNamesArriveUnchanged) {
  const TMachineOutput out = Scan(L"hostile-names.json");
  EXPECT_EQ(out.exitCode, 2);
  ExpectAgreement(out);
  // The names the scenario plants, from the scenario itself.
  const nlohmann::json scenario = nlohmann::json::parse(ReadFileText(Scenario(L"hostile-names.json")));
  const std::string imagePath = scenario["drivers"].back()["imagePath"];
  const std::string driver = imagePath.substr(imagePath.rfind('\\') + 1);
  const std::string agent = scenario["processes"]["extra"].back()["recordedName"];
  const std::string type = scenario["objectTypes"].back()["name"];
  const nlohmann::json& f = out.json["findings"];
  bool sawAgent = false, sawDriver = false, sawType = false;
  for (const nlohmann::json& item : f) {
    if (item["kind"] == "process" && item["letter"] == "P") {
      sawAgent = item["process"]["recordedName"].get<std::string>() == agent;
      EXPECT_NE(item["process"]["usermodeFile"].get<std::string>().find(agent), std::string::npos);
    }
    if (item["kind"] == "dispatchHijack") sawDriver = item["module"]["fileName"].get<std::string>() == driver;
    if (item["kind"] == "objectTypes") {
      for (const nlohmann::json& t : item["objectTypes"]) sawType = sawType || t.get<std::string>() == type;
    }
  }
  EXPECT_TRUE(sawAgent) << agent;
  EXPECT_TRUE(sawDriver) << driver;
  EXPECT_TRUE(sawType) << type;
}

// The Windows build of kelvaro-compare on the Wine scans of the clean and the
// demo machine: exactly the demo's planted items are new. The same scan
// against a capture of the same scenario (replayed inside kelvaro-compare)
// shows nothing new, and the Windows kelvaro-replay gives the scan's verdict.
TEST_F(KelvaroSimMachineOutput, CompareAndReplayOnWindows) {
  const std::wstring compareExe = BuildPath("tools/compare/kelvaro-compare.exe");
  const std::wstring replayExe = BuildPath("app/capture/kelvaro-replay.exe");
  if (GetFileAttributesW(compareExe.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "kelvaro-compare.exe not built";
  const TMachineOutput clean = Scan(L"compare-clean", Scenario(L"clean.json"));
  const TMachineOutput demo = Scan(L"compare-demo", Scenario(L"demo.json"));
  // The test program carries version texts: the clean machine is clean.
  ASSERT_EQ(clean.exitCode, 0);
  ASSERT_EQ(demo.exitCode, 2);
  const std::wstring folder = BuildPath("machine-output");
  const auto compare = [&](const std::wstring& before, const std::wstring& after, const std::wstring& out) {
    TProgram run;
    run.exe = compareExe;
    EXPECT_TRUE(run.StartCapturing(Quoted(before) + L" " + Quoted(after) + L" --json " + Quoted(out)));
    const int code = run.Wait(120000);
    EXPECT_EQ(WithoutProgress(run.Err()), "");
    return code;
  };
  EXPECT_EQ(compare(folder + L"\\compare-clean.json", folder + L"\\compare-demo.json", folder + L"\\compare.json"), 2);
  const nlohmann::json c = nlohmann::json::parse(ReadFileText(folder + L"\\compare.json"), nullptr, false);
  ASSERT_TRUE(c.is_object());
  std::vector<std::string> added;
  for (const nlohmann::json& f : c["findings"]["new"]) added.push_back(f["kind"].get<std::string>() + " " + f["letter"].get<std::string>());
  // In the test's prefix the hidden agent has no file: no version texts (C)
  // for it as well as for the process with the false name.
  EXPECT_EQ(added, (std::vector<std::string>{"process P", "process N", "process I", "process C", "process C", "systemRoutines S",
                                             "dispatchHijack E", "objectTypes O", "codeOutsideModules X",
                                             "codeOutsideModules X", "codeOutsideModules X", "codeOutsideModules X",
                                             "hiddenDriverObject D", "unlistedDriver M", "missingServiceKey K",
                                             "unlinkedProcess T", "hiddenFile F", "knownVulnerableDriver W"}));
  EXPECT_EQ(c["findings"]["gone"].size() + c["findings"]["changed"].size(), 0u);
  const nlohmann::json& lists = c["lists"];
  EXPECT_EQ(lists["drivers"]["new"], nlohmann::json::parse(R"([["ocdiag64.sys", "\\SystemRoot\\System32\\drivers\\ocdiag64.sys"],
                                                                ["oxalune.sys", "\\SystemRoot\\System32\\drivers\\oxalune.sys"],
                                                                ["vrlboot.sys", "\\SystemRoot\\System32\\drivers\\vrlboot.sys"]])"));
  EXPECT_EQ(lists["processes"]["new"], nlohmann::json::parse(R"([["\\Device\\HarddiskVolume1\\ProgramData\\Oxalune\\oxasvc.exe"],
                                                                  ["\\Device\\HarddiskVolume1\\Users\\Public\\svchost.exe"]])"));
  EXPECT_EQ(lists["devices"]["new"], nlohmann::json::parse(R"([["\\Device\\vrlctl", ""]])"));
  std::vector<std::string> hooked;
  for (const nlohmann::json& r : lists["routines"]["changed"]) hooked.push_back(r["key"][0]);
  EXPECT_EQ(hooked, (std::vector<std::string>{"NtEnumerateValueKey", "NtOpenProcess", "NtQuerySystemInformation"}));
  EXPECT_EQ(lists["objecttypes"]["changed"][1]["fields"][1],
            nlohmann::json::parse(R"({"field": "Responsible", "old": "", "new": "oxalune.sys"})"));

  // A capture of the demo machine against its scan: replayed, nothing new.
  const std::wstring capture = folder + L"\\compare-demo-capture.json.gz";
  TProgram take;
  take.exe = SimExePath();
  ASSERT_TRUE(take.StartCapturing(L"/capture " + Quoted(capture) + L" " + Quoted(Scenario(L"demo.json"))));
  ASSERT_EQ(take.Wait(180000), 2);
  EXPECT_EQ(compare(folder + L"\\compare-demo.json", capture, folder + L"\\compare-capture.json"), 0);
  const nlohmann::json same = nlohmann::json::parse(ReadFileText(folder + L"\\compare-capture.json"), nullptr, false);
  ASSERT_TRUE(same.is_object());
  EXPECT_EQ(same["findings"]["new"].size(), 0u);
  TProgram replay;
  replay.exe = replayExe;
  ASSERT_TRUE(replay.StartCapturing(Quoted(capture) + L" --json " + Quoted(folder + L"\\compare-replay.json")));
  EXPECT_EQ(replay.Wait(120000), 2);
  EXPECT_EQ(WithoutProgress(replay.Err()), "");

  // Usage and damaged input.
  TProgram usage;
  usage.exe = compareExe;
  ASSERT_TRUE(usage.StartCapturing(L"only-one.json"));
  EXPECT_EQ(usage.Wait(60000), 64);
  EXPECT_NE(usage.Err().find("Usage: kelvaro-compare OLD NEW"), std::string::npos);
  TProgram damaged;
  damaged.exe = compareExe;
  ASSERT_TRUE(damaged.StartCapturing(Quoted(folder + L"\\compare-clean.json") + L" " + Quoted(clean.csvFolder + L"\\drivers.csv")));
  EXPECT_EQ(damaged.Wait(60000), 65);
  EXPECT_NE(damaged.Err().find("drivers.csv: not JSON"), std::string::npos) << damaged.Err();
}

TEST_F(KelvaroSimMachineOutput, DriverLinkThatDoesNotStart) {
  // With /requiredriver, the report, the JSON and the lists are still
  // written: no verdict, no system, no findings, and lists that were never
  // filled; the JSON says why.
  const TMachineOutput out =
      Scan(L"no-driver-link", WriteScenario(L"machine-wrong-version.json", "{\"driverVersion\": 1}"), L"/requiredriver");
  EXPECT_EQ(out.exitCode, 3);
  EXPECT_EQ(out.json["kernelNotReadReason"], "otherDriverVersion");
  EXPECT_EQ(out.json["scanMode"], "full");
  EXPECT_EQ(out.json["kernelListsRead"], false);
  ASSERT_TRUE(out.json.is_object());
  EXPECT_EQ(out.json["exitCode"], 3);
  EXPECT_TRUE(out.json["verdict"].is_null());
  EXPECT_TRUE(out.json["system"].is_null());
  EXPECT_EQ(out.json["findings"], nlohmann::json::array());
  EXPECT_EQ(out.json["irregularities"], 0);
  EXPECT_TRUE(Holds(out.html, kAnalyzingLine));
  for (const wchar_t* csv : {L"drivers.csv", L"dpcs.csv"}) {
    EXPECT_NE(GetFileAttributesW((out.csvFolder + L"\\" + csv).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ReadFileText(out.csvFolder + L"\\" + csv), "");
  }
}

// --- the capture and its replay

namespace {

// A capture of a shipped scenario, replayed, gives what the scan of the same
// scenario gives: the findings apart from the times, the report apart from
// its date line. The scan's outputs and the capture stay in
// <build>/capture-output, where the native replay is checked against them
// too (scripts/check-capture-replay).
class KelvaroSimCapture : public KelvaroSimRun {
 protected:
  struct TRun {
    int scanExit = -1, captureExit = -1;
    std::string scanErr, captureErr, html, capture;
    std::string signatures;  // the scan's signatures.csv
    nlohmann::json json;
  };
  TRun Run(const std::wstring& name, const std::wstring& scenario) {
    TRun run;
    const std::wstring folder = BuildPath("capture-output");
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring base = folder + L"\\" + name;
    PrepareMachine(scenario);
    TProgram scan;
    scan.exe = SimExePath();
    if (scan.StartCapturing(L"/scan " + Quoted(base + L"-scan.html") + L" /json " + Quoted(base + L"-scan.json") +
                            L" /csv " + Quoted(base + L"-scan-csv") + L" " + Quoted(scenario))) {
      run.scanExit = scan.Wait(180000);
      run.scanErr = scan.Err();
    }
    TProgram capture;
    capture.exe = SimExePath();
    if (capture.StartCapturing(L"/CAPTURE " + Quoted(base + L"-capture.json") + L" " + Quoted(scenario))) {
      run.captureExit = capture.Wait(180000);
      run.captureErr = capture.Err();
    }
    run.html = ReadFileText(base + L"-scan.html");
    run.json = nlohmann::json::parse(ReadFileText(base + L"-scan.json"), nullptr, false);
    run.capture = ReadFileText(base + L"-capture.json");
    run.signatures = ReadFileText(base + L"-scan-csv\\signatures.csv");
    return run;
  }

  // The findings without the times, which differ from run to run, and
  // without what the memory scan read of the processes running at that
  // moment (how many, how many bytes): only whether it ran.
  static nlohmann::json Timeless(nlohmann::json j) {
    j.erase("scanTime");
    if (j.contains("system") && j["system"].is_object()) j["system"].erase("generatedOn");
    if (j.contains("memoryScan") && j["memoryScan"].is_object()) j["memoryScan"] = {{"ran", j["memoryScan"]["ran"]}};
    if (j.contains("listRows") && j["listRows"].is_object()) j["listRows"].erase("memoryscan");
    return j;
  }
  static std::string DatelessReport(const std::string& html) {
    const std::size_t at = html.find("Report generated on ");
    if (at == std::string::npos) return html;
    return html.substr(0, at) + html.substr(html.find("<br>", at));
  }

  // The capture, read back.
  TQorCapture ExpectReplayMatchesScan(const wchar_t* scenario) {
    std::wstring name = scenario;
    name.resize(name.size() - 5);
    return ExpectReplayMatchesScan(name, Scenario(scenario));
  }
  TQorCapture ExpectReplayMatchesScan(const std::wstring& name, const std::wstring& scenario) {
    TQorCapture capture;
    const TRun run = Run(name, scenario);
    EXPECT_EQ(WithoutProgress(run.scanErr), "");
    EXPECT_EQ(WithoutProgress(run.captureErr), "");
    EXPECT_EQ(run.captureExit, run.scanExit);
    EXPECT_TRUE(run.json.is_object());
    std::string error;
    EXPECT_TRUE(QorParseCapture(run.capture, capture, error)) << error;
    if (!error.empty() || !run.json.is_object()) return capture;
    EXPECT_EQ(capture.program, L"Kelvaro");
    EXPECT_EQ(capture.machine, GetLocalComputerName());
    EXPECT_EQ(capture.driverVersion, 0x0300u);
    EXPECT_FALSE(capture.processSnapshot.empty());
    TQorReplay replay(capture);
    try {
      replay.Run();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      return capture;
    }
    EXPECT_EQ(replay.ExitCode(), run.scanExit);
    EXPECT_EQ(Timeless(nlohmann::json::parse(replay.FindingsJson())), Timeless(run.json));
    std::string page;
    EXPECT_TRUE(QorToAnsi(replay.html.Page(), page));
    EXPECT_TRUE(Holds(page, "Report generated on "));
    EXPECT_EQ(DatelessReport(page), DatelessReport(run.html));
    // How each file is signed: the capture holds the answers, so the
    // replay's list is the scan's.
    EXPECT_FALSE(run.signatures.empty());
    for (int row = 0; row < replay.dataDrivers.Count(); ++row) {
      const std::wstring file = replay.dataDrivers.Get(row, L"Usermode file");
      if (!file.empty()) {
        EXPECT_EQ(capture.signatureSources.count(file), 1u) << AnsiOf(file);
      }
    }
    EXPECT_EQ(QorCsvFiles(replay.CsvTables(replay.findings, replay.facts))[10].text, run.signatures);
    return capture;
  }
};

TEST_F(KelvaroSimCapture, DemoReplayedGivesTheScansFindingsAndReport) {
  const TQorCapture capture = ExpectReplayMatchesScan(L"demo.json");
  // The findings' modules were sorted: the user's order over them is kept.
  EXPECT_FALSE(capture.sortOrder.empty());
}

TEST_F(KelvaroSimCapture, CleanReplayedGivesTheScansFindingsAndReport) { ExpectReplayMatchesScan(L"clean.json"); }

// Names with quotes, line breaks and characters outside the code page travel
// through the capture unchanged.
TEST_F(KelvaroSimCapture, HostileNamesReplayedGiveTheScansFindingsAndReport) {
  ExpectReplayMatchesScan(L"hostile-names.json");
}

// A list whose count the buffer could not hold: the capture keeps the
// count, so its replay says what the scan said (checked natively too, by
// scripts/check-capture-replay).
TEST_F(KelvaroSimCapture, ListBeyondCapacityReplayedGivesTheScansFindingsAndReport) {
  ExpectReplayMatchesScan(L"dpcs-beyond-capacity",
                          WriteScenario(L"capture-dpcs-beyond-capacity.json", CleanWithFullDpcList(true).dump()));
}

TEST_F(KelvaroSimCapture, FailuresLeaveNoCapture) {
  const std::wstring target = TempPath(L"capture.json");
  const struct {
    std::wstring args;
    int exitCode;
  } cases[] = {
      {L"/capture", 64},
      {L"/capture " + Quoted(target) + L" a.json b.json", 64},
      // The driver link does not start and /requiredriver asks for nothing
      // then: nothing to analyse, no file.
      {L"/capture " + Quoted(target) + L" /requiredriver " +
           Quoted(WriteScenario(L"capture-wrong-version.json", "{\"driverVersion\": 1}")),
       3},
      {L"/capture " + Quoted(GetTempDir() + L"\\no-such-folder\\c.json") + L" " + Quoted(Scenario(L"clean.json")), 74},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args.begin(), c.args.end()));
    TProgram capture;
    capture.exe = SimExePath();
    ASSERT_TRUE(capture.StartCapturing(c.args));
    EXPECT_EQ(capture.Wait(180000), c.exitCode);
    EXPECT_NE(WithoutProgress(capture.Err()), "");
    EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
  }
}

}  // namespace

namespace {

// The analysis without the driver, run by the shipping program itself on the
// running Wine system: its real processes, the module list Wine really
// returns, real files on disk. The outputs go into the machine output
// folder, where scripts/check-machine-output validates them.
class KelvaroUsermode : public KelvaroSimRun {
 protected:
  struct TRun {
    int exitCode = -1;
    std::string err, html;
    nlohmann::json json;
    std::wstring csvFolder;
  };
  static std::wstring PlantPath() { return BuildPath("tests/kelvaro-plant.exe"); }
  static TRun Scan(const std::wstring& name, const std::wstring& more = L"") {
    TRun out;
    const std::wstring folder = BuildPath("machine-output");
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring base = folder + L"\\" + name;
    out.csvFolder = base + L"-csv";
    TProgram scan;
    if (!scan.StartCapturing(L"/scan " + Quoted(base + L".html") + L" /json " + Quoted(base + L".json") + L" /csv " +
                             Quoted(out.csvFolder) + L" /usermode" + more))
      return out;
    out.exitCode = scan.Wait(300000);
    out.err = scan.Err();
    out.html = ReadFileText(base + L".html");
    out.json = nlohmann::json::parse(ReadFileText(base + L".json"), nullptr, false);
    return out;
  }
  // The rows of a CSV file the program wrote (UTF-8, RFC 4180), by the
  // names of its header.
  static std::vector<std::map<std::string, std::string>> CsvRows(const std::wstring& path) {
    const std::string text = ReadFileText(path);
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (quoted) {
        if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += text[++i];
        else if (c == '"') quoted = false;
        else field += c;
      } else if (c == '"') {
        quoted = true;
      } else if (c == ',') {
        rows.back().push_back(field);
        field.clear();
      } else if (c == '\n' || c == '\r') {
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        rows.back().push_back(field);
        field.clear();
        rows.emplace_back();
      } else {
        field += c;
      }
    }
    if (!field.empty() || !rows.back().empty()) rows.back().push_back(field);
    std::vector<std::map<std::string, std::string>> out;
    if (rows.empty()) return out;
    std::string header0 = rows[0].empty() ? "" : rows[0][0];
    if (header0.rfind("\xEF\xBB\xBF", 0) == 0) rows[0][0] = header0.substr(3);
    for (std::size_t r = 1; r < rows.size(); ++r) {
      if (rows[r].size() != rows[0].size()) continue;
      std::map<std::string, std::string> row;
      for (std::size_t k = 0; k < rows[0].size(); ++k) row[rows[0][k]] = rows[r][k];
      out.push_back(std::move(row));
    }
    return out;
  }
  static std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
};

// A clean prefix: no finding, the statement that the kernel was not read in
// the report and the JSON, and the process the test started in the list
// with its real path.
TEST_F(KelvaroUsermode, CleanPrefixEndsWithoutFindingAndSaysTheKernelWasNotRead) {
  TProgram plant;
  plant.exe = PlantPath();
  ASSERT_TRUE(plant.Start(L"wait 600000"));
  const TRun out = Scan(L"usermode-clean");
  EXPECT_EQ(WithoutProgress(out.err), "");
  ASSERT_TRUE(out.json.is_object());
  EXPECT_EQ(out.exitCode, 0) << out.json["findings"].dump(1);
  EXPECT_EQ(out.json["exitCode"], out.exitCode);
  EXPECT_EQ(out.json["verdict"], "clean");
  EXPECT_EQ(out.json["scanMode"], "usermode");
  EXPECT_EQ(out.json["kernelListsRead"], false);
  EXPECT_EQ(out.json["kernelNotReadReason"], "userChoice");
  EXPECT_EQ(out.json["findings"].size(), 0u);
  EXPECT_EQ(out.json["usermodeChecks"]["processSourcesNotRead"].size(), 0u) << "every source is read under Wine";
  EXPECT_TRUE(Holds(out.html, "The kernel's lists were not read"));
  EXPECT_TRUE(Holds(out.html, "No irregularities have been detected in what programs can see of your system."));
  EXPECT_FALSE(Holds(out.html, kNoIrregularities));
  // The planted process, by its id, with the path it really runs from.
  bool seen = false;
  for (const auto& row : CsvRows(out.csvFolder + L"\\processes.csv")) {
    if (row.at("PID") != std::to_string(plant.pi.dwProcessId)) continue;
    seen = true;
    EXPECT_EQ(row.at("Filename (TOOLHELP)"), "kelvaro-plant.exe");
    EXPECT_EQ(Wide(row.at("Usermode file")), QorLowerCase(PlantPath()));
  }
  EXPECT_TRUE(seen);
  // The drivers list holds Wine's module list, each file hashed.
  const auto drivers = CsvRows(out.csvFolder + L"\\drivers.csv");
  EXPECT_FALSE(drivers.empty()) << "Wine's module list";
  std::size_t hashed = 0;
  for (const auto& row : drivers) {
    hashed += row.at("SHA-256 (FILE)").size() == 64;
    EXPECT_EQ(row.at("DRIVER_OBJECT"), "");
  }
  EXPECT_GT(hashed, 0u);
}

// What a process is, under Wine: the planted process copied to a name with
// a Cyrillic "o" (an I finding: it imitates svchost.exe) and started with a
// known command line. Its command line, parent, user and start time are in
// processes.csv and in the JSON's item; its SHA-256 is the one CMake's hash
// gave its file.
TEST_F(KelvaroUsermode, PlantedProcessIsIdentifiedByItsFacts) {
  const std::wstring folder = BuildPath("machine-output") + L"\\planted-process";
  CreateDirectoryW(BuildPath("machine-output").c_str(), nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring copy = folder + L"\\svch\u043Est.exe";
  ASSERT_TRUE(CopyFileW(PlantPath().c_str(), copy.c_str(), FALSE));
  std::string sha256 = ReadFileText(PlantPath() + L".sha256");
  sha256 = sha256.substr(0, sha256.find_first_of("\r\n"));
  ASSERT_EQ(sha256.size(), 64u);
  SYSTEMTIME before{};
  GetSystemTime(&before);
  TProgram plant;
  plant.exe = copy;
  const std::wstring args = L"wait 600000 \"a quoted, argument\" =1+2 <b>&amp;";
  ASSERT_TRUE(plant.Start(args));
  const TRun out = Scan(L"usermode-planted-process");
  ASSERT_TRUE(out.json.is_object());
  char started[32];
  std::snprintf(started, sizeof started, "%04u-%02u-%02uT", before.wYear, before.wMonth, before.wDay);
  const std::string commandLine = QorToUtf8(L"\"" + copy + L"\" " + args);
  const std::string parentId = std::to_string(GetCurrentProcessId());

  bool seen = false;
  for (const auto& row : CsvRows(out.csvFolder + L"\\processes.csv")) {
    if (row.at("PID") != std::to_string(plant.pi.dwProcessId)) continue;
    seen = true;
    EXPECT_EQ(row.at("Command line"), commandLine);
    EXPECT_EQ(row.at("Parent PID"), parentId);
    EXPECT_EQ(row.at("Parent"), "qor_win_tests.exe");
    EXPECT_EQ(row.at("SHA-256"), sha256);
    EXPECT_NE(row.at("User").find('\\'), std::string::npos) << row.at("User");
    EXPECT_EQ(row.at("Started (UTC)").rfind(started, 0), 0u) << row.at("Started (UTC)");
    EXPECT_EQ(row.at("Started (UTC)").size(), 28u);
  }
  EXPECT_TRUE(seen);
  bool flagged = false;
  for (const nlohmann::json& f : out.json["findings"]) {
    if (f["kind"] != "process" && f["kind"] != "processHiddenFromView") continue;
    if (f["process"]["processId"] != plant.pi.dwProcessId) continue;
    flagged |= f["letter"] == "I";
    EXPECT_EQ(f["process"]["commandLine"], commandLine);
    EXPECT_EQ(f["process"]["commandLineCut"], false);
    EXPECT_EQ(f["process"]["parentId"], GetCurrentProcessId());
    EXPECT_EQ(f["process"]["parentName"], "qor_win_tests.exe");
    EXPECT_EQ(f["process"]["sha256"], sha256);
    EXPECT_FALSE(f["process"]["user"].get<std::string>().empty());
    EXPECT_EQ(f["process"]["startTime"].get<std::string>().rfind(started, 0), 0u);
  }
  EXPECT_TRUE(flagged) << out.json["findings"].dump(1);
  // The report names its process id and gives its command line, escaped.
  EXPECT_TRUE(Holds(out.html, ("(process id " + std::to_string(plant.pi.dwProcessId) + ")").c_str()));
  EXPECT_TRUE(Holds(out.html, "=1+2 &lt;b&gt;&amp;amp;"));
}

// A list file beside the program that names the hash of one of the files of
// Wine's module list makes that driver a known driver.
TEST_F(KelvaroUsermode, ListFileNamingAFileOfTheModuleListMakesItAKnownDriver) {
  const TRun first = Scan(L"usermode-before-list");
  std::string file, sha256;
  for (const auto& row : CsvRows(first.csvFolder + L"\\drivers.csv")) {
    if (row.at("SHA-256 (FILE)").size() != 64) continue;
    file = row.at("Driver file");
    sha256 = row.at("SHA-256 (FILE)");
    break;
  }
  ASSERT_FALSE(sha256.empty()) << "no file of the module list could be hashed";
  const std::wstring besides = ExePath().substr(0, ExePath().rfind(L'\\')) + L"\\known-drivers.csv";
  const std::string list =
      "id,category,original_filename,filename,sha256,authentihash_sha256,company,file_version,loads_despite_hvci\n"
      "t-1,vulnerable," + file + "," + file + "," + sha256 + ",,Test,1.0,\n";
  {
    TQorFileHandle out(CreateFileW(besides.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    ASSERT_TRUE(out && WriteFile(out.get(), list.data(), static_cast<DWORD>(list.size()), &written, nullptr));
  }
  const TRun out = Scan(L"usermode-known-driver");
  DeleteFileW(besides.c_str());
  EXPECT_EQ(out.exitCode, 1) << out.err;
  ASSERT_TRUE(out.json.is_object());
  bool found = false;
  for (const nlohmann::json& f : out.json["findings"]) {
    if (f["kind"] != "knownVulnerableDriver") continue;
    found = true;
    EXPECT_EQ(f["letter"], "W");
    EXPECT_EQ(Lower(f["module"]["fileName"].get<std::string>()), Lower(file));
    EXPECT_EQ(f["sha256"], sha256);
    EXPECT_EQ(f["listEntry"]["id"], "t-1");
  }
  EXPECT_TRUE(found) << out.json.dump(1);
}

// Processes that start and end while the scan reads its sources are never
// reported: a thread starts short-lived processes during the whole scan.
TEST_F(KelvaroUsermode, ProcessesStartingAndEndingDuringTheScanAreNotReported) {
  volatile LONG stop = 0;
  struct TChurn {
    volatile LONG* stop;
    std::wstring exe;
    int started = 0;
  } churn{&stop, PlantPath()};
  struct TBody {
    static DWORD WINAPI Run(LPVOID p) {
      auto* c = static_cast<TChurn*>(p);
      while (!*c->stop) {
        TProgram child;
        child.exe = c->exe;
        if (child.Start(L"wait 30")) ++c->started;
        child.Wait(5000);
      }
      return 0;
    }
  };
  TQorHandle thread(CreateThread(nullptr, 0, TBody::Run, &churn, 0, nullptr));
  ASSERT_TRUE(thread);
  const TRun out = Scan(L"usermode-churn");
  InterlockedExchange(&stop, 1);
  WaitForSingleObject(thread.get(), 30000);
  EXPECT_GT(churn.started, 0);
  ASSERT_TRUE(out.json.is_object()) << out.err;
  for (const nlohmann::json& f : out.json["findings"]) EXPECT_NE(f["kind"], "processHiddenFromView") << f.dump();
  EXPECT_EQ(out.exitCode, 0) << out.json["findings"].dump(1);
  std::printf("processes started during the scan: %d, seen in one reading only: %d\n", churn.started,
              out.json["usermodeChecks"]["processesSeenOnce"].get<int>());
}

// The window's menu command runs the same analysis.
TEST_F(KelvaroUsermode, MenuCommandAnalyzesWithoutTheDriver) {
  SetDword(HKEY_CURRENT_USER, kSettingsKey, L"ExpertMode", 1);
  TProgram app;
  ASSERT_TRUE(app.Start());
  HWND form = FindTopWindow(app.pi.dwProcessId, L"TMainForm");
  ASSERT_TRUE(form);
  DWORD_PTR result = 0;
  ASSERT_TRUE(SendMessageTimeoutW(form, WM_COMMAND, 40009, 0, SMTO_NORMAL, 300000, &result));
  HWND view = FindDescendant(form, kReportViewId);
  ASSERT_TRUE(view);
  const std::wstring text = RichText(view, app.pi.dwProcessId);
  EXPECT_NE(text.find(L"Analysis without driver"), std::wstring::npos);
  EXPECT_NE(text.find(L"The kernel's lists were not read"), std::wstring::npos);
  EXPECT_NE(text.find(L"Conclusion"), std::wstring::npos);
  PostMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(30000), 0);
}

}  // namespace

namespace {

// The scan of the processes' memory in both analyses, on the running Wine
// system: the plant changes itself as user-mode malware does ("hooks") and
// says what it changed; the analysis without the driver (Kelvaro.exe) and the
// full analysis (KelvaroSim.exe on the clean scenario) report each change
// with the plant's process id, and nothing in Wine's own processes. The
// plant that changes nothing ("wait") gives nothing.
class KelvaroMemoryScan : public KelvaroUsermode {
 protected:
  // Starts the plant in mode with its standard output read until it has
  // planted (for "hooks"); its lines without "planted".
  static bool StartPlant(TProgram& plant, const std::wstring& mode, std::vector<std::string>& lines) {
    plant.exe = PlantPath();
    if (mode == L"wait") return plant.Start(mode + L" 600000");
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return false;
    TQorHandle reader(readEnd), writer(writeEnd);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::wstring cmd = L"\"" + plant.exe + L"\" " + mode + L" 600000";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &plant.pi)) return false;
    plant.process.reset(plant.pi.hProcess);
    plant.thread.reset(plant.pi.hThread);
    writer.reset();
    // Its C runtime writes each "\n" as "\r\n".
    std::string text;
    char buffer[512];
    DWORD read = 0;
    while (text.find("planted\n") == std::string::npos && text.find("failed") == std::string::npos &&
           ReadFile(reader.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
      for (DWORD i = 0; i < read; ++i)
        if (buffer[i] != '\r') text += buffer[i];
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text.substr(at, end - at));
    if (lines.empty() || lines.back() != "planted") return false;
    lines.pop_back();
    return true;
  }

  static std::string Hex(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
  }
  static std::string HexOf(const nlohmann::json& address) {
    return address.is_string() ? Hex(AddrStrToValue(Wide(address.get<std::string>()))) : "null";
  }

  // What the plant printed, in the form MemoryFindings gives.
  static std::vector<std::string> Expected(const std::vector<std::string>& lines, DWORD pid) {
    std::vector<std::string> out;
    std::string id = " ";  // (" " + std::to_string(...) trips GCC 12's -Wrestrict)
    id += std::to_string(pid);
    id += ' ';
    for (const std::string& line : lines) {
      char module[64] = {}, name[128] = {};
      unsigned long long at = 0, to = 0, start = 0;
      unsigned long tid = 0;
      if (std::sscanf(line.c_str(), "patched %63[^!]!%127s at 0x%llx to 0x%llx", module, name, &at, &to) == 4)
        out.push_back("patchedExport J" + id + Lower(module) + "!" + name + " at " + Hex(at) + " to " + Hex(to));
      else if (std::sscanf(line.c_str(), "redirected %63[^!]!%127s slot 0x%llx to 0x%llx", module, name, &at, &to) == 4)
        out.push_back("redirectedImport A" + id + Lower(module) + "!" + name + " slot " + Hex(at) + " to " + Hex(to));
      else if (std::sscanf(line.c_str(), "implant 0x%llx thread %lu start 0x%llx", &at, &tid, &start) == 3)
        out.push_back("implantedCode Y" + id + Hex(at) + " pe thread " + std::to_string(tid) + " at " + Hex(start));
      // The loader's list changed: ntdll's entry names a copy (the same
      // file name in another folder), an entry names shell32.dll over the
      // plant's private stub (which holds shell32's headers: a PE image),
      // entries name shell32.dll where nothing is mapped (at most 256 of
      // them are reported), a list that loops (no finding).
      else if (std::sscanf(line.c_str(), "repathed %63s at 0x%llx", module, &at) == 2)
        out.push_back("loaderListDisagrees B" + id + Lower(module) + " otherFile weak");
      else if (std::sscanf(line.c_str(), "cloaked %63s at 0x%llx", module, &at) == 2) {
        out.push_back("loaderListDisagrees B" + id + Lower(module) + " noImage strong");
        out.push_back("implantedCode Y" + id + Hex(at) + " pe");
      } else if (std::sscanf(line.c_str(), "listed %lu entries of %63s", &tid, module) == 2)
        for (unsigned long k = 0; k < tid && k < 256; ++k)
          out.push_back("loaderListDisagrees B" + id + Lower(module) + " noImage weak");
      else if (line == "looped")
        continue;
      else
        out.push_back(line);  // a line of no change: never a finding
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The memory scan's findings as "kind letter processId what", sorted.
  static std::vector<std::string> MemoryFindings(const nlohmann::json& findings) {
    std::vector<std::string> out;
    for (const nlohmann::json& f : findings) {
      const std::string kind = f["kind"].get<std::string>();
      std::string what;
      if (kind == "patchedExport") {
        what = Lower(f["moduleName"].get<std::string>()) + "!" + f["function"].get<std::string>() + " at " +
               HexOf(f["address"]) + " to " + (f["target"].is_object() ? HexOf(f["target"]["address"]) : "null");
      } else if (kind == "redirectedImport") {
        what = Lower(f["importedFrom"].get<std::string>()) + "!" + f["function"].get<std::string>() + " slot " +
               HexOf(f["slot"]) + " to " + (f["target"].is_object() ? HexOf(f["target"]["address"]) : "null");
      } else if (kind == "implantedCode") {
        what = HexOf(f["base"]) + (f["peHeader"] == true ? " pe" : " no pe");
        for (const nlohmann::json& t : f["threads"])
          what += " thread " + std::to_string(t["threadId"].get<std::uint64_t>()) + " at " + HexOf(t["startAddress"]);
      } else if (kind == "imageDiffersFromFile") {
        what = Lower(f["moduleName"].get<std::string>()) + " " + f["difference"].get<std::string>();
      } else if (kind == "loaderListDisagrees") {
        what = Lower(f["moduleName"].get<std::string>()) + " " + f["disagreement"].get<std::string>() +
               (f["strong"] == true ? " strong" : " weak");
      } else {
        continue;
      }
      out.push_back(kind + " " + f["letter"].get<std::string>() + " " + std::to_string(f["processId"].get<std::uint64_t>()) +
                    " " + what);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The full analysis of KelvaroSim.exe on the clean scenario, with the
  // same outputs as Scan.
  TRun FullScan(const std::wstring& name, const std::wstring& more = L"") {
    TRun out;
    const std::wstring folder = BuildPath("machine-output");
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring base = folder + L"\\" + name;
    out.csvFolder = base + L"-csv";
    const std::wstring scenario = Scenario(L"clean.json");
    PrepareMachine(scenario);
    TProgram scan;
    scan.exe = SimExePath();
    if (!scan.StartCapturing(L"/scan " + Quoted(base + L".html") + L" /json " + Quoted(base + L".json") + L" /csv " +
                             Quoted(out.csvFolder) + more + L" " + Quoted(scenario)))
      return out;
    out.exitCode = scan.Wait(300000);
    out.err = scan.Err();
    out.html = ReadFileText(base + L".html");
    out.json = nlohmann::json::parse(ReadFileText(base + L".json"), nullptr, false);
    return out;
  }

  // Both analyses with the plant in mode; each gives the findings expected.
  // The modes that plant what is severe end both with exit code 2; the
  // others the analysis without the driver with exitCode.
  void ExpectBothAnalysesFind(const std::wstring& mode, int exitCode = 0) {
    const bool severe = mode == L"hooks" || mode == L"repath" || mode == L"cloak" || mode == L"burn";
    TProgram plant;
    std::vector<std::string> lines;
    ASSERT_TRUE(StartPlant(plant, mode, lines));
    const std::vector<std::string> expected = Expected(lines, plant.pi.dwProcessId);
    if (mode == L"hooks") {
      ASSERT_EQ(expected.size(), 4u) << ::testing::PrintToString(lines);
    }
    for (const bool full : {false, true}) {
      SCOPED_TRACE(full ? "full analysis" : "analysis without the driver");
      const std::wstring name = L"memory-" + mode + (full ? L"-full" : L"-usermode");
      const TRun out = full ? FullScan(name) : Scan(name);
      EXPECT_EQ(WithoutProgress(out.err), "");
      ASSERT_TRUE(out.json.is_object()) << out.exitCode;
      EXPECT_EQ(out.json["exitCode"], out.exitCode);
      EXPECT_EQ(MemoryFindings(out.json["findings"]), expected);
      const nlohmann::json& scan = out.json["memoryScan"];
      EXPECT_EQ(scan["ran"], true);
      // Every process of the prefix is read under Wine.
      EXPECT_GE(scan["processesScanned"].get<int>(), 7) << scan.dump();
      EXPECT_EQ(scan["processesNotRead"]["accessDenied"], 0);
      EXPECT_EQ(scan["capReached"], false);
      // The plant's process in the list of the processes scanned.
      bool listed = false;
      for (const auto& row : CsvRows(out.csvFolder + L"\\memoryscan.csv"))
        for (const auto& [column, value] : row) listed |= value == std::to_string(plant.pi.dwProcessId);
      EXPECT_TRUE(listed);
      if (mode == L"loop") {
        // The walk of the looping list ended and said so.
        std::string notChecked;
        for (const auto& row : CsvRows(out.csvFolder + L"\\memoryscan.csv"))
          if (row.at("PID") == std::to_string(plant.pi.dwProcessId)) notChecked = row.at("Not checked");
        EXPECT_NE(notChecked.find("it loops back to an entry it already gave"), std::string::npos) << notChecked;
      }
      if (severe) {
        // A jump into memory no module holds and a PE image in private
        // memory are severe.
        EXPECT_EQ(out.exitCode, 2);
        for (const nlohmann::json& f : out.json["findings"]) {
          if (f["kind"] == "patchedExport" || f["kind"] == "implantedCode") {
            EXPECT_EQ(f["severe"], true) << f.dump();
          }
        }
        EXPECT_EQ(CsvRows(out.csvFolder + L"\\memoryfindings.csv").size(), expected.size());
        // signatures.csv: every driver's file and every file a finding leads
        // into, once, with the same signature and how it is signed.
        std::map<std::string, std::map<std::string, std::string>> signatures;
        for (const auto& row : CsvRows(out.csvFolder + L"\\signatures.csv"))
          EXPECT_TRUE(signatures.emplace(Lower(row.at("File")), row).second) << row.at("File");
        EXPECT_EQ(out.json["listRows"]["signatures"], signatures.size());
        for (const auto& row : CsvRows(out.csvFolder + L"\\drivers.csv")) {
          if (row.count("Usermode file") && !row.at("Usermode file").empty()) {
            EXPECT_EQ(signatures.count(Lower(row.at("Usermode file"))), 1u) << row.at("Usermode file");
          }
        }
        for (const nlohmann::json& f : out.json["findings"]) {
          if (!f.contains("targetSignature") || f["targetSignature"].is_null() ||
              f["finalTarget"]["modulePath"].is_null())
            continue;
          const std::string path = f["finalTarget"]["modulePath"];
          ASSERT_EQ(signatures.count(Lower(path)), 1u) << path;
          const auto& row = signatures.at(Lower(path));
          EXPECT_EQ(row.at("Signature"), f["targetSignature"]) << path;
          const std::string source = f["targetSignatureSource"];
          EXPECT_EQ(row.at("Signed through"), source.rfind("catalog: ", 0) == 0 ? "catalog" : source) << path;
        }
      } else if (!full) {
        EXPECT_EQ(out.exitCode, exitCode) << out.json["findings"].dump(1);
        EXPECT_EQ(CsvRows(out.csvFolder + L"\\memoryfindings.csv").size(), expected.size());
      }
    }
    if (mode == L"hooks") {
      // A capture of the planted run, taken while the plant still runs,
      // beside the scan's JSON: the native replay gives the same memory
      // findings (scripts/check-capture-replay).
      const std::wstring folder = BuildPath("capture-output");
      CreateDirectoryW(folder.c_str(), nullptr);
      const std::wstring base = folder + L"\\memory-hooks";
      TProgram capture;
      ASSERT_TRUE(capture.StartCapturing(L"/capture " + Quoted(base + L"-capture.json") + L" /usermode"));
      EXPECT_EQ(capture.Wait(300000), 2);
      EXPECT_EQ(WithoutProgress(capture.Err()), "");
      EXPECT_TRUE(CopyFileW((BuildPath("machine-output") + L"\\memory-hooks-usermode.json").c_str(),
                            (base + L"-scan.json").c_str(), FALSE));
    }
  }
};

TEST_F(KelvaroMemoryScan, PlantedHooksAreReportedWithThePlantsProcessIdAndNothingElse) { ExpectBothAnalysesFind(L"hooks"); }

TEST_F(KelvaroMemoryScan, UnplantedPlantGivesNothing) { ExpectBothAnalysesFind(L"wait"); }

// The forms hooking libraries write, planted in kernel32.dll's exports:
// each is found with its function, the target it leads to, the path the
// code was followed through, and as severe (each leads into private
// memory; the detour that first calls kernel32 runs code there before it).
TEST_F(KelvaroMemoryScan, EveryHookFormIsFollowedToItsTarget) {
  TProgram plant;
  plant.exe = PlantPath();
  std::vector<std::string> lines;
  {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 0));
    TQorHandle reader(readEnd), writer(writeEnd);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::wstring cmd = L"\"" + plant.exe + L"\" forms 600000";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &plant.pi));
    plant.process.reset(plant.pi.hProcess);
    plant.thread.reset(plant.pi.hThread);
    writer.reset();
    std::string text;
    char buffer[512];
    DWORD read = 0;
    while (text.find("planted\n") == std::string::npos && text.find("failed") == std::string::npos &&
           ReadFile(reader.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
      for (DWORD i = 0; i < read; ++i)
        if (buffer[i] != '\r') text += buffer[i];
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text.substr(at, end - at));
  }
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines.back(), "planted") << ::testing::PrintToString(lines);
  lines.pop_back();
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
  const TRun out = Scan(L"memory-forms-usermode");
  EXPECT_EQ(WithoutProgress(out.err), "");
  ASSERT_TRUE(out.json.is_object()) << out.exitCode;
  EXPECT_EQ(out.exitCode, 2);
  const std::map<std::string, std::string> transfers = {
      {"nop-jmp-rel32", "jump"},          {"nop2-jmp-rip", "jump"},
      {"mov-push-ret", "pushReturn"},     {"push-mov-xchg-ret", "pushReturn"},
      {"lea-push-mov-xchg-ret80", "pushReturn"}, {"detour-calls-kernel32", "moveJump"}};
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    char name[128] = {}, form[64] = {};
    unsigned long long at = 0, to = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "patched kernel32.dll!%127s at 0x%llx to 0x%llx form %63s", name, &at, &to, form), 4);
    const nlohmann::json* found = nullptr;
    for (const nlohmann::json& f : out.json["findings"])
      if (f["kind"] == "patchedExport" && f["processId"] == plant.pi.dwProcessId && f["function"] == name) found = &f;
    ASSERT_NE(found, nullptr);
    const nlohmann::json& f = *found;
    EXPECT_EQ(HexOf(f["address"]), Hex(at));
    EXPECT_EQ(f["transfer"], transfers.at(form));
    EXPECT_EQ(f["severe"], true);
    ASSERT_TRUE(f["target"].is_object()) << f.dump();
    EXPECT_EQ(HexOf(f["target"]["address"]), Hex(to));
    EXPECT_TRUE(f["target"]["moduleName"].is_null());
    ASSERT_TRUE(f["path"].is_array()) << f.dump();
    ASSERT_EQ(f["path"].size(), 2u) << f.dump();
    EXPECT_EQ(Lower(f["path"][0]["place"]["moduleName"].get<std::string>()), "kernel32.dll");
    EXPECT_EQ(HexOf(f["path"][1]["place"]["address"]), Hex(to));
    EXPECT_EQ(f["path"][1]["ranCode"], true);
    if (std::string(form) == "detour-calls-kernel32") {
      // Control reaches a module after code ran in private memory.
      ASSERT_TRUE(f["finalTarget"]["moduleName"].is_string()) << f.dump();
    } else {
      EXPECT_TRUE(f["finalTarget"]["moduleName"].is_null()) << f.dump();
    }
  }
}

// /dump takes the plant's implant home: one file named by the process id
// and the implant's address, holding the allocation as it is (the copied
// headers of the plant's image, then the thread's stub), its SHA-256 that
// of the file in the JSON, memoryfindings.csv and evidence.csv. A second
// dump into the same folder replaces nothing; a folder that is a symbolic
// link is refused before the analysis; /capture /dump writes the file beside
// the capture.
// "Save memory evidence..." of the File menu, as a user goes: before an
// analysis it has nothing to save and says so; after "Analyze without
// driver" with the plant's implant, the save box takes the folder, and the
// box that follows says what was saved where; the file is the implant's.
TEST_F(KelvaroMemoryScan, WindowSavesTheMemoryEvidenceIntoTheChosenFolder) {
  TProgram plant;
  std::vector<std::string> lines;
  ASSERT_TRUE(StartPlant(plant, L"hooks", lines));
  unsigned long long base = 0, start = 0;
  unsigned long tid = 0;
  for (const std::string& line : lines) std::sscanf(line.c_str(), "implant 0x%llx thread %lu start 0x%llx", &base, &tid, &start);
  ASSERT_NE(base, 0u);
  const std::wstring folder = BuildPath("machine-output") + L"\\memory-window-evidence";
  CreateDirectoryW(BuildPath("machine-output").c_str(), nullptr);
  RemoveRunFolder(folder);
  CreateDirectoryW(folder.c_str(), nullptr);

  SetDword(HKEY_CURRENT_USER, kSettingsKey, L"ExpertMode", 1);
  TProgram app;
  ASSERT_TRUE(app.Start());
  const DWORD pid = app.pi.dwProcessId;
  HWND form = FindTopWindow(pid, L"TMainForm");
  ASSERT_TRUE(form);
  const auto boxAfter = [pid](HWND before) {
    for (int i = 0; i < 300 && before && IsWindow(before); ++i) Sleep(100);
    return FindTopWindow(pid, L"#32770", 60000);
  };
  // Before any analysis: nothing to save.
  PostMessageW(form, WM_COMMAND, 40010, 0);
  HWND box = boxAfter(nullptr);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(TextOf(box), L"Save memory evidence");
  EXPECT_EQ(BoxText(box), L"The last analysis found no implanted code and no module whose code differs from its file: "
                          L"there is no memory evidence to save.");
  PressBoxButton(box, IDOK);

  DWORD_PTR result = 0;
  for (int i = 0; i < 50 && IsWindow(box); ++i) Sleep(100);
  ASSERT_TRUE(SendMessageTimeoutW(form, WM_COMMAND, 40009, 0, SMTO_NORMAL, 300000, &result));
  PostMessageW(form, WM_COMMAND, 40010, 0);
  HWND dialog = FindTopWindow(pid, L"#32770", 30000);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(TextOf(dialog), L"Save memory evidence: the folder for the files and their index");
  HWND name = FindDescendantOfClass(dialog, L"Edit");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(TextOf(name), L"evidence.csv");
  const std::wstring index = folder + L"\\evidence.csv";
  SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(index.c_str()));
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  box = boxAfter(dialog);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(TextOf(box), L"Save memory evidence");
  EXPECT_EQ(BoxText(box), L"1 file (8192 bytes) saved in \"" + folder +
                              L"\", listed in evidence.csv.\n\nThe files may hold secrets of the programs (passwords, "
                              L"keys): keep them safe.");
  PressBoxButton(box, IDOK);
  const std::wstring file = folder + L"\\" + Wide(std::to_string(plant.pi.dwProcessId) + "-implant-" + Hex(base) + ".bin");
  EXPECT_EQ(ReadFileText(file).size(), 0x2000u);
  const auto rows = CsvRows(index);
  ASSERT_EQ(rows.size(), 1u);
  const TQorFileHashes hashes = QorHashFileOnSystem(file);
  ASSERT_TRUE(hashes.file);
  EXPECT_EQ(rows[0].at("SHA-256"), AnsiOf(QorSha256Text(*hashes.file)));
  for (int i = 0; i < 50 && IsWindow(box); ++i) Sleep(100);
  PostMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(30000), 0);
  for (const std::wstring& run : RunFolders(app)) RemoveRunFolder(run);
}

TEST_F(KelvaroMemoryScan, PlantedImplantIsTakenHomeAndALinkIsRefused) {
  TProgram plant;
  std::vector<std::string> lines;
  ASSERT_TRUE(StartPlant(plant, L"hooks", lines));
  unsigned long long base = 0, start = 0;
  unsigned long tid = 0;
  for (const std::string& line : lines) std::sscanf(line.c_str(), "implant 0x%llx thread %lu start 0x%llx", &base, &tid, &start);
  ASSERT_NE(base, 0u) << ::testing::PrintToString(lines);
  const std::wstring folder = BuildPath("machine-output") + L"\\memory-dump-evidence";
  CreateDirectoryW(BuildPath("machine-output").c_str(), nullptr);
  RemoveRunFolder(folder);
  const std::string name = std::to_string(plant.pi.dwProcessId) + "-implant-" + Hex(base) + ".bin";
  const std::wstring file = folder + L"\\" + Wide(name);

  const TRun out = Scan(L"memory-dump", L" /dump " + Quoted(folder));
  EXPECT_EQ(WithoutProgress(out.err), "");
  EXPECT_EQ(out.exitCode, 2);
  ASSERT_TRUE(out.json.is_object());
  const std::string bytes = ReadFileText(file);
  ASSERT_EQ(bytes.size(), 0x2000u) << "the whole allocation";
  const std::string image = ReadFileText(PlantPath());
  EXPECT_EQ(bytes.substr(0, 0x200), image.substr(0, 0x200)) << "the plant's headers, copied";
  EXPECT_EQ(bytes.substr(0x1000, 4), std::string("\x48\x83\xEC\x28", 4)) << "the thread's stub";
  const TQorFileHashes hashes = QorHashFileOnSystem(file);
  ASSERT_TRUE(hashes.file);
  const std::string sha256 = AnsiOf(QorSha256Text(*hashes.file));
  std::size_t withDumps = 0;
  for (const nlohmann::json& f : out.json["findings"]) {
    if (!f.contains("dumps")) continue;
    ++withDumps;
    EXPECT_EQ(f["kind"], "implantedCode");
    EXPECT_EQ(f["dumps"], nlohmann::json::parse("[{\"what\": \"region\", \"address\": " + f["base"].dump() +
                                                ", \"size\": 8192, \"file\": \"" + name + "\", \"sha256\": \"" + sha256 +
                                                "\", \"bytes\": 8192, \"cut\": false, \"unreadableBytes\": 0}]"));
  }
  EXPECT_EQ(withDumps, 1u);
  EXPECT_EQ(out.json["memoryEvidence"]["filesWritten"], 1);
  EXPECT_EQ(out.json["memoryEvidence"]["index"], "evidence.csv");
  const auto index = CsvRows(folder + L"\\evidence.csv");
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].at("File"), name);
  EXPECT_EQ(index[0].at("SHA-256"), sha256);
  EXPECT_EQ(index[0].at("Bytes"), "8192");
  EXPECT_EQ(index[0].at("PID"), std::to_string(plant.pi.dwProcessId));
  std::size_t listed = 0;
  for (const auto& row : CsvRows(out.csvFolder + L"\\memoryfindings.csv")) {
    if (row.at("Dump files").empty()) continue;
    ++listed;
    EXPECT_EQ(row.at("Dump files"), name);
    EXPECT_EQ(row.at("Dump SHA-256"), sha256);
  }
  EXPECT_EQ(listed, 1u);

  // The complete analysis (the simulated kernel's, on the same processes)
  // takes the same implant home.
  const std::wstring fullFolder = BuildPath("machine-output") + L"\\memory-dump-full-evidence";
  RemoveRunFolder(fullFolder);
  const TRun full = FullScan(L"memory-dump-full", L" /dump " + Quoted(fullFolder));
  EXPECT_EQ(full.exitCode, 2) << full.err;
  EXPECT_EQ(full.json["memoryEvidence"]["filesWritten"], 1);
  EXPECT_EQ(ReadFileText(fullFolder + L"\\" + Wide(name)).size(), 0x2000u);

  // Again into the same folder: the file stays as it was, the index takes
  // the next name.
  const TRun again = Scan(L"memory-dump-again", L" /dump " + Quoted(folder));
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_EQ(again.json["memoryEvidence"]["index"], "evidence-2.csv");
  EXPECT_EQ(again.json["memoryEvidence"]["filesWritten"], 0);
  EXPECT_EQ(ReadFileText(file), bytes);
  for (const nlohmann::json& f : again.json["findings"])
    if (f.contains("dumps")) {
      EXPECT_EQ(f["dumps"][0]["notWritten"], "a file of its name is already in the folder");
    }

  // A planted link: a symbolic link of Wine's file system to a real folder.
  const std::string unixReal = std::string(KELVARO_BINARY_DIR) + "/machine-output/memory-dump-real";
  const std::string unixLink = std::string(KELVARO_BINARY_DIR) + "/machine-output/memory-dump-link";
  const std::wstring real = BuildPath("machine-output/memory-dump-real");
  const std::wstring link = BuildPath("machine-output/memory-dump-link");
  RemoveRunFolder(real);
  CreateDirectoryW(real.c_str(), nullptr);
  {
    TProgram ln;
    ln.exe = L"Z:\\bin\\ln";
    // A program of Wine's host runs without a process handle to wait for:
    // the link is waited for instead.
    ASSERT_TRUE(ln.Start(L"-sfn " + Wide(unixReal) + L" " + Wide(unixLink)));
    for (int i = 0; i < 100 && GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  }
  ASSERT_NE(GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES) << "the link was not made";
  const std::wstring report = BuildPath("machine-output") + L"\\memory-dump-link.html";
  DeleteFileW(report.c_str());
  TProgram refused;
  ASSERT_TRUE(refused.StartCapturing(L"/scan " + Quoted(report) + L" /usermode /dump " + Quoted(link)));
  EXPECT_EQ(refused.Wait(300000), 74);
  EXPECT_TRUE(Holds(refused.Err(), "cannot write the dump folder")) << refused.Err();
  EXPECT_TRUE(Holds(refused.Err(), "is a symbolic link, a junction or another reparse point")) << refused.Err();
  EXPECT_TRUE(FilesIn(real).empty());
  EXPECT_EQ(GetFileAttributesW(report.c_str()), INVALID_FILE_ATTRIBUTES);

  // The capture: the dump beside it, in its own folder.
  const std::wstring beside = BuildPath("machine-output") + L"\\memory-dump-capture";
  RemoveRunFolder(beside);
  const std::wstring capture = BuildPath("machine-output") + L"\\memory-dump-capture.json.gz";
  TProgram captured;
  ASSERT_TRUE(captured.StartCapturing(L"/capture " + Quoted(capture) + L" /dump " + Quoted(beside) + L" /usermode"));
  EXPECT_EQ(captured.Wait(300000), 2);
  EXPECT_EQ(WithoutProgress(captured.Err()), "");
  EXPECT_EQ(ReadFileText(beside + L"\\" + Wide(name)).size(), 0x2000u);
  EXPECT_NE(GetFileAttributesW(capture.c_str()), INVALID_FILE_ATTRIBUTES);
}

// /dump takes a changed module home: the plant stomps 0x100 bytes of
// version.dll's code with a thread's stub; the G item of version.dll has one
// dump, the module's mapped image from its base ("MZ" first, the stub at the
// stomped address, the stub's padding of 0xCC after it), and the file's
// SHA-256 is the one the JSON, evidence.csv and memoryfindings.csv give.
// kernel32.dll, changed too (the plant's deep jump), is the second file.
TEST_F(KelvaroMemoryScan, StompedModuleIsTakenHome) {
  TProgram plant;
  std::vector<std::string> lines;
  ASSERT_TRUE(StartPlant(plant, L"modules", lines)) << ::testing::PrintToString(lines);
  unsigned long long at = 0, first = 0;
  unsigned long tid = 0;
  for (const std::string& line : lines) std::sscanf(line.c_str(), "stomped version.dll at 0x%llx first 0x%llx thread %lu", &at, &first, &tid);
  ASSERT_NE(at, 0u) << ::testing::PrintToString(lines);
  const std::wstring folder = BuildPath("machine-output") + L"\\memory-dump-module";
  CreateDirectoryW(BuildPath("machine-output").c_str(), nullptr);
  RemoveRunFolder(folder);

  const TRun out = Scan(L"memory-dump-module", L" /dump " + Quoted(folder));
  EXPECT_EQ(WithoutProgress(out.err), "");
  ASSERT_TRUE(out.json.is_object()) << out.exitCode;
  // kernel32's deep jump into private memory is severe; its image is the
  // other file taken home.
  EXPECT_EQ(out.exitCode, 2);
  EXPECT_EQ(out.json["exitCode"], out.exitCode);
  EXPECT_EQ(out.json["memoryEvidence"]["filesWritten"], 2);
  const std::string pid = std::to_string(plant.pi.dwProcessId);
  const nlohmann::json* version = nullptr;
  for (const nlohmann::json& f : out.json["findings"])
    if (f["kind"] == "imageDiffersFromFile" && f["processId"] == plant.pi.dwProcessId &&
        Lower(f["moduleName"].get<std::string>()) == "version.dll")
      version = &f;
  ASSERT_NE(version, nullptr) << out.json["findings"].dump(1);
  const nlohmann::json& g = *version;
  EXPECT_EQ(g["letter"], "G");
  EXPECT_EQ(g["difference"], "code");
  const unsigned long long base = AddrStrToValue(Wide(g["base"].get<std::string>()));
  ASSERT_TRUE(g.contains("dumps")) << g.dump(1);
  ASSERT_EQ(g["dumps"].size(), 1u) << g.dump(1);
  const nlohmann::json& dump = g["dumps"][0];
  const std::string name = pid + "-version.dll-" + Hex(base) + ".bin";
  EXPECT_EQ(dump["what"], "module");
  EXPECT_EQ(dump["address"], g["base"]);
  EXPECT_EQ(dump["file"], name);
  EXPECT_EQ(dump["cut"], false);
  EXPECT_EQ(dump["unreadableBytes"], 0);

  const std::string bytes = ReadFileText(folder + L"\\" + Wide(name));
  ASSERT_EQ(bytes.size(), dump["bytes"].get<std::size_t>());
  EXPECT_EQ(dump["size"], dump["bytes"]);
  ASSERT_GT(at, base);
  ASSERT_LE(at - base + 0x100, bytes.size()) << "the stomped bytes lie in the image";
  EXPECT_EQ(bytes.substr(0, 2), "MZ");
  EXPECT_EQ(bytes.substr(at - base, 4), std::string("\x48\x83\xEC\x28", 4)) << "the thread's stub";
  EXPECT_EQ(bytes.substr(at - base + 0x80, 0x80), std::string(0x80, '\xCC')) << "the stub's padding";
  const TQorFileHashes hashes = QorHashFileOnSystem(folder + L"\\" + Wide(name));
  ASSERT_TRUE(hashes.file);
  const std::string sha256 = AnsiOf(QorSha256Text(*hashes.file));
  EXPECT_EQ(dump["sha256"], sha256);

  std::size_t indexed = 0;
  for (const auto& row : CsvRows(folder + L"\\evidence.csv")) {
    if (row.at("File") != name) continue;
    ++indexed;
    EXPECT_EQ(row.at("SHA-256"), sha256);
    EXPECT_EQ(row.at("PID"), pid);
    EXPECT_EQ(row.at("What"), "module");
    EXPECT_EQ(Lower(row.at("Module")), "version.dll");
    EXPECT_EQ(row.at("Bytes"), std::to_string(bytes.size()));
  }
  EXPECT_EQ(indexed, 1u);
  std::size_t listed = 0;
  for (const auto& row : CsvRows(out.csvFolder + L"\\memoryfindings.csv")) {
    if (row.at("Dump files") != name) continue;
    ++listed;
    EXPECT_EQ(row.at("Dump SHA-256"), sha256);
  }
  EXPECT_EQ(listed, 1u);
}

// ntdll's loader entry names a copy of ntdll carrying the same patch: the
// patch is still found against the file the system maps, and the entry is
// a B item.
TEST_F(KelvaroMemoryScan, ARepathedEntryHidesNoPatch) { ExpectBothAnalysesFind(L"repath"); }

// An entry naming shell32.dll over the private stub an export jumps to,
// with shell32's headers: the patch leads into no module.
TEST_F(KelvaroMemoryScan, AFakeEntryOverTheStubMakesNoModule) { ExpectBothAnalysesFind(L"cloak"); }

// A loader list that loops: the scan ends, and says what it could not read.
TEST_F(KelvaroMemoryScan, ALoopingListEndsTheWalk) { ExpectBothAnalysesFind(L"loop"); }

// Entries naming a large DLL many times where nothing is mapped.
TEST_F(KelvaroMemoryScan, HeavyEntriesAreItemsOfTheirOwn) { ExpectBothAnalysesFind(L"heavy", 1); }

// 700 entries of 64 MiB do not hide the severe redirected import: what the
// system maps is read first.
TEST_F(KelvaroMemoryScan, EntriesThatBurnTheBudgetHideNothing) { ExpectBothAnalysesFind(L"burn"); }

}  // namespace

// --- a driver that does not start

// Each refusal of the driver, made by the simulator's failures: the scan goes
// on without the driver and ends with that analysis's verdict; the report,
// the JSON and the console line name the reason, and the wrong-version text
// appears only where another version answered. /requiredriver keeps the old
// end: exit 3, nothing examined.
TEST_F(KelvaroSimRun, RefusedDriverFallsBackToTheAnalysisWithoutDriver) {
  struct TCase {
    const char* what;
    std::string scenario;
    const wchar_t* switches;
    int exitCode;  // -1: a verdict (0, 1 or 2)
    const char* reason;
    const char* hresult;  // null: none
    const char* says;     // in the report (escaped) and on the console
    bool wrongVersionBox;
  };
  const TCase cases[] = {
      {"signature refused", R"({"failures": {"load": "0x80070241"}})", L"", -1, "signatureRefused", "0x80070241",
       "because it does not accept the driver&#39;s signature", false},
      {"signature refused, as NTSTATUS", R"({"failures": {"load": "0xC0000428"}})", L"", -1, "signatureRefused",
       "0xC0000428", "because it does not accept the driver&#39;s signature", false},
      {"access denied", R"({"failures": {"load": "0x80070005"}})", L"", -1, "accessDenied", "0x80070005",
       "Run it as administrator", false},
      {"files missing", R"({"failures": {"load": "0x80070002"}})", L"", -1, "driverFilesMissing", "0x80070002",
       "its files are missing beside the program: qorKelvaro64.sys and qorKelvaro64.inf.", false},
      {"port not connected", R"({"failures": {"connect": "0x80070079"}})", L"", -1, "portNotConnected",
       "0x80070079", "the program could not connect to it", false},
      {"another version", R"({"driverVersion": 258})", L"", -1, "otherDriverVersion", nullptr,
       "it answered version 258, and this program needs version 768", true},
      {"signature refused, driver required", R"({"failures": {"load": "0x80070241"}})", L"/requiredriver ", 3,
       "signatureRefused", "0x80070241", "because it does not accept the driver&#39;s signature", false},
  };
  const std::string box = "Error: wrong version of qorKelvaro.sys is installed. Maybe the system needs a reboot.";
  const std::wstring report = TempPath(L"refused.html");
  const std::wstring json = TempPath(L"refused.json");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring scenario = WriteScenario(L"refused-scenario.json", c.scenario);
    const TConsoleRun run =
        RunConsole(SimExePath(), L"/scan " + Quoted(report) + L" /json " + Quoted(json) + L" " + c.switches + Quoted(scenario));
    const std::string html = ReadFileText(report);
    const nlohmann::json j = nlohmann::json::parse(ReadFileText(json), nullptr, false);
    ASSERT_TRUE(j.is_object()) << run.err;
    if (c.exitCode < 0) {
      EXPECT_GE(run.exitCode, 0) << run.err;
      EXPECT_LE(run.exitCode, 2) << run.err;
      EXPECT_EQ(j["scanMode"], "usermode");
      EXPECT_FALSE(j["verdict"].is_null());
      EXPECT_TRUE(Holds(html, "<hr>Analysis without driver</b><hr>"));
      EXPECT_TRUE(Holds(html, "<hr>Conclusion</b>"));
      EXPECT_TRUE(Holds(run.out, "Verdict: "));
      EXPECT_TRUE(Holds(run.out, "Without driver: Kelvaro's driver could not be started. "));
    } else {
      EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
      EXPECT_EQ(j["scanMode"], "full");
      EXPECT_TRUE(j["verdict"].is_null());
      EXPECT_EQ(j["findings"], nlohmann::json::array());
      EXPECT_FALSE(Holds(html, "<hr>Conclusion</b>"));
      EXPECT_FALSE(Holds(run.out, "Verdict: "));
      EXPECT_TRUE(Holds(run.out, "Not analyzed: Kelvaro's driver could not be started. "));
    }
    EXPECT_EQ(j["exitCode"], run.exitCode);
    EXPECT_EQ(j["kernelListsRead"], false);
    EXPECT_EQ(j["kernelNotReadReason"], c.reason);
    if (c.hresult) {
      EXPECT_EQ(j["kernelNotReadHresult"], c.hresult);
      EXPECT_TRUE(j["kernelNotReadMeaning"].is_string());
      EXPECT_TRUE(Holds(run.out, c.hresult)) << run.out;
    } else {
      EXPECT_TRUE(j["kernelNotReadHresult"].is_null());
    }
    EXPECT_TRUE(Holds(html, c.says)) << html.substr(0, 3000);
    std::string plain;  // the console's plain text
    for (const char* p = c.says; *p; ++p) {
      if (std::strncmp(p, "&#39;", 5) == 0) {
        plain += '\'';
        p += 4;
      } else {
        plain += *p;
      }
    }
    EXPECT_TRUE(Holds(run.out, plain.c_str())) << run.out;
    EXPECT_TRUE(Holds(j["kernelNotReadText"].get<std::string>(), plain.c_str()));
    // The wrong-version box (a line on standard error without a window) only
    // for a driver that answered with another version, and nowhere else.
    EXPECT_EQ(Holds(run.err, box.c_str()), c.wrongVersionBox) << run.err;
    EXPECT_FALSE(Holds(html, "wrong version"));
    EXPECT_FALSE(Holds(run.out, "wrong version"));
    EXPECT_FALSE(Holds(j.dump(), "wrong version"));
  }

  // The capture of such a run holds the analysis without driver and its
  // reason; its replay says the same. With /requiredriver nothing is captured.
  const std::wstring scenario = WriteScenario(L"refused-scenario.json", R"({"failures": {"load": "0x80070241"}})");
  const std::wstring capture = TempPath(L"refused-capture.json.gz");
  const TConsoleRun taken = RunConsole(SimExePath(), L"/capture " + Quoted(capture) + L" " + Quoted(scenario));
  EXPECT_GE(taken.exitCode, 0) << taken.err;
  EXPECT_LE(taken.exitCode, 2) << taken.err;
  EXPECT_TRUE(Holds(taken.out, "Without driver: Kelvaro's driver could not be started. ")) << taken.out;
  const std::wstring replayed = TempPath(L"refused-replay.json");
  const TConsoleRun replay =
      RunConsole(BuildPath("app/capture/kelvaro-replay.exe"), Quoted(capture) + L" --json " + Quoted(replayed));
  EXPECT_EQ(replay.exitCode, taken.exitCode) << replay.err;
  const nlohmann::json r = nlohmann::json::parse(ReadFileText(replayed), nullptr, false);
  ASSERT_TRUE(r.is_object()) << replay.err;
  EXPECT_EQ(r["scanMode"], "usermode");
  EXPECT_EQ(r["kernelNotReadReason"], "signatureRefused");
  EXPECT_EQ(r["kernelNotReadHresult"], "0x80070241");
  const std::wstring none = TempPath(L"refused-none.json.gz");
  const TConsoleRun required =
      RunConsole(SimExePath(), L"/capture " + Quoted(none) + L" /requiredriver " + Quoted(scenario));
  EXPECT_EQ(required.exitCode, 3);
  EXPECT_TRUE(Holds(required.err, "nothing was captured. Kelvaro's driver could not be started.")) << required.err;
  EXPECT_EQ(GetFileAttributesW(none.c_str()), INVALID_FILE_ATTRIBUTES);
}

namespace {

// The counts the verdict's block right after the heading of the analysis
// gives, read from the page: irregularities and severe ones; nothing when
// no block follows the heading.
std::optional<std::pair<int, int>> BlockCounts(const std::string& html, const char* heading) {
  const std::size_t at = html.find(heading);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t next = html.find("\r\n", at);
  const std::string opening = "\r\n<font face=\"Segoe UI,  Arial\" size=\"2\" color=\"000000\"><b>Verdict:</b> ";
  if (next == std::string::npos || html.compare(next, opening.size(), opening) != 0) return std::nullopt;
  const std::string block = html.substr(next + 2, html.find("\r\n", next + 2) - next - 2);
  if (Holds(block, "<br>No irregularities.<br>")) return std::make_pair(0, 0);
  const auto number = [&block](const char* before, const char* after) {
    const std::size_t from = block.find(before);
    if (from == std::string::npos) return -1;
    const std::size_t start = from + std::strlen(before);
    const std::size_t end = block.find(after, start);
    return end == std::string::npos ? -1 : std::atoi(block.substr(start, end - start).c_str());
  };
  const int all = number("<a href=\"#irregularities\">", " irregularit");
  const int severe = Holds(block, "none of them severe") ? 0 : number("<a href=\"#severe\">", " ");
  return std::make_pair(all, severe);
}

}  // namespace

// The verdict first: the block right after the heading gives the counts of
// the findings JSON, links to the places the page names, and says what was
// examined; the welcome text and the conclusion are still there. For the
// demo and the clean scenario with the driver, the demo without it, and the
// replay of a capture without the driver.
TEST_F(KelvaroSimRun, VerdictBlockCountsAreTheJsons) {
  struct Case {
    const wchar_t* scenario;
    const wchar_t* mode;
    const char* heading;
    const char* kernel;
  } cases[] = {
      {L"demo.json", L"", "<hr>Analysis</b><hr>", "The kernel's lists: read by the driver."},
      {L"clean.json", L"", "<hr>Analysis</b><hr>", "The kernel's lists: read by the driver."},
      {L"demo.json", L" /usermode", "<hr>Analysis without driver</b><hr>",
       "The kernel's lists: not read. The analysis without driver was chosen. (<a href=\"#conclusion\">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Ansi(c.scenario) + Ansi(c.mode));
    PrepareMachine(Scenario(c.scenario));
    const std::wstring report = TempPath(L"verdict.html"), json = TempPath(L"verdict.json");
    const TConsoleRun run = RunConsole(SimExePath(), L"/scan " + Quoted(report) + L" /json " + Quoted(json) + c.mode +
                                                         L" " + Quoted(Scenario(c.scenario)));
    ASSERT_GE(run.exitCode, 0) << run.err;
    const std::string html = ReadFileText(report);
    const nlohmann::json j = nlohmann::json::parse(ReadFileText(json), nullptr, false);
    ASSERT_TRUE(j.is_object());
    const auto counts = BlockCounts(html, c.heading);
    ASSERT_TRUE(counts.has_value()) << html.substr(0, 4000);
    EXPECT_EQ(counts->first, j["irregularities"].get<int>());
    EXPECT_EQ(counts->second, j["severeIrregularities"].get<int>());
    EXPECT_TRUE(Holds(html, c.kernel));
    EXPECT_TRUE(Holds(html, "<br>The memory of processes: "));
    // Every link of the block leads to a place of the page.
    for (const char* place : {"irregularities", "severe", "conclusion"}) {
      const std::string link = std::string("<a href=\"#") + place + "\">";
      if (Holds(html, link.c_str())) {
        EXPECT_TRUE(Holds(html, (std::string("<a name=\"") + place + "\"></a>").c_str())) << place;
      }
    }
    EXPECT_EQ(html.rfind("<font face=\"Segoe UI, Arial\" size=\"4\"><b><hr>Welcome to Kelvaro 3.52", 0), 0u);
    EXPECT_TRUE(Holds(html, "<hr>Conclusion</b>"));
  }
  // A capture of the demo without the driver, replayed.
  PrepareMachine(Scenario(L"demo.json"));
  const std::wstring capture = TempPath(L"verdict-capture.json.gz");
  const TConsoleRun taken =
      RunConsole(SimExePath(), L"/capture " + Quoted(capture) + L" /usermode " + Quoted(Scenario(L"demo.json")));
  ASSERT_GE(taken.exitCode, 0) << taken.err;
  const std::wstring report = TempPath(L"verdict-replay.html"), json = TempPath(L"verdict-replay.json");
  const TConsoleRun replay = RunConsole(BuildPath("app/capture/kelvaro-replay.exe"),
                                        Quoted(capture) + L" --report " + Quoted(report) + L" --json " + Quoted(json));
  EXPECT_EQ(replay.exitCode, taken.exitCode) << replay.err;
  const std::string html = ReadFileText(report);
  const nlohmann::json j = nlohmann::json::parse(ReadFileText(json), nullptr, false);
  ASSERT_TRUE(j.is_object()) << replay.err;
  const auto counts = BlockCounts(html, "<hr>Analysis without driver</b><hr>");
  ASSERT_TRUE(counts.has_value()) << html.substr(0, 4000);
  EXPECT_EQ(counts->first, j["irregularities"].get<int>());
  EXPECT_EQ(counts->second, j["severeIrregularities"].get<int>());
}

namespace {

// The lines of a text, without their ends.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

}  // namespace

// Progress on standard error, into a file: each step's title in order, with
// its number, whole lines, the memory scan's count ending at all processes;
// standard output keeps its lines; /quiet prints nothing there. The same for
// the capture without the driver.
TEST_F(KelvaroSimRun, ProgressOnStandardError) {
  PrepareMachine(Scenario(L"demo.json"));
  const std::wstring report = TempPath(L"progress.html"), json = TempPath(L"progress.json");
  const std::wstring args = L"/scan " + Quoted(report) + L" /json " + Quoted(json) + L" ";
  const TConsoleRun shown = RunConsole(SimExePath(), args + Quoted(Scenario(L"demo.json")));
  const TConsoleRun quiet = RunConsole(SimExePath(), args + L"/quiet " + Quoted(Scenario(L"demo.json")));
  EXPECT_EQ(shown.exitCode, 2);
  EXPECT_EQ(quiet.exitCode, 2);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(shown.out, quiet.out);
  EXPECT_EQ(LinesOf(shown.out),
            (std::vector<std::string>{
                "Verdict: Irregularites have been detected which are typically the work of malware.",
                "Report: " + Ansi(report), "Findings (JSON): " + Ansi(json)}));
  std::vector<std::string> titles;
  std::vector<std::string> counts;
  for (const std::string& line : LinesOf(shown.err)) {
    EXPECT_EQ(line.find('\r'), std::string::npos) << "a file gets whole lines";
    if (Holds(line, "processes... ")) {
      counts.push_back(line);
    } else {
      titles.push_back(line);
    }
  }
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "[1/12] Analyzing device drivers...", "[2/12] Analyzing devices...", "[3/12] Analyzing DPCs...",
                        "[4/12] Analyzing processes...", "[5/12] Scanning the memory of processes...",
                        "[6/12] Analyzing threads...", "[7/12] Analyzing files...",
                        "[8/12] Analyzing kernel object types...", "[9/12] Analyzing kernel routines...",
                        "[10/12] Reading the kernel's lists a second time...", "[11/12] Finalizing...",
                        "[12/12] Generating report..."}))
      << shown.err;
  ASSERT_FALSE(counts.empty()) << shown.err;
  const nlohmann::json j = nlohmann::json::parse(ReadFileText(json), nullptr, false);
  ASSERT_TRUE(j.is_object());
  const std::string all = std::to_string(j["memoryScan"]["processesTotal"].get<int>());
  EXPECT_EQ(counts.front(), "[5/12] Scanning the memory of processes... 0 of " + all);
  EXPECT_EQ(counts.back(), "[5/12] Scanning the memory of processes... " + all + " of " + all);
  // In the order of the lines: the counts right after their title.
  const std::string err = shown.err;
  EXPECT_LT(err.find("[5/12] Scanning the memory of processes...\n"), err.find(counts.front()));
  EXPECT_LT(err.find(counts.back()), err.find("[6/12] Analyzing threads..."));

  const std::wstring capture = TempPath(L"progress-capture.json.gz");
  const TConsoleRun captured =
      RunConsole(SimExePath(), L"/capture " + Quoted(capture) + L" /usermode " + Quoted(Scenario(L"demo.json")));
  std::vector<std::string> steps;
  for (const std::string& line : LinesOf(captured.err))
    if (!Holds(line, "processes... ")) steps.push_back(line);
  EXPECT_EQ(steps, (std::vector<std::string>{"[1/4] Analyzing loaded drivers...", "[2/4] Analyzing processes...",
                                             "[3/4] Scanning the memory of processes...",
                                             "[4/4] Generating report..."}))
      << captured.err;
  const TConsoleRun capturedQuietly = RunConsole(
      SimExePath(), L"/capture " + Quoted(capture) + L" /quiet /usermode " + Quoted(Scenario(L"demo.json")));
  EXPECT_EQ(capturedQuietly.exitCode, captured.exitCode);
  EXPECT_EQ(capturedQuietly.err, "");
  EXPECT_EQ(capturedQuietly.out, captured.out);
}
