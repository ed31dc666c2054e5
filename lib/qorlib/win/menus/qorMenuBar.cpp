#include "qorMenuBar.h"

#include <algorithm>

#include "qorMnemonic.h"

namespace {

// The menu bar whose pop-up is open; the message filter hook reads it. There
// is one user-interface thread and one pop-up at a time.
TQorMenuBar* trackingBar = nullptr;

bool IsKeyRepeat(LPARAM lp) { return (lp & 0x40000000) != 0; }

// The highlighted item of a pop-up, or -1.
int HilitedItem(HMENU popup) {
  const int items = GetMenuItemCount(popup);
  for (int i = 0; i < items; ++i) {
    const UINT state = GetMenuState(popup, static_cast<UINT>(i), MF_BYPOSITION);
    if (state != static_cast<UINT>(-1) && (state & MF_HILITE)) return i;
  }
  return -1;
}

}  // namespace

bool TQorMenuBar::Create(HWND parent, UINT id, const TQorMenu& menu) {
  menu_ = &menu;
  if (!bar_.Create(parent, id, TBSTYLE_LIST | TBSTYLE_TRANSPARENT)) return false;
  SendMessageW(bar_.handle(), TB_SETIMAGELIST, 0, 0);
  captions_.clear();
  for (int i = 0; i < menu.popupCount(); ++i) {
    captions_.push_back(menu.popupCaption(i));
    bar_.AddButton(kFirstButtonId + static_cast<UINT>(i), -1, captions_.back(), L"", BTNS_AUTOSIZE);
  }
  return true;
}

int TQorMenuBar::count() const { return static_cast<int>(captions_.size()); }

int TQorMenuBar::hotIndex() const {
  return bar_.handle() ? static_cast<int>(SendMessageW(bar_.handle(), TB_GETHOTITEM, 0, 0)) : -1;
}

void TQorMenuBar::SetHot(int index) { SendMessageW(bar_.handle(), TB_SETHOTITEM, static_cast<WPARAM>(index), 0); }

bool TQorMenuBar::HandleCommand(UINT id, HWND owner) {
  if (!menu_ || id < kFirstButtonId || id >= kFirstButtonId + static_cast<UINT>(count())) return false;
  TrackPopups(static_cast<int>(id - kFirstButtonId), owner, false);
  return true;
}

bool TQorMenuBar::DropMenu(int index, HWND owner) {
  if (!menu_ || index < 0 || index >= count()) return false;
  TrackPopups(index, owner, true);
  return true;
}

void TQorMenuBar::EnterKeyboardMode(int index, HWND owner) {
  keyboardMode_ = true;
  // Underline the mnemonics from now on, as after any keyboard use.
  SendMessageW(owner, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEACCEL), 0);
  SetHot(index);
}

void TQorMenuBar::LeaveKeyboardMode() {
  keyboardMode_ = false;
  SetHot(-1);
}

void TQorMenuBar::TrackPopups(int index, HWND owner, bool fromKeyboard) {
  if (trackingBar) return;  // a pop-up is open already
  altPending_ = false;
  keyboardMode_ = false;
  trackingBar = this;
  TQorHook hook(SetWindowsHookExW(WH_MSGFILTER, MenuFilterProc, nullptr, GetCurrentThreadId()));
  int current = index;
  bool keyboard = fromKeyboard;
  int last = index;
  while (current >= 0 && current < count()) {
    last = current;
    tracked_ = current;
    next_ = -1;
    escaped_ = false;
    const UINT id = kFirstButtonId + static_cast<UINT>(current);
    RECT rc = bar_.ButtonRect(id);
    MapWindowPoints(bar_.handle(), nullptr, reinterpret_cast<POINT*>(&rc), 2);
    SetHot(current);
    SendMessageW(bar_.handle(), TB_PRESSBUTTON, id, MAKELPARAM(TRUE, 0));
    // A pop-up dropped from the keyboard starts with its first item
    // selected: the menu loop reads this key first.
    if (keyboard) PostMessageW(owner, WM_KEYDOWN, VK_DOWN, 0);
    TPMPARAMS params{};
    params.cbSize = sizeof(params);
    params.rcExclude = rc;
    TrackPopupMenuEx(menu_->popup(current), TPM_LEFTALIGN | TPM_TOPALIGN | TPM_VERTICAL, rc.left, rc.bottom, owner,
                     &params);
    SendMessageW(bar_.handle(), TB_PRESSBUTTON, id, MAKELPARAM(FALSE, 0));
    current = next_;
    if (current >= 0) keyboard = nextFromKeyboard_;
  }
  hook.reset();
  trackingBar = nullptr;
  tracked_ = -1;
  next_ = -1;
  // Esc on a pop-up opened from the keyboard goes back to the bar.
  if (escaped_ && keyboard) {
    EnterKeyboardMode(last, owner);
  } else {
    LeaveKeyboardMode();
  }
}

LRESULT CALLBACK TQorMenuBar::MenuFilterProc(int code, WPARAM wp, LPARAM lp) {
  if (code == MSGF_MENU && trackingBar && lp && trackingBar->FilterMenuMessage(*reinterpret_cast<MSG*>(lp))) {
    return TRUE;
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

bool TQorMenuBar::FilterMenuMessage(const MSG& msg) {
  const int n = count();
  if (tracked_ < 0 || n == 0) return false;
  switch (msg.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      escaped_ = msg.wParam == VK_ESCAPE;
      if (msg.wParam != VK_LEFT && msg.wParam != VK_RIGHT) return false;
      // Left and Right belong to the menu where they open or close a
      // submenu of the highlighted item.
      const HMENU popup = menu_->popup(tracked_);
      const int item = HilitedItem(popup);
      const HMENU sub = item >= 0 ? GetSubMenu(popup, item) : nullptr;
      if (sub && (msg.wParam == VK_RIGHT || HilitedItem(sub) >= 0)) return false;
      next_ = msg.wParam == VK_RIGHT ? (tracked_ + 1) % n : (tracked_ + n - 1) % n;
      nextFromKeyboard_ = true;
      EndMenu();
      return true;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN: {
      POINT pt = msg.pt;
      RECT client{};
      GetClientRect(bar_.handle(), &client);
      ScreenToClient(bar_.handle(), &pt);
      if (!PtInRect(&client, pt)) return false;
      const int hit = static_cast<int>(SendMessageW(bar_.handle(), TB_HITTEST, 0, reinterpret_cast<LPARAM>(&pt)));
      if (hit < 0 || hit >= n) return false;
      if (msg.message == WM_LBUTTONDOWN) {
        escaped_ = false;
        if (hit == tracked_) {  // a click on the open pop-up's own button closes it
          EndMenu();
          return true;
        }
      } else if (hit == tracked_) {
        return false;
      }
      next_ = hit;
      nextFromKeyboard_ = false;
      EndMenu();
      return true;
    }
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      escaped_ = false;
      return false;
    default:
      return false;
  }
}

bool TQorMenuBar::PreTranslate(const MSG& msg, HWND owner) {
  if (!menu_ || !bar_.handle() || !owner || !msg.hwnd) return false;
  if (msg.hwnd != owner && !IsChild(owner, msg.hwnd)) return false;
  if (keyboardMode_ && GetActiveWindow() != owner) LeaveKeyboardMode();
  const int n = count();
  switch (msg.message) {
    case WM_SYSKEYDOWN:
      if (msg.wParam == VK_MENU) {
        if (!IsKeyRepeat(msg.lParam)) altPending_ = true;
        return false;
      }
      altPending_ = false;
      if (msg.wParam == VK_F10 && GetKeyState(VK_SHIFT) >= 0) {
        if (keyboardMode_) {
          LeaveKeyboardMode();
        } else if (n > 0) {
          EnterKeyboardMode(0, owner);
        }
        return true;
      }
      return false;
    case WM_SYSKEYUP:
      if (msg.wParam == VK_MENU && altPending_) {
        altPending_ = false;
        if (keyboardMode_) {
          LeaveKeyboardMode();
        } else if (n > 0) {
          EnterKeyboardMode(0, owner);
        }
        return true;
      }
      // The window's default handling would open its system menu on F10.
      return msg.wParam == VK_F10 && GetKeyState(VK_SHIFT) >= 0;
    case WM_SYSCHAR: {
      altPending_ = false;
      const int index = QorFindMnemonic(captions_, static_cast<wchar_t>(msg.wParam));
      if (index < 0) return false;
      TrackPopups(index, owner, true);
      return true;
    }
    case WM_KEYDOWN: {
      altPending_ = false;
      if (!keyboardMode_) return false;
      const int hot = std::max(hotIndex(), 0);
      switch (msg.wParam) {
        case VK_LEFT: SetHot((hot + n - 1) % n); break;
        case VK_RIGHT: SetHot((hot + 1) % n); break;
        case VK_DOWN:
        case VK_UP:
        case VK_RETURN:
        case VK_SPACE: TrackPopups(hot, owner, true); break;
        case VK_ESCAPE: LeaveKeyboardMode(); break;
        default: break;  // the bar keeps the keyboard until it is left
      }
      return true;
    }
    case WM_KEYUP:
      return keyboardMode_;
    case WM_CHAR: {
      if (!keyboardMode_) return false;
      const int index = QorFindMnemonic(captions_, static_cast<wchar_t>(msg.wParam));
      if (index >= 0) TrackPopups(index, owner, true);
      return true;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
      altPending_ = false;
      if (keyboardMode_) LeaveKeyboardMode();
      return false;
    default:
      return false;
  }
}
