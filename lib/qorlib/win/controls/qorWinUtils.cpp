#include "qorWinUtils.h"

#include <utility>

namespace {

TQorMessageBoxHook& MessageBoxHook() {
  static TQorMessageBoxHook hook;
  return hook;
}

}  // namespace

int QorMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) {
  if (MessageBoxHook()) return MessageBoxHook()(text, caption, flags);
  return MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
}

void QorSetMessageBoxHook(TQorMessageBoxHook hook) { MessageBoxHook() = std::move(hook); }

bool QorInitCommonControls() {
  INITCOMMONCONTROLSEX icc{};
  icc.dwSize = sizeof(icc);
  icc.dwICC = ICC_BAR_CLASSES | ICC_COOL_CLASSES | ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES | ICC_PROGRESS_CLASS |
              ICC_STANDARD_CLASSES;
  return InitCommonControlsEx(&icc) != FALSE;
}

bool QorProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

TQorGdiObject QorCreateFont(const wchar_t* face, int pixelHeight, bool bold, bool italic, bool antialiased) {
  LOGFONTW lf{};
  lf.lfHeight = -pixelHeight;
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = italic ? TRUE : FALSE;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = antialiased ? ANTIALIASED_QUALITY : DEFAULT_QUALITY;
  lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
  return TQorGdiObject(CreateFontIndirectW(&lf));
}

namespace {

int CALLBACK FaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;  // one is enough
}

}  // namespace

std::wstring QorFirstAvailableFace(std::initializer_list<const wchar_t*> faces) {
  if (faces.size() == 0) return std::wstring();
  HDC dc = GetDC(nullptr);
  std::wstring chosen;
  for (const wchar_t* face : faces) {
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    if (dc) EnumFontFamiliesExW(dc, &lf, FaceFound, reinterpret_cast<LPARAM>(&found), 0);
    if (found) {
      chosen = face;
      break;
    }
  }
  if (dc) ReleaseDC(nullptr, dc);
  return chosen.empty() ? std::wstring(*faces.begin()) : chosen;
}

int QorScaleFrom120(int value) {
  HDC dc = GetDC(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  return MulDiv(value, dpi, 120);
}

std::wstring QorGetWindowText(HWND wnd) {
  if (!wnd) return {};
  const int length = GetWindowTextLengthW(wnd);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(wnd, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(got, 0)));
  return text;
}
