#include "qorFSredir.h"

namespace {

volatile LONG openScopes = 0;

template <class Proc>
Proc Kernel32Entry(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32");
  if (!kernel) return nullptr;
  return reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

}  // namespace

TFSRedir::TFSRedir()
    : TFSRedir(Kernel32Entry<TDisableFSProc>("Wow64DisableWow64FsRedirection"),
               Kernel32Entry<TRevertFSProc>("Wow64RevertWow64FsRedirection")) {}

TFSRedir::TFSRedir(TDisableFSProc disableFS, TRevertFSProc revertFS)
    : DisableFS(disableFS), RevertFS(revertFS), disabled(false), supported(disableFS && revertFS) {}

void TFSRedir::DisableRedir() {
  if (!open) {
    open = true;
    InterlockedIncrement(&openScopes);
  }
  if (!supported || disabled) return;
  disabled = DisableFS(&p) != FALSE;
}

void TFSRedir::RevertRedir() {
  if (supported && disabled) disabled = RevertFS(p) == FALSE;
  // A failed revert keeps the stretch open: redirection is still off.
  if (open && !disabled) {
    open = false;
    InterlockedDecrement(&openScopes);
  }
}

long TFSRedir::OpenScopes() noexcept { return InterlockedCompareExchange(&openScopes, 0, 0); }
