/*
 * Wraps a combo box and listens in on its inner edit field, because Enter and double clicks there
 * do not reach the parent as commands. Create replaces the edit field's window procedure with
 * EditProc, which finds its object through a window property and passes on what it does not
 * handle. Leaving the box takes another path: the parent hands WM_COMMAND to HandleCommand. The
 * object must stay at its address while the edit field points to it.
 */
#include "qorComboBox.h"

#include <vector>

#include "qorControlChild.h"
#include "qorWinUtils.h"

namespace {

const wchar_t kComboProp[] = L"TQorComboBox";

}  // namespace

TQorComboBox::~TQorComboBox() {
  // The edit field may outlive this object (the parent destroys it): give
  // it back its own procedure.
  if (edit_ && IsWindow(edit_) && editProc_) {
    SetWindowLongPtrW(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editProc_));
    RemovePropW(edit_, kComboProp);
  }
}

LRESULT CALLBACK TQorComboBox::EditProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* box = static_cast<TQorComboBox*>(GetPropW(wnd, kComboProp));
  // Without the property there is no object, and so no earlier procedure to call.
  if (!box) return DefWindowProcW(wnd, msg, wp, lp);
  const WNDPROC base = box->editProc_;
  switch (msg) {
    case WM_GETDLGCODE:
      // Enter belongs to the box, not to a dialog's default button.
      if (lp && reinterpret_cast<const MSG*>(lp)->message == WM_KEYDOWN && wp == VK_RETURN)
        return CallWindowProcW(base, wnd, msg, wp, lp) | DLGC_WANTALLKEYS;
      break;
    case WM_KEYDOWN:
      if (wp == VK_RETURN) {
        if (box->onEnter) box->onEnter();
        return 0;
      }
      break;
    case WM_CHAR:
      // The key press also arrives as a character, which a single-line edit field would answer
      // with a beep.
      if (wp == L'\r') return 0;  // no beep for the Enter handled above
      break;
    case WM_LBUTTONDBLCLK:
      if (box->onDblClick) {
        box->onDblClick();
        // With a hook set the edit field never sees the double click, so it selects no word;
        // without one it behaves as usual.
        return 0;
      }
      break;
    // The last message of the window: the links are undone and edit_ cleared, so the destructor
    // leaves the dead handle alone. The original procedure still gets the message below.
    case WM_NCDESTROY:
      SetWindowLongPtrW(wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(base));
      RemovePropW(wnd, kComboProp);
      box->edit_ = nullptr;
      break;
    default:
      break;
  }
  return CallWindowProcW(base, wnd, msg, wp, lp);
}

bool TQorComboBox::Create(HWND parent, UINT id) {
  HWND wnd = QorCreateChildWindow(WC_COMBOBOXW, WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, 0, parent, id);
  if (!wnd) return false;
  // The list part needs room to drop down; the box's own height is fixed.
  SetWindowPos(wnd, nullptr, 0, 0, 100, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  COMBOBOXINFO info{};
  // GetComboBoxInfo fails unless the size is filled in.
  info.cbSize = sizeof(info);
  // If the edit field cannot be found, Create still succeeds, but onEnter and onDblClick will not
  // be called.
  if (GetComboBoxInfo(wnd, &info) && info.hwndItem) {
    edit_ = info.hwndItem;
    // Set before the procedure is swapped, so that the first message in EditProc already finds its
    // object.
    SetPropW(edit_, kComboProp, this);
    editProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TQorComboBox::EditProc)));
  }
  wnd_ = wnd;
  return true;
}

std::wstring TQorComboBox::text() const { return QorGetWindowText(wnd_); }

void TQorComboBox::SetText(const std::wstring& text) { SetWindowTextW(wnd_, text.c_str()); }

int TQorComboBox::itemCount() const { return static_cast<int>(SendMessageW(wnd_, CB_GETCOUNT, 0, 0)); }

std::wstring TQorComboBox::item(int index) const {
  const LRESULT length = SendMessageW(wnd_, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  // An index outside the list gives CB_ERR and reads as an empty text.
  if (length == CB_ERR || length < 0) return std::wstring();
  // The reported length leaves out the terminating zero, hence one more.
  std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1, L'\0');
  SendMessageW(wnd_, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data()));
  return std::wstring(buffer.data());
}

void TQorComboBox::InsertItem(int index, const std::wstring& text) {
  // An index of -1 appends; the text goes in at the given place even in a sorted box.
  SendMessageW(wnd_, CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.c_str()));
}

bool TQorComboBox::HandleCommand(WPARAM wp, LPARAM lp) {
  // Menu commands carry a zero lp, which would equal wnd_ before Create; the first test rules that
  // out.
  if (!wnd_ || reinterpret_cast<HWND>(lp) != wnd_) return false;
  if (HIWORD(wp) == CBN_KILLFOCUS && onExit) onExit();
  // Other notifications of this box are claimed too, though nothing is done for them.
  return true;
}

int TQorComboBox::height() const {
  RECT r{};
  GetWindowRect(wnd_, &r);
  return r.bottom - r.top;
}
