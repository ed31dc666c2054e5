// What the control wrappers share when they create their windows: the
// module that owns the window classes and a child window at 0,0 size 0.
#pragma once

#include <windows.h>

inline HINSTANCE QorThisModule() { return GetModuleHandleW(nullptr); }

inline HWND QorCreateChildWindow(const wchar_t* className, DWORD style, DWORD exStyle, HWND parent, UINT id,
                                 const wchar_t* text = L"") {
  return CreateWindowExW(exStyle, className, text, WS_CHILD | style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), QorThisModule(), nullptr);
}
