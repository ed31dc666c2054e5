// Hosts the system's web browser control (CLSID_WebBrowser) inside a child
// window with plain COM: an in-place site for the control, the window it
// lives in, and a sink for its events. The control fills its parent's client
// area and follows the parent's size.
//
// Links that ask for a new window (target "_blank") never open inside the
// control: the request is cancelled and http and https addresses go to the
// user's own web browser.
#pragma once

#include <windows.h>
#include <exdisp.h>
#include <oaidl.h>
#include <ole2.h>

#include <functional>
#include <string>

#include "qorComPtr.h"

class TQorBrowserSite;

// Whether the system has the HTML engine the browser control shows pages
// with: S_OK when the engine's HTML document object can be made, else the
// failure (the engine is missing, unregistered or locked down). The control
// itself can often be created without one, and then shows nothing: under
// Wine without its HTML engine the control comes up, takes every Navigate,
// and stays at READYSTATE_LOADING without ever having a document, while the
// document object fails with CLASS_E_CLASSNOTAVAILABLE (engine not found) or
// E_ACCESSDENIED (engine turned off). The thread must have called
// OleInitialize or CoInitialize.
HRESULT QorHtmlEngineStatus();

class TQorWebBrowser {
 public:
  using TOpenLink = std::function<bool(const std::wstring& url)>;

  TQorWebBrowser();
  ~TQorWebBrowser();
  TQorWebBrowser(const TQorWebBrowser&) = delete;
  TQorWebBrowser& operator=(const TQorWebBrowser&) = delete;

  // Creates the control in parent, filling its client area. The thread must
  // have called OleInitialize. Returns S_OK, or the failure with nothing
  // created and nothing held (the parent then stays an empty panel).
  HRESULT Create(HWND parent);
  // Closes the control and lets go of the parent. Safe to call twice.
  void Destroy();

  bool Created() const noexcept { return static_cast<bool>(browser_); }
  HWND parent() const noexcept { return parent_; }
  IWebBrowser2* browser() const noexcept { return browser_.get(); }

  // Shows the page at url (an address or a file path); S_OK when the
  // control took the request.
  HRESULT Navigate(const std::wstring& url);
  // Repaints the control at once.
  void Repaint();
  // Sizes the control to the parent's client area (done on the parent's
  // WM_SIZE as well).
  void FitToParent();

  // Lets the control handle a key message (WM_KEYFIRST..WM_KEYLAST) meant for
  // one of its windows: Tab, clipboard and selection keys, arrows and pages.
  // True when the control used it up and the message must not be
  // dispatched; false for other messages or without a control.
  bool TranslateKey(MSG& msg);

  // An event of the control (DWebBrowserEvents2), as its sink receives it.
  // NewWindow3 is cancelled, and its address passed to openLink when it is
  // an http or https address. Other events are ignored.
  HRESULT OnEvent(DISPID id, DISPPARAMS* params);

  // Opens a link address outside the report; ShellOpen unless replaced.
  TOpenLink openLink;

 private:
  static LRESULT CALLBACK ParentProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR data);

  HWND parent_ = nullptr;
  bool subclassed_ = false;
  TQorComPtr<TQorBrowserSite> site_;
  TQorComPtr<IOleObject> ole_;
  TQorComPtr<IWebBrowser2> browser_;
  TQorComPtr<IConnectionPoint> events_;
  DWORD eventsCookie_ = 0;
};
