#include "qorForm.h"

#include "qorControlChild.h"
#include "qorErrorForm.h"

bool TQorForm::CreateForm(const wchar_t* className, DWORD style, DWORD exStyle, const std::wstring& caption, int x,
                          int y, int width, int height, HWND owner, HICON icon) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  if (!GetClassInfoExW(QorThisModule(), className, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = FormProc;
    wc.hInstance = QorThisModule();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = className;
    wc.hIcon = icon;
    wc.hIconSm = icon;
    if (!RegisterClassExW(&wc)) return false;
  }
  return CreateWindowExW(exStyle, className, caption.c_str(), style, x, y, width, height, owner, nullptr, QorThisModule(),
                         this) != nullptr;
}

LRESULT TQorForm::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) { return DefaultHandler(msg, wp, lp); }

LRESULT CALLBACK TQorForm::FormProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* form = static_cast<TQorForm*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    form->wnd_ = wnd;
    SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TQorForm*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
  if (!form) return DefWindowProcW(wnd, msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(wnd, GWLP_USERDATA, 0);
    const LRESULT result = form->HandleMessage(msg, wp, lp);
    form->wnd_ = nullptr;
    return result;
  }
  // An exception must not unwind through the system's code into the message
  // loop: the command that raised it ends here, is reported, and the window
  // stays usable.
  try {
    return form->HandleMessage(msg, wp, lp);
  } catch (...) {
    wchar_t name[64] = {};
    GetClassNameW(wnd, name, 64);
    QorReportHandlerException(name);
    return 0;
  }
}
