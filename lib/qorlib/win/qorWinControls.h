// Thin classes over the Windows common controls (version 6) that the
// program's windows are built from: a form base with its window procedure,
// cool bar, tool bars (also one that acts as a menu bar), page control with
// tab sheets, virtual list views with custom-draw hooks, status bar,
// progress bar, image lists, menus, fonts and message boxes.
//
// Child controls are plain HWNDs: their parent destroys them. Top-level
// windows, menus, image lists and fonts are owned by TQorUnique holders.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "qorHandle.h"

// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
// Base of the program's forms: registers a window class, keeps `this` in the
// window from WM_NCCREATE on and forwards every message to HandleMessage.
class TQorForm {
 public:
  TQorForm() = default;
  TQorForm(const TQorForm&) = delete;
  TQorForm& operator=(const TQorForm&) = delete;
  virtual ~TQorForm() = default;

  HWND handle() const { return wnd_; }
  bool visible() const { return wnd_ && IsWindowVisible(wnd_); }
  void SetCaption(const std::wstring& text) { SetWindowTextW(wnd_, text.c_str()); }
  std::wstring caption() const { return QorGetWindowText(wnd_); }

 protected:
  // Creates the window of class className (registered on first use).
  bool CreateForm(const wchar_t* className, DWORD style, DWORD exStyle, const std::wstring& caption, int x, int y,
                  int width, int height, HWND owner, HICON icon = nullptr);
  virtual LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT DefaultHandler(UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(wnd_, msg, wp, lp); }

  HWND wnd_ = nullptr;

 private:
  static LRESULT CALLBACK FormProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
};

// ---------------------------------------------------------------------------
class TQorImageList {
 public:
  bool Create(int width, int height, int initial = 4);
  int AddIcon(HICON icon);  // the list copies the icon; returns its index or -1
  // Loads an icon resource of this list's size from the module and adds it.
  int AddResourceIcon(HINSTANCE instance, int resourceId);
  int count() const { return list_ ? ImageList_GetImageCount(list_.get()) : 0; }
  HIMAGELIST handle() const { return list_.get(); }

 private:
  TQorImageListHandle list_;
  int width_ = 0;
  int height_ = 0;
};

// ---------------------------------------------------------------------------
// A menu of pop-up menus. Items send WM_COMMAND with their id to the window
// that tracks them.
class TQorMenu {
 public:
  bool Create();
  HMENU AddPopup(const std::wstring& caption);
  static void AddItem(HMENU popup, UINT id, const std::wstring& caption);
  void SetChecked(UINT id, bool checked);
  bool IsChecked(UINT id) const;
  int popupCount() const;
  HMENU popup(int index) const { return GetSubMenu(menu_.get(), index); }
  std::wstring popupCaption(int index) const;
  HMENU handle() const { return menu_.get(); }

 private:
  TQorMenuHandle menu_;
};

// ---------------------------------------------------------------------------
class TQorToolBar {
 public:
  // style adds to WS_CHILD | WS_VISIBLE | CCS_NORESIZE | CCS_NODIVIDER | CCS_NOPARENTALIGN | TBSTYLE_FLAT.
  bool Create(HWND parent, UINT id, DWORD style);
  void SetImageLists(HIMAGELIST normal, HIMAGELIST hot, HIMAGELIST disabled);
  void SetButtonSize(int width, int height);
  void AddButton(UINT id, int image, const std::wstring& caption, const std::wstring& hint, BYTE style = BTNS_BUTTON);
  void AddSeparator();
  bool IsChecked(UINT id) const;
  void SetChecked(UINT id, bool checked);
  RECT ButtonRect(UINT id) const;
  SIZE IdealSize() const;
  int buttonCount() const;
  // Answers a tool tip request (TTN_GETDISPINFOW) for one of its buttons.
  bool HandleNotify(NMHDR* hdr);
  HWND handle() const { return wnd_; }

 private:
  HWND wnd_ = nullptr;
  std::vector<std::pair<UINT, std::wstring>> hints_;
  std::vector<std::wstring> captions_;  // the tool bar keeps pointers to these
};

// A tool bar that shows the pop-ups of a menu as its buttons, with the
// keyboard use of a standard menu bar: Alt+mnemonic drops that pop-up; F10
// or a lone Alt press enters keyboard mode (first button hot, Left/Right
// move, Down/Up/Enter/Space drop the pop-up, Esc/Alt/F10 or a click leave).
// While a pop-up is open, Left/Right (and the mouse over another button)
// move on to the neighbouring pop-up. The message loop passes every message
// to PreTranslate first.
class TQorMenuBar {
 public:
  static constexpr UINT kFirstButtonId = 0xE000;

  bool Create(HWND parent, UINT id, const TQorMenu& menu);
  // A click on a button (WM_COMMAND with its id) opens the pop-up below it;
  // the chosen item's WM_COMMAND goes to owner. False for other ids.
  bool HandleCommand(UINT id, HWND owner);
  // Keyboard access for the window owner (the top-level window holding the
  // bar). True when msg was used up and must not be dispatched. Messages for
  // other windows are left alone.
  bool PreTranslate(const MSG& msg, HWND owner);
  // Drops pop-up index as from the keyboard (its first item selected) and
  // returns once it closed; false for a wrong index.
  bool DropMenu(int index, HWND owner);
  bool keyboardMode() const { return keyboardMode_; }
  // The hot button's index, or -1.
  int hotIndex() const;
  SIZE IdealSize() const { return bar_.IdealSize(); }
  HWND handle() const { return bar_.handle(); }

 private:
  static LRESULT CALLBACK MenuFilterProc(int code, WPARAM wp, LPARAM lp);
  bool FilterMenuMessage(const MSG& msg);
  void TrackPopups(int index, HWND owner, bool fromKeyboard);
  void EnterKeyboardMode(int index, HWND owner);
  void LeaveKeyboardMode();
  void SetHot(int index);
  int count() const;

  TQorToolBar bar_;
  const TQorMenu* menu_ = nullptr;
  std::vector<std::wstring> captions_;
  bool keyboardMode_ = false;
  bool altPending_ = false;  // Alt went down with no other key since
  // State of the pop-up being tracked (read by the message filter hook).
  int tracked_ = -1;
  int next_ = -1;
  bool nextFromKeyboard_ = false;
  bool escaped_ = false;
};

// ---------------------------------------------------------------------------
// Cool bar: a rebar control whose bands hold other controls.
class TQorCoolBar {
 public:
  bool Create(HWND parent, UINT id);
  void AddBand(HWND child, int minWidth, int minHeight, bool newLine);
  int height() const;
  HWND handle() const { return wnd_; }

 private:
  HWND wnd_ = nullptr;
};

// ---------------------------------------------------------------------------
// Page control: a tab control drawn as flat buttons above a set of sheets.
// A sheet's tab can be hidden on its own; with no tab visible, the tab row
// disappears and the active sheet fills the whole area.
class TQorPageControl {
 public:
  struct TSheet {
    HWND wnd = nullptr;  // the sheet: a plain panel that passes its children's
                         // WM_COMMAND and WM_NOTIFY on to the form, and whose
                         // only child, when it has one, fills it
    std::wstring name;
    std::wstring caption;
    bool tabVisible = true;
  };

  bool Create(HWND parent, UINT id, HFONT font);
  int AddSheet(const std::wstring& name, const std::wstring& caption);  // returns the sheet index
  void SetTabVisible(int sheet, bool visible);
  bool tabVisible(int sheet) const { return sheets_.at(static_cast<size_t>(sheet)).tabVisible; }
  void SetActivePage(int sheet);
  int activePage() const { return active_; }
  int sheetCount() const { return static_cast<int>(sheets_.size()); }
  const TSheet& sheet(int index) const { return sheets_.at(static_cast<size_t>(index)); }
  int FindSheet(const std::wstring& name) const;
  // Captions of the tabs in the tab row, in order.
  std::vector<std::wstring> VisibleTabs() const;
  void SetBounds(const RECT& area);
  // TCN_SELCHANGE from the tab row: shows the chosen sheet.
  bool HandleNotify(NMHDR* hdr);
  HWND handle() const { return tabs_; }

 private:
  void RebuildTabs();
  void Layout();

  HWND tabs_ = nullptr;
  HWND parent_ = nullptr;
  std::vector<TSheet> sheets_;
  std::vector<int> tabToSheet_;
  int active_ = -1;
  RECT area_{};
};

// ---------------------------------------------------------------------------
// List view in report style; virtual (owner data) when asked for. Hooks
// answer its notifications; the form passes WM_NOTIFY on to HandleNotify.
class TQorListView {
 public:
  std::function<void(NMLVDISPINFOW&)> onGetDispInfo;
  std::function<void(NMLVCACHEHINT&)> onCacheHint;
  std::function<void(NMLISTVIEW&)> onColumnClick;
  std::function<LRESULT(NMLVCUSTOMDRAW&)> onCustomDraw;  // answers every custom-draw stage
  std::function<void()> onDblClick;

  bool Create(HWND parent, UINT id, bool ownerData, DWORD extraStyle = 0);
  void SetExtendedStyle(DWORD exStyle);
  void SetSmallImages(HIMAGELIST list);
  void SetNormalImages(HIMAGELIST list);
  int AddColumn(const std::wstring& caption, int width);
  int columnCount() const;
  void SetItemCount(int count);  // virtual lists
  int itemCount() const;
  int AddItem(const std::wstring& caption, int image);
  bool SetItemImage(int item, int image);
  int ItemImage(int item) const;
  std::wstring ItemText(int item, int column = 0) const;
  void DeleteAllItems();
  void RedrawItems(int first, int last);
  bool HandleNotify(NMHDR* hdr, LRESULT& result);
  HWND handle() const { return wnd_; }

 private:
  HWND wnd_ = nullptr;
};

// ---------------------------------------------------------------------------
class TQorStatusBar {
 public:
  // style adds to WS_CHILD | WS_VISIBLE (e.g. SBARS_SIZEGRIP, CCS_NOPARENTALIGN).
  bool Create(HWND parent, UINT id, DWORD style = SBARS_SIZEGRIP);
  void SetSimpleText(const std::wstring& text);  // one simple panel
  std::wstring simpleText() const { return text_; }
  int height() const;
  void Resize();  // after the parent changed its size
  HWND handle() const { return wnd_; }

 private:
  HWND wnd_ = nullptr;
  std::wstring text_;
};

class TQorProgressBar {
 public:
  bool Create(HWND parent, UINT id, int min, int max, bool smooth);
  void SetPosition(int position);
  int position() const;
  HWND handle() const { return wnd_; }

 private:
  HWND wnd_ = nullptr;
};
