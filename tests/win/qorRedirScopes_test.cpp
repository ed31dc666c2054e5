// Redirection stretches hold file access only: no library is loaded while
// one is open, during a driver file's hashes, its version texts, a signature
// check (embedded and through a catalog) and an INF installation. The loader's own
// notifications (LdrRegisterDllNotification, Vista and later, and Wine)
// report every load; each is checked against TFSRedir::OpenScopes. The
// operations run in a fresh test process, where their libraries are not
// loaded yet, so loads do happen.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "qorCryptHash.h"
#include "qorFSredir.h"
#include "qorFileInfo.h"
#include "qorProcUtils.h"
#include "qorRunFolder.h"
#include "qorSysUtils.h"
#include "qorTrust.h"
#include "qorTrust32.h"

namespace {

using TNotify = VOID(CALLBACK*)(ULONG reason, const void* data, PVOID context);
using TRegister = LONG(NTAPI*)(ULONG flags, TNotify notify, PVOID context, PVOID* cookie);
using TUnregister = LONG(NTAPI*)(PVOID cookie);

volatile LONG g_loads = 0;
volatile LONG g_loadsInScope = 0;
long g_baseline = 0;

VOID CALLBACK OnLoad(ULONG reason, const void*, PVOID) {
  if (reason != 1) return;  // 1: loaded, 2: unloaded
  InterlockedIncrement(&g_loads);
  if (TFSRedir::OpenScopes() > g_baseline) InterlockedIncrement(&g_loadsInScope);
}

// Watches the loader from construction to the end of the scope.
class TLoadWatch {
 public:
  TLoadWatch() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll");
    auto reg = reinterpret_cast<TRegister>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrRegisterDllNotification")));
    unregister_ =
        reinterpret_cast<TUnregister>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnregisterDllNotification")));
    g_baseline = TFSRedir::OpenScopes();
    if (reg && unregister_ && reg(0, OnLoad, nullptr, &cookie_) != 0) cookie_ = nullptr;
  }
  ~TLoadWatch() {
    if (cookie_) unregister_(cookie_);
  }
  bool ok() const { return cookie_ != nullptr; }
  static void Reset() {
    InterlockedExchange(&g_loads, 0);
    InterlockedExchange(&g_loadsInScope, 0);
  }

 private:
  TUnregister unregister_ = nullptr;
  PVOID cookie_ = nullptr;
};

std::wstring Fixture(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring exe(path, n);
  return exe.substr(0, exe.find_last_of(L'\\')) + L"\\fixtures\\" + name;
}

// Ends the process with 0 when nothing was loaded while a stretch was open
// (and, with mustLoad, something was loaded); says the counts on stderr
// either way.
[[noreturn]] void ExitWithCounts(const char* what, bool mustLoad) {
  std::fprintf(stderr, "%s: loads=%ld in-scope=%ld\n", what, static_cast<long>(g_loads),
               static_cast<long>(g_loadsInScope));
  std::fflush(stderr);
  ExitProcess((g_loads > 0 || !mustLoad) && g_loadsInScope == 0 ? 0 : 1);
}

void HashAndCheck() {
  TLoadWatch watch;
  if (!watch.ok()) ExitProcess(2);
  TFSRedir redir;
  const TQorFileHashes hashes = QorHashFileOnSystem(Fixture(L"qorfx_knowndriver.sys"), &redir);
  if (!hashes.file) ExitProcess(3);
  // Version texts read with redirection off: the file is mapped as data.
  std::wstring product, description, company;
  if (!GetFileInfo(redir, Fixture(L"qorfx_ms.dll"), product, description, company)) ExitProcess(7);
  std::wstring run;
  if (QorCreateRunFolder(GetTempDir(), run) != 0) ExitProcess(4);
  {
    TQorFileVerifier verifier(true, run);
    if (verifier.SignatureText(Fixture(L"qorfx_signed.dll")) != L"Signed") ExitProcess(5);
    // No embedded signature: the catalogs are asked.
    verifier.SignatureText(Fixture(L"qorfx_catalog.dll"));
  }
  if (qorVerifySig(1, Fixture(L"qorfx_nores.dll").c_str()) != 2) ExitProcess(6);
  RemoveDirectoryW(run.c_str());
  ExitWithCounts("hash and signature", true);
}

void InstallInf() {
  TLoadWatch watch;
  if (!watch.ok()) ExitProcess(2);
  // The test program already has the shell's libraries, so loads here may
  // be none; whatever ShellExecuteEx loads must come with no stretch open.
  InstallInfFile(GetTempDir() + L"\\kelvaro-no-such.inf");
  ExitWithCounts("INF installation", false);
}

}  // namespace

// The watch itself: a load inside a stretch is seen.
TEST(RedirScopes, TheWatchSeesALoadInsideAStretch) {
  EXPECT_EXIT(
      {
        TLoadWatch watch;
        if (!watch.ok()) ExitProcess(2);
        TFSRedir redir;
        redir.DisableRedir();
        LoadLibraryW(L"cabinet.dll");
        redir.RevertRedir();
        std::fprintf(stderr, "loads=%ld in-scope=%ld\n", static_cast<long>(g_loads),
                     static_cast<long>(g_loadsInScope));
        std::fflush(stderr);
        ExitProcess(g_loadsInScope > 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "in-scope=\\d");
}

TEST(RedirScopes, NoLoadWhileAStretchIsOpen) {
  EXPECT_EXIT(HashAndCheck(), testing::ExitedWithCode(0), "hash and signature: loads=\\d+ in-scope=0");
  EXPECT_EXIT(InstallInf(), testing::ExitedWithCode(0), "INF installation: loads=\\d+ in-scope=0");
}

TEST(RedirScopes, OpenStretchesAreCounted) {
  const long before = TFSRedir::OpenScopes();
  {
    TFSRedir first(nullptr, nullptr);  // no redirection on this system: counted all the same
    TFSRedir second;
    first.DisableRedir();
    first.DisableRedir();
    EXPECT_EQ(TFSRedir::OpenScopes(), before + 1);
    {
      TFSRedirOff off(second);
      EXPECT_EQ(TFSRedir::OpenScopes(), before + 2);
    }
    EXPECT_EQ(TFSRedir::OpenScopes(), before + 1);
    first.RevertRedir();
    first.RevertRedir();
  }
  EXPECT_EQ(TFSRedir::OpenScopes(), before);
}
