// Keyboard use of the menu bar on a live form: the test's own message pump
// passes every message to the bar first, as the program's loop does. Each
// pop-up that opens runs a script of posted keys, so the menu loop always
// ends (a timer closes a pop-up that a faulty script would leave open).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "qorWebBrowser.h"
#include "qorWinControls.h"

namespace {

constexpr UINT kExit = 100, kDetails = 200, kAbout = 300;

class TMenuForm : public TQorForm {
 public:
  TQorMenu menu;
  TQorMenuBar bar;
  std::vector<int> opened;         // pop-ups in the order they opened
  std::vector<UINT> commands;      // items chosen
  std::function<void(int)> onPopup;  // runs when a pop-up opens

  bool Create() {
    QorInitCommonControls();
    if (!CreateForm(L"TQorMenuBarTestForm", WS_OVERLAPPEDWINDOW, 0, L"menu", 0, 0, 480, 320, nullptr)) return false;
    menu.Create();
    TQorMenu::AddItem(menu.AddPopup(L"&File"), kExit, L"E&xit");
    TQorMenu::AddItem(menu.AddPopup(L"&View"), kDetails, L"&Details");
    TQorMenu::AddItem(menu.AddPopup(L"&Help"), kAbout, L"&About");
    if (!bar.Create(wnd_, 10, menu)) return false;
    const SIZE size = bar.IdealSize();
    MoveWindow(bar.handle(), 0, 0, size.cx, size.cy, FALSE);
    ShowWindow(wnd_, SW_SHOW);
    SetActiveWindow(wnd_);
    SetFocus(wnd_);
    return true;
  }

  void Post(UINT msg, WPARAM wp, LPARAM lp = 0) { PostMessageW(wnd_, msg, wp, lp); }

  // Handles what is queued, the bar first.
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (bar.PreTranslate(msg, wnd_)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  ~TMenuForm() override {
    if (wnd_) DestroyWindow(wnd_);
  }

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override {
    switch (msg) {
      case WM_COMMAND:
        if (!bar.HandleCommand(LOWORD(wp), wnd_)) commands.push_back(LOWORD(wp));
        return 0;
      case WM_INITMENUPOPUP:
        if (HIWORD(lp) == 0) {
          for (int i = 0; i < menu.popupCount(); ++i) {
            if (menu.popup(i) == reinterpret_cast<HMENU>(wp)) opened.push_back(i);
          }
          SetTimer(wnd_, 1, 10000, nullptr);
          if (onPopup) onPopup(static_cast<int>(opened.size()));
        }
        return 0;
      case WM_TIMER:
        KillTimer(wnd_, 1);
        EndMenu();
        return 0;
      default:
        return DefaultHandler(msg, wp, lp);
    }
  }
};

}  // namespace

TEST(MenuBar, AltLetterDropsItsMenuAndEscGoesBackToTheBar) {
  TMenuForm form;
  ASSERT_TRUE(form.Create());
  form.onPopup = [&](int) { form.Post(WM_KEYDOWN, VK_ESCAPE); };
  form.Post(WM_SYSCHAR, L'v', 1 << 29);
  form.Pump();
  EXPECT_EQ(form.opened, std::vector<int>{1});
  EXPECT_TRUE(form.commands.empty());
  EXPECT_TRUE(form.bar.keyboardMode());
  EXPECT_EQ(form.bar.hotIndex(), 1);

  form.Post(WM_KEYDOWN, VK_ESCAPE);
  form.Pump();
  EXPECT_FALSE(form.bar.keyboardMode());
  EXPECT_EQ(form.bar.hotIndex(), -1);
}

TEST(MenuBar, RightMovesToTheNextMenuAndEnterChoosesItsFirstItem) {
  TMenuForm form;
  ASSERT_TRUE(form.Create());
  // Alt+H opens "&Help", Right wraps round to "&File", Enter chooses "E&xit".
  form.onPopup = [&](int count) { form.Post(WM_KEYDOWN, count == 1 ? VK_RIGHT : VK_RETURN); };
  form.Post(WM_SYSCHAR, L'H', 1 << 29);
  form.Pump();
  EXPECT_EQ(form.opened, (std::vector<int>{2, 0}));
  EXPECT_EQ(form.commands, std::vector<UINT>{kExit});
  EXPECT_FALSE(form.bar.keyboardMode());
}

TEST(MenuBar, F10AndLoneAltEnterKeyboardMode) {
  TMenuForm form;
  ASSERT_TRUE(form.Create());
  form.Post(WM_SYSKEYDOWN, VK_F10, 1 << 29);
  form.Pump();
  ASSERT_TRUE(form.bar.keyboardMode());
  EXPECT_EQ(form.bar.hotIndex(), 0);
  const struct {
    WPARAM key;
    int hot;
  } moves[] = {{VK_LEFT, 2}, {VK_RIGHT, 0}, {VK_RIGHT, 1}, {VK_TAB, 1}};
  for (const auto& move : moves) {
    form.Post(WM_KEYDOWN, move.key);
    form.Pump();
    EXPECT_EQ(form.bar.hotIndex(), move.hot) << move.key;
  }
  // Down drops the hot menu; Esc comes back to it; F10 leaves.
  form.onPopup = [&](int) { form.Post(WM_KEYDOWN, VK_ESCAPE); };
  form.Post(WM_KEYDOWN, VK_DOWN);
  form.Pump();
  EXPECT_EQ(form.opened, std::vector<int>{1});
  EXPECT_EQ(form.bar.hotIndex(), 1);
  form.Post(WM_SYSKEYDOWN, VK_F10, 1 << 29);
  form.Pump();
  EXPECT_FALSE(form.bar.keyboardMode());

  // A lone Alt press enters, a second one leaves; Alt with another key does neither.
  const LPARAM altDown = 1 << 29, altUp = static_cast<LPARAM>(0xC0000000u | (1u << 29));
  form.Post(WM_SYSKEYDOWN, VK_MENU, altDown);
  form.Post(WM_SYSKEYUP, VK_MENU, altUp);
  form.Pump();
  EXPECT_TRUE(form.bar.keyboardMode());
  EXPECT_EQ(form.bar.hotIndex(), 0);
  form.Post(WM_SYSKEYDOWN, VK_MENU, altDown);
  form.Post(WM_SYSKEYUP, VK_MENU, altUp);
  form.Pump();
  EXPECT_FALSE(form.bar.keyboardMode());
  form.Post(WM_SYSKEYDOWN, VK_MENU, altDown);
  form.Post(WM_SYSKEYDOWN, VK_SHIFT, altDown);
  form.Post(WM_SYSKEYUP, VK_MENU, altUp);
  form.Pump();
  EXPECT_FALSE(form.bar.keyboardMode());
  EXPECT_TRUE(form.opened.size() == 1);
}

TEST(MenuBar, LeavesOtherKeysAndOtherWindowsAlone) {
  TMenuForm form;
  ASSERT_TRUE(form.Create());
  TQorUnique<TQorWindowTraits> other(
      CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(other);
  const struct {
    HWND wnd;
    UINT msg;
    WPARAM wp;
  } cases[] = {
      {form.handle(), WM_SYSCHAR, L'q'},         // no such mnemonic
      {form.handle(), WM_SYSCHAR, L' '},         // the system menu's key
      {form.handle(), WM_KEYDOWN, VK_DOWN},      // outside keyboard mode
      {form.handle(), WM_CHAR, L'f'},            // a plain letter
      {form.handle(), WM_SYSKEYDOWN, VK_F4},     // Alt+F4
      {other.get(), WM_SYSCHAR, L'f'},           // another window's mnemonic
      {other.get(), WM_SYSKEYDOWN, VK_F10},
  };
  for (const auto& c : cases) {
    MSG msg{c.wnd, c.msg, c.wp, 1 << 29, 0, {}};
    EXPECT_FALSE(form.bar.PreTranslate(msg, form.handle())) << c.msg << " " << c.wp;
  }
  EXPECT_TRUE(form.opened.empty());
  EXPECT_FALSE(form.bar.keyboardMode());
  EXPECT_FALSE(form.bar.DropMenu(3, form.handle()));
  EXPECT_FALSE(form.bar.DropMenu(-1, form.handle()));
}

// Wine has no HTML engine here, so only the case without a control is seen.
TEST(MenuBar, BrowserWithoutControlLeavesKeysAlone) {
  TQorWebBrowser browser;
  const UINT messages[] = {WM_KEYDOWN, WM_CHAR, WM_SYSKEYDOWN, WM_LBUTTONDOWN};
  for (UINT message : messages) {
    MSG msg{GetDesktopWindow(), message, 'C', 0, 0, {}};
    EXPECT_FALSE(browser.TranslateKey(msg)) << message;
  }
}
