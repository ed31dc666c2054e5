// The report page in the system's rich text control, for systems where the
// browser control has no HTML engine to show the report file with. The page
// is read into formatted runs (qorRichReport.h) and the runs go into a
// read-only rich edit control as plain characters with their look: no
// mark-up of the page ever reaches the control, so names from the examined
// system stay text.
//
// The control fills its parent's client area and follows the parent's size.
// Links are remembered by their character ranges; a click on one hands its
// http or https address to openLink (the user's own web browser). Nothing
// else in the page is ever opened.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorHandle.h"
#include "qorRichReport.h"

class TQorRichView {
 public:
  using TOpenLink = std::function<bool(const std::wstring& url)>;

  struct TLink {
    LONG first = 0;  // character positions in the control, end excluded
    LONG end = 0;
    std::wstring url;
  };

  TQorRichView();
  ~TQorRichView();
  TQorRichView(const TQorRichView&) = delete;
  TQorRichView& operator=(const TQorRichView&) = delete;

  // Creates the control as child id of parent, filling its client area:
  // Msftedit's RICHEDIT50W where the system has it, else riched20's
  // RichEdit20W (Windows XP without Msftedit). Returns ERROR_SUCCESS, or the
  // failure with nothing created and nothing held.
  DWORD Create(HWND parent, int id);
  // Destroys the control and lets go of the parent. Safe to call twice.
  void Destroy();

  bool Created() const noexcept { return static_cast<bool>(wnd_); }
  HWND wnd() const noexcept { return wnd_.get(); }
  // The window class the control was made with.
  const wchar_t* windowClass() const noexcept { return class_; }

  // Replaces the shown text with the page (the report's HTML): a page that
  // continues the shown one (the report grew) keeps the place the user
  // scrolled to, any other is shown from its start. False without a control.
  bool Show(std::wstring_view html);
  // Sizes the control to the parent's client area (done on the parent's
  // WM_SIZE as well).
  void FitToParent();

  // The links of the shown page, in order.
  const std::vector<TLink>& links() const noexcept { return links_; }
  // The address of the link at a character position, or null.
  const std::wstring* LinkAt(LONG position) const;
  // Opens the link at a character position through openLink, when there is
  // one and it is an http or https address. True when it was handed on.
  bool ActivateLink(LONG position);

  // Opens a link address outside the report; ShellOpen unless replaced.
  TOpenLink openLink;

 private:
  // A control of the class with the view's styles, filling rc, and its
  // settings.
  static HWND NewControl(const wchar_t* cls, HWND parent, int id, const RECT& rc);
  static void SetUp(HWND control);
  // Puts an empty control of the same class and id in place of the shown
  // one (keeping the focus); false, with the old one kept, when none is made.
  bool Renew();
  static LRESULT CALLBACK ParentProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR data);
  // The first installed family of a face list ("Segoe UI, Arial"), or the
  // default face.
  std::wstring PickFace(const std::wstring& faces);

  HWND parent_ = nullptr;
  bool subclassed_ = false;
  const wchar_t* class_ = L"";
  TQorModule library_;     // declared before the window: unloaded after it
  TQorWindowHandle wnd_;
  std::vector<TLink> links_;
  // The runs the control shows, and the character position after each.
  std::vector<TQorRichRun> shown_;
  std::vector<LONG> ends_;
  std::wstring defaultFace_;
  std::vector<std::pair<std::wstring, bool>> faces_;  // face -> installed
};
