// Times the window's analysis under a scenario: starts KelvaroSim.exe on it,
// presses "&Analyze" and waits until the run has ended, then prints the
// seconds and ends the program. Run under Wine (docs/dev/performance.md):
//   window-analysis-time KelvaroSim.exe SCENARIO.json [--plain]
// Expert mode by default: the click returns when the run has ended. With
// --plain the run ends with the box asking to scroll down the report, which
// the timer waits for. Sets what the program's tests set first: the global
// flag that skips the start-up question, and the mode.
#include <windows.h>

#include <cstdio>
#include <string>

#include "qorHandle.h"

namespace {

constexpr UINT kAnalyzeCommand = 40101;  // the "&Analyze" tool button

struct TFind {
  DWORD pid;
  const wchar_t* cls;
  HWND found;
};

BOOL CALLBACK FindProc(HWND wnd, LPARAM param) {
  auto* find = reinterpret_cast<TFind*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  wchar_t cls[64] = {};
  GetClassNameW(wnd, cls, 64);
  if (pid == find->pid && lstrcmpW(cls, find->cls) == 0 && IsWindowVisible(wnd)) {
    find->found = wnd;
    return FALSE;
  }
  return TRUE;
}

HWND WaitForWindow(DWORD pid, const wchar_t* cls, DWORD ms) {
  const DWORD start = GetTickCount();
  do {
    TFind find{pid, cls, nullptr};
    EnumWindows(FindProc, reinterpret_cast<LPARAM>(&find));
    if (find.found) return find.found;
    Sleep(10);
  } while (GetTickCount() - start < ms);
  return nullptr;
}

void SetDword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD value) {
  TQorRegKey k;
  if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, k.put(), nullptr) != ERROR_SUCCESS) return;
  RegSetValueExW(k.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && lstrcmpW(argv[3], L"--plain") != 0)) {
    std::fputs("usage: window-analysis-time KelvaroSim.exe SCENARIO.json [--plain]\n", stderr);
    return 64;
  }
  const bool plain = argc == 4;
  SetDword(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", L"GlobalFlag", 0x4000);
  SetDword(HKEY_CURRENT_USER, L"Software\\Quorvane\\Kelvaro", L"ExpertMode", plain ? 0 : 1);

  std::wstring cmd = L"\"" + std::wstring(argv[1]) + L"\" \"" + argv[2] + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "cannot start the program (%lu)\n", GetLastError());
    return 1;
  }
  const TQorHandle process(pi.hProcess), thread(pi.hThread);
  int result = 1;
  HWND form = WaitForWindow(pi.dwProcessId, L"TMainForm", 60000);
  if (form) {
    LARGE_INTEGER frequency{}, start{}, end{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    bool ended = false;
    if (plain) {
      PostMessageW(form, WM_COMMAND, kAnalyzeCommand, 0);
      ended = WaitForWindow(pi.dwProcessId, L"#32770", 3600000) != nullptr;
    } else {
      DWORD_PTR answer = 0;
      ended = SendMessageTimeoutW(form, WM_COMMAND, kAnalyzeCommand, 0, SMTO_NORMAL, 3600000, &answer) != 0;
    }
    QueryPerformanceCounter(&end);
    if (ended) {
      std::printf("%.2f s\n", static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart);
      result = 0;
    } else {
      std::fputs("the analysis did not end within an hour\n", stderr);
    }
  } else {
    std::fputs("the main window did not appear\n", stderr);
  }
  TerminateProcess(process.get(), 0);
  WaitForSingleObject(process.get(), 10000);
  return result;
}
