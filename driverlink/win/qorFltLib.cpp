/*
 * Keeps the process-wide pointer to the table of Filter Manager entries, which starts at a set of
 * failing stubs so that callers need no null test. QorBindSystemFltLib only fills the caller's
 * table; QorSetFltLib puts a table in force and stores its address, not a copy. The pointer has no
 * lock.
 */
#include "qorFltLib.h"

#include "qorSysUtils.h"

namespace {

constexpr HRESULT kNoFltLib = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);

HRESULT WINAPI NoLoad(LPCWSTR) { return kNoFltLib; }
HRESULT WINAPI NoCreate(LPCWSTR, HANDLE*) { return kNoFltLib; }
HRESULT WINAPI NoClose(HANDLE) { return kNoFltLib; }
HRESULT WINAPI NoConnect(LPCWSTR, DWORD, LPCVOID, WORD, LPSECURITY_ATTRIBUTES, HANDLE*) { return kNoFltLib; }
HRESULT WINAPI NoSend(HANDLE, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) { return kNoFltLib; }
HRESULT WINAPI NoAttach(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPWSTR) { return kNoFltLib; }

// The order must follow the fields of TQorFltLibEntries; NoLoad serves both load and unload, which
// share a signature.
const TQorFltLibEntries kUnavailable = {NoLoad, NoLoad, NoCreate, NoClose, NoConnect, NoSend, NoAttach};
const TQorFltLibEntries* g_entries = &kUnavailable;

template <class F>
bool Bind(HMODULE module, const char* name, F& out) {
  FARPROC p = GetProcAddress(module, name);
  if (!p) return false;
  // F comes from the field passed in, so nothing checks that the name and the signature belong
  // together.
  out = reinterpret_cast<F>(reinterpret_cast<void*>(p));
  return true;
}

}  // namespace

const TQorFltLibEntries& QorFltLib() { return *g_entries; }

void QorSetFltLib(const TQorFltLibEntries* entries) { g_entries = entries ? entries : &kUnavailable; }

bool QorBindSystemFltLib(TQorFltLibEntries& out) {
  // Kept loaded for the process's life: the table points into it.
  static TQorModule module(LoadSystemLibrary(L"fltlib.dll"));
  // The static is initialized once, so a failed load is not tried again by later calls.
  if (!module) return false;
  TQorFltLibEntries t{};
  HMODULE m = module.get();
  if (!Bind(m, "FilterLoad", t.FilterLoad) || !Bind(m, "FilterUnload", t.FilterUnload) ||
      !Bind(m, "FilterCreate", t.FilterCreate) || !Bind(m, "FilterClose", t.FilterClose) ||
      !Bind(m, "FilterConnectCommunicationPort", t.FilterConnectCommunicationPort) ||
      !Bind(m, "FilterSendMessage", t.FilterSendMessage) || !Bind(m, "FilterAttach", t.FilterAttach))
    return false;
  out = t;
  return true;
}
