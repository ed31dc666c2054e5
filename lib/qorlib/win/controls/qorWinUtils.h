// Small helpers the program's windows share: message boxes (which tests can
// answer), the common controls' registration, handling pending messages,
// fonts, scaling and window texts.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "qorHandle.h"

// Message boxes. Every box of the program goes through QorMessageBox so that
// tests can answer boxes without showing them.
using TQorMessageBoxHook = std::function<int(const std::wstring& text, const std::wstring& caption, UINT flags)>;

int QorMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags);
// Installs a hook that answers instead of the box (empty: boxes are shown again).
void QorSetMessageBoxHook(TQorMessageBoxHook hook);

// Registers the common control classes the program uses; call once at start.
bool QorInitCommonControls();

// Handles all pending messages of this thread once (also the dialog
// messages of the modeless windows). Returns false when WM_QUIT was seen;
// the quit message is posted again for the outer loop.
bool QorProcessMessages();

// A font by face name and pixel height; antialiased when asked for.
TQorGdiObject QorCreateFont(const wchar_t* face, int pixelHeight, bool bold = false, bool italic = false,
                            bool antialiased = true);

// The first of the faces that the system has a font family of (a font list
// such as "Arial, Tahoma" means the first one available); the first face
// when none is there, which the font mapper then replaces.
std::wstring QorFirstAvailableFace(std::initializer_list<const wchar_t*> faces);

// Scales a length given at 120 pixels per inch to the screen's resolution.
int QorScaleFrom120(int value);

std::wstring QorGetWindowText(HWND wnd);
