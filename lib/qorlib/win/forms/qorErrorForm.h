// The window that reports a fatal error or a memory shortage to the user.
// It hides the program's main window, stays on top, and its "&Close" button
// (like its close box) ends the program: with the main window hidden after a
// fatal error there is no known state to go back to.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "qorHandle.h"

class TqorErrorForm {
 public:
  using TCloseAction = std::function<void()>;

  // Creates the (hidden) window, centred on the screen. handle() is null
  // when the window could not be created; reports then show nothing.
  TqorErrorForm();
  TqorErrorForm(const TqorErrorForm&) = delete;
  TqorErrorForm& operator=(const TqorErrorForm&) = delete;
  ~TqorErrorForm() = default;

  // Puts up a report unless it is one of the messages that are never reported,
  // another report is being put up, or it repeats the report shown last.
  // Never throws.
  void ShowErrorReport(const std::wstring& message, const std::wstring& detail = std::wstring(),
                       const std::wstring& caller = std::wstring(), const std::wstring& extra = std::wstring()) noexcept;
  void ReportOutOfMemory(const std::wstring& caller) noexcept;
  // A report of an error the program goes on after (an exception that ended
  // one command): "&Close" then hides the report and shows the main window
  // again instead of ending the program. A fatal report put up meanwhile
  // takes the normal close back.
  void ShowResumableReport(const std::wstring& message, const std::wstring& detail = std::wstring(),
                           const std::wstring& caller = std::wstring()) noexcept;
  bool resumable() const { return resume_; }

  // What "&Close" and the close box do; by default the process ends with exit code 1.
  void SetCloseAction(TCloseAction action);
  // The caption the form takes at the first report (the application's title).
  void SetApplicationTitle(const std::wstring& title);

  HWND handle() const { return wnd_.get(); }
  HWND MemoError() const { return memoError_; }
  HWND buttonClose() const { return buttonClose_; }
  const std::wstring& lastReport() const { return lastReport_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);

  bool FormCreate(HWND wnd);
  void FormResize(int clientWidth, int clientHeight);
  void buttonCloseClick();
  HBRUSH MemoErrorColor(HDC dc);
  void PutUp(const std::wstring& memoText, bool resumable);
  void Report(const std::wstring& message, const std::wstring& detail, const std::wstring& caller,
              const std::wstring& extra, bool resumable) noexcept;

  TQorGdiObject font_;
  std::wstring lastReport_;  // lower-cased text of the report shown last
  bool busy_ = false;        // a report is being put up
  bool resume_ = false;      // the report shown is resumable
  std::wstring applicationTitle_ = L"Kelvaro";
  TCloseAction closeAction_;
  HWND memoError_ = nullptr;  // child windows die with the form
  HWND buttonClose_ = nullptr;
  TQorWindowHandle wnd_;      // last, so the window goes before the font and state it uses
};

// The window that a report hides; the main window registers itself here.
void QorSetMainWindow(HWND mainWindow);
HWND QorGetMainWindow();

// The program's one error report window, created on first use.
TqorErrorForm& QorErrorForm();

// Reports the exception being handled (call it inside a catch block) that
// escaped a window's message handling, as a resumable report; caller names
// where it was caught. Never throws.
void QorReportHandlerException(const std::wstring& caller) noexcept;

// The runs without a window show no report window: when a line writer is
// set, QorReportHandlerException hands it "<caller>: <message>" instead.
// Empty: the report window again.
using TQorErrorReportLine = std::function<void(const std::wstring&)>;
void QorSetErrorReportLine(TQorErrorReportLine line);

// Called once at program start on the user-interface thread: creates the
// shared error report window while memory is still plentiful and routes the
// out-of-memory reports of the portable units to it.
void QorInstallErrorReportHandlers();
