// Starts Kelvaro.exe of this build and inspects it from outside: its window
// tree, its boxes, its settings in the registry and its exit.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "qorHandle.h"
#include "qorSysUtils.h"

namespace {

const wchar_t kSettingsKey[] = L"Software\\Quorvane\\Kelvaro";
const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr UINT kExpertModeCommand = 40002;  // "&Expert mode"
constexpr int kPageControlId = 1004;
constexpr int kStatusBarId = 1005;

std::wstring ExePath() {
  std::string dir = KELVARO_BINARY_DIR "/app/Kelvaro.exe";
  std::wstring path = L"Z:";
  for (char c : dir) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

struct TProgram {
  PROCESS_INFORMATION pi{};
  TQorHandle process, thread;

  bool Start(const std::wstring& args = L"") {
    std::wstring cmd = L"\"" + ExePath() + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    process.reset(pi.hProcess);
    thread.reset(pi.hThread);
    return true;
  }
  // Waits for the end; returns the exit code or -1.
  int Wait(DWORD ms = 30000) {
    if (WaitForSingleObject(process.get(), ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
  }
  ~TProgram() {
    if (process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process.get(), 99);
  }
};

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

// Tab captions of a tab control in another process, read through memory in
// that process.
std::vector<std::wstring> TabCaptions(HWND tabs, DWORD pid) {
  std::vector<std::wstring> captions;
  TQorHandle proc(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid));
  if (!proc) return captions;
  auto* remote = static_cast<BYTE*>(VirtualAllocEx(proc.get(), nullptr, 4096, MEM_COMMIT, PAGE_READWRITE));
  const int count = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = reinterpret_cast<wchar_t*>(remote + 512);
    item.cchTextMax = 256;
    WriteProcessMemory(proc.get(), remote, &item, sizeof(item), nullptr);
    SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(remote));
    wchar_t text[256] = {};
    ReadProcessMemory(proc.get(), remote + 512, text, sizeof(text) - sizeof(wchar_t), nullptr);
    captions.emplace_back(text);
  }
  VirtualFreeEx(proc.get(), remote, 0, MEM_RELEASE);
  return captions;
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

TEST_F(KelvaroApp, UninstallInCapitalsResetsTheFlagAndEnds) {
  SetDword(HKEY_LOCAL_MACHINE, kSessionManager, L"GlobalFlag", 0x4002);
  TProgram app;
  ASSERT_TRUE(app.Start(L"/UNINSTALL"));
  EXPECT_EQ(app.Wait(), 0);
  DWORD value = 0;
  ASSERT_TRUE(GetDword(HKEY_LOCAL_MACHINE, kSessionManager, L"GlobalFlag", value));
  EXPECT_EQ(value, 0x2u);
}

TEST_F(KelvaroApp, StartWritesTheWelcomePageIntoItsOwnRunFolder) {
  TProgram app;
  ASSERT_TRUE(app.Start());
  HWND form = FindTopWindow(app.pi.dwProcessId, L"TMainForm");
  ASSERT_NE(form, nullptr);

  // The run folder of this process: "Kelvaro-<process id in hex>-..." in the
  // temporary folder, holding only the file of the last refresh (the welcome
  // page refreshes three times, the start once more).
  wchar_t prefix[32];
  swprintf(prefix, 32, L"Kelvaro-%lx-", static_cast<unsigned long>(app.pi.dwProcessId));
  const std::wstring temp = GetTempDir();
  std::vector<std::wstring> folders;
  WIN32_FIND_DATAW data{};
  {
    TQorFindHandle find(FindFirstFileW((temp + L"\\" + prefix + L"*").c_str(), &data));
    if (find) {
      do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folders.push_back(temp + L"\\" + data.cFileName);
      } while (FindNextFileW(find.get(), &data));
    }
  }
  ASSERT_EQ(folders.size(), 1u);
  std::vector<std::wstring> files;
  {
    TQorFindHandle find(FindFirstFileW((folders[0] + L"\\*").c_str(), &data));
    ASSERT_TRUE(static_cast<bool>(find));
    do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") files.push_back(name);
    } while (FindNextFileW(find.get(), &data));
  }
  ASSERT_EQ(files, std::vector<std::wstring>{L"qortmp4.html"});

  const std::wstring report = folders[0] + L"\\qortmp4.html";
  std::string text;
  {
    TQorFileHandle file(CreateFileW(report.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(static_cast<bool>(file));
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
  }
  EXPECT_NE(text.find("<hr>Welcome to Kelvaro 3.52</b><hr>"), std::string::npos);
  EXPECT_NE(text.find("Click the Analyze button to start analyzing your system...<br><br>"), std::string::npos);
  EXPECT_EQ(text.find("<html"), std::string::npos);  // the entries alone, joined by CR LF
  EXPECT_NE(text.find("</font><br><br>\r\n<font"), std::string::npos);

  PostMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0);
  // The last report stays after the program ends.
  EXPECT_NE(GetFileAttributesW(report.c_str()), INVALID_FILE_ATTRIBUTES);
  DeleteFileW(report.c_str());
  RemoveDirectoryW(folders[0].c_str());
}
