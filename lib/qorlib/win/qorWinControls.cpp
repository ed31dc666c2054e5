/*
 * Wraps Win32 windows, menus and common controls in small objects that talk to them through window
 * messages. Each control is created as an empty child window and gets its place later from its
 * owner. Notifications arrive at the form, which offers them to the HandleNotify methods; these
 * answer whether the message was theirs. The menu bar joins a TQorMenu to a TQorToolBar and runs
 * its own loop around each open pop-up, steered by a message hook through shared tracking fields.
 * Windows, menus and hooks here belong to the thread that runs the message loop.
 */
#include "qorWinControls.h"

#include <algorithm>
#include <utility>

#include "qorMnemonic.h"

namespace {

// A function-local static is built on first use, so a hook can be set even while other static
// objects are still being initialised.
TQorMessageBoxHook& MessageBoxHook() {
  static TQorMessageBoxHook hook;
  return hook;
}

HINSTANCE ThisModule() { return GetModuleHandleW(nullptr); }

// Tab sheets pass their children's notifications on to the form, which
// hands them to the control objects.
LRESULT CALLBACK SheetProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE: {
      // A sheet with one child (a list) is filled by it, as the sheet
      // follows the page control's size.
      HWND child = GetWindow(wnd, GW_CHILD);
      // With two or more children the sheet leaves their layout alone. The new client width and
      // height come from the low and high words of lp.
      if (child && !GetWindow(child, GW_HWNDNEXT))
        SetWindowPos(child, nullptr, 0, 0, LOWORD(lp), HIWORD(lp), SWP_NOZORDER | SWP_NOACTIVATE);
      return DefWindowProcW(wnd, msg, wp, lp);
    }
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CONTEXTMENU:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
      // The parent's answer is returned as it is, because notifications such as custom draw carry
      // their result in the return value.
      return SendMessageW(GetParent(wnd), msg, wp, lp);
    default:
      return DefWindowProcW(wnd, msg, wp, lp);
  }
}

const wchar_t kSheetClass[] = L"TQorTabSheet";

bool RegisterSheetClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  // Registering a class name twice fails, so a class that is already there counts as success and a
  // second page control can be created.
  if (GetClassInfoExW(ThisModule(), kSheetClass, &wc)) return true;
  wc.lpfnWndProc = SheetProc;
  wc.hInstance = ThisModule();
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kSheetClass;
  return RegisterClassExW(&wc) != 0;
}

HWND CreateChild(const wchar_t* className, DWORD style, DWORD exStyle, HWND parent, UINT id,
                 const wchar_t* text = L"") {
  // The window starts with zero size at the origin, so it stays unseen until its owner places it.
  // For a child window the menu parameter carries the control id, hence the cast.
  return CreateWindowExW(exStyle, className, text, WS_CHILD | style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), ThisModule(), nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
int QorMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) {
  // An installed hook replaces the box entirely: no window appears, the owner is not used, and the
  // hook's return value stands for the pressed button. Setting an empty hook brings the real box
  // back.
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
      // PeekMessage has removed WM_QUIT from the queue. It is posted again with the same exit code
      // so that the outer message loop also ends; the false result tells the caller to stop its
      // work.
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
  // A negative height asks for the character height without internal leading; a positive one would
  // be taken as the cell height and give smaller letters.
  lf.lfHeight = -pixelHeight;
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = italic ? TRUE : FALSE;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = antialiased ? ANTIALIASED_QUALITY : DEFAULT_QUALITY;
  // LF_FACESIZE counts the terminating null, so a face name is cut to 31 characters.
  lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
  return TQorGdiObject(CreateFontIndirectW(&lf));
}

namespace {

// Being called at all means the face exists. The last parameter carries the address of the
// caller's bool.
int CALLBACK FaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;  // one is enough
}

}  // namespace

// Tries the faces in the order given and returns the first one installed. When none is found, or
// no screen DC is available, the first name is returned and the font mapper picks a substitute; an
// empty list gives an empty string.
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

// Converts a length laid out for 120 dpi to the screen's resolution, rounded to the nearest pixel.
// For example, 15 gives 12 at 96 dpi (15 * 96 / 120) and stays 15 at 120 dpi.
int QorScaleFrom120(int value) {
  HDC dc = GetDC(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  return MulDiv(value, dpi, 120);
}

std::wstring QorGetWindowText(HWND wnd) {
  if (!wnd) return {};
  const int length = GetWindowTextLengthW(wnd);
  // One more character than the reported length, since GetWindowText counts the terminating null
  // in its limit. The reported length may exceed the real one, so the string is then cut to what
  // was actually copied.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(wnd, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(got, 0)));
  return text;
}

// ---------------------------------------------------------------------------
bool TQorForm::CreateForm(const wchar_t* className, DWORD style, DWORD exStyle, const std::wstring& caption, int x,
                          int y, int width, int height, HWND owner, HICON icon) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  // The class is registered once per name, so the icon passed with the first form of a class also
  // serves later forms of that class.
  if (!GetClassInfoExW(ThisModule(), className, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = FormProc;
    wc.hInstance = ThisModule();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = className;
    wc.hIcon = icon;
    wc.hIconSm = icon;
    if (!RegisterClassExW(&wc)) return false;
  }
  // The object's address travels as the creation parameter; FormProc picks it up in WM_NCCREATE
  // and sets wnd_, so HandleMessage already runs with a valid handle while this call is still in
  // progress.
  return CreateWindowExW(exStyle, className, caption.c_str(), style, x, y, width, height, owner, nullptr, ThisModule(),
                         this) != nullptr;
}

LRESULT TQorForm::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) { return DefaultHandler(msg, wp, lp); }

// Links a window to its TQorForm through GWLP_USERDATA. Messages before WM_NCCREATE, such as
// WM_GETMINMAXINFO, find no object yet and get the default handling.
LRESULT CALLBACK TQorForm::FormProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* form = static_cast<TQorForm*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    form->wnd_ = wnd;
    SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TQorForm*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
  if (!form) return DefWindowProcW(wnd, msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    // The link is cut first, so anything sent to the window from now on bypasses the object. wnd_
    // stays set while HandleMessage sees this last message and is cleared afterwards, so the form
    // object must still exist when HandleMessage returns.
    SetWindowLongPtrW(wnd, GWLP_USERDATA, 0);
    const LRESULT result = form->HandleMessage(msg, wp, lp);
    form->wnd_ = nullptr;
    return result;
  }
  return form->HandleMessage(msg, wp, lp);
}

// ---------------------------------------------------------------------------
bool TQorImageList::Create(int width, int height, int initial) {
  // 32-bit images with a mask, growing by four when the initial room is used up. The size is kept
  // because AddResourceIcon loads its icons in it.
  list_.reset(ImageList_Create(width, height, ILC_COLOR32 | ILC_MASK, initial, 4));
  width_ = width;
  height_ = height;
  return static_cast<bool>(list_);
}

int TQorImageList::AddIcon(HICON icon) {
  if (!list_ || !icon) return -1;
  return ImageList_AddIcon(list_.get(), icon);
}

int TQorImageList::AddResourceIcon(HINSTANCE instance, int resourceId) {
  // The image list takes its own copy of the picture, so the loaded icon is needed only until
  // AddIcon returns. A failed load arrives there as null and gives -1.
  TQorIcon icon(static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(resourceId), IMAGE_ICON, width_, height_, LR_DEFAULTCOLOR)));
  return AddIcon(icon.get());
}

// ---------------------------------------------------------------------------
bool TQorMenu::Create() {
  menu_.reset(CreateMenu());
  return static_cast<bool>(menu_);
}

HMENU TQorMenu::AddPopup(const std::wstring& caption) {
  HMENU popup = CreatePopupMenu();
  // Once appended, the pop-up belongs to the menu and is destroyed along with it. If appending
  // fails nothing owns it, so it is destroyed here and the caller gets null.
  if (popup && !AppendMenuW(menu_.get(), MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popup), caption.c_str())) {
    DestroyMenu(popup);
    return nullptr;
  }
  return popup;
}

void TQorMenu::AddItem(HMENU popup, UINT id, const std::wstring& caption) {
  AppendMenuW(popup, MF_STRING, id, caption.c_str());
}

void TQorMenu::SetChecked(UINT id, bool checked) {
  // Searching by command id also reaches the items inside the pop-ups, so the caller need not know
  // which pop-up holds the id.
  CheckMenuItem(menu_.get(), id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

bool TQorMenu::IsChecked(UINT id) const {
  const UINT state = GetMenuState(menu_.get(), id, MF_BYCOMMAND);
  // The failure value -1 has every bit set and would pass for a checked item, so it is excluded
  // first.
  return state != static_cast<UINT>(-1) && (state & MF_CHECKED) != 0;
}

int TQorMenu::popupCount() const { return menu_ ? GetMenuItemCount(menu_.get()) : 0; }

// Returns the caption with its ampersand, which the menu bar needs for finding mnemonics. Text
// beyond 255 characters is cut, and a wrong index gives an empty string because the buffer starts
// zeroed.
std::wstring TQorMenu::popupCaption(int index) const {
  wchar_t buffer[256] = {};
  GetMenuStringW(menu_.get(), static_cast<UINT>(index), buffer, 256, MF_BYPOSITION);
  return buffer;
}

// ---------------------------------------------------------------------------
bool TQorToolBar::Create(HWND parent, UINT id, DWORD style) {
  wnd_ = CreateChild(TOOLBARCLASSNAMEW,
                     WS_VISIBLE | WS_CLIPSIBLINGS | CCS_NORESIZE | CCS_NODIVIDER | CCS_NOPARENTALIGN | TBSTYLE_FLAT |
                         TBSTYLE_TOOLTIPS | style,
                     0, parent, id);
  if (!wnd_) return false;
  // The toolbar learns its version from this structure size, so it must be sent before any button
  // is added.
  SendMessageW(wnd_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  SendMessageW(wnd_, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DOUBLEBUFFER | TBSTYLE_EX_MIXEDBUTTONS);
  captions_.reserve(16);
  return true;
}

void TQorToolBar::SetImageLists(HIMAGELIST normal, HIMAGELIST hot, HIMAGELIST disabled) {
  SendMessageW(wnd_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(normal));
  SendMessageW(wnd_, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(hot));
  SendMessageW(wnd_, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(disabled));
}

void TQorToolBar::SetButtonSize(int width, int height) {
  SendMessageW(wnd_, TB_SETBUTTONSIZE, 0, MAKELPARAM(width, height));
  // The same value as minimum and maximum pins the width, so a long caption cannot widen a button.
  SendMessageW(wnd_, TB_SETBUTTONWIDTH, 0, MAKELPARAM(width, width));
}

void TQorToolBar::AddButton(UINT id, int image, const std::wstring& caption, const std::wstring& hint, BYTE style) {
  captions_.push_back(caption);
  TBBUTTON button{};
  // Any negative image means no picture. A plain -1 must not reach the toolbar, which would take
  // it as a request to ask for the image by notification.
  button.iBitmap = image < 0 ? I_IMAGENONE : image;
  button.idCommand = static_cast<int>(id);
  button.fsState = TBSTATE_ENABLED;
  button.fsStyle = static_cast<BYTE>(style | BTNS_SHOWTEXT);
  button.iString = reinterpret_cast<INT_PTR>(captions_.back().c_str());
  SendMessageW(wnd_, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button));
  hints_.emplace_back(id, hint);
}

void TQorToolBar::AddSeparator() {
  TBBUTTON button{};
  // For a separator this field is its width in pixels, not an image index.
  button.iBitmap = 8;
  button.fsStyle = BTNS_SEP;
  SendMessageW(wnd_, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button));
}

bool TQorToolBar::IsChecked(UINT id) const { return SendMessageW(wnd_, TB_ISBUTTONCHECKED, id, 0) != 0; }

void TQorToolBar::SetChecked(UINT id, bool checked) { SendMessageW(wnd_, TB_CHECKBUTTON, id, MAKELPARAM(checked, 0)); }

// Looks the button up by command id; the rectangle is in the toolbar's client coordinates and
// stays all zero for an unknown id.
RECT TQorToolBar::ButtonRect(UINT id) const {
  RECT rc{};
  SendMessageW(wnd_, TB_GETRECT, id, reinterpret_cast<LPARAM>(&rc));
  return rc;
}

SIZE TQorToolBar::IdealSize() const {
  SIZE size{};
  SendMessageW(wnd_, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&size));
  return size;
}

int TQorToolBar::buttonCount() const { return static_cast<int>(SendMessageW(wnd_, TB_BUTTONCOUNT, 0, 0)); }

// Answers only tooltip text requests, where idFrom is the command id of the button under the
// mouse. The tooltip receives a pointer into hints_, so the stored strings must stay unchanged
// while it reads them.
bool TQorToolBar::HandleNotify(NMHDR* hdr) {
  if (hdr->code != TTN_GETDISPINFOW) return false;
  auto* info = reinterpret_cast<NMTTDISPINFOW*>(hdr);
  for (const auto& [id, hint] : hints_) {
    if (id == hdr->idFrom) {
      info->lpszText = const_cast<wchar_t*>(hint.c_str());
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
namespace {

// The menu bar whose pop-up is open; the message filter hook reads it. There
// is one user-interface thread and one pop-up at a time.
TQorMenuBar* trackingBar = nullptr;

// Bit 30 of a key-down message tells that the key was already down before it.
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

// Keeps a pointer to menu, which must therefore outlive the bar. Captions and buttons are copied
// once here, so pop-ups added to the menu later get no button. Button i, caption i and pop-up i
// always match, and the button's id is kFirstButtonId + i, so that 0xE002 is the third pop-up.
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

// The toolbar reports the hot button by position. As the bar has no separators, that position is
// also the pop-up's index.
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

// Opens pop-up index and then, one after another, those the user moves on to. Each pass blocks in
// the menu's modal loop until it closes; meanwhile FilterMenuMessage may store the neighbour to
// open in next_. When next_ is still -1 the walk is over and the bar either returns to keyboard
// mode or is left.
void TQorMenuBar::TrackPopups(int index, HWND owner, bool fromKeyboard) {
  if (trackingBar) return;  // a pop-up is open already
  altPending_ = false;
  keyboardMode_ = false;
  trackingBar = this;
  // Menu messages are read by the modal loop inside TrackPopupMenuEx and never pass through
  // PreTranslate. This hook, limited to the current thread, is the way to see them.
  TQorHook hook(SetWindowsHookExW(WH_MSGFILTER, MenuFilterProc, nullptr, GetCurrentThreadId()));
  int current = index;
  bool keyboard = fromKeyboard;
  int last = index;
  while (current >= 0 && current < count()) {
    last = current;
    tracked_ = current;
    // Cleared before each pop-up so that a choice or a plain close ends the loop, and an Esc or a
    // move from the previous pop-up has no effect on this one.
    next_ = -1;
    escaped_ = false;
    const UINT id = kFirstButtonId + static_cast<UINT>(current);
    RECT rc = bar_.ButtonRect(id);
    // Treats the rectangle as two points and turns both corners into the screen coordinates that
    // TrackPopupMenuEx expects.
    MapWindowPoints(bar_.handle(), nullptr, reinterpret_cast<POINT*>(&rc), 2);
    SetHot(current);
    SendMessageW(bar_.handle(), TB_PRESSBUTTON, id, MAKELPARAM(TRUE, 0));
    // A pop-up dropped from the keyboard starts with its first item
    // selected: the menu loop reads this key first.
    if (keyboard) PostMessageW(owner, WM_KEYDOWN, VK_DOWN, 0);
    TPMPARAMS params{};
    params.cbSize = sizeof(params);
    // The menu must not cover its own button. With TPM_VERTICAL it goes above the button when
    // there is no room below.
    params.rcExclude = rc;
    TrackPopupMenuEx(menu_->popup(current), TPM_LEFTALIGN | TPM_TOPALIGN | TPM_VERTICAL, rc.left, rc.bottom, owner,
                     &params);
    SendMessageW(bar_.handle(), TB_PRESSBUTTON, id, MAKELPARAM(FALSE, 0));
    current = next_;
    // Changed only when another pop-up follows, so after the loop it still tells how the last one
    // was opened; the Esc test below relies on that.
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

// TRUE keeps the message from the menu loop. Messages the bar has no use for go on to the next
// hook.
LRESULT CALLBACK TQorMenuBar::MenuFilterProc(int code, WPARAM wp, LPARAM lp) {
  if (code == MSGF_MENU && trackingBar && lp && trackingBar->FilterMenuMessage(*reinterpret_cast<MSG*>(lp))) {
    return TRUE;
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

// Decides on one message of the open menu. To change pop-ups it records the target in next_ and
// calls EndMenu, which makes TrackPopupMenuEx return so that TrackPopups can open it. True means
// that the menu must not see the message.
bool TQorMenuBar::FilterMenuMessage(const MSG& msg) {
  const int n = count();
  if (tracked_ < 0 || n == 0) return false;
  switch (msg.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      // Follows the latest key: Esc sets it and any other key clears it, so an Esc that only
      // closed a submenu is forgotten once the user types on.
      escaped_ = msg.wParam == VK_ESCAPE;
      if (msg.wParam != VK_LEFT && msg.wParam != VK_RIGHT) return false;
      // Left and Right belong to the menu where they open or close a
      // submenu of the highlighted item.
      const HMENU popup = menu_->popup(tracked_);
      const int item = HilitedItem(popup);
      const HMENU sub = item >= 0 ? GetSubMenu(popup, item) : nullptr;
      // Right opens the submenu of the highlighted item, and Left closes a submenu that has a
      // highlighted item of its own. In other cases the key changes pop-ups.
      if (sub && (msg.wParam == VK_RIGHT || HilitedItem(sub) >= 0)) return false;
      // Wraps at both ends. With five pop-ups, Right on index 4 gives (4 + 1) % 5 = 0 and Left on
      // index 0 gives (0 + 5 - 1) % 5 = 4; adding n keeps the left operand from going negative.
      next_ = msg.wParam == VK_RIGHT ? (tracked_ + 1) % n : (tracked_ + n - 1) % n;
      nextFromKeyboard_ = true;
      EndMenu();
      return true;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN: {
      // The message's pt is in screen coordinates whichever window the message is for, so it can
      // be converted to the bar's own.
      POINT pt = msg.pt;
      RECT client{};
      GetClientRect(bar_.handle(), &client);
      ScreenToClient(bar_.handle(), &pt);
      if (!PtInRect(&client, pt)) return false;
      const int hit = static_cast<int>(SendMessageW(bar_.handle(), TB_HITTEST, 0, reinterpret_cast<LPARAM>(&pt)));
      // A negative result means that the point is on no button. The menu then handles the mouse as
      // usual.
      if (hit < 0 || hit >= n) return false;
      if (msg.message == WM_LBUTTONDOWN) {
        escaped_ = false;
        if (hit == tracked_) {  // a click on the open pop-up's own button closes it
          // next_ is still -1, so the walk ends here. Swallowing the click matters: passed on, it
          // could reach the button and open the same pop-up again.
          EndMenu();
          return true;
        }
      } else if (hit == tracked_) {
        // Moving over the button of the open pop-up changes nothing.
        return false;
      }
      next_ = hit;
      nextFromKeyboard_ = false;
      EndMenu();
      return true;
    }
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      // A click may close the menu, and that must not be taken for an Esc pressed earlier.
      escaped_ = false;
      return false;
    default:
      return false;
  }
}

// Handles keys before the focused control gets them. altPending_ remembers a lone Alt between its
// press and release, and keyboardMode_ decides whether plain keys belong to the bar. True tells
// the message loop to drop the message.
bool TQorMenuBar::PreTranslate(const MSG& msg, HWND owner) {
  if (!menu_ || !bar_.handle() || !owner || !msg.hwnd) return false;
  if (msg.hwnd != owner && !IsChild(owner, msg.hwnd)) return false;
  // The user may have switched to another window without a key or click passing through here, so
  // the mode is checked against the active window on each message.
  if (keyboardMode_ && GetActiveWindow() != owner) LeaveKeyboardMode();
  const int n = count();
  switch (msg.message) {
    case WM_SYSKEYDOWN:
      if (msg.wParam == VK_MENU) {
        // Auto-repeat does not set the flag again. Otherwise holding Alt after an Alt+letter would
        // look like a lone press at its release.
        if (!IsKeyRepeat(msg.lParam)) altPending_ = true;
        return false;
      }
      altPending_ = false;
      // GetKeyState is negative while a key is down. Shift+F10 is left alone because it is the
      // standard key for the context menu.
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
      // Reached with the flag set only when neither another key nor a mouse button came between
      // press and release. The release is then used up, as default handling would activate the
      // window's own menu.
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
      // No caption has this letter, so the system keeps it; Alt+Space, for one, still opens the
      // window menu.
      if (index < 0) return false;
      TrackPopups(index, owner, true);
      return true;
    }
    case WM_KEYDOWN: {
      altPending_ = false;
      if (!keyboardMode_) return false;
      // The mouse can take the hot mark away while the mode lasts; the first button then counts as
      // hot. n is not zero here, as keyboard mode starts only on a bar with buttons, so the
      // remainders below are valid.
      const int hot = std::max(hotIndex(), 0);
      switch (msg.wParam) {
        case VK_LEFT: SetHot((hot + n - 1) % n); break;
        case VK_RIGHT: SetHot((hot + 1) % n); break;
        case VK_DOWN:
        case VK_UP:
        case VK_RETURN:
        // TrackPopups ends keyboard mode itself and enters it again if the pop-up is closed with
        // Esc.
        case VK_SPACE: TrackPopups(hot, owner, true); break;
        case VK_ESCAPE: LeaveKeyboardMode(); break;
        default: break;  // the bar keeps the keyboard until it is left
      }
      return true;
    }
    case WM_KEYUP:
      // The matching key-down was kept from the focused control, so the release is kept from it
      // too.
      return keyboardMode_;
    case WM_CHAR: {
      if (!keyboardMode_) return false;
      const int index = QorFindMnemonic(captions_, static_cast<wchar_t>(msg.wParam));
      // In keyboard mode a letter works without Alt. One that matches no caption is still used up,
      // so it does not end up as text in the focused control.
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
      // The click ends the mode but still goes to the window it was meant for.
      return false;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
bool TQorCoolBar::Create(HWND parent, UINT id) {
  wnd_ = CreateChild(REBARCLASSNAMEW,
                     WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | RBS_VARHEIGHT | RBS_BANDBORDERS | CCS_NODIVIDER |
                         CCS_TOP,
                     WS_EX_TOOLWINDOW, parent, id);
  if (!wnd_) return false;
  REBARINFO info{};
  info.cbSize = sizeof(info);
  SendMessageW(wnd_, RB_SETBARINFO, 0, reinterpret_cast<LPARAM>(&info));
  return true;
}

// Appends a band around child. newLine starts a new row with it, and minWidth serves both as the
// smallest width and as the starting width.
void TQorCoolBar::AddBand(HWND child, int minWidth, int minHeight, bool newLine) {
  REBARBANDINFOW band{};
  band.cbSize = sizeof(band);
  band.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_STYLE | RBBIM_SIZE;
  band.fStyle = RBBS_CHILDEDGE | RBBS_GRIPPERALWAYS | (newLine ? RBBS_BREAK : 0);
  band.hwndChild = child;
  band.cxMinChild = static_cast<UINT>(minWidth);
  band.cyMinChild = static_cast<UINT>(minHeight);
  band.cx = static_cast<UINT>(minWidth);
  SendMessageW(wnd_, RB_INSERTBANDW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band));
}

int TQorCoolBar::height() const {
  RECT rc{};
  GetWindowRect(wnd_, &rc);
  return rc.bottom - rc.top;
}

// ---------------------------------------------------------------------------
bool TQorPageControl::Create(HWND parent, UINT id, HFONT font) {
  if (!RegisterSheetClass()) return false;
  parent_ = parent;
  tabs_ = CreateChild(WC_TABCONTROLW, WS_VISIBLE | WS_CLIPSIBLINGS | TCS_BUTTONS | TCS_FLATBUTTONS | TCS_FOCUSNEVER,
                      0, parent, id);
  if (!tabs_) return false;
  if (font) SendMessageW(tabs_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return true;
}

// Adds a sheet as a hidden sibling of the tab control, not as its child, and returns its index in
// sheets_. The first sheet added becomes the active one; Layout, reached through RebuildTabs,
// shows it.
int TQorPageControl::AddSheet(const std::wstring& name, const std::wstring& caption) {
  TSheet sheet;
  sheet.name = name;
  sheet.caption = caption;
  sheet.wnd = CreateChild(kSheetClass, WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, parent_, 0,
                          caption.c_str());
  sheets_.push_back(std::move(sheet));
  const int index = static_cast<int>(sheets_.size()) - 1;
  if (active_ < 0) active_ = index;
  RebuildTabs();
  return index;
}

void TQorPageControl::SetTabVisible(int sheet, bool visible) {
  // An index outside the sheets throws std::out_of_range here, whereas SetActivePage ignores one.
  sheets_.at(static_cast<size_t>(sheet)).tabVisible = visible;
  RebuildTabs();
}

void TQorPageControl::SetActivePage(int sheet) {
  if (sheet < 0 || sheet >= sheetCount()) return;
  active_ = sheet;
  // A sheet whose tab is hidden does not stay active while other sheets have tabs: RebuildTabs
  // then switches to the first of those. With no tabs at all it is shown without one.
  RebuildTabs();
}

int TQorPageControl::FindSheet(const std::wstring& name) const {
  for (size_t i = 0; i < sheets_.size(); ++i) {
    if (sheets_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::wstring> TQorPageControl::VisibleTabs() const {
  std::vector<std::wstring> captions;
  for (int sheet : tabToSheet_) captions.push_back(sheets_[static_cast<size_t>(sheet)].caption);
  return captions;
}

void TQorPageControl::SetBounds(const RECT& area) {
  area_ = area;
  Layout();
}

bool TQorPageControl::HandleNotify(NMHDR* hdr) {
  if (hdr->hwndFrom != tabs_ || hdr->code != TCN_SELCHANGE) return false;
  const int tab = static_cast<int>(SendMessageW(tabs_, TCM_GETCURSEL, 0, 0));
  if (tab >= 0 && tab < static_cast<int>(tabToSheet_.size())) {
    // Tab positions and sheet indices differ once a tab is hidden. With sheets 0, 1 and 2 and the
    // tab of 1 hidden, tabToSheet_ is {0, 2}, so a click on tab 1 activates sheet 2.
    active_ = tabToSheet_[static_cast<size_t>(tab)];
    Layout();
  }
  return true;
}

// Fills the tab control anew from sheets_ and rebuilds tabToSheet_ in step with it, so entry k
// belongs to tab k. It must run after each change of a tab's visibility or of the active sheet; it
// ends by laying out the pages.
void TQorPageControl::RebuildTabs() {
  SendMessageW(tabs_, TCM_DELETEALLITEMS, 0, 0);
  tabToSheet_.clear();
  int selected = -1;
  for (size_t i = 0; i < sheets_.size(); ++i) {
    if (!sheets_[i].tabVisible) continue;
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(sheets_[i].caption.c_str());
    const int at = static_cast<int>(tabToSheet_.size());
    SendMessageW(tabs_, TCM_INSERTITEMW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&item));
    if (static_cast<int>(i) == active_) selected = at;
    tabToSheet_.push_back(static_cast<int>(i));
  }
  // The active sheet lost its tab: the first sheet with a tab takes over.
  if (selected < 0 && !tabToSheet_.empty()) {
    selected = 0;
    active_ = tabToSheet_.front();
  }
  // TCM_SETCURSEL sends no TCN_SELCHANGE, so this does not lead back into HandleNotify.
  if (selected >= 0) SendMessageW(tabs_, TCM_SETCURSEL, static_cast<WPARAM>(selected), 0);
  Layout();
}

// Splits area_ into a row of tabs and the page below it, then shows the active sheet and hides the
// others. Without tabs the page takes the whole area.
void TQorPageControl::Layout() {
  RECT page = area_;
  if (tabToSheet_.empty()) {
    ShowWindow(tabs_, SW_HIDE);
  } else {
    RECT display = area_;
    // Turns the control's rectangle into its display area; only the top is used, to learn the
    // height of the tab row. If area_ starts at 10 and the display at 38, the row is 28 high and
    // the page starts at 38, keeping the full width of area_.
    SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
    const int rowHeight = std::max<LONG>(display.top - area_.top, 0);
    MoveWindow(tabs_, area_.left, area_.top, area_.right - area_.left, rowHeight, TRUE);
    ShowWindow(tabs_, SW_SHOWNA);
    page.top += rowHeight;
  }
  for (size_t i = 0; i < sheets_.size(); ++i) {
    HWND wnd = sheets_[i].wnd;
    if (static_cast<int>(i) == active_) {
      // Resizing sends the sheet WM_SIZE, through which SheetProc stretches a single child over
      // it. The height is kept from going negative when the area is lower than the tab row.
      SetWindowPos(wnd, HWND_TOP, page.left, page.top, page.right - page.left, std::max<LONG>(page.bottom - page.top, 0),
                   SWP_SHOWWINDOW);
    } else {
      ShowWindow(wnd, SW_HIDE);
    }
  }
}

// ---------------------------------------------------------------------------
bool TQorListView::Create(HWND parent, UINT id, bool ownerData, DWORD extraStyle) {
  wnd_ = CreateChild(WC_LISTVIEWW,
                     WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | (ownerData ? LVS_OWNERDATA : 0) |
                         extraStyle,
                     0, parent, id);
  return wnd_ != nullptr;
}

void TQorListView::SetExtendedStyle(DWORD exStyle) {
  // Mask and value are the same, so the given styles are switched on and those already set stay;
  // this method cannot switch one off.
  SendMessageW(wnd_, LVM_SETEXTENDEDLISTVIEWSTYLE, exStyle, exStyle);
}

void TQorListView::SetSmallImages(HIMAGELIST list) {
  SendMessageW(wnd_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(list));
}

void TQorListView::SetNormalImages(HIMAGELIST list) {
  SendMessageW(wnd_, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(list));
}

int TQorListView::AddColumn(const std::wstring& caption, int width) {
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  column.pszText = const_cast<wchar_t*>(caption.c_str());
  column.cx = width;
  return static_cast<int>(
      SendMessageW(wnd_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(columnCount()), reinterpret_cast<LPARAM>(&column)));
}

int TQorListView::columnCount() const {
  HWND header = reinterpret_cast<HWND>(SendMessageW(wnd_, LVM_GETHEADER, 0, 0));
  return header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

void TQorListView::SetItemCount(int count) {
  // The flags keep an owner-data list from repainting and scrolling by itself when its count
  // changes. The call after it marks the whole window for one repaint without erasing, which
  // avoids flicker.
  SendMessageW(wnd_, LVM_SETITEMCOUNT, static_cast<WPARAM>(count), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
  InvalidateRect(wnd_, nullptr, FALSE);
}

int TQorListView::itemCount() const { return static_cast<int>(SendMessageW(wnd_, LVM_GETITEMCOUNT, 0, 0)); }

int TQorListView::AddItem(const std::wstring& caption, int image) {
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE;
  item.iItem = itemCount();
  item.iImage = image;
  item.pszText = const_cast<wchar_t*>(caption.c_str());
  return static_cast<int>(SendMessageW(wnd_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

bool TQorListView::SetItemImage(int item, int image) {
  LVITEMW lvi{};
  lvi.mask = LVIF_IMAGE;
  lvi.iItem = item;
  lvi.iImage = image;
  return SendMessageW(wnd_, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&lvi)) != 0;
}

int TQorListView::ItemImage(int item) const {
  LVITEMW lvi{};
  lvi.mask = LVIF_IMAGE;
  lvi.iItem = item;
  // -2 stands for an item that could not be read, which keeps it apart from -1.
  if (!SendMessageW(wnd_, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&lvi))) return -2;
  return lvi.iImage;
}

// Text beyond 1023 characters is cut, and a wrong item gives an empty string. On an owner-data
// list the control has no text itself and asks for it through LVN_GETDISPINFO.
std::wstring TQorListView::ItemText(int item, int column) const {
  wchar_t buffer[1024] = {};
  LVITEMW lvi{};
  lvi.iSubItem = column;
  lvi.pszText = buffer;
  lvi.cchTextMax = 1024;
  SendMessageW(wnd_, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lvi));
  return buffer;
}

void TQorListView::DeleteAllItems() { SendMessageW(wnd_, LVM_DELETEALLITEMS, 0, 0); }

void TQorListView::RedrawItems(int first, int last) {
  SendMessageW(wnd_, LVM_REDRAWITEMS, static_cast<WPARAM>(first), static_cast<LPARAM>(last));
}

// Picks the handler by notification code, which also fixes the structure that hdr points into. A
// known code counts as handled even when no handler is set. The form must return result to the
// control, since custom drawing depends on it.
bool TQorListView::HandleNotify(NMHDR* hdr, LRESULT& result) {
  if (hdr->hwndFrom != wnd_) return false;
  result = 0;
  switch (hdr->code) {
    case LVN_GETDISPINFOW:
      if (onGetDispInfo) onGetDispInfo(*reinterpret_cast<NMLVDISPINFOW*>(hdr));
      return true;
    case LVN_ODCACHEHINT:
      if (onCacheHint) onCacheHint(*reinterpret_cast<NMLVCACHEHINT*>(hdr));
      return true;
    case LVN_COLUMNCLICK:
      if (onColumnClick) onColumnClick(*reinterpret_cast<NMLISTVIEW*>(hdr));
      return true;
    case NM_CUSTOMDRAW:
      result = onCustomDraw ? onCustomDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(hdr)) : CDRF_DODEFAULT;
      return true;
    case NM_DBLCLK:
      if (onDblClick) onDblClick();
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
bool TQorStatusBar::Create(HWND parent, UINT id, DWORD style) {
  wnd_ = CreateChild(STATUSCLASSNAMEW, WS_VISIBLE | WS_CLIPSIBLINGS | style, 0, parent, id);
  if (!wnd_) return false;
  // Simple mode shows one text over the full width in place of separate parts; SetSimpleText
  // addresses it by SB_SIMPLEID.
  SendMessageW(wnd_, SB_SIMPLE, TRUE, 0);
  return true;
}

void TQorStatusBar::SetSimpleText(const std::wstring& text) {
  text_ = text;
  SendMessageW(wnd_, SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(text_.c_str()));
  // The window text mirrors the panel so that other programs can read it.
  SetWindowTextW(wnd_, text_.c_str());
  SendMessageW(wnd_, SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(text_.c_str()));
}

int TQorStatusBar::height() const {
  RECT rc{};
  GetWindowRect(wnd_, &rc);
  return rc.bottom - rc.top;
}

// A status bar works out its own place at the bottom of its parent on WM_SIZE, so the zero sizes
// do not matter. Call it when the parent's size has changed.
void TQorStatusBar::Resize() { SendMessageW(wnd_, WM_SIZE, 0, 0); }

// ---------------------------------------------------------------------------
bool TQorProgressBar::Create(HWND parent, UINT id, int min, int max, bool smooth) {
  wnd_ = CreateChild(PROGRESS_CLASSW, WS_VISIBLE | (smooth ? PBS_SMOOTH : 0), 0, parent, id);
  if (!wnd_) return false;
  // The 32-bit form of the message takes limits beyond 65535, which the older PBM_SETRANGE cannot
  // hold.
  SendMessageW(wnd_, PBM_SETRANGE32, static_cast<WPARAM>(min), static_cast<LPARAM>(max));
  return true;
}

void TQorProgressBar::SetPosition(int position) { SendMessageW(wnd_, PBM_SETPOS, static_cast<WPARAM>(position), 0); }

int TQorProgressBar::position() const { return static_cast<int>(SendMessageW(wnd_, PBM_GETPOS, 0, 0)); }
