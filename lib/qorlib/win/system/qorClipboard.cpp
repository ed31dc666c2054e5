#include "qorClipboard.h"

#include <cstring>

#include "qorHandle.h"

namespace {

// Opens the clipboard for the scope; another program may hold it a moment.
class TClipboard {
 public:
  explicit TClipboard(HWND owner) {
    for (int attempt = 0; attempt < 10 && !open_; ++attempt) {
      open_ = OpenClipboard(owner) != FALSE;
      if (!open_) Sleep(10);
    }
  }
  ~TClipboard() {
    if (open_) CloseClipboard();
  }
  TClipboard(const TClipboard&) = delete;
  TClipboard& operator=(const TClipboard&) = delete;
  bool open() const { return open_; }

 private:
  bool open_ = false;
};

}  // namespace

bool QorSetClipboardText(HWND owner, const std::wstring& text) {
  const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
  TQorGlobal memory(GlobalAlloc(GMEM_MOVEABLE, bytes));
  if (!memory) return false;
  void* at = GlobalLock(memory.get());
  if (!at) return false;
  std::memcpy(at, text.c_str(), bytes);
  GlobalUnlock(memory.get());
  TClipboard clipboard(owner);
  if (!clipboard.open() || !EmptyClipboard() || !SetClipboardData(CF_UNICODETEXT, memory.get())) return false;
  memory.release();  // the clipboard owns the memory now
  return true;
}

std::wstring QorGetClipboardText(HWND owner) {
  std::wstring text;
  TClipboard clipboard(owner);
  if (!clipboard.open()) return text;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (!data) return text;
  if (const auto* at = static_cast<const wchar_t*>(GlobalLock(data))) {
    text = at;
    GlobalUnlock(data);
  }
  return text;
}
