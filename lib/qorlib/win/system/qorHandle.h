// One small move-only owner for every kind of Windows handle. A traits type
// names the handle type, its empty value and the call that closes it.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <utility>

template <class Traits>
class TQorUnique {
 public:
  using type = typename Traits::type;

  TQorUnique() noexcept : h_(Traits::empty()) {}
  explicit TQorUnique(type h) noexcept : h_(h) {}
  TQorUnique(const TQorUnique&) = delete;
  TQorUnique& operator=(const TQorUnique&) = delete;
  TQorUnique(TQorUnique&& o) noexcept : h_(o.release()) {}
  TQorUnique& operator=(TQorUnique&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~TQorUnique() { reset(); }

  type get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != Traits::empty(); }

  // Address of the handle for an API that writes one; closes what was held.
  type* put() noexcept {
    reset();
    return &h_;
  }

  type release() noexcept { return std::exchange(h_, Traits::empty()); }

  void reset(type h = Traits::empty()) noexcept {
    type old = std::exchange(h_, h);
    if (old != Traits::empty()) Traits::close(old);
  }

 private:
  type h_;
};

struct TQorHandleTraits {  // kernel objects whose empty value is null
  using type = HANDLE;
  static type empty() noexcept { return nullptr; }
  static void close(type h) noexcept { ::CloseHandle(h); }
};

struct TQorFileHandleTraits {  // CreateFile, CreateToolhelp32Snapshot: INVALID_HANDLE_VALUE
  using type = HANDLE;
  static type empty() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(type h) noexcept { ::CloseHandle(h); }
};

struct TQorRegKeyTraits {
  using type = HKEY;
  static type empty() noexcept { return nullptr; }
  static void close(type h) noexcept { ::RegCloseKey(h); }
};

struct TQorModuleTraits {  // modules we loaded ourselves
  using type = HMODULE;
  static type empty() noexcept { return nullptr; }
  static void close(type h) noexcept { ::FreeLibrary(h); }
};

struct TQorFindTraits {
  using type = HANDLE;
  static type empty() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(type h) noexcept { ::FindClose(h); }
};

struct TQorSidTraits {  // SIDs from AllocateAndInitializeSid
  using type = PSID;
  static type empty() noexcept { return nullptr; }
  static void close(type h) noexcept { ::FreeSid(h); }
};

struct TQorGdiTraits {
  using type = HGDIOBJ;
  static type empty() noexcept { return nullptr; }
  static void close(type h) noexcept { ::DeleteObject(h); }
};

struct TQorIconTraits {
  using type = HICON;
  static type empty() noexcept { return nullptr; }
  static void close(type h) noexcept { ::DestroyIcon(h); }
};

struct TQorLocalTraits {  // buffers that the system allocated with LocalAlloc
  using type = HLOCAL;
  static type empty() noexcept { return nullptr; }
  static void close(type h) noexcept { ::LocalFree(h); }
};

struct TQorGlobalTraits {  // movable memory from GlobalAlloc (clipboard data before the clipboard takes it)
  using type = HGLOBAL;
  static type empty() noexcept { return nullptr; }
  static void close(type h) noexcept { ::GlobalFree(h); }
};

struct TQorWindowTraits {  // top-level windows we created; child windows die with their parent
  using type = HWND;
  static type empty() noexcept { return nullptr; }
  static void close(type h) noexcept { ::DestroyWindow(h); }
};

struct TQorMenuTraits {  // menus not attached to a window (attached ones die with it)
  using type = HMENU;
  static type empty() noexcept { return nullptr; }
  static void close(type h) noexcept { ::DestroyMenu(h); }
};

struct TQorHookTraits {  // SetWindowsHookEx
  using type = HHOOK;
  static type empty() noexcept { return nullptr; }
  static void close(type h) noexcept { ::UnhookWindowsHookEx(h); }
};

struct TQorImageListTraits {
  using type = HIMAGELIST;
  static type empty() noexcept { return nullptr; }
  static void close(type h) noexcept { ::ImageList_Destroy(h); }
};

using TQorHandle = TQorUnique<TQorHandleTraits>;
using TQorFileHandle = TQorUnique<TQorFileHandleTraits>;
using TQorRegKey = TQorUnique<TQorRegKeyTraits>;
using TQorModule = TQorUnique<TQorModuleTraits>;
using TQorFindHandle = TQorUnique<TQorFindTraits>;
using TQorSid = TQorUnique<TQorSidTraits>;
using TQorGdiObject = TQorUnique<TQorGdiTraits>;
using TQorIcon = TQorUnique<TQorIconTraits>;
using TQorHook = TQorUnique<TQorHookTraits>;
using TQorLocal = TQorUnique<TQorLocalTraits>;
using TQorGlobal = TQorUnique<TQorGlobalTraits>;
using TQorWindowHandle = TQorUnique<TQorWindowTraits>;
using TQorMenuHandle = TQorUnique<TQorMenuTraits>;
using TQorImageListHandle = TQorUnique<TQorImageListTraits>;
