#include "about.h"

#include <cstdint>

#include "qorProcUtils.h"
#include "qorWinUtils.h"
#include "resource.h"

TAboutForm* AboutForm = nullptr;

namespace {
constexpr int kDesignWidth = 420;
constexpr int kDesignHeight = 250;
constexpr int kLogoSize = 64;

// Opens a web page in the user's browser; failures are silent.
void OpenWebPage(const std::wstring& url) {
  std::uint32_t exitCode = 0;
  ExecuteFile(url, std::wstring(), L"open", SW_SHOWNORMAL, false, exitCode);
}
}  // namespace

const wchar_t TAboutForm::kKnownDriversNotice[] =
    L"Known drivers list: facts of the LOLDrivers project, Apache License 2.0 (THIRD-PARTY-NOTICES.txt)";

int TAboutForm::Scaled(int value) const { return QorScaleFrom120(value * 120 / 96) * 85 / 100; }

bool TAboutForm::Create(HWND owner) {
  RECT rc{0, 0, Scaled(kDesignWidth), Scaled(kDesignHeight)};
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  const DWORD exStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
  AdjustWindowRectEx(&rc, style, FALSE, exStyle);
  const int width = rc.right - rc.left;
  const int height = rc.bottom - rc.top;
  if (!CreateForm(L"TAboutForm", style, exStyle, L"About Kelvaro ...", (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                  (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, owner)) {
    return false;
  }
  FormCreate();
  return true;
}

void TAboutForm::FormCreate() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  titleFont_ = QorCreateFont(L"Tahoma", Scaled(30), true, true);
  textFont_ = QorCreateFont(L"Tahoma", Scaled(13));
  const int logoSize = Scaled(kLogoSize);
  logo_.reset(static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(IDI_KELVARO), IMAGE_ICON, logoSize, logoSize, LR_DEFAULTCOLOR)));

  auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, UINT id,
                   HGDIOBJ font) {
    HWND wnd = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, Scaled(x), Scaled(y), Scaled(w),
                               Scaled(h), wnd_, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), instance, nullptr);
    SendMessageW(wnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return wnd;
  };
  imageLogo_ = child(L"STATIC", L"", SS_ICON | SS_NOTIFY | SS_REALSIZECONTROL, 24, 28, kLogoSize, kLogoSize, 0,
                     textFont_.get());
  SendMessageW(imageLogo_, STM_SETICON, reinterpret_cast<WPARAM>(logo_.get()), 0);
  child(L"STATIC", kProductName, SS_LEFT, 110, 20, 290, 44, 0, titleFont_.get());
  child(L"STATIC", L"Advanced Rootkit and Malware Detector", SS_LEFT, 110, 68, 300, 20, 0, textFont_.get());
  labelVersion = child(L"STATIC", kVersionText, SS_LEFT, 110, 92, 300, 20, 0, textFont_.get());
  child(L"STATIC", L"\u00A9 Quorvane", SS_LEFT, 110, 116, 300, 20, 0, textFont_.get());
  // Where the built-in list of known drivers comes from, and its license;
  // THIRD-PARTY-NOTICES.txt beside the program holds the license's text.
  child(L"STATIC", kKnownDriversNotice, SS_LEFT, 110, 140, 300, 44, 0, textFont_.get());
  child(L"BUTTON", L"&Website", BS_PUSHBUTTON | WS_TABSTOP, 110, 190, 120, 32, IDC_ABOUT_WEBSITE, textFont_.get());
  child(L"BUTTON", L"&Support", BS_PUSHBUTTON | WS_TABSTOP, 250, 190, 120, 32, IDC_ABOUT_SUPPORT, textFont_.get());
}

void TAboutForm::Reactivate() {
  ShowWindow(wnd_, SW_SHOW);
  SetForegroundWindow(wnd_);
}

void TAboutForm::ButtonWebsiteClick() { OpenWebPage(kWebsiteUrl); }

void TAboutForm::ButtonSupportClick() { OpenWebPage(kSupportUrl); }

void TAboutForm::ImageLogoDblClick() { ButtonWebsiteClick(); }

LRESULT TAboutForm::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wp) == IDC_ABOUT_WEBSITE) ButtonWebsiteClick();
      if (LOWORD(wp) == IDC_ABOUT_SUPPORT) ButtonSupportClick();
      if (reinterpret_cast<HWND>(lp) == imageLogo_ && HIWORD(wp) == STN_DBLCLK) ImageLogoDblClick();
      if (LOWORD(wp) == IDCANCEL) ShowWindow(wnd_, SW_HIDE);
      return 0;
    case WM_CLOSE:  // closing only hides the window; it lives as long as the program
      ShowWindow(wnd_, SW_HIDE);
      return 0;
    default:
      return DefaultHandler(msg, wp, lp);
  }
}
