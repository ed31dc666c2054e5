// Switches WOW64 file-system redirection off for the calling thread and back
// on, so that a 32-bit process on 64-bit Windows reaches the real system
// folder instead of SysWOW64. The two kernel32 entries are resolved at run
// time: systems without them (32-bit XP and earlier) need no switching, and
// there both operations do nothing.
//
// A stretch with redirection off holds file access only (opening, reading,
// looking up names): no call that may load a library, which would load the
// wrong library or fail while the system folder is not redirected. The
// number of stretches open in the process (OpenScopes) lets a test check
// that, whether or not the system switched anything.
#pragma once

#include <windows.h>

using TDisableFSProc = BOOL(WINAPI*)(PVOID* oldValue);
using TRevertFSProc = BOOL(WINAPI*)(PVOID oldValue);

class TFSRedir {
 public:
  // Resolves Wow64DisableWow64FsRedirection and Wow64RevertWow64FsRedirection
  // from kernel32.
  TFSRedir();
  // Uses the given entries (null when absent) instead.
  TFSRedir(TDisableFSProc disableFS, TRevertFSProc revertFS);
  // Does not restore redirection: callers pair every DisableRedir with a
  // RevertRedir on the same thread.
  ~TFSRedir() = default;

  TFSRedir(const TFSRedir&) = delete;
  TFSRedir& operator=(const TFSRedir&) = delete;

  // Switches redirection off unless this instance already has. The calls are
  // not counted: one RevertRedir undoes any number of DisableRedir calls.
  void DisableRedir();
  // Switches redirection back on if this instance switched it off; a failed
  // revert leaves the instance switched off so that a later call tries again.
  void RevertRedir();

  bool Supported() const noexcept { return supported; }
  bool Disabled() const noexcept { return disabled; }
  // How many instances, in all threads, are between a DisableRedir and its
  // RevertRedir (counted also where the system has no redirection).
  static long OpenScopes() noexcept;

 private:
  PVOID p = nullptr;  // the value the disable call stored, handed back to the revert call
  TDisableFSProc DisableFS = nullptr;
  TRevertFSProc RevertFS = nullptr;
  bool disabled = false;
  bool supported = false;
  bool open = false;  // between DisableRedir and RevertRedir
};

// Redirection off for one scope: DisableRedir now, RevertRedir when the
// scope ends, also when it ends in an exception.
class TFSRedirOff {
 public:
  explicit TFSRedirOff(TFSRedir& redir) : redir_(redir) { redir_.DisableRedir(); }
  ~TFSRedirOff() { redir_.RevertRedir(); }
  TFSRedirOff(const TFSRedirOff&) = delete;
  TFSRedirOff& operator=(const TFSRedirOff&) = delete;

 private:
  TFSRedir& redir_;
};
