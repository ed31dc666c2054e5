// The browser host: creation in a window, navigation to a written page,
// sizing with the parent, failure without COM, and links that ask for a new
// window. Under Wine the control shows no page; it must still come up and go
// away cleanly.
#include <gtest/gtest.h>

#include <windows.h>
#include <exdispid.h>
#include <ole2.h>

#include <string>
#include <thread>
#include <vector>

#include "qorRunFolder.h"
#include "qorSysUtils.h"
#include "qorWebBrowser.h"

namespace {

void PumpMessages(DWORD ms) {
  const DWORD start = GetTickCount();
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  } while (GetTickCount() - start < ms);
}

// A top-level window with one child panel, as the report page is.
struct TTestWindow {
  HWND top = nullptr;
  HWND panel = nullptr;
  TTestWindow() {
    top = CreateWindowExW(0, L"STATIC", L"browser host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, 640,
                          480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    panel = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 600, 400, top, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  }
  ~TTestWindow() {
    if (top) DestroyWindow(top);
  }
};

struct TOle {
  HRESULT hr = OleInitialize(nullptr);
  ~TOle() {
    if (SUCCEEDED(hr)) OleUninitialize();
  }
};

// The child window the control made inside the panel, if any.
HWND ControlWindow(HWND panel) { return GetWindow(panel, GW_CHILD); }

// NewWindow3 arguments as the control passes them, last first.
struct TNewWindow3 {
  VARIANT args[5];
  VARIANT_BOOL cancel = VARIANT_FALSE;
  IDispatch* disp = nullptr;
  DISPPARAMS params{};

  explicit TNewWindow3(const wchar_t* url) {
    for (VARIANT& v : args) VariantInit(&v);
    args[4].vt = VT_BYREF | VT_DISPATCH;
    args[4].ppdispVal = &disp;
    args[3].vt = VT_BYREF | VT_BOOL;
    args[3].pboolVal = &cancel;
    args[2].vt = VT_I4;
    args[2].lVal = 0;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = SysAllocString(L"file:///C:/report.html");
    args[0].vt = VT_BSTR;
    args[0].bstrVal = url ? SysAllocString(url) : nullptr;
    params.rgvarg = args;
    params.cArgs = 5;
  }
  ~TNewWindow3() {
    for (VARIANT& v : args) VariantClear(&v);
  }
};

}  // namespace

TEST(WebBrowser, CreatesNavigatesFollowsTheParentAndCloses) {
  TOle ole;
  ASSERT_TRUE(SUCCEEDED(ole.hr));
  TTestWindow window;
  ASSERT_NE(window.panel, nullptr);

  TQorWebBrowser browser;
  EXPECT_FALSE(browser.Created());
  ASSERT_EQ(browser.Create(window.panel), S_OK);
  EXPECT_TRUE(browser.Created());
  EXPECT_EQ(browser.parent(), window.panel);
  ASSERT_NE(browser.browser(), nullptr);
  // A second control in the same object is refused; the first stays.
  EXPECT_TRUE(FAILED(browser.Create(window.panel)));
  EXPECT_TRUE(browser.Created());

  std::wstring folder;
  ASSERT_EQ(QorCreateRunFolder(GetTempDir(), folder), 0u);
  TQorReportFiles files(folder, GetTickCount());
  const std::wstring page = files.WriteNext(L"<html><body><b>report</b> &amp; more</body></html>");
  EXPECT_EQ(browser.Navigate(page), S_OK);
  browser.Repaint();
  PumpMessages(300);
  EXPECT_EQ(browser.Navigate(L"about:blank"), S_OK);
  PumpMessages(100);

  // The control, when it made a window of its own, fills the panel as the
  // panel changes size.
  MoveWindow(window.panel, 0, 0, 320, 200, TRUE);
  PumpMessages(100);
  if (HWND control = ControlWindow(window.panel)) {
    RECT rc{};
    GetWindowRect(control, &rc);
    EXPECT_EQ(rc.right - rc.left, 320);
    EXPECT_EQ(rc.bottom - rc.top, 200);
  }

  browser.Destroy();
  EXPECT_FALSE(browser.Created());
  EXPECT_EQ(browser.parent(), nullptr);
  EXPECT_EQ(browser.Navigate(page), E_UNEXPECTED);
  browser.Destroy();  // twice is harmless
  // After Destroy the panel no longer drives the control.
  MoveWindow(window.panel, 0, 0, 100, 100, TRUE);
  PumpMessages(50);

  // The object can host a new control afterwards.
  EXPECT_EQ(browser.Create(window.panel), S_OK);
  browser.Destroy();

  QorDeleteFile(page);
  RemoveDirectoryW(folder.c_str());
}

TEST(WebBrowser, FailsCleanlyWithoutAWindowOrWithoutCom) {
  {
    TOle ole;
    TQorWebBrowser browser;
    EXPECT_EQ(browser.Create(nullptr), E_INVALIDARG);
    EXPECT_FALSE(browser.Created());
  }
  // A thread that never initialised COM cannot create the control; the
  // object holds nothing afterwards and the panel stays as it was.
  TTestWindow window;
  HRESULT hr = S_OK;
  bool created = true;
  HWND parent = window.panel;
  std::thread([&] {
    TQorWebBrowser browser;
    hr = browser.Create(parent);
    created = browser.Created();
  }).join();
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(created);
  EXPECT_EQ(ControlWindow(window.panel), nullptr);
}

TEST(WebBrowser, NewWindowRequestsAreCancelledAndWebAddressesOpenOutside) {
  struct Case {
    const wchar_t* url;
    bool opened;
  };
  const Case cases[] = {
      {L"https://www.google.com/search?q=beep.sys", true},
      {L"HTTP://example.com/a%26b", true},
      {L"file:///C:/Windows/system32/calc.exe", false},
      {L"C:\\Windows\\system32\\calc.exe", false},
      {L"javascript:alert(1)", false},
      {L"", false},
      {nullptr, false},
  };
  TQorWebBrowser browser;
  std::vector<std::wstring> opened;
  browser.openLink = [&](const std::wstring& url) {
    opened.push_back(url);
    return true;
  };
  for (const Case& c : cases) {
    opened.clear();
    TNewWindow3 event(c.url);
    EXPECT_EQ(browser.OnEvent(DISPID_NEWWINDOW3, &event.params), S_OK);
    EXPECT_EQ(event.cancel, VARIANT_TRUE) << (c.url ? c.url : L"(null)");
    if (c.opened) {
      EXPECT_EQ(opened, std::vector<std::wstring>{c.url});
    } else {
      EXPECT_TRUE(opened.empty()) << (c.url ? c.url : L"(null)");
    }
  }

  // Arguments passed as references to variants are read the same way.
  {
    opened.clear();
    TNewWindow3 event(L"https://example.com/");
    VARIANT inner = event.args[0];
    event.args[0].vt = VT_BYREF | VT_VARIANT;
    event.args[0].pvarVal = &inner;
    EXPECT_EQ(browser.OnEvent(DISPID_NEWWINDOW3, &event.params), S_OK);
    EXPECT_EQ(event.cancel, VARIANT_TRUE);
    EXPECT_EQ(opened, std::vector<std::wstring>{L"https://example.com/"});
    event.args[0] = inner;  // cleared once, by the event
  }

  // Other events, malformed arguments and a missing event leave everything alone.
  opened.clear();
  {
    TNewWindow3 event(L"https://example.com/");
    EXPECT_EQ(browser.OnEvent(DISPID_NEWWINDOW2, &event.params), S_OK);
    EXPECT_EQ(browser.OnEvent(DISPID_DOCUMENTCOMPLETE, &event.params), S_OK);
    EXPECT_EQ(event.cancel, VARIANT_FALSE);
    event.params.cArgs = 4;
    EXPECT_EQ(browser.OnEvent(DISPID_NEWWINDOW3, &event.params), S_OK);
    event.params.cArgs = 5;
    event.args[3].vt = VT_BOOL;  // no longer a reference: nothing to write to
    event.args[3].boolVal = VARIANT_FALSE;
    EXPECT_EQ(browser.OnEvent(DISPID_NEWWINDOW3, &event.params), S_OK);
    EXPECT_EQ(event.cancel, VARIANT_FALSE);
  }
  EXPECT_EQ(browser.OnEvent(DISPID_NEWWINDOW3, nullptr), S_OK);
  EXPECT_TRUE(opened.empty());
}
